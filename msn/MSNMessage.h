#pragma once

#include "foundation/DataBuffer.h"
#include "session/Message.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <typeinfo>

namespace krel {

// What an MSN connection carries; decided from the traffic.
enum class MsnConnectionKind : int {
    Notification = 0,
    Switchboard = 1,
    FileTransfer = 2,
    P2P = 3,
    PassThrough = 4,
};

// Limits of what one MSN command may announce. A command line longer than kMSNMaxLineBytes or a
// payload length that is not plain decimal digits or exceeds the connection's cap ends that one
// connection.
inline constexpr std::size_t kMSNMaxLineBytes = 4096;
// Most bytes taken from a side in one read of a message.
inline constexpr std::size_t kMSNReceiveBytes = 64u * 1024;
inline constexpr std::size_t kMSNSwitchboardPayloadCap = 64u * 1024;
inline constexpr std::size_t kMSNNotificationPayloadCap = 1024u * 1024;
// Protocol number of the messages the proxy builds itself.
inline constexpr int kMSNOwnProtocol = 13;

inline std::size_t MSNPayloadCapFor(MsnConnectionKind kind) {
    return kind == MsnConnectionKind::Switchboard ? kMSNSwitchboardPayloadCap
                                                  : kMSNNotificationPayloadCap;
}

// A command of three characters packed into one number, its length included so that no text
// of another length gives the same number; 0 for a command of any other length. The framing
// tables and IsCommand compare these numbers instead of texts.
constexpr uint32_t MSNCommandKey(std::string_view command) {
    if (command.size() != 3)
        return 0;
    return static_cast<uint32_t>(static_cast<unsigned char>(command[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(command[1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(command[2])) << 16 | 3u << 24;
}

// The display-name store that presence conversion works on (the session's nick converter
// behind a small adapter), together with the two settings that decide whether names change.
class CMSNNickStore {
public:
    virtual ~CMSNNickStore() = default;
    virtual bool GetServerName(const std::string& contact, std::string& out) = 0;
    virtual void SetServerName(const std::string& contact, const std::string& name) = 0;
    virtual void SetStatus(const std::string& contact, const std::string& status) = 0;
    virtual void SetClientInfo(const std::string& contact, const std::string& info) = 0;
    virtual bool GetCustomName(const std::string& contact, std::string& out) = 0;
    // True when the contact has an entry (the prefix may be empty).
    virtual bool GetNamePrefix(const std::string& contact, std::string& out) = 0;
    virtual bool UseCustomNames() const = 0;
    virtual bool UseNamePrefix() const = 0;
};

// The store over a session's nick converter, with the settings "UseCustomNames" and
// "NamePrefix".
class CNickConverterStore : public CMSNNickStore {
public:
    explicit CNickConverterStore(CNickConverter& converter) : m_converter(converter) {}
    bool GetServerName(const std::string& contact, std::string& out) override;
    void SetServerName(const std::string& contact, const std::string& name) override;
    void SetStatus(const std::string& contact, const std::string& status) override;
    void SetClientInfo(const std::string& contact, const std::string& info) override;
    bool GetCustomName(const std::string& contact, std::string& out) override;
    bool GetNamePrefix(const std::string& contact, std::string& out) override;
    bool UseCustomNames() const override;
    bool UseNamePrefix() const override;

private:
    CNickConverter& m_converter;
};

// One MSN command: its line (with "\r\n") and, for the commands that announce one, its payload.
// Fields are separated by single blanks and counted from 0 (field 0 is the command); the last
// field runs to the end of the line without trailing white space.
class CMSNMessage : public CMessage {
public:
    // Why the last ReadFrom failed.
    enum class ReadError { None, ReadFailed, LineTooLong, BadLength, PayloadTooLarge };

    explicit CMSNMessage(int protocol = kMSNOwnProtocol,
                         std::size_t payloadCap = kMSNSwitchboardPayloadCap);

    // ---- Framing tables ----
    // The field that carries the payload length of a command read from that side at that
    // protocol number, or -1 (no payload).
    static int PayloadLengthField(std::string_view command, int protocol, bool fromServer);
    // The fields of the contact's account and display name; false when the command has no row.
    // A field of -1 means none in that direction.
    static bool ContactFields(std::string_view command, int protocol, bool fromServer,
                              int& accountField, int& nameField);

    // ---- CMessage ----
    bool IsEndOfConnection() const override;
    bool IsDataMessage() const override { return IsCommand("MSG"); }
    bool IsLeaveMessage() const override;
    bool IsServerRedirect() const override;
    int SetBody(const std::string& body) override;
    int GetBody(std::string& body) const override;
    int SetMessage(const std::string& header, const std::string& body) override;
    int GetMessage(std::string& header, std::string& body) const override;
    // Removes the "KeyNum:" and "Via:" lines of the header block.
    void AfterCrypto() override;
    // A reassembled split message: the text is the whole payload (header block and body).
    int SetHeaderText(const std::string& text) override;
    void ConvertNick(CNickConverter* converter, Side side, const std::string& identity) override;
    void SetRedirectAddress(const std::string& hostPort) override;
    std::string GetRedirectAddress() const override;
    std::string GetUserIdentity() const override;
    std::string GetContactAddress() const override;
    // "MSG 0 N XXX" around the text (the length is filled in when written).
    void BuildFromText(const std::string& text) override;
    // A notice for the local user: a chat message from the contact this message concerns.
    void BuildLocalNotice(const std::string& text) override;
    // Reads one command with its payload without waiting: what has come of a message stays in
    // the transport's input until the rest arrives (kReadIncomplete). A line without its line
    // end past kMSNMaxLineBytes, or a payload length that is malformed or above the cap, fails
    // at once, before the payload is waited for.
    int ReadFrom(CAbstractNetIO& transport, Side side) override;
    // Writes the line, its length field recomputed, and the payload as one text, handed to the
    // transport in parts (nothing is put together first).
    int WriteTo(CAbstractNetIO& transport, Side side) override;

    // ---- MSN operations ----
    // A plain-text chat message in the client's usual format. Toward the server it is
    // "MSG 0 N XXX"; toward the client "MSG <from> Krel XXX", as the server would deliver it.
    void BuildLocalNotice(const std::string& from, const std::string& to, const std::string& text,
                          bool toServer);
    // "XFR" with field 2 "SB", or "RNG".
    bool IsSwitchboardReferral() const;
    // Presence bookkeeping and display-name conversion of presence lines and contact lists.
    void ConvertNickWith(CMSNNickStore& store, bool fromClient, const std::string& identity);

    std::string GetField(int n) const;
    // 1 when the field existed and was replaced; a missing field leaves the line unchanged.
    int SetField(int n, std::string_view text);
    int FieldCount() const;
    // Field 0, without a copy (kept from the last change of the line).
    std::string_view Command() const { return std::string_view(m_line).substr(0, m_commandEnd); }
    bool IsCommand(std::string_view name) const {
        return name.size() == 3 ? m_commandKey == MSNCommandKey(name) : Command() == name;
    }
    std::string GetCommand() const { return std::string(Command()); }
    // "XFR" with "SB": field 5; "USR": field 3; "RNG": field 4; "ANS": field 3; else empty.
    std::string GetCookie() const;
    int GetTransactionId() const;
    // Replaces the line (a missing "\r\n" is added) and empties the payload.
    void SetCommandLine(std::string line);
    const std::string& GetCommandLine() const { return m_line; }
    // The payload's buffer, and its bytes as a byte text.
    const CDataBuffer& Payload() const { return m_payload; }
    const std::string& GetPayload() const { return m_payload.AsString(); }
    // Takes the bytes over without copying.
    void SetPayload(std::string payload) { m_payload = std::move(payload); }
    void SetPayload(CDataBuffer payload) { m_payload = std::move(payload); }
    // For "MSG": the "Content-Type" of the header block; else empty.
    std::string GetContentType() const;

    bool FromServer() const { return m_fromServer; }
    void SetFromServer(bool fromServer) { m_fromServer = fromServer; }
    int GetProtocol() const { return m_protocol; }
    void SetProtocol(int protocol) { m_protocol = protocol; }
    std::size_t PayloadCap() const { return m_payloadCap; }
    ReadError LastReadError() const { return m_readError; }

    // The complete bytes WriteTo would send toward that side (length recomputed).
    std::string Serialize(bool toServer) const;

    // Empties the message for another read with these framing values, keeping the blocks of
    // its line and payload, so that a connection reading message after message allocates
    // nothing for them.
    void Reuse(int protocol, std::size_t payloadCap);
    // Bytes of the blocks the message holds (what keeping it for reuse costs).
    std::size_t HeldBytes() const;

private:
    struct Wire;
    // The bytes written toward that side, in parts that point into the message.
    void BuildWire(bool toServer, Wire& wire) const;
    // Every change of the line ends here: the command is found again.
    void LineChanged();
    // Empties the line (keeping its block).
    void ForgetLine();
    // Offsets of field n in the line (end excludes trailing white space); false when missing.
    bool FieldRange(int n, std::size_t& start, std::size_t& end) const;
    bool IsLastField(int n) const;
    int Fail(ReadError error, CAbstractNetIO& transport, Side side);
    // Takes one whole message off the side's input: a ReadResult.
    int TakeMessage(CAbstractNetIO& transport, Side side);
    void SplitPayload(std::string& header, std::string& body) const;

    bool m_fromServer = false;
    std::string m_line;
    std::size_t m_commandEnd = 0; // field 0 is m_line[0, m_commandEnd)
    uint32_t m_commandKey = 0;    // MSNCommandKey of field 0
    CDataBuffer m_payload;
    int m_protocol;
    std::size_t m_payloadCap;
    ReadError m_readError = ReadError::None;
};

// The message as an MSN message, or null. The plain class is told by its type alone, which
// costs less than a dynamic_cast on every line relayed.
inline CMSNMessage* AsMSNMessage(CMessage& message) {
    if (typeid(message) == typeid(CMSNMessage))
        return static_cast<CMSNMessage*>(&message);
    return dynamic_cast<CMSNMessage*>(&message);
}

// Parses a payload length: plain decimal digits only (no sign, no blank), at most the cap.
// False for anything else.
bool ParseMSNLength(std::string_view text, std::size_t cap, std::size_t& length);

} // namespace krel

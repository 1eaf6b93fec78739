#pragma once

// The protocol message that a session connection reads from one side of a transport, offers to
// its hooks, and writes to the other side. Each IM protocol derives its own message classes;
// CGenericMessage is the raw pass-through message.

#include "session/AbstractNetIO.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace krel {

class CNickConverter;

// What CMessage::ReadFrom found.
enum ReadResult : int {
    kReadFailed = 0,   // the side failed, its peer closed, or it sent something unacceptable
    kReadComplete = 1, // a whole message was read
    // Only part of a message has come: the transport keeps it (Input), and the next read goes
    // on from there once more bytes are in.
    kReadIncomplete = 2,
};

// Reads a unit of a framed protocol off a side's input: a unit that came whole with an earlier
// read is taken without asking the side; otherwise the side is read once (at most receiveBytes)
// and the unit taken from what is there. A unit still incomplete marks the input so (it waits
// there, and the relay serves the other side meanwhile). take() gives a ReadResult from the
// input; a failed read gives onReadFailed().
template <typename Take, typename OnReadFailed>
int ReadFramedUnit(CAbstractNetIO& transport, Side side, size_t receiveBytes, Take take,
                   OnReadFailed onReadFailed) {
    const int held = take();
    if (held != kReadIncomplete)
        return held;
    if (!transport.ReceiveInput(side, receiveBytes))
        return onReadFailed();
    const int r = take();
    if (r == kReadIncomplete)
        transport.MarkInputIncomplete(side);
    return r;
}

class CMessage {
public:
    CMessage() = default;
    virtual ~CMessage() = default;
    CMessage(const CMessage&) = delete;
    CMessage& operator=(const CMessage&) = delete;

    // ---- Classification ----
    // The message ends the connection: the session connection closes that side and reports
    // OnDisconnect.
    virtual bool IsEndOfConnection() const { return false; }
    // A user message carrying text: offered to the crypto hook, the defragmenter and AfterCrypto.
    virtual bool IsDataMessage() const = 0;
    // A participant leaves: also offered to the crypto hook.
    virtual bool IsLeaveMessage() const = 0;
    // The server sends the client to another server (rewritten on Direct listeners).
    virtual bool IsServerRedirect() const { return false; }

    // ---- Content ----
    // Replace / copy the body bytes. Non-zero on success.
    virtual int SetBody(const std::string& body) = 0;
    virtual int GetBody(std::string& body) const = 0;
    // Replace header block, then body; 1 on success.
    virtual int SetMessage(const std::string& header, const std::string& body) = 0;
    // Copy header block and body; non-zero on success.
    virtual int GetMessage(std::string& header, std::string& body) const = 0;
    // Fix-up of a data message that the crypto hook let through without swallowing it.
    virtual void AfterCrypto() = 0;
    // Display-name rewriting, called before every write. Does nothing here.
    virtual void ConvertNick(CNickConverter* converter, Side side, const std::string& identity);
    // Replaces the message by a complete text (a reassembled split message): SetMessage(text, "").
    virtual int SetHeaderText(const std::string& text);
    // Redirect target ("host:port"); the base has none and ignores a new one.
    virtual void SetRedirectAddress(const std::string& hostPort);
    virtual std::string GetRedirectAddress() const;
    // The local user's account when this server message carries it; empty here.
    virtual std::string GetUserIdentity() const;
    // The contact that the message concerns.
    virtual std::string GetContactAddress() const = 0;
    // Builds a protocol data message around a text (control and encrypted texts).
    virtual void BuildFromText(const std::string& text) = 0;
    // Builds a message shown to the local user only.
    virtual void BuildLocalNotice(const std::string& text) = 0;

    // ---- Transport I/O ----
    // Reads one message from that side of the transport, without waiting for bytes that have
    // not come yet: a ReadResult.
    virtual int ReadFrom(CAbstractNetIO& transport, Side side) = 0;
    // Writes the message to that side; non-zero on success.
    virtual int WriteTo(CAbstractNetIO& transport, Side side) = 0;
};

// A message of bytes without header block or body: no protocol hook classifies it, and the
// content operations have nothing to work on. Base of the raw pass-through message and of the
// binary units of file transfers and P2P connections.
class CBinaryMessage : public CMessage {
public:
    bool IsDataMessage() const override { return false; }
    bool IsLeaveMessage() const override { return false; }
    int SetBody(const std::string&) override { return 0; }
    int GetBody(std::string&) const override { return 0; }
    int SetMessage(const std::string&, const std::string&) override { return 0; }
    int GetMessage(std::string&, std::string&) const override { return 0; }
    void AfterCrypto() override {}
    std::string GetContactAddress() const override { return {}; }
    void BuildFromText(const std::string&) override {}
    void BuildLocalNotice(const std::string&) override {}
};

// The raw pass-through message: whatever bytes a side has available, up to 1024 at a time,
// relayed unchanged. It never classifies as anything, so no protocol hook ever sees it.
class CGenericMessage : public CBinaryMessage {
public:
    static constexpr size_t kCapacity = 1024;

    // One read of what that side has available (up to kCapacity); 1 on success, 0 on failure.
    int ReadFrom(CAbstractNetIO& transport, Side side) override;
    // Writes exactly the bytes held, as a piece of a relayed stream (a full piece may wait in
    // the kernel for the next one, see WriteRelayedPiece); 1 on success, 0 on failure.
    int WriteTo(CAbstractNetIO& transport, Side side) override;

    const uint8_t* Data() const { return m_buffer.data(); }
    uint8_t* MutableData() { return m_buffer.data(); }
    size_t Length() const { return m_length; }
    // Sets the length of the bytes held (capped at kCapacity).
    void SetLength(size_t length) { m_length = length < kCapacity ? length : kCapacity; }

private:
    std::array<uint8_t, kCapacity> m_buffer{};
    size_t m_length = 0;
};

} // namespace krel

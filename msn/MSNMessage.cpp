/*
 * Parses, inspects, rewrites and writes MSN protocol messages. Each message is a command line of
 * blank-separated fields, optionally followed by a payload whose byte length sits in a field that
 * depends on the command, the protocol and the direction. TakeMessage reads one message from a
 * transport's input and uses the payload table to find the length field. The field accessors,
 * classification helpers, payload editors and display-name conversion then work on the held line
 * and payload, and every change of the line goes through LineChanged, which refreshes the cached
 * command end and key. On output BuildWire recomputes the length field from the actual payload,
 * and WriteTo refuses a line longer than the read cap.
 */
#include "msn/MSNMessage.h"

#include "foundation/ConfigManager.h"
#include "foundation/GuiGlue.h"
#include "foundation/HeaderLines.h"
#include "platform/AsciiCase.h"
#include "session/NickConverter.h"
#include "session/SessionEnvironment.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace krel {
namespace {

// Gives one command's payload-length field index per direction; -1 means no payload in that
// direction. Rows with a higher minimum protocol come first: UBX at protocol 12 skips the row for
// 14 and takes field 2.
struct PayloadRow {
    uint32_t command;
    int minProtocol;
    int fromClient;
    int fromServer;
};

// First row whose command matches and whose minimum protocol is not above the message's wins.
constexpr PayloadRow kPayloadRows[] = {
    {MSNCommandKey("FQY"), 14, 2, 2},  {MSNCommandKey("UUM"), 14, 5, 5},
    {MSNCommandKey("UBM"), 14, 4, 4},  {MSNCommandKey("UBX"), 14, 3, 3},
    {MSNCommandKey("UUN"), 13, 4, 4},  {MSNCommandKey("UBN"), 13, 3, 3},
    {MSNCommandKey("ADL"), 13, 2, -1}, {MSNCommandKey("RML"), 13, 2, -1},
    {MSNCommandKey("GCF"), 13, -1, 2}, {MSNCommandKey("UUX"), 11, 2, 2},
    {MSNCommandKey("UBX"), 11, 2, 2},  {MSNCommandKey("GCF"), 11, -1, 3},
    {MSNCommandKey("MSG"), 8, 3, 3},   {MSNCommandKey("QRY"), 8, 3, 3},
};

// The first letters of the commands in kPayloadRows (the low byte of a command key).
constexpr std::array<bool, 256> kPayloadFirstLetters = [] {
    std::array<bool, 256> letters{};
    for (const auto& row : kPayloadRows)
        letters[row.command & 0xffu] = true;
    return letters;
}();

// Gives the field indexes of a contact's account and display name per direction; -1 means none.
// For ADD at protocol 8, the account is field 4 from the server and field 3 from the client.
struct ContactRow {
    uint32_t command;
    int minProtocol;
    int accountFromServer;
    int accountFromClient;
    int nameFromServer;
    int nameFromClient;
};

constexpr ContactRow kContactRows[] = {
    {MSNCommandKey("ILN"), 14, 3, 3, 5, 5}, {MSNCommandKey("NLN"), 14, 2, 2, 4, 4},
    {MSNCommandKey("LST"), 8, 6, 6, 7, 7},  {MSNCommandKey("ADD"), 8, 4, 3, 5, 4},
    {MSNCommandKey("REA"), 8, 3, 2, 4, 3},  {MSNCommandKey("ILN"), 8, 3, 3, 4, 4},
    {MSNCommandKey("NLN"), 8, 2, 2, 3, 3},  {MSNCommandKey("MSG"), 8, 1, -1, 2, -1},
    {MSNCommandKey("JOI"), 8, 1, 1, 2, 2},  {MSNCommandKey("RNG"), 8, 5, 5, 6, 6},
    {MSNCommandKey("IRO"), 8, 4, 4, 5, 5},
};

constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr const char* kNoticeHeader =
    "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
    "X-MMS-IM-Format: FN=MS%20Sans%20Serif; EF=; CO=0000dc; CS=0; PF=0\r\n\r\n";

// Matches exactly two letters in any case: "OK", "ok" and "Ok" match, "OKAY" does not.
bool IsOk(std::string_view text) {
    return text.size() == 2 && (text[0] == 'O' || text[0] == 'o') &&
           (text[1] == 'K' || text[1] == 'k');
}

// The end of the line's content: before its CR LF and trailing white space.
std::size_t ContentEnd(std::string_view line) {
    // For "USR 1 OK \r\n" this gives 8, so field splitting never sees the trailing blank or the CR
    // LF.
    std::size_t end = line.size();
    while (end > 0 && (line[end - 1] == '\r' || line[end - 1] == '\n' || line[end - 1] == ' ' ||
                       line[end - 1] == '\t'))
        --end;
    return end;
}

// A first field that looks like a command (three capitals or digits). Only such a field is
// named in a log line: a line that is not one may be the text of a wrongly framed message.
bool IsCommandName(const std::string& field) {
    return field.size() == 3 && std::all_of(field.begin(), field.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
           });
}

// What ends a line whose last field is replaced: its own line end when that is a bare line
// feed (so that a line as long as a reader takes stays so), else CR LF.
std::string_view LastFieldEnd(std::string_view line) {
    // Only a bare LF keeps itself: "A B\n" keeps "\n", while "A B\r\n" and a line with no end both
    // get CR LF.
    const bool bareLineFeed =
        !line.empty() && line.back() == '\n' && (line.size() < 2 || line[line.size() - 2] != '\r');
    return bareLineFeed ? std::string_view("\n") : kLineEnd;
}

// ReadFailed and any other value fall to the generic text.
const char* ErrorText(CMSNMessage::ReadError e) {
    switch (e) {
    case CMSNMessage::ReadError::LineTooLong:
        return "a command line longer than 4096 bytes";
    case CMSNMessage::ReadError::BadLength:
        return "a malformed payload length";
    case CMSNMessage::ReadError::PayloadTooLarge:
        return "a payload above the limit of this connection";
    default:
        return "a failed read";
    }
}

} // namespace

// Accepts plain decimal digits only, and leading zeros are allowed ("007" gives 7). The running
// value is compared with cap after each digit, so with cap 100 "1234" fails at "123". On failure
// length keeps its old value.
bool ParseMSNLength(std::string_view text, std::size_t cap, std::size_t& length) {
    if (text.empty())
        return false;
    std::size_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::size_t>(c - '0');
        if (value > cap)
            return false;
    }
    length = value;
    return true;
}

CMSNMessage::CMSNMessage(int protocol, std::size_t payloadCap)
    : m_protocol(protocol), m_payloadCap(payloadCap) {}

// Returns the index of the field that holds the payload length, or -1 when the command carries no
// payload in that direction or at that protocol.
int CMSNMessage::PayloadLengthField(std::string_view command, int protocol, bool fromServer) {
    const uint32_t key = MSNCommandKey(command);
    // Most lines relayed are presence and list commands without a payload: the table's first
    // letters turn them away at once.
    if (!kPayloadFirstLetters[key & 0xffu])
        return -1;
    for (const auto& row : kPayloadRows)
        if (key == row.command && row.minProtocol <= protocol)
            return fromServer ? row.fromServer : row.fromClient;
    return -1;
}

// On a match both indexes come from the first row whose command and minimum protocol fit;
// otherwise both are set to -1 and false is returned.
bool CMSNMessage::ContactFields(std::string_view command, int protocol, bool fromServer,
                                int& accountField, int& nameField) {
    const uint32_t key = MSNCommandKey(command);
    for (const auto& row : kContactRows) {
        if (key != 0 && key == row.command && row.minProtocol <= protocol) {
            accountField = fromServer ? row.accountFromServer : row.accountFromClient;
            nameField = fromServer ? row.nameFromServer : row.nameFromClient;
            return true;
        }
    }
    accountField = nameField = -1;
    return false;
}

// ---- Fields ----

bool CMSNMessage::FieldRange(int n, std::size_t& start, std::size_t& end) const {
    if (n < 0)
        return false;
    const std::size_t contentEnd = ContentEnd(m_line);
    std::size_t pos = 0;
    for (int i = 0; i < n; ++i) {
        const std::size_t blank = m_line.find(' ', pos);
        if (blank == std::string::npos || blank >= contentEnd)
            return false;
        pos = blank + 1;
    }
    if (pos > contentEnd)
        return false;
    const std::size_t blank = m_line.find(' ', pos);
    start = pos;
    // The last field ends at the content end, before trailing white space and the line end.
    end = (blank == std::string::npos || blank >= contentEnd) ? contentEnd : blank;
    return true;
}

bool CMSNMessage::IsLastField(int n) const {
    std::size_t start;
    std::size_t end;
    return FieldRange(n, start, end) && end == ContentEnd(m_line);
}

std::string CMSNMessage::GetField(int n) const {
    std::size_t start;
    std::size_t end;
    // A missing field reads as an empty string, the same as an empty field.
    if (!FieldRange(n, start, end))
        return {};
    return m_line.substr(start, end - start);
}

// Returns 1 after a change, 0 when field n does not exist.
int CMSNMessage::SetField(int n, std::string_view text) {
    std::size_t start;
    std::size_t end;
    if (!FieldRange(n, start, end))
        return 0;
    if (end == ContentEnd(m_line)) {
        // The last field: the rest of the line is replaced and the line keeps its own line end.
        const std::string_view lineEnd = LastFieldEnd(m_line);
        // Cutting at the field start also drops trailing white space: "RNG 1 a b \r\n" with field
        // 3 set to "c" becomes "RNG 1 a c\r\n".
        m_line.resize(start);
        m_line += text;
        m_line += lineEnd;
    } else {
        // A middle field is replaced in place; text containing a blank would shift the indexes of
        // later fields.
        m_line.replace(start, end - start, text);
    }
    LineChanged();
    return 1;
}

void CMSNMessage::LineChanged() {
    // Field 0 is always there (it may be empty); its end is kept.
    std::size_t start;
    std::size_t end;
    // m_commandEnd and m_commandKey cache facts about the line; every method here that alters
    // m_line refreshes or clears them.
    m_commandEnd = FieldRange(0, start, end) ? end : 0;
    m_commandKey = MSNCommandKey(Command());
}

void CMSNMessage::ForgetLine() {
    m_line.clear();
    m_commandEnd = 0;
    m_commandKey = 0;
}

// Counts the blanks before the content end plus one: a line of only white space has 0 fields, and
// "A  B" has 3.
int CMSNMessage::FieldCount() const {
    const std::size_t contentEnd = ContentEnd(m_line);
    if (contentEnd == 0)
        return 0;
    int count = 1;
    for (std::size_t i = 0; i < contentEnd; ++i)
        if (m_line[i] == ' ')
            ++count;
    return count;
}

std::string CMSNMessage::GetCookie() const {
    // The cookie is field 5 of an XFR SB, field 3 of USR and ANS and field 4 of RNG; other
    // commands have none.
    if (IsCommand("XFR") && GetField(2) == "SB")
        return GetField(5);
    if (IsCommand("USR") || IsCommand("ANS"))
        return GetField(3);
    if (IsCommand("RNG"))
        return GetField(4);
    return {};
}

int CMSNMessage::GetTransactionId() const {
    // A non-numeric or missing field gives 0.
    return static_cast<int>(std::strtol(GetField(1).c_str(), nullptr, 10));
}

void CMSNMessage::SetCommandLine(std::string line) {
    m_line = std::move(line);
    // A line without a final CR LF gets one, and the payload is emptied because a new line starts
    // a new message.
    if (m_line.size() < 2 || m_line.compare(m_line.size() - 2, 2, kLineEnd) != 0)
        m_line += kLineEnd;
    LineChanged();
    m_payload.Clear();
}

std::string CMSNMessage::GetContentType() const {
    if (!IsCommand("MSG"))
        return {};
    return GetHeaderValue(m_payload.View(), "Content-Type");
}

// ---- Classification ----

bool CMSNMessage::IsEndOfConnection() const {
    // A BYE ends the connection only when it comes from the client; from the server it is a leave
    // (see IsLeaveMessage).
    return (IsCommand("BYE") && !m_fromServer) || IsCommand("OUT") || IsCommand("OTH") ||
           IsCommand("SSD");
}

bool CMSNMessage::IsLeaveMessage() const {
    return m_fromServer && (IsCommand("BYE") || IsCommand("FLN"));
}

bool CMSNMessage::IsServerRedirect() const {
    return IsCommand("XFR") && GetField(2) == "NS";
}

bool CMSNMessage::IsSwitchboardReferral() const {
    return (IsCommand("XFR") && GetField(2) == "SB") || IsCommand("RNG");
}

void CMSNMessage::SetRedirectAddress(const std::string& hostPort) {
    // XFR NS carries the address in fields 3 and 5, XFR SB in field 3 only and RNG in field 2;
    // other commands stay unchanged.
    if (IsCommand("XFR")) {
        const bool ns = GetField(2) == "NS";
        SetField(3, hostPort);
        if (ns)
            SetField(5, hostPort);
    } else if (IsCommand("RNG")) {
        SetField(2, hostPort);
    }
}

std::string CMSNMessage::GetRedirectAddress() const {
    if (IsCommand("XFR"))
        return GetField(3);
    if (IsCommand("RNG"))
        return GetField(2);
    return {};
}

std::string CMSNMessage::GetUserIdentity() const {
    // From the server, only a "USR ... OK account" reply names the user, at field 3. From the
    // client, USR and ANS name it at field 2. The name is lowercased either way.
    if (m_fromServer) {
        if (IsCommand("USR") && GetField(2) == "OK")
            return AsciiLowered(GetField(3));
        return {};
    }
    if (IsCommand("USR") || IsCommand("ANS"))
        return AsciiLowered(GetField(2));
    return {};
}

std::string CMSNMessage::GetContactAddress() const {
    // Returns the lowercased account: field 4 of IRO, field 2 of CAL, field 1 of MSG, QRY, JOI,
    // FLN and BYE.
    if (IsCommand("IRO"))
        return AsciiLowered(GetField(4));
    if (IsCommand("CAL"))
        return AsciiLowered(GetField(2));
    if (IsCommand("MSG") || IsCommand("QRY") || IsCommand("JOI") || IsCommand("FLN") ||
        IsCommand("BYE"))
        return AsciiLowered(GetField(1));
    return {};
}

// ---- Payload ----

void CMSNMessage::SplitPayload(std::string& header, std::string& body) const {
    const std::string_view payload = m_payload.View();
    // The header keeps its terminating blank line; a payload without one is all body, with an
    // empty header.
    const std::size_t blank = payload.find(kBlankLine);
    if (blank == std::string_view::npos) {
        header.clear();
        body.assign(payload);
        return;
    }
    header.assign(payload.substr(0, blank + kBlankLine.size()));
    body.assign(payload.substr(blank + kBlankLine.size()));
}

int CMSNMessage::GetBody(std::string& body) const {
    std::string header;
    SplitPayload(header, body);
    return 1;
}

int CMSNMessage::SetBody(const std::string& body) {
    std::string header;
    std::string old;
    SplitPayload(header, old);
    // Content-Length is rewritten only when the header already has one; the command line's length
    // field is fixed at write time by BuildWire.
    if (header.empty())
        header = std::string(kLineEnd);
    if (FindHeaderValue(header, "Content-Length") >= 0)
        SetHeaderValue(header, "Content-Length", std::to_string(body.size()));
    m_payload = header + body;
    return 1;
}

int CMSNMessage::GetMessage(std::string& header, std::string& body) const {
    SplitPayload(header, body);
    return 1;
}

int CMSNMessage::SetMessage(const std::string& header, const std::string& body) {
    std::string oldHeader;
    std::string oldBody;
    SplitPayload(oldHeader, oldBody);
    // Puts the new header before the old body; SetBody then swaps in the new body and adjusts
    // Content-Length in that header.
    m_payload = header + oldBody;
    return SetBody(body);
}

int CMSNMessage::SetHeaderText(const std::string& text) {
    // Replaces the whole payload, header and body alike.
    m_payload.SetString(text);
    return 1;
}

void CMSNMessage::AfterCrypto() {
    std::string header;
    std::string body;
    SplitPayload(header, body);
    // Only a payload with a header loses its KeyNum and Via lines; one without a header stays
    // unchanged.
    if (header.empty())
        return;
    RemoveHeader(header, "KeyNum");
    RemoveHeader(header, "Via");
    m_payload = header + body;
}

void CMSNMessage::BuildFromText(const std::string& text) {
    // XXX is a placeholder. MSG's length field is field 3 in both directions, so BuildWire writes
    // the real length there, giving "MSG 0 N 5\r\n" for a 5-byte text.
    m_line = "MSG 0 N XXX\r\n";
    LineChanged();
    m_payload.SetString(text);
    m_protocol = kMSNOwnProtocol;
}

void CMSNMessage::BuildLocalNotice(const std::string& text) {
    BuildLocalNotice(GetContactAddress(), {}, text, false);
}

void CMSNMessage::BuildLocalNotice(const std::string& from, const std::string& /*to*/,
                                   const std::string& text, bool toServer) {
    m_payload = std::string(kNoticeHeader) + text;
    // Toward the client the notice is an MSG from the given account with a fixed display name,
    // marked as coming from the server; toward the server it is a plain client MSG.
    m_line = toServer ? "MSG 0 N XXX\r\n" : "MSG " + from + " Krel XXX\r\n";
    LineChanged();
    m_fromServer = !toServer;
    m_protocol = kMSNOwnProtocol;
}

// ---- Display names ----

bool CNickConverterStore::GetServerName(const std::string& contact, std::string& out) {
    return m_converter.GetServerName(contact, out);
}
void CNickConverterStore::SetServerName(const std::string& contact, const std::string& name) {
    m_converter.SetServerName(contact, name);
}
void CNickConverterStore::SetStatus(const std::string& contact, const std::string& status) {
    m_converter.SetStatus(contact, status);
}
void CNickConverterStore::SetClientInfo(const std::string& contact, const std::string& info) {
    m_converter.SetClientInfo(contact, info);
}
bool CNickConverterStore::GetCustomName(const std::string& contact, std::string& out) {
    return m_converter.GetCustomName(contact, out);
}
bool CNickConverterStore::GetNamePrefix(const std::string& contact, std::string& out) {
    return m_converter.GetNamePrefix(contact, out);
}
bool CNickConverterStore::UseCustomNames() const {
    // A setting counts as on when it is nonzero.
    return GetIntSetting(krel::UseCustomNames) != 0;
}
bool CNickConverterStore::UseNamePrefix() const {
    return GetIntSetting(NamePrefix) != 0;
}

void CMSNMessage::ConvertNick(CNickConverter* converter, Side side, const std::string& identity) {
    if (converter == nullptr)
        return;
    // Written toward the server, the message came from the client.
    CNickConverterStore store(*converter);
    ConvertNickWith(store, side == Side::Remote, identity);
}

void CMSNMessage::ConvertNickWith(CMSNNickStore& store, bool fromClient,
                                  const std::string& identity) {
    const bool fromServer = !fromClient;
    // An FLN only clears the status of another account; an empty account, one without '@' or the
    // user's own is left alone.
    if (IsCommand("FLN")) {
        const std::string account = AsciiLowered(GetField(1));
        if (!account.empty() && account.find('@') != std::string::npos && account != identity)
            store.SetStatus(account, {});
        return;
    }
    int accountField;
    int nameField;
    // A line with no contact row, or with no account field in this direction, is not touched.
    if (!ContactFields(Command(), m_protocol, fromServer, accountField, nameField) ||
        accountField < 0)
        return;
    const std::string account = AsciiLowered(GetField(accountField));
    if (account.empty() || account.find('@') == std::string::npos || account == identity)
        return;

    if (IsCommand("ILN") || IsCommand("NLN")) {
        // The status is field 2 of ILN and field 1 of NLN. The fields after the name are joined
        // into the client info, each with a leading blank: two extra fields "0" and "1" give " 0
        // 1".
        store.SetStatus(account, GetField(IsCommand("ILN") ? 2 : 1));
        std::string info;
        for (int i = nameField + 1; i < FieldCount(); ++i)
            info += " " + GetField(i);
        store.SetClientInfo(account, info);
    }

    const std::string name = nameField >= 0 ? GetField(nameField) : std::string{};
    if (name.empty())
        return;
    const bool change = store.UseCustomNames() || store.UseNamePrefix();
    // From the client, a shown name is turned back into the name the server sent, but only when a
    // renaming setting is on and that name is known.
    if (fromClient) {
        std::string serverName;
        if (change && store.GetServerName(account, serverName))
            SetField(nameField, serverName);
        return;
    }
    // From the server, the real name is recorded before any rewrite, and an account without a
    // prefix is not rewritten. With prefix "[w] ", custom name "Ann" and custom names on, "Bob" is
    // shown as "[w] Ann".
    store.SetServerName(account, name);
    std::string prefix;
    if (!store.GetNamePrefix(account, prefix))
        return;
    std::string custom;
    const std::string shown = store.UseCustomNames() && store.GetCustomName(account, custom)
                                  ? prefix + custom
                                  : prefix + name;
    if (change)
        SetField(nameField, shown);
}

// ---- Transport I/O ----

int CMSNMessage::Fail(ReadError error, CAbstractNetIO& transport, Side side) {
    // Returns 0 in every case. Framing errors post a status line and close the side that sent
    // them, while a failed read only records its error.
    m_readError = error;
    if (error != ReadError::ReadFailed) {
        // Only this connection ends: its side is closed and the relay sees a failed read.
        const std::string command = GetCommand();
        PostStatusText(std::string("MSN connection closed: the ") +
                       (side == Side::Remote ? "server" : "client") + " sent " + ErrorText(error) +
                       (IsCommandName(command) ? " (" + command + ")" : std::string()));
        if (side == Side::Remote)
            transport.CloseRemote();
        else
            transport.CloseLocal();
    }
    return 0;
}

int CMSNMessage::ReadFrom(CAbstractNetIO& transport, Side side) {
    // The blocks of the line and the payload stay for this read.
    (void)m_payload.Truncate(0);
    // The line, the error and the direction are reset before parsing, because TakeMessage picks
    // the length column from m_fromServer.
    ForgetLine();
    m_readError = ReadError::None;
    m_fromServer = side == Side::Remote;
    // TakeMessage is the parse step; the second callback reports a failed read through Fail.
    return ReadFramedUnit(
        transport, side, kMSNReceiveBytes, [&] { return TakeMessage(transport, side); },
        [&] { return Fail(ReadError::ReadFailed, transport, side); });
}

int CMSNMessage::TakeMessage(CAbstractNetIO& transport, Side side) {
    const std::string_view input = transport.Input(side);
    // Only the first kMSNMaxLineBytes bytes of input are searched for the line feed.
    const std::string_view head = input.substr(0, kMSNMaxLineBytes);
    const std::size_t lf = head.find('\n');
    if (lf == std::string_view::npos) {
        // With no LF yet, more input may still complete the line; a full window without one is a
        // line that is too long.
        if (head.size() < kMSNMaxLineBytes)
            return kReadIncomplete;
        m_line.assign(head);
        LineChanged();
        return Fail(ReadError::LineTooLong, transport, side);
    }
    // The held line includes its LF, so a CR LF line keeps both bytes.
    m_line.assign(head.substr(0, lf + 1));
    LineChanged();
    std::size_t length = 0;
    const int field = PayloadLengthField(Command(), m_protocol, m_fromServer);
    std::size_t start;
    std::size_t end;
    // Without a length field in the line, or with "OK" in it, there is no payload.
    if (field >= 0 && FieldRange(field, start, end)) {
        const std::string_view text(m_line.data() + start, end - start);
        if (!IsOk(text) && !ParseMSNLength(text, m_payloadCap, length)) {
            // A field of digits only can fail only by passing the cap; anything else is malformed.
            const bool digits =
                !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
            return Fail(digits ? ReadError::PayloadTooLarge : ReadError::BadLength, transport,
                        side);
        }
    }
    // When the payload is not all in, the line is forgotten and nothing is consumed, so the next
    // call parses again from the start. "MSG 3 N 5\r\nhel" waits; "MSG 3 N 5\r\nhello" consumes 11
    // + 5 = 16 bytes.
    if (input.size() - m_line.size() < length) {
        ForgetLine();
        return kReadIncomplete;
    }
    m_payload.SetString(input.substr(m_line.size(), length));
    transport.ConsumeInput(side, m_line.size() + length);
    return kReadComplete;
}

// The line as written (before, in place of and after its length field) and the payload. The
// parts point into the message and into the digits kept here.
struct CMSNMessage::Wire {
    // Up to four parts: the line's head, the new digits, the line's rest and the payload.
    std::array<std::string_view, 4> parts{};
    std::size_t count = 0;
    std::size_t lineBytes = 0;
    // Holds the rewritten length's digits; the parts point into it, so a Wire must outlive its
    // Parts.
    std::array<char, 16> digits{};

    void Add(std::string_view part) {
        // Empty pieces are skipped, so count holds only parts with bytes.
        if (!part.empty())
            parts[count++] = part;
    }
    std::span<const std::string_view> Parts() const { return {parts.data(), count}; }
    // Where the first line feed of the bytes lies (npos: none).
    std::size_t FirstLineFeed() const {
        // Offsets add up across parts: an LF at index 2 of the second part, after a 10-byte first
        // part, lies at 12.
        std::size_t offset = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t lf = parts[i].find('\n');
            if (lf != std::string_view::npos)
                return offset + lf;
            offset += parts[i].size();
        }
        return std::string_view::npos;
    }
};

void CMSNMessage::BuildWire(bool toServer, Wire& wire) const {
    const std::string_view line = m_line;
    wire.lineBytes = line.size();
    // The length is written in the column of the direction the message travels: toward the
    // server it is a client's command.
    const int field = PayloadLengthField(Command(), m_protocol, !toServer);
    std::size_t start;
    std::size_t end;
    // A length field that reads OK is left as it is.
    if (field >= 0 && FieldRange(field, start, end) && !IsOk(line.substr(start, end - start))) {
        const auto written = std::to_chars(
            wire.digits.data(), wire.digits.data() + wire.digits.size(), m_payload.Length());
        const std::string_view digits(wire.digits.data(),
                                      static_cast<std::size_t>(written.ptr - wire.digits.data()));
        // A last field is written with the line's own end after it (as SetField does).
        const std::string_view rest =
            end == ContentEnd(line) ? LastFieldEnd(line) : line.substr(end);
        // The line is rebuilt only when the digits or the line end change. "MSG 0 N XXX\r\n" with
        // a 5-byte payload goes out as "MSG 0 N ", "5", "\r\n" and the payload, with lineBytes 11.
        if (digits != line.substr(start, end - start) || rest != line.substr(end)) {
            wire.Add(line.substr(0, start));
            wire.Add(digits);
            wire.Add(rest);
            wire.lineBytes = start + digits.size() + rest.size();
            wire.Add(m_payload.View());
            return;
        }
    }
    // The usual case: the client's or server's own length was right, the line goes as it came.
    wire.Add(line);
    wire.Add(m_payload.View());
}

std::string CMSNMessage::Serialize(bool toServer) const {
    Wire wire;
    BuildWire(toServer, wire);
    std::string bytes;
    // Joins the same parts that WriteTo sends, so the bytes match what would be written.
    for (const std::string_view part : wire.Parts())
        bytes += part;
    return bytes;
}

int CMSNMessage::WriteTo(CAbstractNetIO& transport, Side side) {
    Wire wire;
    BuildWire(side == Side::Remote, wire);
    // What is written stays within the cap that every reader of it applies, this program's own
    // included: a line that a rewrite made longer is not sent, and the connection ends. A line
    // within the cap that ends with its line feed needs no search.
    const bool endsWithLineFeed = wire.count > 0 && wire.lineBytes > 0 && m_line.back() == '\n' &&
                                  wire.lineBytes <= kMSNMaxLineBytes;
    // Otherwise the first LF is searched across the parts; none at all, or one at or past the cap,
    // stops the write.
    if (!endsWithLineFeed) {
        const std::size_t lf = wire.FirstLineFeed();
        if (lf == std::string_view::npos || lf >= kMSNMaxLineBytes) {
            const std::string command = GetCommand();
            PostStatusText(std::string("MSN connection closed: a rewritten command line would be "
                                       "longer than 4096 bytes") +
                           (IsCommandName(command) ? " (" + command + ")" : std::string()));
            // Nothing has been written when 0 is returned here.
            return 0;
        }
    }
    return transport.WriteTextParts(side, wire.Parts());
}

void CMSNMessage::Reuse(int protocol, std::size_t payloadCap) {
    // Readies the object for the next message with a new protocol and cap; the line and payload
    // are emptied.
    m_protocol = protocol;
    m_payloadCap = payloadCap;
    m_fromServer = false;
    m_readError = ReadError::None;
    ForgetLine();
    (void)m_payload.Truncate(0);
}

std::size_t CMSNMessage::HeldBytes() const {
    // Counts the allocated capacity of the line and the payload string, not their content length.
    return m_line.capacity() + m_payload.AsString().capacity();
}

} // namespace krel

/*
 * Rewrites MSN peer-to-peer traffic so that it can be relayed. Binary P2P bodies are split into
 * header, data and footer and joined again with their size words corrected. RewriteP2PTransport
 * edits the addresses and ports in transport negotiation texts so that peers reach each other
 * through relays supplied by CP2PRelayHooks. CMSNP2PMessage carries TCP frames behind a 4-byte
 * little-endian length, and CMSNUDPP2PMessage carries one datagram per read. JoinP2PParts relies
 * on originalDataLength, which GetP2PParts sets, to adjust the total size.
 */
#include "msn/MSNP2P.h"

#include "foundation/HeaderLines.h"
#include "foundation/Utilities.h"
#include "msn/MSNInvitation.h"

#include <cstdlib>
#include <cstring>

namespace krel {
namespace {

// Little-endian: bytes 01 02 00 00 give 0x0201. The caller must ensure that offset + 4 fits in
// bytes.
uint32_t ReadWord(std::string_view bytes, size_t offset) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[offset + i])) << (8 * i);
    return v;
}

// Overwrites in place without growing the text, so bytes must already hold offset + 4 characters.
void WriteWord(std::string& bytes, size_t offset, uint32_t value) {
    for (size_t i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// Leading blanks are skipped. When no blank follows the item, npos is passed as the count and the
// rest of the list is taken.
std::string FirstItem(const std::string& list) {
    const size_t start = list.find_first_not_of(' ');
    if (start == std::string::npos)
        return {};
    const size_t end = list.find(' ', start);
    return list.substr(start, end == std::string::npos ? end : end - start);
}

bool ListContains(const std::string& list, const std::string& item) {
    size_t start = 0;
    while (start < list.size()) {
        size_t end = list.find(' ', start);
        if (end == std::string::npos)
            end = list.size();
        if (list.compare(start, end - start, item) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

bool SplitEndpoint(const std::string& endpoint, std::string& address, std::string& port) {
    const size_t colon = endpoint.rfind(':');
    if (colon == std::string::npos)
        return false;
    address = endpoint.substr(0, colon);
    port = endpoint.substr(colon + 1);
    return !address.empty() && !port.empty();
}

// A signalling text: its header lines, the body with the offer's fields, and the zero bytes
// that end it.
struct SlpText {
    std::string head; // up to and including the blank line
    std::string body;
    size_t zeros = 0;
};

// The trailing zero bytes are counted and stripped so that field edits work on the text alone.
// Without a blank line the text is not signalling and nothing is rewritten.
bool SplitSlp(const std::string& data, SlpText& out) {
    const size_t blank = data.find("\r\n\r\n");
    if (blank == std::string::npos)
        return false;
    out.head = data.substr(0, blank + 4);
    out.body = data.substr(blank + 4);
    while (!out.body.empty() && out.body.back() == '\0') {
        out.body.pop_back();
        ++out.zeros;
    }
    return true;
}

// Content-Length is only updated when the head already has it. For example, a 100-byte body with
// one zero gives "101".
std::string JoinSlp(SlpText& text) {
    // The signalling length counts the body with its terminating zero.
    if (FindHeaderValue(text.head, "Content-Length") >= 0)
        SetHeaderValue(text.head, "Content-Length", std::to_string(text.body.size() + text.zeros));
    return text.head + text.body + std::string(text.zeros, '\0');
}

} // namespace

// The session id is the first header word, or 0 when the header is shorter than 4 bytes.
uint32_t P2PParts::SessionId() const {
    return header.size() >= 4 ? ReadWord(header, 0) : 0;
}

// The body must be exactly header plus data plus footer, with the data length taken from the word
// at offset 24. Any padding or truncation fails before parts is touched.
bool GetP2PParts(std::string_view body, P2PParts& parts) {
    if (body.size() < kP2PHeaderSize + kP2PFooterSize)
        return false;
    // Widened to 64 bits so that adding the header and footer sizes cannot wrap.
    const uint64_t length = ReadWord(body, 24);
    if (length + kP2PHeaderSize + kP2PFooterSize != static_cast<uint64_t>(body.size()))
        return false;
    parts.header = std::string(body.substr(0, kP2PHeaderSize));
    parts.data = std::string(body.substr(kP2PHeaderSize, static_cast<size_t>(length)));
    parts.footer = std::string(body.substr(body.size() - kP2PFooterSize));
    parts.originalDataLength = static_cast<size_t>(length);
    return true;
}

std::string JoinP2PParts(const P2PParts& parts) {
    std::string header = parts.header;
    // The total size is a 64-bit value in the words at 16 and 20. It shifts by the change in data
    // length: total 1000, original data 200 and new data 230 give 1030.
    uint64_t total = ReadWord(header, 16) | (static_cast<uint64_t>(ReadWord(header, 20)) << 32);
    total = total + parts.data.size() - parts.originalDataLength;
    WriteWord(header, 16, static_cast<uint32_t>(total));
    WriteWord(header, 20, static_cast<uint32_t>(total >> 32));
    WriteWord(header, 24, static_cast<uint32_t>(parts.data.size()));
    return header + parts.data + parts.footer;
}

// Returns true, and replaces data, only when some field was changed.
bool RewriteP2PTransport(std::string& data, bool fromClient, CP2PRelayHooks& hooks) {
    SlpText text;
    if (!SplitSlp(data, text))
        return false;
    const std::string contentType = GetHeaderValue(text.head, "Content-Type");
    std::string& body = text.body;
    bool changed = false;

    // Each address field that is present is replaced by a UDP relay address. An external field
    // going toward the client falls back to the internal relay when there is no external one.
    if (contentType == "application/x-msnmsgr-transdestaddrupdate") {
        for (const bool external : {false, true}) {
            const char* field =
                external ? "IPv4ExternalAddrsAndPorts" : "IPv4InternalAddrsAndPorts";
            if (FindHeaderValue(body, field) < 0)
                continue;
            std::string relay = hooks.UdpRelayAddress(external);
            if (relay.empty() && external && !fromClient)
                relay = hooks.UdpRelayAddress(false);
            if (relay.empty())
                continue;
            SetInvitationField(body, field, relay);
            changed = true;
        }
    } else if (contentType == "application/x-msnmsgr-transrespbody" &&
               NamesEqual(GetHeaderValue(body, "Listening"), "true")) {
        const std::string bridge = GetHeaderValue(body, "Bridge");
        const std::string inAddrs = GetHeaderValue(body, "IPv4Internal-Addrs");
        const std::string inPort = GetHeaderValue(body, "IPv4Internal-Port");
        const std::string exAddrs = GetHeaderValue(body, "IPv4External-Addrs");
        const std::string exPort = GetHeaderValue(body, "IPv4External-Port");
        const bool hasInternal = !inAddrs.empty() && !inPort.empty();
        const bool hasExternal = !exAddrs.empty() && !exPort.empty();
        std::string address;
        std::string port;
        // From the client, the internal endpoint is relayed and only its port is replaced. A
        // mapped external endpoint is added when none was offered and the client's IP is not among
        // the internal addresses.
        if (bridge.find("TCPv1") != std::string::npos && fromClient) {
            if (hasInternal) {
                const std::string relay =
                    hooks.OpenTcpRelay(true, FirstItem(inAddrs) + ":" + inPort, {}, {});
                if (SplitEndpoint(relay, address, port)) {
                    SetInvitationField(body, "IPv4Internal-Port", port);
                    changed = true;
                    const std::string clientIP = hooks.ClientIP();
                    std::string mapped;
                    int mappedPort = 0;
                    if (!hasExternal && !clientIP.empty() && !ListContains(inAddrs, clientIP) &&
                        hooks.MapPort(std::stoi(port), "TCP", mapped, mappedPort)) {
                        SetInvitationField(body, "IPv4External-Addrs", mapped);
                        SetInvitationField(body, "IPv4External-Port", std::to_string(mappedPort));
                    }
                }
            }
            // The relay targets the internal endpoint when one exists, else the external one. A
            // mapped address and port replace the relay's own when MapPort succeeds.
            if (hasExternal) {
                const std::string target = hasInternal ? FirstItem(inAddrs) + ":" + inPort
                                                       : FirstItem(exAddrs) + ":" + exPort;
                const std::string relay = hooks.OpenTcpRelay(true, target, {}, {});
                if (SplitEndpoint(relay, address, port)) {
                    std::string mapped;
                    int mappedPort = 0;
                    if (hooks.MapPort(std::stoi(port), "TCP", mapped, mappedPort)) {
                        address = mapped;
                        port = std::to_string(mappedPort);
                    }
                    SetInvitationField(body, "IPv4External-Addrs", address);
                    SetInvitationField(body, "IPv4External-Port", port);
                    changed = true;
                }
            }
        } else if (bridge.find("TCPv1") != std::string::npos) {
            if (hasInternal || hasExternal) {
                const std::string relay =
                    hooks.OpenTcpRelay(false, {}, hasInternal ? inAddrs + ":" + inPort : "",
                                       hasExternal ? exAddrs + ":" + exPort : "");
                if (SplitEndpoint(relay, address, port)) {
                    SetInvitationField(body, "IPv4Internal-Addrs", address);
                    SetInvitationField(body, "IPv4Internal-Port", port);
                    RemoveHeader(body, "IPv4External-Addrs");
                    RemoveHeader(body, "IPv4External-Port");
                    changed = true;
                }
            }
        } else if (bridge.find("TRUDPv1") != std::string::npos) {
            for (const bool external : {true, false}) {
                if (!(external ? hasExternal : hasInternal))
                    continue;
                const std::string& addrs = external ? exAddrs : inAddrs;
                const int farPort = std::atoi((external ? exPort : inPort).c_str());
                const std::string relay = hooks.OpenUdpRelay(fromClient, external, addrs, farPort);
                if (!SplitEndpoint(relay, address, port))
                    continue;
                SetInvitationField(body, external ? "IPv4External-Addrs" : "IPv4Internal-Addrs",
                                   address);
                SetInvitationField(body, external ? "IPv4External-Port" : "IPv4Internal-Port",
                                   port);
                changed = true;
            }
        }
    }
    if (changed)
        data = JoinSlp(text);
    return changed;
}

// ---- Frames ----

int CMSNP2PMessage::ReadFrom(CAbstractNetIO& transport, Side side) {
    uint8_t length[4] = {0, 0, 0, 0};
    // A zero-byte read succeeds without calling the transport, so an empty frame is valid.
    auto read = [&](void* buffer, size_t count) {
        if (count == 0)
            return 1;
        return side == Side::Local ? transport.ReadLocal(buffer, count, nullptr)
                                   : transport.ReadRemote(buffer, count, nullptr);
    };
    if (!read(length, 4))
        return 0;
    const uint32_t size = ReadWord(std::string_view(reinterpret_cast<char*>(length), 4), 0);
    // An oversized length fails before any allocation.
    if (size > kMaxFrame)
        return 0;
    m_frame.assign(size, '\0');
    return read(m_frame.data(), size);
}

int CMSNP2PMessage::WriteTo(CAbstractNetIO& transport, Side side) {
    std::string out(4, '\0');
    WriteWord(out, 0, static_cast<uint32_t>(m_frame.size()));
    out += m_frame;
    return side == Side::Local ? transport.WriteLocal(out.data(), out.size())
                               : transport.WriteRemote(out.data(), out.size());
}

// A data frame has at least a full header and a nonzero first word (the session id).
bool CMSNP2PMessage::IsDataFrame() const {
    return m_frame.size() >= kP2PHeaderSize && ReadWord(m_frame, 0) != 0;
}

int CMSNUDPP2PMessage::ReadFrom(CAbstractNetIO& transport, Side side) {
    // The buffer is shrunk to the bytes received, or emptied on failure, so that a failed read
    // later writes nothing.
    m_datagram.resize(64 * 1024);
    size_t count = 0;
    const int ok = side == Side::Local
                       ? transport.ReadLocal(m_datagram.data(), m_datagram.size(), &count)
                       : transport.ReadRemote(m_datagram.data(), m_datagram.size(), &count);
    m_datagram.resize(ok ? count : 0);
    return ok;
}

int CMSNUDPP2PMessage::WriteTo(CAbstractNetIO& transport, Side side) {
    // An empty datagram reports success without a write.
    if (m_datagram.empty())
        return 1;
    return side == Side::Local ? transport.WriteLocal(m_datagram.data(), m_datagram.size())
                               : transport.WriteRemote(m_datagram.data(), m_datagram.size());
}

bool CMSNUDPP2PMessage::IsDataDatagram() const {
    // Needs a nonzero word at offset 24, the offset GetP2PParts reads the data length from.
    return m_datagram.size() >= 28 && ReadWord(m_datagram, 24) != 0;
}

} // namespace krel

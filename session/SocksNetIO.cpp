/*
 * Connects to a target host through a SOCKS4, SOCKS4a or SOCKS5 proxy by opening the direct
 * transport's socket to the proxy and then running the proxy handshake over it. Handshake
 * validates the target, tries the local resolver, and picks the protocol variant; Socks4 or Socks5
 * then build the request bytes with PutPort and PutIPv4 and check the replies. Every failure goes
 * through Fail, which records the reason in m_lastError and closes the remote socket, so a failed
 * ConnectRemote leaves nothing open. m_targetHost and m_resolveAtProxy are set by Handshake and
 * read by the protocol steps, so those steps only make sense after it.
 */
#include "session/SocksNetIO.h"

#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "platform/SecureWipe.h"
#include "session/SocketHelpers.h"

namespace krel {
namespace {

// Reply code of a SOCKS4 proxy that grants the request; any other value in the reply's second byte
// is a refusal.
constexpr uint8_t kSocks4Granted = 90;
constexpr uint8_t kCommandConnect = 1;
// SOCKS5 method codes offered in the greeting: no authentication, or user name and password.
constexpr uint8_t kMethodNone = 0;
constexpr uint8_t kMethodUserPassword = 2;
// SOCKS5 address types, used both in the request and to size the bound address in the reply.
constexpr uint8_t kAddressIPv4 = 1;
constexpr uint8_t kAddressName = 3;
constexpr uint8_t kAddressIPv6 = 4;

// Writes the port high byte first, as both protocols expect; 1080 (0x0438) becomes the bytes 0x04,
// 0x38.
void PutPort(std::string& out, uint16_t port) {
    out += static_cast<char>(port >> 8);
    out += static_cast<char>(port & 0xFF);
}

// Writes the address most significant byte first; 0xC0A80001 becomes C0 A8 00 01, that is
// 192.168.0.1.
void PutIPv4(std::string& out, uint32_t ip) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((ip >> shift) & 0xFF);
}

} // namespace

// Any version other than 4 is labelled SOCKS5 here; unsupported versions are only rejected later
// by Handshake.
CSocksNetIO::CSocksNetIO(std::string proxyHost, int proxyPort, int version, std::string user,
                         std::string password)
    : CDirectNetIO(version == 4 ? "SOCKS4" : "SOCKS5"), m_version(version),
      m_proxyHost(std::move(proxyHost)), m_password(std::move(password)), m_user(std::move(user)),
      m_proxyPort(proxyPort), m_resolve(ResolveToDottedAddress) {}

// The password is wiped from memory when the transport is destroyed.
CSocksNetIO::~CSocksNetIO() {
    SecureWipeText(m_password);
}

std::string CSocksNetIO::GetName() const {
    const std::string proxy =
        m_proxyHost + ":" + std::to_string(static_cast<unsigned>(m_proxyPort));
    // Combines the raw transport name with "host:port" of the proxy through the kTextThrough text.
    return FormatText(kTextThrough, RawName().c_str(), proxy.c_str());
}

// Returns false so that each protocol step can end with a single "return Fail(...)", leaving the
// reason in m_lastError and the remote socket closed.
bool CSocksNetIO::Fail(std::string why) {
    m_lastError = std::move(why);
    CloseRemote();
    return false;
}

bool CSocksNetIO::Send(const std::string& bytes) {
    // The base write reports success as 1; anything else counts as a failed send.
    return WriteRemote(bytes.data(), bytes.size()) == 1;
}

bool CSocksNetIO::Receive(std::string& out, size_t count) {
    // Reads exactly count bytes into out through the base text read; only a result of 1 counts as
    // success.
    return ReadRemoteText(out, static_cast<int>(count)) == 1;
}

int CSocksNetIO::ConnectRemote(const std::string& host, int port) {
    // Clearing the error first means LastError stays empty after a successful connect.
    m_lastError.clear();
    return Handshake(host, port) ? 1 : 0;
}

bool CSocksNetIO::Handshake(const std::string& host, int port) {
    // Reset before any check, so a failed call never reports the previous call's resolution mode.
    m_resolveAtProxy = false;
    if (port < 1 || port > 65535)
        return Fail("the target port " + std::to_string(port) + " is not a valid port");
    if (host.empty() || host.find('\0') != std::string::npos)
        return Fail("the target host name is empty or holds a zero byte");
    // The resolver returns dotted text or an empty string; with no resolver set, the result is
    // treated as unresolved and the name goes to the proxy.
    m_targetHost = m_resolve ? m_resolve(host) : std::string{};
    if (m_targetHost.empty()) {
        m_targetHost = host;
        m_resolveAtProxy = true;
        // The name travels in a one-byte length field (SOCKS5) or as a field that proxies
        // cap at the same size (SOCKS4a).
        if (host.size() > kMaxFieldLength)
            return Fail("the host name " + host.substr(0, 32) + "... is longer than " +
                        std::to_string(kMaxFieldLength) + " bytes");
    }
    // Checked after resolving but before any socket is opened, so a bad version never touches the
    // network.
    if (m_version != 4 && m_version != 5)
        return Fail("SOCKS version " + std::to_string(m_version) + " is not supported");
    // User name and password are sent with one-byte length prefixes, so anything over 255 bytes
    // cannot be encoded.
    if (m_version == 5 && (m_user.size() > kMaxFieldLength || m_password.size() > kMaxFieldLength))
        return Fail("the SOCKS5 user name or password is longer than " +
                    std::to_string(kMaxFieldLength) + " bytes");

    // Connects the inherited socket to the proxy itself; the target is reached only through the
    // handshake that follows.
    if (!CDirectNetIO::ConnectRemote(m_proxyHost, m_proxyPort))
        return Fail("cannot connect to the SOCKS proxy " + m_proxyHost + ":" +
                    std::to_string(m_proxyPort));
    m_remotePort = port;
    // Safe to narrow: the port was checked to lie in 1..65535 above.
    const auto targetPort = static_cast<uint16_t>(port);
    return m_version == 4 ? Socks4(host, targetPort) : Socks5(host, targetPort);
}

bool CSocksNetIO::Socks4(const std::string& name, uint16_t port) {
    // Version 4 and the CONNECT command, followed by port, address and user id.
    std::string request{4, static_cast<char>(kCommandConnect)};
    PutPort(request, port);
    if (m_resolveAtProxy) {
        // SOCKS4a: address 0.0.0.1, empty user id, then the name.
        request += std::string("\0\0\0\1\0", 5);
        request += name;
        request += '\0';
    } else {
        // The resolver's dotted text is parsed again here; text that is not IPv4 is reported as an
        // unresolvable name.
        uint32_t ip = 0;
        if (!ParseDottedIPv4(m_targetHost, ip))
            return Fail("cannot resolve " + name);
        PutIPv4(request, ip);
        // Terminates the empty user id; no user name is sent for SOCKS4.
        request += '\0';
    }
    std::string reply;
    if (!Send(request) || !Receive(reply, 8))
        return Fail("the SOCKS4 proxy closed the connection during the handshake");
    // A SOCKS4 reply is 8 bytes; only its second byte, the status, is checked.
    if (static_cast<uint8_t>(reply[1]) != kSocks4Granted)
        return Fail("the SOCKS4 proxy refused the connection (code " +
                    std::to_string(static_cast<uint8_t>(reply[1])) + ")");
    return true;
}

bool CSocksNetIO::Socks5(const std::string& name, uint16_t port) {
    std::string reply;
    // Greeting: version 5, two methods, offering no authentication and user name and password.
    if (!Send(std::string{5, 2, static_cast<char>(kMethodNone),
                          static_cast<char>(kMethodUserPassword)}) ||
        !Receive(reply, 2))
        return Fail("the SOCKS5 proxy closed the connection during the handshake");
    if (reply[0] != 5)
        return Fail("the proxy does not speak SOCKS5");
    const auto method = static_cast<uint8_t>(reply[1]);
    if (method == kMethodUserPassword) {
        // Subnegotiation version 1, then the user name and password, each preceded by its one-byte
        // length.
        std::string auth{1};
        auth += static_cast<char>(m_user.size());
        auth += m_user;
        auth += static_cast<char>(m_password.size());
        auth += m_password;
        const bool sent = Send(auth);
        // The buffer holding the password is wiped whether or not the send succeeded.
        SecureWipeText(auth);
        if (!sent || !Receive(reply, 2))
            return Fail("the SOCKS5 proxy closed the connection during authentication");
        // Success needs subnegotiation version 1 and status 0.
        if (reply[0] != 1 || reply[1] != 0)
            return Fail("the SOCKS5 proxy refused the user name or password");
    } else if (method != kMethodNone) {
        return Fail("the SOCKS5 proxy accepts none of the offered authentication methods");
    }

    // Version 5, CONNECT and the reserved zero byte, followed by the address type, address and
    // port.
    std::string request{5, static_cast<char>(kCommandConnect), 0};
    if (m_resolveAtProxy) {
        request += static_cast<char>(kAddressName);
        // Fits in one byte because Handshake rejected names longer than 255 bytes.
        request += static_cast<char>(name.size());
        request += name;
    } else {
        uint32_t ip = 0;
        if (!ParseDottedIPv4(m_targetHost, ip))
            return Fail("cannot resolve " + name);
        request += static_cast<char>(kAddressIPv4);
        PutIPv4(request, ip);
    }
    PutPort(request, port);
    // Only the fixed first 4 bytes are read here: version, status, reserved byte and bound address
    // type.
    if (!Send(request) || !Receive(reply, 4))
        return Fail("the SOCKS5 proxy closed the connection during the request");
    if (reply[0] != 5)
        return Fail("the proxy does not speak SOCKS5");
    if (reply[1] != 0)
        return Fail("the SOCKS5 proxy refused the connection (code " +
                    std::to_string(static_cast<uint8_t>(reply[1])) + ")");
    // The bound address follows; its length depends on its type. All of it is read so that
    // the relayed stream starts exactly after the reply.
    size_t rest = 0;
    switch (static_cast<uint8_t>(reply[3])) {
    case kAddressIPv4:
        rest = 4 + 2;
        break;
    case kAddressIPv6:
        rest = 16 + 2;
        break;
    case kAddressName: {
        std::string length;
        if (!Receive(length, 1))
            return Fail("the SOCKS5 proxy closed the connection during the reply");
        // A name-typed bound address is prefixed by its length; a length of 11 means 11 name bytes
        // plus 2 port bytes, so rest is 13.
        rest = static_cast<uint8_t>(length[0]) + 2u;
        break;
    }
    default:
        return Fail("the SOCKS5 proxy answered with an unknown address type");
    }
    if (!Receive(reply, rest))
        return Fail("the SOCKS5 proxy closed the connection during the reply");
    return true;
}

} // namespace krel

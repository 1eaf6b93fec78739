/*
 * Wraps the platform socket calls in the program's wait-and-retry rules: sends wait in 1 s rounds
 * for writability, and receives wait for readability without limit on blocking sockets and in
 * counted 10 ms rounds on non-blocking ones. Every wait goes through PollSockets, so the optional
 * cancel event ends it. The SOCKS server side is split in two: CSocksRequestReader is a
 * byte-driven state machine that never touches a socket, and RunSocksHandshake peeks at the
 * socket, feeds the reader, and consumes exactly the bytes the reader used. Connects always start
 * non-blocking and are waited on in 100 ms rounds against a ConnectDeadline, so both the cancel
 * event and a test clock can end them; a winning socket is switched back to blocking before it is
 * returned.
 */
#include "session/SocketHelpers.h"

#include "session/InbandHeaders.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace krel {
namespace {

// One poll round while a send buffer is full; a round that times out just retries, so SendAll and
// SendToHost have no overall limit.
constexpr int kSendWaitMs = 1000;
constexpr int kRecvRetryMs = 10;
// 9000 waits of 10 ms: a non-blocking receive gives up after 90 seconds without data.
constexpr int kRecvRetryLimit = 9000;
// Upper bound on the targets of ConnectParallel, also when limit is larger or not positive.
constexpr size_t kMaxParallelAttempts = 64;
// Round of the SOCKS handshake's wait, in which the time limit is looked at.
constexpr int kHandshakeRoundMs = 100;
// Poll round of WaitForConnects; the deadline is looked at after each empty round, so it may be
// passed by up to one round.
constexpr int kConnectRoundMs = 100;

// Waits until the socket is readable (or hung up). Returns 1 ready, 0 time-out, -1 error or
// cancel.
int WaitReadable(int socket, int timeoutMs, const CWakeEvent* cancel) {
    // A negative PollSockets result covers both an error and the cancel event, so callers get -1
    // for either and cannot tell them apart.
    PollEntry entry{socket, kPollIn, 0};
    const int r = PollSockets(&entry, 1, timeoutMs, cancel);
    if (r < 0)
        return -1;
    return r > 0 ? 1 : 0;
}

// The common wait of a receive that found nothing: on a blocking socket it waits for data
// without limit; on a non-blocking one it waits one 10 ms round and counts it. Returns 1 to
// retry, -1 on error or cancel, -2 when the rounds are used up.
int WaitForData(int socket, bool& blockingKnown, bool& blocking, int& rounds,
                const CWakeEvent* cancel) {
    // The blocking mode is asked once and cached in the caller's flags, so the retries of one
    // ReadLine or RecvExact call skip the query.
    if (!blockingKnown) {
        blocking = IsSocketBlocking(socket);
        blockingKnown = true;
    }
    if (blocking)
        return WaitReadable(socket, -1, cancel) == 1 ? 1 : -1;
    const int r = WaitReadable(socket, kRecvRetryMs, cancel);
    if (r < 0)
        return -1;
    // Only rounds that ended without data count, so the 9001st empty round returns -2; a readable
    // wake-up that finds nothing retries without counting.
    if (r == 0 && ++rounds > kRecvRetryLimit)
        return -2;
    return 1;
}

std::string FormatEndpoint(uint32_t ip, unsigned port) {
    return FormatIPv4(ip) + ":" + std::to_string(port);
}

// Splits "host:port" at the first ':'; false without ':'.
bool SplitHostPort(const std::string& text, std::string& host, std::string& port) {
    // Only the first ':' splits, so "a:b:c" gives host "a" and port "b:c", which ParsePort then
    // rejects.
    const size_t colon = text.find(':');
    if (colon == std::string::npos)
        return false;
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    return true;
}

std::vector<std::string> SplitHostList(const std::string& list) {
    std::vector<std::string> items;
    size_t start = 0;
    // The loop runs while start <= size so that the item after the last separator is read; items
    // left empty by doubled or trailing separators or by blanks are dropped, so "a, b;;c" gives a,
    // b and c.
    while (start <= list.size()) {
        const size_t end = list.find_first_of(" ,;", start);
        const std::string item = inband::Trim(
            list.substr(start, end == std::string::npos ? std::string::npos : end - start),
            " \t\r\n");
        if (!item.empty())
            items.push_back(item);
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return items;
}

} // namespace

int ParsePort(std::string_view text) {
    // More than five characters is refused before the loop, so the value stays at most 99999 and
    // cannot overflow int; leading zeros count toward the five, so "00080" is 80 but "000080" is
    // 0.
    if (text.empty() || text.size() > 5)
        return 0;
    int value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535 ? value : 0;
}

// Any failed step returns an invalid socket, and the opened one goes out of scope with it.
CSocket CreateListeningSocket(uint16_t port, bool loopbackOnly) {
    CSocket socket = OpenTcpSocket();
    if (!socket)
        return {};
    // Non-blocking, so that an accept whose client went away between the wait and the accept
    // returns at once instead of waiting for the next client.
    if (!BindSocket(socket.Get(), loopbackOnly ? kLoopbackIPv4 : 0, port, true) ||
        !ListenSocket(socket.Get(), kSystemMaxBacklog) || !SetSocketBlocking(socket.Get(), false))
        return {};
    return socket;
}

int SendAll(int socket, const void* bytes, size_t count, const CWakeEvent* cancel,
            bool moreFollows) {
    if (socket < 0)
        return -1;
    const auto* data = static_cast<const uint8_t*>(bytes);
    size_t sent = 0;
    // With count 0 the loop never runs and 0 is returned without a send; a 1 s poll that times out
    // is not an error, and the send is tried again.
    while (sent < count) {
        const IoResult r = SocketSend(socket, data + sent, count - sent, moreFollows);
        if (r.status == IoStatus::Ok) {
            sent += r.bytes;
            continue;
        }
        if (r.status != IoStatus::WouldBlock)
            return -1;
        PollEntry entry{socket, kPollOut, 0};
        if (PollSockets(&entry, 1, kSendWaitMs, cancel) < 0)
            return -1;
    }
    return 0;
}

int SendText(int socket, std::string_view text, const CWakeEvent* cancel) {
    return SendAll(socket, text.data(), text.size(), cancel);
}

int ReadLine(int socket, std::string& out, const CWakeEvent* cancel, size_t maxLength) {
    // Peeks at what is queued and consumes up to and including the line feed, so that bytes
    // after the line stay on the socket, as with single-byte reads.
    out.clear();
    if (socket < 0)
        return -1;
    std::array<char, 1024> chunk{};
    bool blockingKnown = false;
    bool blocking = true;
    int rounds = 0;
    // Each pass asks for no more than is left of maxLength, so out never grows past it; reaching
    // maxLength without a line feed returns maxLength rather than an error.
    while (out.size() < maxLength) {
        const size_t want = std::min(chunk.size(), maxLength - out.size());
        const IoResult peek = SocketPeek(socket, chunk.data(), want);
        if (peek.status == IoStatus::WouldBlock) {
            if (WaitForData(socket, blockingKnown, blocking, rounds, cancel) != 1)
                return -1;
            continue;
        }
        if (peek.status != IoStatus::Ok)
            return -1;
        // take is the whole peek when it holds no line feed, else the bytes through the line feed:
        // for a peek of "ab\ncd" take is 3 and "cd" stays queued.
        size_t take = peek.bytes;
        const auto lf = std::find(chunk.begin(), chunk.begin() + peek.bytes, '\n');
        const bool complete = lf != chunk.begin() + peek.bytes;
        if (complete)
            take = static_cast<size_t>(lf - chunk.begin()) + 1;
        const IoResult r = SocketRecv(socket, chunk.data(), take);
        if (r.status != IoStatus::Ok || r.bytes != take)
            return -1;
        out.append(chunk.data(), take);
        if (complete)
            break;
    }
    return static_cast<int>(out.size());
}

int RecvFrom(int socket, void* buffer, size_t size, size_t& count, std::string& address,
             uint16_t& port) {
    count = 0;
    if (socket < 0)
        return -1;
    uint32_t ip = 0;
    IoResult r = SocketRecvFrom(socket, buffer, size, ip, port);
    // Only a blocking socket gets one wait, without cancel, and a second try; a non-blocking
    // socket with nothing queued returns -1 at once, as does an empty datagram.
    if (r.status == IoStatus::WouldBlock && IsSocketBlocking(socket)) {
        if (WaitReadable(socket, -1, nullptr) != 1)
            return -1;
        r = SocketRecvFrom(socket, buffer, size, ip, port);
    }
    if (r.status != IoStatus::Ok || r.bytes == 0)
        return -1;
    count = r.bytes;
    address = FormatIPv4(ip);
    return 1;
}

int RecvExact(int socket, void* buffer, size_t count, size_t* received, const CWakeEvent* cancel) {
    if (received)
        *received = 0;
    if (socket < 0)
        return -1;
    auto* data = static_cast<uint8_t*>(buffer);
    bool blockingKnown = false;
    bool blocking = true;
    int rounds = 0;
    // Single-receive mode: count 0 returns 1 without touching the socket, and a blocking socket
    // loops through waits until the first bytes come.
    if (received) {
        if (count == 0)
            return 1;
        for (;;) {
            const IoResult r = SocketRecv(socket, data, count);
            if (r.status == IoStatus::Ok) {
                *received = r.bytes;
                return 1;
            }
            if (r.status != IoStatus::WouldBlock)
                return -1;
            if (!blockingKnown) {
                blocking = IsSocketBlocking(socket);
                blockingKnown = true;
            }
            // A non-blocking socket with nothing waiting: success with no bytes.
            if (!blocking)
                return 1;
            if (WaitReadable(socket, -1, cancel) != 1)
                return -1;
        }
    }
    // Exact mode: partial receives add up in got, and -1 or -2 from WaitForData is passed through
    // unchanged.
    size_t got = 0;
    while (got < count) {
        const IoResult r = SocketRecv(socket, data + got, count - got);
        if (r.status == IoStatus::Ok) {
            got += r.bytes;
            continue;
        }
        if (r.status != IoStatus::WouldBlock)
            return -1;
        const int w = WaitForData(socket, blockingKnown, blocking, rounds, cancel);
        if (w != 1)
            return w;
    }
    return 1;
}

int AcceptWithTimeout(int listening, CSocket& accepted, uint32_t* peerIp, long long microseconds,
                      const CWakeEvent* cancel) {
    if (listening < 0)
        return -1;
    // Microseconds are rounded up to whole milliseconds, so 1500 becomes 2 and 1 becomes 1; 0
    // gives a 0 ms poll and a negative value waits without limit.
    const int timeoutMs = microseconds < 0 ? -1 : static_cast<int>((microseconds + 999) / 1000);
    PollEntry entry{listening, kPollIn, 0};
    const int r = PollSockets(&entry, 1, timeoutMs, cancel);
    if (r < 0)
        return -1;
    if (r == 0)
        return 0;
    if (entry.revents & (kPollError | kPollHangUp))
        return -1; // the listening socket was shut down
    accepted = AcceptSocket(listening, peerIp, nullptr);
    // A client that vanished before the accept, or a full descriptor table, is not the
    // listener's failure: report a time-out and let it wait again.
    return accepted ? 1 : 0;
}

// Each byte is its own RecvExact, so nothing past the zero byte is taken off the socket; with
// maxLength 255 a 255-character text plus its zero byte is read, and a 256th character returns 0.
int ReadCString(int socket, std::string& out, size_t maxLength, const CWakeEvent* cancel) {
    out.clear();
    for (;;) {
        char c = 0;
        if (RecvExact(socket, &c, 1, nullptr, cancel) != 1)
            return 0;
        if (c == '\0')
            return 1;
        if (out.size() >= maxLength)
            return 0;
        out.push_back(c);
    }
}

// ---- SOCKS server side ----

namespace {

// SOCKS 4 reply codes for a granted and a rejected request.
constexpr uint8_t kSocks4Granted = 90;
constexpr uint8_t kSocks4Refused = 91;
// SOCKS 5 reply codes, and the method byte that means no acceptable method.
constexpr uint8_t kSocks5CommandNotSupported = 7;
constexpr uint8_t kSocks5AddressNotSupported = 8;
constexpr uint8_t kSocks5HostUnreachable = 4;
constexpr uint8_t kSocks5NoMethod = 255;

// Reads a byte as unsigned; the index must be below the size, which each caller checks before.
uint8_t At(const std::string& bytes, size_t i) {
    return static_cast<uint8_t>(bytes[i]);
}

} // namespace

CSocksRequestReader::State CSocksRequestReader::Feed(std::string_view bytes, size_t& used) {
    // used counts bytes up to and including the one that changed the state; once the state has
    // left NeedMore, later calls take nothing and return the same state.
    used = 0;
    // One byte at a time: the reader takes exactly the request, never what the client sent
    // after it.
    while (m_state == State::NeedMore && used < bytes.size()) {
        m_request.push_back(bytes[used++]);
        m_state = Step();
    }
    return m_state;
}

// The SOCKS 4 form copies request bytes 2 to 7, so it needs the first 8 bytes, which Step has
// checked before each SOCKS 4 refusal; the SOCKS 5 form is 10 bytes: version, code, a reserved
// zero, address type 1 and six zero bytes for address and port.
CSocksRequestReader::State CSocksRequestReader::Refuse(uint8_t code) {
    if (At(m_request, 0) == 4) {
        // SOCKS 4 replies start with 4 here, as IM clients accept, then the request's port and
        // address.
        m_reply += std::string{4, static_cast<char>(code)} + m_request.substr(2, 6);
    } else {
        m_reply += std::string{5, static_cast<char>(code), 0, 1, 0, 0, 0, 0, 0, 0};
    }
    return State::Refused;
}

// Called after every added byte, so it re-parses m_request from the start and must return NeedMore
// until the last byte of a phase has arrived.
CSocksRequestReader::State CSocksRequestReader::Step() {
    const std::string& r = m_request;
    const size_t n = r.size();
    const uint8_t version = At(r, 0);
    if (version == 4) {
        // 4, command, port (2), address (4), user id, NUL [, host name, NUL].
        if (n < 8)
            return State::NeedMore;
        // The user id starts at offset 8; while its zero byte is missing, more than 255 bytes
        // after the header refuses, so 8 + 256 bytes without a zero byte are refused.
        const size_t userEnd = r.find('\0', 8);
        if (userEnd == std::string::npos)
            return n - 8 > kMaxSocksField ? Refuse(kSocks4Refused) : State::NeedMore;
        // SOCKS 4a marks a name request by an address of 0.0.0.x with x non-zero; the name follows
        // the user id's zero byte.
        const bool socks4a = At(r, 4) == 0 && At(r, 5) == 0 && At(r, 6) == 0 && At(r, 7) != 0;
        std::string host;
        if (socks4a) {
            const size_t hostEnd = r.find('\0', userEnd + 1);
            if (hostEnd == std::string::npos)
                return n - userEnd - 1 > kMaxSocksField ? Refuse(kSocks4Refused) : State::NeedMore;
            host = r.substr(userEnd + 1, hostEnd - userEnd - 1);
        }
        // Port and address are in network byte order: bytes 0x1F 0x90 give port 8080.
        const unsigned port = (At(r, 2) << 8) | At(r, 3);
        const uint32_t ip = (uint32_t{At(r, 4)} << 24) | (uint32_t{At(r, 5)} << 16) |
                            (uint32_t{At(r, 6)} << 8) | At(r, 7);
        // Only CONNECT is served: a BIND would need a listener of its own.
        if (At(r, 1) != 1 || port == 0 || ip == 0 ||
            (socks4a && (host.empty() || host.find(':') != std::string::npos)))
            return Refuse(kSocks4Refused);
        // A name containing ':' was refused above because "host:port" splits at the first ':', as
        // SplitHostPort does.
        m_destination = socks4a ? host + ":" + std::to_string(port) : FormatEndpoint(ip, port);
        // The grant reply echoes the request's port and address bytes.
        m_reply += std::string{4, static_cast<char>(kSocks4Granted)} + r.substr(2, 6);
        return State::Granted;
    }
    // Any first byte other than 4 or 5 is Malformed after a single byte.
    if (version != 5)
        return State::Malformed;
    if (m_phaseStart == 0) {
        // 5, method count, methods.
        if (n < 2 || n < 2 + size_t{At(r, 1)})
            return State::NeedMore;
        const std::string_view methods = std::string_view(r).substr(2, At(r, 1));
        // Method 0 is no authentication, the only method served; without it the reply is 5, 255.
        if (methods.find('\0') == std::string_view::npos) {
            m_reply += std::string{5, static_cast<char>(kSocks5NoMethod)};
            return State::Refused;
        }
        m_reply += std::string{5, 0};
        // Marks the first byte of the connect request; it is at least 2 from here on, which keeps
        // later calls out of the method phase.
        m_phaseStart = n;
        return State::NeedMore;
    }
    // 5, command, reserved, address type, address, port (2).
    const std::string_view q = std::string_view(r).substr(m_phaseStart);
    if (q.size() < 4)
        return State::NeedMore;
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(q[i]); };
    if (byte(0) != 5)
        return State::Malformed;
    if (byte(1) != 1)
        return Refuse(kSocks5CommandNotSupported);
    size_t addressEnd = 0;
    // An IPv4 address takes bytes 4 to 7 and ends at 8; a name has its length at 4 and ends at 5 +
    // length, so the name "ab" gives addressEnd 7 and a complete request of 9 bytes; other address
    // types, IPv6 among them, are refused.
    if (byte(3) == 1)
        addressEnd = 8;
    else if (byte(3) == 3)
        addressEnd = q.size() < 5 ? 0 : 5 + size_t{byte(4)};
    else
        return Refuse(kSocks5AddressNotSupported);
    // addressEnd 0 means the name's length byte has not arrived yet.
    if (addressEnd == 0 || q.size() < addressEnd + 2)
        return State::NeedMore;
    const unsigned port = (byte(addressEnd) << 8) | byte(addressEnd + 1);
    if (byte(3) == 1) {
        const uint32_t ip = (uint32_t{byte(4)} << 24) | (uint32_t{byte(5)} << 16) |
                            (uint32_t{byte(6)} << 8) | byte(7);
        m_destination = FormatEndpoint(ip, port);
    } else {
        const std::string host(q.substr(5, byte(4)));
        // An empty name (length 0), or a ':' or zero byte in it, is refused with host unreachable.
        if (host.empty() || host.find(':') != std::string::npos ||
            host.find('\0') != std::string::npos)
            return Refuse(kSocks5HostUnreachable);
        m_destination = host + ":" + std::to_string(port);
    }
    // The grant reply carries address type 1 with a zero bound address and port.
    m_reply += std::string{5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    return State::Granted;
}

namespace {

// Feeds the reader from the socket until it decides; the bytes already read (a version byte)
// come first. Only the bytes of the request are taken off the socket.
std::string RunSocksHandshake(int socket, std::string_view already, const CWakeEvent* cancel,
                              const CNetClock* clock, std::chrono::seconds limit) {
    if (socket < 0)
        return {};
    // Without a clock the system clock is used; the deadline is fixed once, so the limit covers
    // the whole handshake.
    const CNetClock& time = clock ? *clock : CNetClock::System();
    const auto deadline = time.Now() + limit;
    CSocksRequestReader reader;
    size_t used = 0;
    // The bytes already read are fed first; their used count is ignored since they are no longer
    // on the socket.
    CSocksRequestReader::State state = reader.Feed(already, used);
    std::array<char, 512> chunk{};
    for (;;) {
        // Replies go out at the top of each pass, so the SOCKS 5 method choice is sent before
        // waiting for the connect request, and a refusal is sent before returning empty.
        const std::string reply = reader.TakeReply();
        if (!reply.empty() && SendAll(socket, reply.data(), reply.size(), cancel) != 0)
            return {};
        if (state == CSocksRequestReader::State::Granted)
            return reader.Destination();
        if (state != CSocksRequestReader::State::NeedMore)
            return {};
        // Waits in short rounds, so that the limit holds on a clock that tests move.
        const int r = WaitReadable(socket, kHandshakeRoundMs, cancel);
        if (r < 0)
            return {};
        if (r == 0) {
            if (time.Now() >= deadline)
                return {};
            continue;
        }
        // Peeked bytes are fed, then only used of them are received, so bytes the client sent
        // after its request stay queued.
        const IoResult peek = SocketPeek(socket, chunk.data(), chunk.size());
        if (peek.status == IoStatus::WouldBlock)
            continue;
        if (peek.status != IoStatus::Ok)
            return {};
        state = reader.Feed(std::string_view(chunk.data(), peek.bytes), used);
        if (used > 0 && RecvExact(socket, chunk.data(), used, nullptr, cancel) != 1)
            return {};
        // The deadline is checked after data too, so a client sending byte by byte cannot stretch
        // the handshake past the limit.
        if (state == CSocksRequestReader::State::NeedMore && time.Now() >= deadline)
            return {};
    }
}

} // namespace

std::string ReadSocksRequest(int socket, const CWakeEvent* cancel, const CNetClock* clock,
                             std::chrono::seconds limit) {
    return RunSocksHandshake(socket, {}, cancel, clock, limit);
}

std::string ReadSocks4Request(int socket, const CWakeEvent* cancel) {
    // The version byte already read is supplied so the reader sees the whole request.
    return RunSocksHandshake(socket, std::string_view("\x04", 1), cancel, nullptr,
                             kSocksHandshakeLimit);
}

std::string ReadSocks5Request(int socket, const CWakeEvent* cancel) {
    return RunSocksHandshake(socket, std::string_view("\x05", 1), cancel, nullptr,
                             kSocksHandshakeLimit);
}

int ResolveHostAddress(const std::string& name, uint32_t& ipv4) {
    // An empty name returns 0 without calling the resolver.
    return !name.empty() && ResolveIPv4(name, ipv4) ? 1 : 0;
}

std::string ResolveToDottedAddress(const std::string& name) {
    uint32_t ip = 0;
    if (ResolveHostAddress(name, ip) != 1)
        return {};
    return FormatIPv4(ip);
}

std::string GetSocketPort(int socket, bool peer) {
    uint32_t ip = 0;
    uint16_t port = 0;
    if (socket < 0)
        return "0";
    const bool ok = peer ? GetPeerEndpoint(socket, ip, port) : GetLocalEndpoint(socket, ip, port);
    return std::to_string(ok ? port : 0);
}

std::string GetSocketIPAddress(int socket, bool allowLoopback, bool peer) {
    uint32_t ip = 0;
    uint16_t port = 0;
    if (socket >= 0) {
        const bool ok =
            peer ? GetPeerEndpoint(socket, ip, port) : GetLocalEndpoint(socket, ip, port);
        if (!ok)
            ip = 0;
    }
    // A missing socket, a failed endpoint lookup or address 0, such as a socket bound to all
    // interfaces, falls back to resolving the host's own name, which may give an empty text.
    if (ip == 0 || (ip == kLoopbackIPv4 && !allowLoopback))
        return ResolveToDottedAddress(LocalHostName());
    return FormatIPv4(ip);
}

std::string GetSocketEndpoint(int socket, bool allowLoopback, bool peer) {
    // Each part looks up the endpoint on its own; when the lookup fails the address part falls
    // back to the host name while the port part is "0".
    return GetSocketIPAddress(socket, allowLoopback, peer) + ":" + GetSocketPort(socket, peer);
}

std::string GetLocalHostAddress() {
    // A socket of -1 forces the host-name fallback, so this is the resolved address of the local
    // host name, empty when it cannot be resolved.
    return GetSocketIPAddress(-1, true, false);
}

namespace {

// The end of a connect's wait on a clock; none when the limit is 0 seconds.
struct ConnectDeadline {
    // A negative seconds is unlimited like 0; at is still computed but never compared, and its
    // initializer reads time, which works only because time is declared, and so initialized,
    // before at.
    ConnectDeadline(int seconds, const CNetClock* clock)
        : time(clock ? *clock : CNetClock::System()), limited(seconds > 0),
          at(time.Now() + std::chrono::seconds(seconds)) {}
    const CNetClock& time;
    const bool limited;
    const CNetClock::TimePoint at;
};

// Waits for connects already started until one of them finishes (its entry's revents is set,
// the count returned), the deadline passes (0) or the wake-up comes (negative). The wait runs
// in short rounds, so that the limit holds on a clock that tests move.
int WaitForConnects(std::vector<PollEntry>& entries, const ConnectDeadline& deadline,
                    const CWakeEvent* cancel) {
    for (;;) {
        const int r = PollSockets(entries.data(), entries.size(), kConnectRoundMs, cancel);
        // A result of 0 only means the round passed; without a limit the loop waits until a
        // connect finishes or the cancel comes.
        if (r != 0)
            return r;
        if (deadline.limited && deadline.time.Now() >= deadline.at)
            return 0;
    }
}

} // namespace

CSocket ConnectWithTimeout(const std::string& host, int port, int seconds, const CWakeEvent* cancel,
                           const CNetClock* clock) {
    uint32_t ip = 0;
    // Port and name are checked before a socket is opened, so bad input costs no socket.
    if (port < 1 || port > 65535 || ResolveHostAddress(host, ip) != 1)
        return {};
    CSocket socket = OpenTcpSocket();
    if (!socket || !SetSocketBlocking(socket.Get(), false))
        return {};
    // Always non-blocking during the connect, so that the stop wake-up can end the wait.
    const ConnectStatus status = StartConnect(socket.Get(), ip, static_cast<uint16_t>(port));
    // A connect that completes at once skips the wait.
    if (status == ConnectStatus::Failed)
        return {};
    if (status == ConnectStatus::InProgress) {
        std::vector<PollEntry> entry{{socket.Get(), kPollOut, 0}};
        if (WaitForConnects(entry, ConnectDeadline(seconds, clock), cancel) <= 0)
            return {};
        // Writable alone does not mean connected: a refused connect also reports writable, so the
        // pending socket error decides.
        if (PendingSocketError(socket.Get()) != 0)
            return {};
    }
    // If switching back to blocking fails, the connected socket is dropped.
    if (!SetSocketBlocking(socket.Get(), true))
        return {};
    return socket;
}

CSocket ConnectToAddress(const std::string& hostPort, int seconds, const CWakeEvent* cancel,
                         const CNetClock* clock) {
    std::string host;
    std::string portText;
    // Without ':' or with a port outside 1-65535 no name resolution is attempted.
    if (!SplitHostPort(hostPort, host, portText))
        return {};
    const int port = ParsePort(portText);
    if (port == 0)
        return {};
    return ConnectWithTimeout(host, port, seconds, cancel, clock);
}

int ParseHostPort(const std::string& hostPort, uint32_t& ipv4, uint16_t& port) {
    std::string host;
    std::string portText;
    if (!SplitHostPort(hostPort, host, portText))
        return 0;
    const int value = ParsePort(portText);
    // The name is resolved only after the port passed, and port is written only on success.
    if (value == 0 || ResolveHostAddress(host, ipv4) != 1)
        return 0;
    port = static_cast<uint16_t>(value);
    return 1;
}

int SendToHost(int socket, const std::string& host, int port, const void* bytes, size_t count) {
    uint32_t ip = 0;
    if (socket < 0 || port < 1 || port > 65535 || ResolveHostAddress(host, ip) != 1)
        return -1;
    const auto* data = static_cast<const uint8_t*>(bytes);
    size_t sent = 0;
    // A do-while, so a count of 0 still sends one empty datagram, while SendAll sends nothing for
    // 0; the waits here use no cancel event.
    do {
        const IoResult r =
            SocketSendTo(socket, data + sent, count - sent, ip, static_cast<uint16_t>(port));
        if (r.status == IoStatus::Ok) {
            sent += r.bytes;
            continue;
        }
        if (r.status != IoStatus::WouldBlock)
            return -1;
        PollEntry entry{socket, kPollOut, 0};
        if (PollSockets(&entry, 1, kSendWaitMs, nullptr) < 0)
            return -1;
    } while (sent < count);
    return 0;
}

CSocket CreateUdpSocket(const std::string& host, uint16_t port) {
    uint32_t ip = 0;
    // An empty host leaves ip 0, which binds to every interface.
    if (!host.empty() && ResolveHostAddress(host, ip) != 1)
        return {};
    CSocket socket = OpenUdpSocket();
    if (!socket)
        return {};
    // Port 0 binds once and lets the system choose the port.
    if (port == 0)
        return BindSocket(socket.Get(), ip, 0, false) ? std::move(socket) : CSocket{};
    // Up to eleven ports are tried on the same socket, capped at 65535, so 65530 tries 65530 to
    // 65535.
    for (unsigned p = port; p <= port + 10u && p <= 65535u; ++p) {
        if (BindSocket(socket.Get(), ip, static_cast<uint16_t>(p), false))
            return socket;
    }
    return {};
}

CSocket ConnectParallel(const std::string& hosts, int port, const std::string& hosts2, int port2,
                        int limit, const CWakeEvent* cancel, int seconds, const CNetClock* clock) {
    if (hosts.empty() && hosts2.empty())
        return {};
    // A limit of 0 or below means the cap of 64, and 100 is also cut to 64.
    const size_t cap = limit > 0
                           ? std::min<size_t>(static_cast<size_t>(limit), kMaxParallelAttempts)
                           : kMaxParallelAttempts;
    struct Target {
        uint32_t ip;
        uint16_t port;
    };
    std::vector<Target> targets;
    // A list with a port outside 1-65535 adds nothing; names are resolved in order, unresolvable
    // ones are skipped, a repeated address and port is kept once, and once the cap is reached the
    // remaining names are not resolved.
    auto addList = [&](const std::string& list, int listPort) {
        if (listPort < 1 || listPort > 65535)
            return;
        for (const std::string& item : SplitHostList(list)) {
            if (targets.size() >= cap)
                return;
            uint32_t ip = 0;
            if (ResolveHostAddress(item, ip) != 1)
                continue;
            const Target t{ip, static_cast<uint16_t>(listPort)};
            if (std::none_of(targets.begin(), targets.end(),
                             [&](const Target& o) { return o.ip == t.ip && o.port == t.port; }))
                targets.push_back(t);
        }
    };
    // The first list's targets come first, so they start first and take the cap's places before
    // the second list.
    addList(hosts, port);
    addList(hosts2, port2);

    std::vector<CSocket> attempts;
    for (const Target& t : targets) {
        CSocket socket = OpenTcpSocket();
        if (!socket || !SetSocketBlocking(socket.Get(), false))
            continue;
        const ConnectStatus status = StartConnect(socket.Get(), t.ip, t.port);
        // A connect that completes at once wins right away, before the remaining targets are
        // tried.
        if (status == ConnectStatus::Connected) {
            if (!SetSocketBlocking(socket.Get(), true))
                continue;
            return socket; // the other attempts close as they go out of scope
        }
        // A target whose connect failed at once is dropped.
        if (status == ConnectStatus::InProgress)
            attempts.push_back(std::move(socket));
    }

    // Created after every connect was started, so the name resolution above does not shorten the
    // wait.
    const ConnectDeadline deadline(seconds, clock); // for every attempt together
    std::vector<PollEntry> entries;
    while (!attempts.empty()) {
        // Entries are rebuilt each pass so that entries[i] always matches attempts[i] as finished
        // attempts drop out.
        entries.clear();
        for (const CSocket& s : attempts)
            entries.push_back({s.Get(), kPollOut, 0});
        // A time-out or cancel returns an invalid socket, and every remaining attempt closes with
        // the vector.
        if (WaitForConnects(entries, deadline, cancel) <= 0)
            return {};
        std::vector<CSocket> still;
        // Attempts are checked in target order, so when several finish in one round the earliest
        // in the lists wins; a finished attempt that fails the checks is not kept and closes when
        // attempts is replaced.
        for (size_t i = 0; i < attempts.size(); ++i) {
            const short ev = entries[i].revents;
            if (ev == 0) {
                still.push_back(std::move(attempts[i]));
                continue;
            }
            // Writable or in error: finished. Only a connect without error wins; a refused
            // socket reports writable too.
            if (PendingSocketError(attempts[i].Get()) == 0 && (ev & kPollOut) &&
                !(ev & kPollError) && SetSocketBlocking(attempts[i].Get(), true))
                return std::move(attempts[i]);
        }
        attempts = std::move(still);
    }
    return {};
}

CSocket ConnectToAnyAddress(const std::string& hostsPort, const std::string& hostsPort2, int limit,
                            const CWakeEvent* cancel, int seconds, const CNetClock* clock) {
    std::string hosts;
    std::string hosts2;
    std::string portText;
    std::string portText2;
    int port = 0;
    int port2 = 0;
    // Without ':' the list is cleared and its port stays 0, and a bad port also gives 0, so
    // ConnectParallel adds nothing from that list; "h1,h2:5222" gives the list "h1,h2" and port
    // 5222.
    if (SplitHostPort(hostsPort, hosts, portText))
        port = ParsePort(portText);
    else
        hosts.clear();
    if (SplitHostPort(hostsPort2, hosts2, portText2))
        port2 = ParsePort(portText2);
    else
        hosts2.clear();
    return ConnectParallel(hosts, port, hosts2, port2, limit, cancel, seconds, clock);
}

} // namespace krel

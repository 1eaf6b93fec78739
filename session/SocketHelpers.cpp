#include "session/SocketHelpers.h"

#include "session/InbandHeaders.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace krel {
namespace {

constexpr int kSendWaitMs = 1000;
constexpr int kRecvRetryMs = 10;
// 9000 waits of 10 ms: a non-blocking receive gives up after 90 seconds without data.
constexpr int kRecvRetryLimit = 9000;
constexpr size_t kMaxParallelAttempts = 64;

// Waits until the socket is readable (or hung up). Returns 1 ready, 0 time-out, -1 error or
// cancel.
int WaitReadable(int socket, int timeoutMs, const CWakeEvent* cancel) {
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
    if (!blockingKnown) {
        blocking = IsSocketBlocking(socket);
        blockingKnown = true;
    }
    if (blocking)
        return WaitReadable(socket, -1, cancel) == 1 ? 1 : -1;
    const int r = WaitReadable(socket, kRecvRetryMs, cancel);
    if (r < 0)
        return -1;
    if (r == 0 && ++rounds > kRecvRetryLimit)
        return -2;
    return 1;
}

std::string FormatEndpoint(uint32_t ip, unsigned port) {
    return FormatIPv4(ip) + ":" + std::to_string(port);
}

// Splits "host:port" at the first ':'; false without ':'.
bool SplitHostPort(const std::string& text, std::string& host, std::string& port) {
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

int SendAll(int socket, const void* bytes, size_t count, const CWakeEvent* cancel) {
    if (socket < 0)
        return -1;
    const auto* data = static_cast<const uint8_t*>(bytes);
    size_t sent = 0;
    while (sent < count) {
        const IoResult r = SocketSend(socket, data + sent, count - sent);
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

std::string ReadSocks4Request(int socket, const CWakeEvent* cancel) {
    std::array<uint8_t, 7> request{}; // command, port, IPv4 address
    if (RecvExact(socket, request.data(), request.size(), nullptr, cancel) != 1)
        return {};
    const unsigned port = (request[1] << 8) | request[2];
    const uint32_t ip = (uint32_t{request[3]} << 24) | (uint32_t{request[4]} << 16) |
                        (uint32_t{request[5]} << 8) | request[6];
    std::array<uint8_t, 8> reply{4,          90,         request[1], request[2],
                                 request[3], request[4], request[5], request[6]};
    std::string userId;
    std::string destination;
    bool refused = ReadCString(socket, userId, kMaxSocksField, cancel) != 1;
    if (!refused) {
        if (request[3] != 0 || request[4] != 0 || request[5] != 0) {
            destination = FormatEndpoint(ip, port);
        } else {
            // SOCKS 4a: the host name follows.
            std::string host;
            refused = ReadCString(socket, host, kMaxSocksField, cancel) != 1 ||
                      host.find(':') != std::string::npos;
            if (!refused && !host.empty())
                destination = host + ":" + std::to_string(port);
        }
    }
    if (refused)
        reply[1] = 91; // request rejected
    if (SendAll(socket, reply.data(), reply.size(), cancel) != 0 || refused || ip == 0)
        return {};
    return destination;
}

std::string ReadSocks5Request(int socket, const CWakeEvent* cancel) {
    uint8_t methodCount = 0;
    if (RecvExact(socket, &methodCount, 1, nullptr, cancel) != 1)
        return {};
    std::array<uint8_t, 255> methods{};
    if (methodCount > 0 && RecvExact(socket, methods.data(), methodCount, nullptr, cancel) != 1)
        return {};
    const bool noAuth = std::find(methods.begin(), methods.begin() + methodCount, 0) !=
                        methods.begin() + methodCount;
    const std::array<uint8_t, 2> choice{5, static_cast<uint8_t>(noAuth ? 0 : 255)};
    if (SendAll(socket, choice.data(), choice.size(), cancel) != 0 || !noAuth)
        return {};

    std::array<uint8_t, 4> head{};
    if (RecvExact(socket, head.data(), head.size(), nullptr, cancel) != 1)
        return {};
    std::array<uint8_t, 10> reply{5, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    auto refuse = [&](uint8_t code) {
        reply[1] = code;
        (void)SendAll(socket, reply.data(), reply.size(), cancel);
        return std::string{};
    };
    if (head[0] != 5)
        return {};
    if (head[1] != 1)
        return refuse(7); // command not supported
    std::string destination;
    if (head[3] == 1) {
        std::array<uint8_t, 6> address{};
        if (RecvExact(socket, address.data(), address.size(), nullptr, cancel) != 1)
            return {};
        const uint32_t ip = (uint32_t{address[0]} << 24) | (uint32_t{address[1]} << 16) |
                            (uint32_t{address[2]} << 8) | address[3];
        destination = FormatEndpoint(ip, (address[4] << 8) | address[5]);
    } else if (head[3] == 3) {
        uint8_t length = 0;
        if (RecvExact(socket, &length, 1, nullptr, cancel) != 1)
            return {};
        std::array<char, 255 + 2> name{};
        if (RecvExact(socket, name.data(), size_t{length} + 2, nullptr, cancel) != 1)
            return {};
        const std::string host(name.data(), length);
        if (host.empty() || host.find(':') != std::string::npos ||
            host.find('\0') != std::string::npos)
            return refuse(4); // host unreachable
        const unsigned port = (static_cast<uint8_t>(name[length]) << 8) |
                              static_cast<uint8_t>(name[size_t{length} + 1]);
        destination = host + ":" + std::to_string(port);
    } else {
        return refuse(8); // address type not supported
    }
    if (SendAll(socket, reply.data(), reply.size(), cancel) != 0)
        return {};
    return destination;
}

std::string ReadSocksRequest(int socket, const CWakeEvent* cancel) {
    uint8_t version = 0;
    if (RecvExact(socket, &version, 1, nullptr, cancel) != 1)
        return {};
    if (version == 4)
        return ReadSocks4Request(socket, cancel);
    if (version == 5)
        return ReadSocks5Request(socket, cancel);
    return {};
}

int ResolveHostAddress(const std::string& name, uint32_t& ipv4) {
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
    if (ip == 0 || (ip == kLoopbackIPv4 && !allowLoopback))
        return ResolveToDottedAddress(LocalHostName());
    return FormatIPv4(ip);
}

std::string GetSocketEndpoint(int socket, bool allowLoopback, bool peer) {
    return GetSocketIPAddress(socket, allowLoopback, peer) + ":" + GetSocketPort(socket, peer);
}

std::string GetLocalHostAddress() {
    return GetSocketIPAddress(-1, true, false);
}

CSocket ConnectWithTimeout(const std::string& host, int port, int seconds,
                           const CWakeEvent* cancel) {
    uint32_t ip = 0;
    if (port < 1 || port > 65535 || ResolveHostAddress(host, ip) != 1)
        return {};
    CSocket socket = OpenTcpSocket();
    if (!socket || !SetSocketBlocking(socket.Get(), false))
        return {};
    // Always non-blocking during the connect, so that the stop wake-up can end the wait.
    const ConnectStatus status = StartConnect(socket.Get(), ip, static_cast<uint16_t>(port));
    if (status == ConnectStatus::Failed)
        return {};
    if (status == ConnectStatus::InProgress) {
        PollEntry entry{socket.Get(), kPollOut, 0};
        const int r = PollSockets(&entry, 1, seconds > 0 ? seconds * 1000 : -1, cancel);
        if (r <= 0)
            return {};
        if (PendingSocketError(socket.Get()) != 0)
            return {};
    }
    if (!SetSocketBlocking(socket.Get(), true))
        return {};
    return socket;
}

CSocket ConnectToAddress(const std::string& hostPort, int seconds, const CWakeEvent* cancel) {
    std::string host;
    std::string portText;
    if (!SplitHostPort(hostPort, host, portText))
        return {};
    const int port = ParsePort(portText);
    if (port == 0)
        return {};
    return ConnectWithTimeout(host, port, seconds, cancel);
}

int ParseHostPort(const std::string& hostPort, uint32_t& ipv4, uint16_t& port) {
    std::string host;
    std::string portText;
    if (!SplitHostPort(hostPort, host, portText))
        return 0;
    const int value = ParsePort(portText);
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
    if (!host.empty() && ResolveHostAddress(host, ip) != 1)
        return {};
    CSocket socket = OpenUdpSocket();
    if (!socket)
        return {};
    if (port == 0)
        return BindSocket(socket.Get(), ip, 0, false) ? std::move(socket) : CSocket{};
    for (unsigned p = port; p <= port + 10u && p <= 65535u; ++p) {
        if (BindSocket(socket.Get(), ip, static_cast<uint16_t>(p), false))
            return socket;
    }
    return {};
}

CSocket ConnectParallel(const std::string& hosts, int port, const std::string& hosts2, int port2,
                        int limit, const CWakeEvent* cancel) {
    if (hosts.empty() && hosts2.empty())
        return {};
    const size_t cap = limit > 0
                           ? std::min<size_t>(static_cast<size_t>(limit), kMaxParallelAttempts)
                           : kMaxParallelAttempts;
    struct Target {
        uint32_t ip;
        uint16_t port;
    };
    std::vector<Target> targets;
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
    addList(hosts, port);
    addList(hosts2, port2);

    std::vector<CSocket> attempts;
    for (const Target& t : targets) {
        CSocket socket = OpenTcpSocket();
        if (!socket || !SetSocketBlocking(socket.Get(), false))
            continue;
        const ConnectStatus status = StartConnect(socket.Get(), t.ip, t.port);
        if (status == ConnectStatus::Connected) {
            if (!SetSocketBlocking(socket.Get(), true))
                continue;
            return socket; // the other attempts close as they go out of scope
        }
        if (status == ConnectStatus::InProgress)
            attempts.push_back(std::move(socket));
    }

    std::vector<PollEntry> entries;
    while (!attempts.empty()) {
        entries.clear();
        for (const CSocket& s : attempts)
            entries.push_back({s.Get(), kPollOut, 0});
        const int r = PollSockets(entries.data(), entries.size(), 1000, cancel);
        if (r < 0)
            return {};
        if (r == 0)
            continue;
        std::vector<CSocket> still;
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
                            const CWakeEvent* cancel) {
    std::string hosts;
    std::string hosts2;
    std::string portText;
    std::string portText2;
    int port = 0;
    int port2 = 0;
    if (SplitHostPort(hostsPort, hosts, portText))
        port = ParsePort(portText);
    else
        hosts.clear();
    if (SplitHostPort(hostsPort2, hosts2, portText2))
        port2 = ParsePort(portText2);
    else
        hosts2.clear();
    return ConnectParallel(hosts, port, hosts2, port2, limit, cancel);
}

} // namespace krel

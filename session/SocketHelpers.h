#pragma once

// Socket helpers used by the listener, the transports and the protocol adapters: listening,
// sending and receiving with the program's retry rules, address texts, name resolution,
// connecting with a time-out or to several addresses at once, UDP sockets, and the SOCKS server
// side that reads the IM client's request when the client uses a listener as its SOCKS proxy.
// All sockets are IPv4.
//
// Every operation that may wait takes an optional cancel event (the session connection's stop
// wake-up): when it is signalled the wait ends at once and the operation fails.

#include "platform/Socket.h"
#include "session/NetClock.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace krel {

// Longest line that ReadLine collects.
inline constexpr size_t kMaxLineLength = 4096;
// Longest SOCKS 4 user id or SOCKS 4a host name accepted.
inline constexpr size_t kMaxSocksField = 255;

// TCP listening socket on 127.0.0.1 (loopback only) or all interfaces; port 0 = any. The
// backlog is the system's maximum, so that a burst of clients is queued rather than dropped.
// Invalid on failure.
[[nodiscard]] CSocket CreateListeningSocket(uint16_t port, bool loopbackOnly);

// Sends until every byte is out. A full send buffer waits for writability (up to 1 s per round)
// and tries again. With moreFollows the bytes may wait in the kernel for the caller's next send
// (see SocketSend). 0 on success, -1 on failure or cancel.
[[nodiscard]] int SendAll(int socket, const void* bytes, size_t count,
                          const CWakeEvent* cancel = nullptr, bool moreFollows = false);
[[nodiscard]] int SendText(int socket, std::string_view text, const CWakeEvent* cancel = nullptr);

// Receives until a line feed (kept) or maxLength characters, leaving later bytes on the socket.
// Returns the length, -1 when a receive fails.
[[nodiscard]] int ReadLine(int socket, std::string& out, const CWakeEvent* cancel = nullptr,
                           size_t maxLength = kMaxLineLength);

// One datagram: 1 with the sender's dotted address and port, -1 when nothing came or on error.
[[nodiscard]] int RecvFrom(int socket, void* buffer, size_t size, size_t& count,
                           std::string& address, uint16_t& port);

// Without received: waits until exactly count bytes arrived. With it: a single receive of what
// is available; on a non-blocking socket with nothing waiting that is 1 with 0 bytes, on a
// blocking socket it waits for the first bytes. Waits on a non-blocking socket give up after 90
// seconds with -2. -1 when the peer closed, on error, or on cancel. 1 on success.
[[nodiscard]] int RecvExact(int socket, void* buffer, size_t count, size_t* received = nullptr,
                            const CWakeEvent* cancel = nullptr);

// Waits up to the time-out for a client and accepts it: 1 with the accepted socket (and the
// peer's address when asked), 0 on time-out, -1 on error or cancel.
[[nodiscard]] int AcceptWithTimeout(int listening, CSocket& accepted, uint32_t* peerIp,
                                    long long microseconds, const CWakeEvent* cancel = nullptr);

// Single bytes until a zero byte: 1 at the zero byte; 0 when a receive fails or when more than
// maxLength bytes come before it.
[[nodiscard]] int ReadCString(int socket, std::string& out, size_t maxLength = kMaxSocksField,
                              const CWakeEvent* cancel = nullptr);

// The SOCKS server side as a state machine over the bytes a client sends: SOCKS 4 and 4a
// (CONNECT only), and SOCKS 5 without authentication (CONNECT to an IPv4 address or a name).
// It never waits; the reading helpers below feed it.
class CSocksRequestReader {
public:
    enum class State {
        NeedMore, // feed more bytes
        Granted,  // Destination() holds "host:port"; the success reply is in the reply bytes
        Refused,  // the refusal reply is in the reply bytes; the connection is to be closed
        Malformed // not a SOCKS request this side speaks: close without a reply
    };
    // Takes bytes the client sent after the ones fed before; used tells how many belong to
    // the handshake (the rest, sent early by the client, is the relay's). The bytes to send
    // to the client now (the SOCKS 5 method choice, the final reply) are added to the reply.
    State Feed(std::string_view bytes, size_t& used);
    State GetState() const { return m_state; }
    // The bytes to send to the client, taken once.
    std::string TakeReply() { return std::exchange(m_reply, {}); }
    const std::string& Destination() const { return m_destination; }

private:
    // Bytes of the request still awaited before the next step can be decided.
    State Step();
    State Refuse(uint8_t code);

    State m_state = State::NeedMore;
    std::string m_request;   // the bytes taken so far
    size_t m_phaseStart = 0; // SOCKS 5: where the request after the method choice begins
    std::string m_reply;
    std::string m_destination;
};

// Longest time a client may take for its SOCKS request.
inline constexpr std::chrono::seconds kSocksHandshakeLimit{30};

// The SOCKS server side over a socket: reads the request without taking any byte past it,
// sends the reply, and returns the requested destination "host:port" when it was granted, or
// an empty text when it was refused, malformed, cut short, cancelled, or not complete within
// the limit (measured on the clock; the system clock when none is given). ReadSocks4Request
// and ReadSocks5Request expect the version byte already read.
[[nodiscard]] std::string ReadSocksRequest(int socket, const CWakeEvent* cancel = nullptr,
                                           const CNetClock* clock = nullptr,
                                           std::chrono::seconds limit = kSocksHandshakeLimit);
[[nodiscard]] std::string ReadSocks4Request(int socket, const CWakeEvent* cancel = nullptr);
[[nodiscard]] std::string ReadSocks5Request(int socket, const CWakeEvent* cancel = nullptr);

// Dotted text or a host name to a host-order address: 1 on success, 0 for an empty or unknown
// name.
[[nodiscard]] int ResolveHostAddress(const std::string& name, uint32_t& ipv4);
// "%u.%u.%u.%u" of ResolveHostAddress; empty on failure.
std::string ResolveToDottedAddress(const std::string& name);
// The peer's or the local port as decimal text; "0" without socket.
std::string GetSocketPort(int socket, bool peer);
// Dotted address of the peer or local end; without a socket, for address 0, or for 127.0.0.1
// when loopback is not allowed: the address of the host's own name.
std::string GetSocketIPAddress(int socket, bool allowLoopback, bool peer);
// "address:port".
std::string GetSocketEndpoint(int socket, bool allowLoopback, bool peer);
std::string GetLocalHostAddress();

// Connects to the host (resolved) and port (1-65535). seconds > 0 limits the connect, measured
// on the clock (the system clock when none is given); 0 waits for the kernel's own time-out.
// Always cancellable. The socket is blocking afterwards. Invalid on failure.
[[nodiscard]] CSocket ConnectWithTimeout(const std::string& host, int port, int seconds,
                                         const CWakeEvent* cancel = nullptr,
                                         const CNetClock* clock = nullptr);
// "host:port" (split at the first ':'); invalid without ':' or with a bad port.
[[nodiscard]] CSocket ConnectToAddress(const std::string& hostPort, int seconds,
                                       const CWakeEvent* cancel = nullptr,
                                       const CNetClock* clock = nullptr);
// "host:port" to address and port; the port must be decimal 1-65535. 1 on success.
[[nodiscard]] int ParseHostPort(const std::string& hostPort, uint32_t& ipv4, uint16_t& port);

// sendto until every byte is out; 0 on success, -1 on failure.
[[nodiscard]] int SendToHost(int socket, const std::string& host, int port, const void* bytes,
                             size_t count);
// UDP socket bound to the host's address (any when host is empty); with a port, the first free
// one of port .. port+10; with 0 any port. Invalid on failure.
[[nodiscard]] CSocket CreateUdpSocket(const std::string& host, uint16_t port);

// Connects to the first address of two host lists (split at " ,;") that answers; attempts run
// at once, at most 64 (or limit when positive). A refused attempt never wins. The winner is
// blocking. Invalid when none connects. seconds > 0 limits the whole wait, measured on the clock
// (the system clock when none is given); 0 waits until every attempt has ended.
[[nodiscard]] CSocket ConnectParallel(const std::string& hosts, int port, const std::string& hosts2,
                                      int port2, int limit, const CWakeEvent* cancel = nullptr,
                                      int seconds = 0, const CNetClock* clock = nullptr);
// "hosts:port" and "hosts2:port2" split at their first ':'.
[[nodiscard]] CSocket ConnectToAnyAddress(const std::string& hostsPort,
                                          const std::string& hostsPort2, int limit,
                                          const CWakeEvent* cancel = nullptr, int seconds = 0,
                                          const CNetClock* clock = nullptr);

// Decimal port text in 1-65535; 0 when it is not one.
int ParsePort(std::string_view text);

} // namespace krel

#pragma once

// A thin layer over the operating system's IPv4 sockets, poll and eventfd. It is the only place
// that includes the socket system headers; everything above it works with plain descriptors,
// host-order IPv4 numbers and the owning CSocket.
//
// Rules that the layer enforces:
// - sends never raise SIGPIPE (MSG_NOSIGNAL);
// - sends and receives never block in the kernel (MSG_DONTWAIT): callers that want to wait do
//   so in PollSockets, together with a wake-up event, so that every wait can be cancelled;
// - a socket is closed only by its owner (CSocket); other threads may only ShutdownSocket it.

#include <cstddef>
#include <cstdint>
#include <string>

namespace krel {

// Owns one socket descriptor; closes it when destroyed. Move-only.
class CSocket {
public:
    CSocket() = default;
    explicit CSocket(int fd) : m_fd(fd) {}
    ~CSocket() { Close(); }
    CSocket(CSocket&& other) noexcept : m_fd(other.Release()) {}
    CSocket& operator=(CSocket&& other) noexcept;
    CSocket(const CSocket&) = delete;
    CSocket& operator=(const CSocket&) = delete;

    int Get() const { return m_fd; }
    bool IsValid() const { return m_fd >= 0; }
    explicit operator bool() const { return IsValid(); }
    // Gives up ownership without closing; the descriptor (or -1) is returned.
    [[nodiscard]] int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Close();

private:
    int m_fd = -1;
};

// A level-triggered wake-up flag that poll can wait on (an eventfd). Signal may be called from
// any thread; it stays signalled until Reset.
class CWakeEvent {
public:
    CWakeEvent();
    ~CWakeEvent();
    CWakeEvent(const CWakeEvent&) = delete;
    CWakeEvent& operator=(const CWakeEvent&) = delete;

    void Signal() const;
    void Reset() const;
    bool IsSignalled() const;
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
};

// Poll interest and result bits.
enum PollBits : short {
    kPollIn = 1,     // readable (or a listening socket has a client)
    kPollOut = 2,    // writable (or a non-blocking connect has finished)
    kPollError = 4,  // error condition (result only)
    kPollHangUp = 8, // peer hung up or the socket was shut down (result only)
};

struct PollEntry {
    int fd = -1;       // negative entries are ignored
    short events = 0;  // kPollIn / kPollOut
    short revents = 0; // filled in by PollSockets
};

inline constexpr int kPollWoken = -2;

// Waits until one of the entries is ready, the wake event (may be null) is signalled, or the
// time-out passes (milliseconds, -1 waits without limit). Returns the number of ready entries,
// 0 on time-out, kPollWoken when the wake event is signalled, -1 on error. EINTR is retried.
int PollSockets(PollEntry* entries, size_t count, int timeoutMs, const CWakeEvent* wake);

enum class IoStatus { Ok, WouldBlock, Closed, Error };
struct IoResult {
    IoStatus status = IoStatus::Error;
    size_t bytes = 0;
};

// One send of at most count bytes, never blocking and never raising SIGPIPE. With moreFollows
// (MSG_MORE) a TCP socket may hold the bytes until the next send, so that the pieces of a bulk
// stream leave in full segments instead of one small segment each; a send without it,
// PushSocketSends or the close sends everything held.
IoResult SocketSend(int fd, const void* data, size_t count, bool moreFollows = false);
// One receive of at most size bytes, never blocking. Closed when the peer has ended the stream.
IoResult SocketRecv(int fd, void* buffer, size_t size);
// A send / receive that waits in the kernel (for measuring tools; the proxy itself never
// blocks outside PollSockets).
IoResult SocketSendBlocking(int fd, const void* data, size_t count);
IoResult SocketRecvBlocking(int fd, void* buffer, size_t size);
// As SocketRecv, but the bytes stay queued on the socket.
IoResult SocketPeek(int fd, void* buffer, size_t size);
IoResult SocketSendTo(int fd, const void* data, size_t count, uint32_t ip, uint16_t port);
IoResult SocketRecvFrom(int fd, void* buffer, size_t size, uint32_t& ip, uint16_t& port);

// New IPv4 sockets (close-on-exec, blocking).
CSocket OpenTcpSocket();
CSocket OpenUdpSocket();

bool SetSocketBlocking(int fd, bool blocking);
bool IsSocketBlocking(int fd);
// Binds to the host-order IPv4 address and port (0 = any). With reuse, SO_REUSEADDR is set
// first (a port still in TIME_WAIT may be bound again; a port with a live listener may not).
bool BindSocket(int fd, uint32_t ip, uint16_t port, bool reuseAddress);
// The backlog ListenSocket turns into the system's own maximum (net.core.somaxconn).
inline constexpr int kSystemMaxBacklog = -1;
bool ListenSocket(int fd, int backlog);

// Sends short writes at once instead of holding them until earlier bytes are acknowledged
// (TCP_NODELAY): interactive lines never wait for a peer's delayed acknowledgement.
bool SetSocketNoDelay(int fd);
// Sends at once what earlier sends with moreFollows left held (TCP_NODELAY set again, which
// flushes the pending output).
bool PushSocketSends(int fd);
// TCP keep-alive probes, so that a peer host that vanished without closing is noticed: the
// first after idleSeconds without traffic, then every intervalSeconds, given up after count
// unanswered ones.
bool SetSocketKeepAlive(int fd, int idleSeconds, int intervalSeconds, int count);

enum class ConnectStatus { Connected, InProgress, Failed };
// Starts a connect; on a non-blocking socket it usually reports InProgress.
ConnectStatus StartConnect(int fd, uint32_t ip, uint16_t port);
// The pending error of a socket (SO_ERROR); 0 when a non-blocking connect succeeded.
int PendingSocketError(int fd);
// Why AcceptSocket gave no socket.
enum class AcceptFailure {
    None,
    WouldBlock,    // no client waiting (or it went away before the accept)
    NoDescriptors, // the process or the system has no descriptor left (EMFILE, ENFILE)
    Other,
};
// Accepts one waiting client without blocking; invalid when none is waiting or on error.
// The peer's address and port are stored when the pointers are given, and the reason for no
// socket when failure is given.
CSocket AcceptSocket(int fd, uint32_t* ip, uint16_t* port, AcceptFailure* failure = nullptr);

bool GetLocalEndpoint(int fd, uint32_t& ip, uint16_t& port);
bool GetPeerEndpoint(int fd, uint32_t& ip, uint16_t& port);

// shutdown(SHUT_RDWR): wakes every wait on the socket without closing it.
void ShutdownSocket(int fd);

// Dotted-quad text to a host-order address; false when the text is not one.
bool ParseDottedIPv4(const std::string& text, uint32_t& ip);
// Dotted text or a host name (first IPv4 address); false when unknown.
bool ResolveIPv4(const std::string& name, uint32_t& ip);
std::string FormatIPv4(uint32_t ip);
std::string LocalHostName();

inline constexpr uint32_t kLoopbackIPv4 = 0x7f000001u;

} // namespace krel

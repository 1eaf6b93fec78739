/*
 * Implements the IPv4 socket layer declared in Socket.h on top of POSIX calls. The free functions
 * borrow a raw descriptor and host-order numbers, convert to network order in a sockaddr_in at the
 * call, and fold errno into IoStatus, ConnectStatus or AcceptFailure so callers never read errno.
 * Only CSocket and CWakeEvent close descriptors. Waiting happens in PollSockets, which adds the
 * wake event's eventfd as one more poll entry so another thread can end the wait by signalling it.
 */
#include "platform/Socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <limits>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace krel {
namespace {

sockaddr_in MakeAddress(uint32_t ip, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(ip);
    address.sin_port = htons(port);
    return address;
}

// Must run straight after the send so errno is still the send's. EPIPE and ECONNRESET both mean
// the peer is gone and become Closed rather than Error.
IoResult FromSendResult(ssize_t n) {
    if (n >= 0)
        return {IoStatus::Ok, static_cast<size_t>(n)};
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return {IoStatus::WouldBlock, 0};
    if (errno == EPIPE || errno == ECONNRESET)
        return {IoStatus::Closed, 0};
    return {IoStatus::Error, 0};
}

// Unlike a send, a return of 0 means the peer ended the stream, so a zero-size buffer also reads
// as Closed.
IoResult FromRecvResult(ssize_t n) {
    if (n > 0)
        return {IoStatus::Ok, static_cast<size_t>(n)};
    if (n == 0)
        return {IoStatus::Closed, 0};
    if (errno == EAGAIN || errno == EWOULDBLOCK)
        return {IoStatus::WouldBlock, 0};
    if (errno == ECONNRESET)
        return {IoStatus::Closed, 0};
    return {IoStatus::Error, 0};
}

// kPollError and kPollHangUp in the interest are dropped, since poll reports those conditions
// without being asked.
short ToPollEvents(short bits) {
    short events = 0;
    if (bits & kPollIn)
        events |= POLLIN;
    if (bits & kPollOut)
        events |= POLLOUT;
    return events;
}

// Several bits can come back together: POLLIN|POLLHUP gives kPollIn|kPollHangUp, so a caller can
// drain the remaining data before handling the hang-up. POLLNVAL (a descriptor that is not open)
// counts as kPollError.
short FromPollEvents(short revents) {
    short bits = 0;
    if (revents & (POLLIN | POLLPRI))
        bits |= kPollIn;
    if (revents & POLLOUT)
        bits |= kPollOut;
    if (revents & (POLLERR | POLLNVAL))
        bits |= kPollError;
    if (revents & (POLLHUP | POLLRDHUP))
        bits |= kPollHangUp;
    return bits;
}

} // namespace

// The self-check matters: without it Close would shut our own descriptor and Release would then
// hand back -1. Closing before taking over keeps the old descriptor from leaking.
CSocket& CSocket::operator=(CSocket&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = other.Release();
    }
    return *this;
}

// Setting -1 makes a second Close, or the destructor after Close, a no-op instead of closing a
// number that may by then belong to another file.
void CSocket::Close() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

// The counter starts at 0 (not signalled). Non-blocking so Reset on an unsignalled event returns
// at once instead of waiting.
CWakeEvent::CWakeEvent() : m_fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

CWakeEvent::~CWakeEvent() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void CWakeEvent::Signal() const {
    const uint64_t one = 1;
    // A full counter is still signalled; nothing to do on failure.
    [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
}

// An eventfd read without EFD_SEMAPHORE returns and zeroes the whole count, so one Reset clears
// any number of Signals.
void CWakeEvent::Reset() const {
    uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = ::read(m_fd, &value, sizeof value);
}

// A zero time-out poll only looks; the event stays signalled.
bool CWakeEvent::IsSignalled() const {
    pollfd entry{m_fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & POLLIN);
}

// The wake entry goes at index count, after the caller's entries. It is not reset here, so until
// Reset every later call returns kPollWoken at once.
int PollSockets(PollEntry* entries, size_t count, int timeoutMs, const CWakeEvent* wake) {
    // Small sets stay on the stack: the relay polls two or three descriptors per cycle.
    pollfd local[8];
    std::vector<pollfd> heap;
    const size_t total = count + (wake ? 1 : 0);
    pollfd* fds = local;
    // With more than eight descriptors, e.g. eight entries plus the wake event, the array moves to
    // the vector.
    if (total > std::size(local)) {
        heap.resize(total);
        fds = heap.data();
    }
    for (size_t i = 0; i < count; ++i) {
        fds[i].fd = entries[i].fd;
        fds[i].events = ToPollEvents(entries[i].events);
        fds[i].revents = 0;
        // Cleared before the wait so a caller that gets -1 or kPollWoken finds no stale bits.
        entries[i].revents = 0;
    }
    if (wake) {
        fds[count].fd = wake->Fd();
        fds[count].events = POLLIN;
        fds[count].revents = 0;
    }
    int n;
    // Each retry starts the full timeoutMs again, so a wait interrupted by signals can last longer
    // than asked.
    do {
        n = ::poll(fds, total, timeoutMs);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return -1;
    // The wake takes priority: entries that were ready too keep revents 0.
    if (wake && (fds[count].revents & POLLIN))
        return kPollWoken;
    for (size_t i = 0; i < count; ++i)
        entries[i].revents = FromPollEvents(fds[i].revents);
    // As the wake entry was not readable, n counts only the caller's entries with any result bit,
    // error or hang-up included.
    return n;
}

// MSG_DONTWAIT makes this one call non-blocking even on a blocking descriptor. A short count is
// Ok, and the caller sends the rest.
IoResult SocketSend(int fd, const void* data, size_t count, bool moreFollows) {
    return FromSendResult(
        ::send(fd, data, count, MSG_NOSIGNAL | MSG_DONTWAIT | (moreFollows ? MSG_MORE : 0)));
}

IoResult SocketRecv(int fd, void* buffer, size_t size) {
    return FromRecvResult(::recv(fd, buffer, size, MSG_DONTWAIT));
}

// Waits only if the descriptor itself is blocking; on an O_NONBLOCK one it can still return
// WouldBlock.
IoResult SocketSendBlocking(int fd, const void* data, size_t count) {
    ssize_t n;
    do {
        n = ::send(fd, data, count, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return FromSendResult(n);
}

IoResult SocketRecvBlocking(int fd, void* buffer, size_t size) {
    ssize_t n;
    do {
        n = ::recv(fd, buffer, size, 0);
    } while (n < 0 && errno == EINTR);
    return FromRecvResult(n);
}

IoResult SocketPeek(int fd, void* buffer, size_t size) {
    return FromRecvResult(::recv(fd, buffer, size, MSG_DONTWAIT | MSG_PEEK));
}

IoResult SocketSendTo(int fd, const void* data, size_t count, uint32_t ip, uint16_t port) {
    const sockaddr_in address = MakeAddress(ip, port);
    return FromSendResult(::sendto(fd, data, count, MSG_NOSIGNAL | MSG_DONTWAIT,
                                   reinterpret_cast<const sockaddr*>(&address), sizeof address));
}

// Zero bytes is Ok here, since an empty datagram is a valid UDP packet. FromRecvResult would call
// it Closed.
IoResult SocketRecvFrom(int fd, void* buffer, size_t size, uint32_t& ip, uint16_t& port) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    const ssize_t n =
        ::recvfrom(fd, buffer, size, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&address), &length);
    if (n >= 0) {
        ip = ntohl(address.sin_addr.s_addr);
        port = ntohs(address.sin_port);
        return {IoStatus::Ok, static_cast<size_t>(n)};
    }
    return FromRecvResult(n);
}

// On failure the CSocket holds -1 and is invalid. SOCK_CLOEXEC keeps programs started through exec
// from inheriting the socket.
CSocket OpenTcpSocket() {
    return CSocket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
}

CSocket OpenUdpSocket() {
    return CSocket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
}

bool SetSocketBlocking(int fd, bool blocking) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    if (flags < 0)
        return false;
    // Other status flags are kept, and F_SETFL is skipped when the mode is already the wanted one.
    const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
    return wanted == flags || ::fcntl(fd, F_SETFL, wanted) == 0;
}

bool IsSocketBlocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL, 0);
    return flags >= 0 && (flags & O_NONBLOCK) == 0;
}

// A failed SO_REUSEADDR is ignored; only bind's result is reported.
bool BindSocket(int fd, uint32_t ip, uint16_t port, bool reuseAddress) {
    if (reuseAddress) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
    const sockaddr_in address = MakeAddress(ip, port);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

// Any backlog other than kSystemMaxBacklog, 0 included, goes to listen unchanged.
bool ListenSocket(int fd, int backlog) {
    // The kernel caps a larger backlog at net.core.somaxconn.
    return ::listen(fd, backlog == kSystemMaxBacklog ? std::numeric_limits<int>::max() : backlog) ==
           0;
}

bool SetSocketNoDelay(int fd) {
    const int on = 1;
    return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

// Leaves TCP_NODELAY on for every later send on the socket.
bool PushSocketSends(int fd) {
    return SetSocketNoDelay(fd);
}

// The && chain stops at the first failing option, and earlier ones stay set: if TCP_KEEPIDLE
// fails, keep-alive is on with the system's timing.
bool SetSocketKeepAlive(int fd, int idleSeconds, int intervalSeconds, int count) {
    const int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds) == 0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds) ==
               0 &&
           ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0;
}

// InProgress completes later: the socket turns kPollOut in PollSockets, and PendingSocketError
// then gives 0 or the reason.
ConnectStatus StartConnect(int fd, uint32_t ip, uint16_t port) {
    const sockaddr_in address = MakeAddress(ip, port);
    int r;
    do {
        r = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (r != 0 && errno == EINTR);
    if (r == 0)
        return ConnectStatus::Connected;
    if (errno == EINPROGRESS || errno == EAGAIN)
        return ConnectStatus::InProgress;
    return ConnectStatus::Failed;
}

// Reading SO_ERROR also clears it. If getsockopt itself fails, its errno or -1 comes back, so any
// nonzero value means failure.
int PendingSocketError(int fd) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno != 0 ? errno : -1;
    return error;
}

// Blocks only if the listener is blocking. The accepted socket is close-on-exec, but without
// SOCK_NONBLOCK it starts blocking. ECONNABORTED, a client gone before the accept, counts as
// WouldBlock, so the caller just tries again.
CSocket AcceptSocket(int fd, uint32_t* ip, uint16_t* port, AcceptFailure* failure) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int client;
    do {
        client = ::accept4(fd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
    } while (client < 0 && errno == EINTR);
    if (failure) {
        if (client >= 0)
            *failure = AcceptFailure::None;
        else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED)
            *failure = AcceptFailure::WouldBlock;
        else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
            *failure = AcceptFailure::NoDescriptors;
        else
            *failure = AcceptFailure::Other;
    }
    if (client < 0)
        return {};
    if (ip)
        *ip = ntohl(address.sin_addr.s_addr);
    if (port)
        *port = ntohs(address.sin_port);
    return CSocket(client);
}

namespace {

// The IPv4 address that getsockname or getpeername gives for the socket.
bool QueryEndpoint(int fd, int (*query)(int, sockaddr*, socklen_t*), uint32_t& ip, uint16_t& port) {
    // Fails for a negative descriptor or a non-IPv4 socket, leaving ip and port unchanged.
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (fd < 0 || query(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        address.sin_family != AF_INET)
        return false;
    ip = ntohl(address.sin_addr.s_addr);
    port = ntohs(address.sin_port);
    return true;
}

} // namespace

bool GetLocalEndpoint(int fd, uint32_t& ip, uint16_t& port) {
    return QueryEndpoint(fd, ::getsockname, ip, port);
}

bool GetPeerEndpoint(int fd, uint32_t& ip, uint16_t& port) {
    return QueryEndpoint(fd, ::getpeername, ip, port);
}

// Errors such as ENOTCONN on an unconnected socket are ignored.
void ShutdownSocket(int fd) {
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

// inet_pton takes only four decimal parts, so "127.1" fails here and reaches getaddrinfo in
// ResolveIPv4.
bool ParseDottedIPv4(const std::string& text, uint32_t& ip) {
    in_addr address{};
    if (text.empty() || ::inet_pton(AF_INET, text.c_str(), &address) != 1)
        return false;
    ip = ntohl(address.s_addr);
    return true;
}

bool ResolveIPv4(const std::string& name, uint32_t& ip) {
    if (name.empty())
        return false;
    if (ParseDottedIPv4(name, ip))
        return true;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    // SOCK_STREAM keeps getaddrinfo from listing each address once per socket type. The first IPv4
    // entry wins, and ip is written only when one is found.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* result = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || result == nullptr)
        return false;
    bool found = false;
    for (const addrinfo* entry = result; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            ip = ntohl(address->sin_addr.s_addr);
            found = true;
            break;
        }
    }
    ::freeaddrinfo(result);
    return found;
}

std::string FormatIPv4(uint32_t ip) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (ip >> 24) & 0xff, (ip >> 16) & 0xff,
                  (ip >> 8) & 0xff, ip & 0xff);
    return text;
}

std::string LocalHostName() {
    // The zeroed buffer and the size-1 limit keep a terminator even when a long name is truncated.
    // On failure the result is empty.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

} // namespace krel

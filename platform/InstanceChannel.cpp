/*
 * Sends and receives framed messages over a Unix stream socket between instances. Each frame is a
 * one-byte kind, a four-byte big-endian length and the payload. WriteFrame and ReadFrame move a
 * whole frame on a non-blocking socket under one deadline per call, polling between partial sends
 * or receives, while TakeFrame cuts complete frames off a buffer the caller fills. CheckHeader
 * refuses unknown kinds and over-cap lengths before any payload is read. Service names are checked
 * before they become socket paths in the runtime folder.
 */
#include "platform/InstanceChannel.h"

#include "platform/Paths.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace krel {
namespace {

// Waits until the descriptor is ready for the events or the deadline passes.
bool WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    // The time left is recomputed each round, so a poll interrupted by a signal retries with only
    // the rest of the deadline, not the full timeout.
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // duration_cast truncates, so under one millisecond left (say 0.7 ms becomes 0) counts as
        // expired.
        if (left.count() <= 0)
            return false;
        pollfd entry{fd, events, 0};
        const int n = ::poll(&entry, 1, static_cast<int>(left.count()));
        // Any readiness, POLLERR or POLLHUP included, counts as ready; the following send or recv
        // then reports the error or the end of the stream.
        if (n > 0)
            return true;
        if (n < 0 && errno != EINTR)
            return false;
    }
}

// Moves count bytes through the socket before the deadline: move(done) receives or sends from
// byte done on, without blocking, and gives the system's result. No byte moved is the end of the
// stream.
template <class Move>
bool MoveExactly(int fd, short events, std::size_t count,
                 std::chrono::steady_clock::time_point deadline, const Move& move) {
    std::size_t done = 0;
    while (done < count) {
        if (!WaitReady(fd, events, deadline))
            return false;
        const ssize_t n = move(done);
        if (n == 0)
            return false;
        if (n < 0) {
            // A wake-up with nothing to move waits again under the same deadline.
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool ReadExactly(int fd, char* out, std::size_t count,
                 std::chrono::steady_clock::time_point deadline) {
    return MoveExactly(fd, POLLIN, count, deadline, [&](std::size_t done) {
        return ::recv(fd, out + done, count - done, MSG_DONTWAIT);
    });
}

std::size_t CapOf(InstanceFrame kind) {
    switch (kind) {
    case InstanceFrame::Topic:
    case InstanceFrame::Request:
        return kInstanceNameCap;
    case InstanceFrame::Execute:
    case InstanceFrame::Data:
        return kInstanceDataCap;
    case InstanceFrame::Accept:
    case InstanceFrame::Refuse:
        return 0;
    }
    return 0;
}

bool IsKnownKind(uint8_t kind) {
    switch (static_cast<InstanceFrame>(kind)) {
    case InstanceFrame::Topic:
    case InstanceFrame::Accept:
    case InstanceFrame::Refuse:
    case InstanceFrame::Execute:
    case InstanceFrame::Request:
    case InstanceFrame::Data:
        return true;
    }
    return false;
}

// The kind and length of a frame header; false for an unknown kind or a length over its cap.
bool CheckHeader(const char* head, InstanceFrame& kind, uint32_t& length) {
    const auto byte = static_cast<uint8_t>(head[0]);
    if (!IsKnownKind(byte))
        return false;
    kind = static_cast<InstanceFrame>(byte);
    length = 0;
    // Bytes 1 to 4 form the length big-endian: 00 00 01 00 gives 256.
    for (int i = 1; i < 5; ++i)
        length = (length << 8) | static_cast<uint8_t>(head[i]);
    // Accept and Refuse have a cap of 0, so any non-zero length for them is refused.
    return length <= CapOf(kind);
}

constexpr std::size_t kHeaderSize = 5;

} // namespace

bool IsValidServiceName(std::string_view service) {
    // The leading-dot test refuses "." and "..", and the character set below admits no slash, so
    // the name cannot leave the runtime folder.
    if (service.empty() || service.size() > kInstanceNameCap || service.front() == '.')
        return false;
    for (const char c : service) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

std::string InstanceSocketPath(std::string_view service) {
    if (!IsValidServiceName(service))
        return {};
    const std::string folder = RuntimeFolder();
    if (folder.empty())
        return {};
    std::string path = folder + "/" + std::string(service);
    // sun_path must keep a byte for the terminating NUL, hence >= rather than >.
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        return {};
    return path;
}

namespace instance_channel {

bool WriteFrame(int fd, InstanceFrame kind, std::string_view payload, int timeoutMs) {
    // Refused before anything is sent, so a peer never receives a frame its reader would reject.
    if (payload.size() > CapOf(kind))
        return false;
    std::string frame;
    frame.reserve(5 + payload.size());
    frame += static_cast<char>(kind);
    const auto length = static_cast<uint32_t>(payload.size());
    for (int shift = 24; shift >= 0; shift -= 8)
        frame += static_cast<char>((length >> shift) & 0xFF);
    frame.append(payload);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    return MoveExactly(fd, POLLOUT, frame.size(), deadline, [&](std::size_t done) {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE.
        return ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    });
}

FrameStatus TakeFrame(std::string& received, Frame& frame) {
    if (received.size() < kHeaderSize)
        return FrameStatus::Incomplete;
    InstanceFrame kind{};
    uint32_t length = 0;
    if (!CheckHeader(received.data(), kind, length))
        return FrameStatus::Bad;
    // Nothing is removed until the whole payload is there, so the call can be repeated as more
    // bytes arrive.
    if (received.size() < kHeaderSize + length)
        return FrameStatus::Incomplete;
    frame.kind = kind;
    frame.payload.assign(received, kHeaderSize, length);
    // Only this frame's bytes are erased; a following frame's bytes stay for the next call.
    received.erase(0, kHeaderSize + length);
    return FrameStatus::Complete;
}

std::optional<Frame> ReadFrame(int fd, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char head[kHeaderSize];
    if (!ReadExactly(fd, head, sizeof head, deadline))
        return std::nullopt;
    Frame frame;
    uint32_t length = 0;
    // The length is checked before anything is allocated or read.
    if (!CheckHeader(head, frame.kind, length))
        return std::nullopt;
    frame.payload.resize(length);
    if (length > 0 && !ReadExactly(fd, frame.payload.data(), length, deadline))
        return std::nullopt;
    return frame;
}

sockaddr_un UnixAddress(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zero-initialised and at most sizeof sun_path - 1 bytes are copied, so the
    // last byte always stays a terminator.
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    return address;
}

CSocket ConnectToPath(const std::string& path, int& error) {
    error = 0;
    // With SOCK_NONBLOCK, a connect that cannot complete at once fails with its errno instead of
    // waiting.
    CSocket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!socket) {
        error = errno;
        return socket;
    }
    const sockaddr_un address = UnixAddress(path);
    int result;
    do {
        result =
            ::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        error = errno;
        socket.Close();
    }
    return socket;
}

std::optional<uint32_t> PeerUserId(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // A result whose size is not that of ucred is treated as a failure.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials)
        return std::nullopt;
    return credentials.uid;
}

} // namespace instance_channel
} // namespace krel

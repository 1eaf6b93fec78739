#pragma once

// The channel between two processes of one user's program: a running instance offers a named
// service; a second start connects to it to hand over its request or to ask it to close.
//
// The service is a Unix-domain stream socket named after the service in the runtime folder
// (RuntimeFolder(): the user's own, mode 0700). Both ends check that the other end runs as the
// same user (SO_PEERCRED). Every message is one frame:
//
//   kind (1 byte) | length (4 bytes, big-endian) | payload (length bytes)
//
// A conversation: the client sends Topic (the topic name); the server answers Accept or Refuse
// and closes on Refuse. On an accepted conversation the client may then send, one at a time,
// Execute (data handed over; answer Accept when the server took it, Refuse otherwise) or
// Request (an item name; answer Data with the item's value, or Refuse). Either side may close
// at any time. Lengths are checked against the caps below before anything is read; a frame of
// an unknown kind, an over-long frame or a silent peer ends the conversation.

#include "platform/Socket.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/un.h>

namespace krel {

enum class InstanceFrame : uint8_t {
    Topic = 'T',
    Accept = 'A',
    Refuse = 'R',
    Execute = 'X',
    Request = 'Q',
    Data = 'D',
};

// The longest topic, item or service name, and the longest data of Execute and Data frames
// (a path of the system's maximum length).
inline constexpr std::size_t kInstanceNameCap = 256;
inline constexpr std::size_t kInstanceDataCap = 4096;

// The socket path of a service; empty when the runtime folder is unusable or the path would
// not fit a socket address.
[[nodiscard]] std::string InstanceSocketPath(std::string_view service);

// True when the service name is usable as a file name (letters, digits, '_', '-', '.', not
// starting with '.', at most kInstanceNameCap).
[[nodiscard]] bool IsValidServiceName(std::string_view service);

namespace instance_channel {

// Writes one frame on a connected socket; false when it cannot be written within the time.
[[nodiscard]] bool WriteFrame(int fd, InstanceFrame kind, std::string_view payload, int timeoutMs);

struct Frame {
    InstanceFrame kind{};
    std::string payload;
};
enum class FrameStatus { Incomplete, Complete, Bad };
// Takes the first frame off the front of the bytes received so far. Bad as soon as the header
// shows an unknown kind or a length over the cap of its kind; Incomplete until it is whole.
[[nodiscard]] FrameStatus TakeFrame(std::string& received, Frame& frame);

// Reads one frame, waiting at most timeoutMs for each part; nullopt on end of stream, time-out,
// an unknown kind or a payload longer than the cap of its kind.
[[nodiscard]] std::optional<Frame> ReadFrame(int fd, int timeoutMs);

// A new Unix-domain stream socket (close-on-exec, non-blocking) connected to the path, without
// waiting; invalid when the connection fails, with the system's error number in error (EAGAIN:
// a server listens but its queue of newcomers is full).
[[nodiscard]] CSocket ConnectToPath(const std::string& path, int& error);
// The address of a path that fits (InstanceSocketPath checks).
[[nodiscard]] sockaddr_un UnixAddress(const std::string& path);

// The user id of the process at the other end of a Unix-domain socket; nullopt when unknown.
[[nodiscard]] std::optional<uint32_t> PeerUserId(int fd);

} // namespace instance_channel
} // namespace krel

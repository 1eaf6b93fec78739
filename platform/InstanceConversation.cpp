/*
 * Opens a client's conversation with a running instance's service and carries its transactions.
 * Connect reaches the socket (retrying while the server's queue of newcomers is full), checks that
 * the peer runs as the same user, sends Topic and waits for Accept or Refuse, all within one
 * deadline. The socket is kept only after Accept, so Execute and Request fail at once until
 * Connect succeeds. Each of them then writes one frame and reads one answer, each bounded by
 * kDefaultTimeoutMs.
 */
#include "platform/InstanceConversation.h"

#include "platform/InstanceChannel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <unistd.h>

namespace krel {
namespace {

// How often a client tries again while the server's queue of newcomers is full.
constexpr std::chrono::milliseconds kConnectRetry{50};

} // namespace

using instance_channel::ReadFrame;
using instance_channel::WriteFrame;

InstanceConnect CInstanceConversation::Connect(std::string_view service, std::string_view topic,
                                               int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // Closed first, so any failed Connect leaves the object disconnected and a later Execute or
    // Request returns false or nullopt.
    m_socket.Close();
    const std::string path = InstanceSocketPath(service);
    if (path.empty() || topic.size() > kInstanceNameCap)
        return InstanceConnect::NoServer;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    // Time left before the deadline, never negative: with timeoutMs 10000 and 9980 ms spent it
    // gives 20, and past the deadline 0.
    auto leftMs = [&] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return static_cast<int>(std::max<long long>(left, 0));
    };
    CSocket socket;
    while (true) {
        int error = 0;
        socket = instance_channel::ConnectToPath(path, error);
        if (socket)
            break;
        // A full queue of newcomers: the server is busy, the place comes in turn.
        if (error != EAGAIN)
            return InstanceConnect::NoServer;
        // Checked before sleeping, so a server whose queue stays full until the deadline gives
        // NoAnswer, not NoServer.
        if (leftMs() == 0)
            return InstanceConnect::NoAnswer;
        // Sleeps at most 50 ms, or less near the deadline: with 30 ms left it sleeps 30.
        std::this_thread::sleep_for(std::min(kConnectRetry, std::chrono::milliseconds(leftMs())));
    }
    const auto uid = instance_channel::PeerUserId(socket.Get());
    if (!uid || *uid != static_cast<uint32_t>(::getuid()))
        return InstanceConnect::NoServer;
    if (!WriteFrame(socket.Get(), InstanceFrame::Topic, topic, leftMs()))
        return InstanceConnect::NoAnswer;
    const auto answer = ReadFrame(socket.Get(), leftMs());
    if (!answer)
        return InstanceConnect::NoAnswer;
    if (answer->kind == InstanceFrame::Refuse)
        return InstanceConnect::Refused;
    // Any other kind, such as Data, counts as no valid answer.
    if (answer->kind != InstanceFrame::Accept)
        return InstanceConnect::NoAnswer;
    m_socket = std::move(socket);
    return InstanceConnect::Accepted;
}

bool CInstanceConversation::Execute(std::string_view data) {
    if (!m_socket || data.size() > kInstanceDataCap ||
        !WriteFrame(m_socket.Get(), InstanceFrame::Execute, data, kDefaultTimeoutMs))
        return false;
    const auto answer = ReadFrame(m_socket.Get(), kDefaultTimeoutMs);
    // A Refuse, a silent peer and a broken socket all give false alike.
    return answer && answer->kind == InstanceFrame::Accept;
}

std::optional<std::string> CInstanceConversation::Request(std::string_view item) {
    if (!m_socket || item.size() > kInstanceNameCap ||
        !WriteFrame(m_socket.Get(), InstanceFrame::Request, item, kDefaultTimeoutMs))
        return std::nullopt;
    auto answer = ReadFrame(m_socket.Get(), kDefaultTimeoutMs);
    // Refuse, a frame of another kind, or no frame in time all give nullopt.
    if (!answer || answer->kind != InstanceFrame::Data)
        return std::nullopt;
    return std::move(answer->payload);
}

} // namespace krel

#include "platform/InstanceConversation.h"

#include "platform/InstanceChannel.h"

#include <cerrno>
#include <unistd.h>

namespace krel {

using instance_channel::ReadFrame;
using instance_channel::WriteFrame;

InstanceConnect CInstanceConversation::Connect(std::string_view service, std::string_view topic,
                                               int timeoutMs) {
    m_socket.Close();
    m_timeoutMs = timeoutMs;
    const std::string path = InstanceSocketPath(service);
    if (path.empty() || topic.size() > kInstanceNameCap)
        return InstanceConnect::NoServer;
    int error = 0;
    CSocket socket = instance_channel::ConnectToPath(path, error);
    if (!socket)
        return error == EAGAIN ? InstanceConnect::NoAnswer : InstanceConnect::NoServer;
    const auto uid = instance_channel::PeerUserId(socket.Get());
    if (!uid || *uid != static_cast<uint32_t>(::getuid()))
        return InstanceConnect::NoServer;
    if (!SetSocketBlocking(socket.Get(), false) ||
        !WriteFrame(socket.Get(), InstanceFrame::Topic, topic, timeoutMs))
        return InstanceConnect::NoAnswer;
    const auto answer = ReadFrame(socket.Get(), timeoutMs);
    if (!answer)
        return InstanceConnect::NoAnswer;
    if (answer->kind == InstanceFrame::Refuse)
        return InstanceConnect::Refused;
    if (answer->kind != InstanceFrame::Accept)
        return InstanceConnect::NoAnswer;
    m_socket = std::move(socket);
    return InstanceConnect::Accepted;
}

bool CInstanceConversation::Execute(std::string_view data) {
    if (!m_socket || data.size() > kInstanceDataCap ||
        !WriteFrame(m_socket.Get(), InstanceFrame::Execute, data, m_timeoutMs))
        return false;
    const auto answer = ReadFrame(m_socket.Get(), m_timeoutMs);
    return answer && answer->kind == InstanceFrame::Accept;
}

std::optional<std::string> CInstanceConversation::Request(std::string_view item) {
    if (!m_socket || item.size() > kInstanceNameCap ||
        !WriteFrame(m_socket.Get(), InstanceFrame::Request, item, m_timeoutMs))
        return std::nullopt;
    auto answer = ReadFrame(m_socket.Get(), m_timeoutMs);
    if (!answer || answer->kind != InstanceFrame::Data)
        return std::nullopt;
    return std::move(answer->payload);
}

} // namespace krel

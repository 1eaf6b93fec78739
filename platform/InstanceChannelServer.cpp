#include "platform/InstanceChannelServer.h"

#include "platform/InstanceChannel.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace krel {
namespace {

// True when a server accepts connections on the path right now.
bool SomeoneAnswers(const std::string& path) {
    int error = 0;
    const CSocket probe = instance_channel::ConnectToPath(path, error);
    // A full backlog (EAGAIN) still means a live server.
    return probe.IsValid() || error == EAGAIN;
}

} // namespace

CInstanceChannelServer::CInstanceChannelServer(std::string service,
                                               CInstanceChannelHandler& handler, int frameTimeoutMs)
    : m_service(std::move(service)), m_handler(handler), m_frameTimeoutMs(frameTimeoutMs) {}

CInstanceChannelServer::~CInstanceChannelServer() {
    Unregister();
}

InstanceRegistration CInstanceChannelServer::Register() {
    if (IsRegistered())
        return InstanceRegistration::Registered;
    m_path = InstanceSocketPath(m_service);
    if (m_path.empty())
        return InstanceRegistration::NoRuntimeFolder;

    // A leftover of an earlier run: a socket file nobody listens on any more (its program was
    // killed) or anything else that is not a folder. The runtime folder is the user's own, so
    // whatever is there came from the user's processes.
    struct stat st {};
    if (::lstat(m_path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            return InstanceRegistration::Failed;
        if (S_ISSOCK(st.st_mode) && SomeoneAnswers(m_path))
            return InstanceRegistration::InUse;
        if (::unlink(m_path.c_str()) != 0 && errno != ENOENT)
            return InstanceRegistration::Failed;
    }

    CSocket listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener)
        return InstanceRegistration::Failed;
    const sockaddr_un address = instance_channel::UnixAddress(m_path);
    // Only the user may connect (the folder is 0700 as well).
    const mode_t old = ::umask(0177);
    const int bound =
        ::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bindError = errno;
    ::umask(old);
    if (bound != 0)
        return bindError == EADDRINUSE ? InstanceRegistration::InUse : InstanceRegistration::Failed;
    if (::lstat(m_path.c_str(), &st) != 0 || ::listen(listener.Get(), 16) != 0 ||
        !SetSocketBlocking(listener.Get(), false)) {
        ::unlink(m_path.c_str());
        return InstanceRegistration::Failed;
    }
    m_device = st.st_dev;
    m_inode = st.st_ino;
    m_listener = std::move(listener);
    m_stop.Reset();
    m_thread = std::thread([this] { Serve(); });
    return InstanceRegistration::Registered;
}

void CInstanceChannelServer::Unregister() {
    if (!IsRegistered())
        return;
    // The name goes first: a client polling for the end of this instance sees it gone, and a new
    // instance may bind its own socket without this one removing it afterwards.
    struct stat st {};
    if (::lstat(m_path.c_str(), &st) == 0 && st.st_dev == m_device && st.st_ino == m_inode)
        ::unlink(m_path.c_str());
    m_stop.Signal();
    {
        std::lock_guard guard(m_lock);
        if (m_current >= 0)
            ShutdownSocket(m_current);
    }
    m_thread.join();
    m_listener.Close();
}

void CInstanceChannelServer::Serve() {
    while (true) {
        PollEntry entry{m_listener.Get(), kPollIn, 0};
        const int ready = PollSockets(&entry, 1, -1, &m_stop);
        if (ready == kPollWoken || ready < 0)
            return;
        AcceptFailure failure = AcceptFailure::None;
        CSocket client = AcceptSocket(m_listener.Get(), nullptr, nullptr, &failure);
        if (!client) {
            if (failure == AcceptFailure::NoDescriptors) {
                // Give the process a moment to free descriptors instead of spinning.
                PollEntry none{-1, 0, 0};
                if (PollSockets(&none, 1, 100, &m_stop) == kPollWoken)
                    return;
            }
            continue;
        }
        if (!SetSocketBlocking(client.Get(), false))
            continue;
        // Only the user's own processes may talk to the instance.
        const auto uid = instance_channel::PeerUserId(client.Get());
        if (!uid || *uid != static_cast<uint32_t>(::getuid()))
            continue;
        {
            std::lock_guard guard(m_lock);
            if (m_stop.IsSignalled())
                return;
            m_current = client.Get();
        }
        Converse(client);
        std::lock_guard guard(m_lock);
        m_current = -1;
    }
}

void CInstanceChannelServer::Converse(CSocket& client) {
    using instance_channel::ReadFrame;
    using instance_channel::WriteFrame;
    const int fd = client.Get();
    const auto opening = ReadFrame(fd, m_frameTimeoutMs);
    if (!opening || opening->kind != InstanceFrame::Topic)
        return;
    const std::string topic = opening->payload;
    if (!m_handler.OnConnect(topic)) {
        (void)WriteFrame(fd, InstanceFrame::Refuse, {}, m_frameTimeoutMs);
        return;
    }
    if (!WriteFrame(fd, InstanceFrame::Accept, {}, m_frameTimeoutMs))
        return;
    for (int i = 0; i < kMaxTransactions; ++i) {
        auto frame = ReadFrame(fd, m_frameTimeoutMs);
        if (!frame)
            return;
        bool written = false;
        if (frame->kind == InstanceFrame::Execute) {
            const bool taken = m_handler.OnExecute(topic, std::move(frame->payload));
            written = WriteFrame(fd, taken ? InstanceFrame::Accept : InstanceFrame::Refuse, {},
                                 m_frameTimeoutMs);
        } else if (frame->kind == InstanceFrame::Request) {
            const auto value = m_handler.OnRequest(topic, frame->payload);
            written = value && value->size() <= kInstanceDataCap
                          ? WriteFrame(fd, InstanceFrame::Data, *value, m_frameTimeoutMs)
                          : WriteFrame(fd, InstanceFrame::Refuse, {}, m_frameTimeoutMs);
        }
        if (!written)
            return;
    }
}

} // namespace krel

#include "platform/InstanceChannelServer.h"

#include "platform/InstanceChannel.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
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
                                               CInstanceChannelHandler& handler, int frameTimeoutMs,
                                               int conversationLimitMs)
    : m_service(std::move(service)), m_handler(handler), m_frameTimeoutMs(frameTimeoutMs),
      m_conversationLimitMs(conversationLimitMs) {}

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
    // The thread ends every conversation in progress as it stops.
    m_stop.Signal();
    m_thread.join();
    m_listener.Close();
}

struct CInstanceChannelServer::Conversation {
    CSocket socket;
    std::string received;
    std::optional<std::string> topic; // set once accepted
    int transactions = 0;
    // When the next whole frame must have come, and when the conversation ends in any case.
    std::chrono::steady_clock::time_point deadline;
    std::chrono::steady_clock::time_point end;
};

void CInstanceChannelServer::Serve() {
    using Clock = std::chrono::steady_clock;
    std::vector<Conversation> conversations;
    std::vector<PollEntry> entries;
    while (true) {
        // While every place is taken, newcomers stay in the listening socket's queue: they are
        // accepted as soon as a conversation ends, never turned away.
        const bool accepting = conversations.size() < kMaxConversations;
        entries.assign(1,
                       PollEntry{m_listener.Get(), static_cast<short>(accepting ? kPollIn : 0), 0});
        int timeoutMs = -1;
        const auto now = Clock::now();
        for (const Conversation& c : conversations) {
            entries.push_back({c.socket.Get(), kPollIn, 0});
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::min(c.deadline, c.end) - now)
                                  .count();
            const int wait = static_cast<int>(std::max<long long>(0, left) + 1);
            timeoutMs = timeoutMs < 0 ? wait : std::min(timeoutMs, wait);
        }
        const int ready = PollSockets(entries.data(), entries.size(), timeoutMs, &m_stop);
        if (ready == kPollWoken || ready < 0)
            return; // the conversations end with their sockets
        std::vector<bool> keep(conversations.size(), true);
        const auto after = Clock::now();
        for (std::size_t i = 0; i < conversations.size(); ++i) {
            if (entries[i + 1].revents != 0)
                keep[i] = Receive(conversations[i]);
            // A client that is silent, trickles, or holds its conversation too long.
            if (after >= conversations[i].deadline || after >= conversations[i].end)
                keep[i] = false;
        }
        std::size_t kept = 0;
        for (std::size_t i = 0; i < conversations.size(); ++i) {
            if (!keep[i])
                continue;
            if (kept != i)
                conversations[kept] = std::move(conversations[i]);
            ++kept;
        }
        conversations.resize(kept);
        if (accepting && entries[0].revents != 0)
            AcceptClients(conversations);
    }
}

void CInstanceChannelServer::AcceptClients(std::vector<Conversation>& conversations) {
    while (conversations.size() < kMaxConversations) {
        AcceptFailure failure = AcceptFailure::None;
        CSocket client = AcceptSocket(m_listener.Get(), nullptr, nullptr, &failure);
        if (!client) {
            if (failure == AcceptFailure::NoDescriptors) {
                // Give the process a moment to free descriptors instead of spinning.
                PollEntry none{-1, 0, 0};
                (void)PollSockets(&none, 1, 100, &m_stop);
            }
            return;
        }
        // Only the user's own processes may talk to the instance.
        const auto uid = instance_channel::PeerUserId(client.Get());
        if (!uid || *uid != static_cast<uint32_t>(::getuid()) ||
            !SetSocketBlocking(client.Get(), false))
            continue;
        Conversation conversation;
        conversation.socket = std::move(client);
        const auto now = std::chrono::steady_clock::now();
        conversation.deadline = now + std::chrono::milliseconds(m_frameTimeoutMs);
        conversation.end = now + std::chrono::milliseconds(m_conversationLimitMs);
        conversations.push_back(std::move(conversation));
    }
}

bool CInstanceChannelServer::Receive(Conversation& conversation) {
    char buffer[4096];
    const IoResult result = SocketRecv(conversation.socket.Get(), buffer, sizeof buffer);
    if (result.status == IoStatus::WouldBlock)
        return true;
    if (result.status != IoStatus::Ok)
        return false;
    conversation.received.append(buffer, result.bytes);
    while (true) {
        instance_channel::Frame frame;
        const auto status = instance_channel::TakeFrame(conversation.received, frame);
        if (status == instance_channel::FrameStatus::Bad)
            return false;
        if (status == instance_channel::FrameStatus::Incomplete)
            break;
        if (!Answer(conversation, frame))
            return false;
        // Only a whole frame answered gives the client time for its next one.
        conversation.deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(m_frameTimeoutMs);
    }
    return true;
}

bool CInstanceChannelServer::Answer(Conversation& conversation, instance_channel::Frame& frame) {
    using instance_channel::WriteFrame;
    const int fd = conversation.socket.Get();
    if (!conversation.topic) {
        if (frame.kind != InstanceFrame::Topic)
            return false;
        if (!m_handler.OnConnect(frame.payload)) {
            (void)WriteFrame(fd, InstanceFrame::Refuse, {}, m_frameTimeoutMs);
            return false;
        }
        conversation.topic = std::move(frame.payload);
        return WriteFrame(fd, InstanceFrame::Accept, {}, m_frameTimeoutMs);
    }
    if (++conversation.transactions > kMaxTransactions)
        return false;
    if (frame.kind == InstanceFrame::Execute) {
        const bool taken = m_handler.OnExecute(*conversation.topic, std::move(frame.payload));
        return WriteFrame(fd, taken ? InstanceFrame::Accept : InstanceFrame::Refuse, {},
                          m_frameTimeoutMs);
    }
    if (frame.kind == InstanceFrame::Request) {
        const auto value = m_handler.OnRequest(*conversation.topic, frame.payload);
        return value && value->size() <= kInstanceDataCap
                   ? WriteFrame(fd, InstanceFrame::Data, *value, m_frameTimeoutMs)
                   : WriteFrame(fd, InstanceFrame::Refuse, {}, m_frameTimeoutMs);
    }
    return false;
}

} // namespace krel

#include "session/MainConnection.h"

#include "foundation/ConfigManager.h"
#include "foundation/GuiGlue.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "session/SessionConnection.h"
#include "session/SessionEnvironment.h"
#include "session/SocketHelpers.h"

#include <algorithm>
#include <chrono>

namespace krel {
namespace {

constexpr auto kArrayLockRound = std::chrono::milliseconds(100);

} // namespace

CMainConnection::CMainConnection(uint16_t defaultPort, std::string serviceName, int id,
                                 ListenerKind kind)
    : CThread("CMainConnection"),
      m_port(ServiceHooks().GetListenPort(serviceName, static_cast<int>(kind), defaultPort)),
      m_id(id), m_serviceName(std::move(serviceName)), m_kind(kind) {
    ServiceHooks().RegisterService(m_serviceName);
}

CMainConnection::~CMainConnection() {
    Stop();
    ServiceHooks().UnregisterService(m_serviceName);
}

int CMainConnection::OnStart() {
    // A stop requested before the worker got here must not be lost: clear the wake-up first,
    // then look at the stop flag.
    m_wake.Reset();
    if (IsStopRequested())
        return -1;
    m_accepting.store(true);
    m_allowRemote.store(GetIntSetting(BindToAllInterfaces) != 0);
    Rebind();
    if (!m_listening)
        return -1;
    ServiceHooks().RegisterListener(*this);
    return OnListening();
}

int CMainConnection::Step() {
    // Waits on the listening socket itself, so a client is accepted the moment it connects,
    // and on the idle request, so work queued for the listener's thread (a switchboard
    // connection to start) is done at once instead of at the end of the round.
    // Nothing else wakes it: an idle listener sleeps until a client comes, or until an entry
    // of its own is due to expire.
    int waitMs = m_acceptWaitMs;
    if (const auto due = IdleWorkDelay()) {
        const auto ms = static_cast<int>(
            std::min<long long>(std::max<long long>(due->count(), 0), 24LL * 3600 * 1000));
        waitMs = waitMs < 0 ? ms : std::min(waitMs, ms);
    }
    PollEntry entries[] = {{m_listening.Get(), kPollIn, 0}, {m_idleRequest.Fd(), kPollIn, 0}};
    const int r = PollSockets(entries, 2, waitMs, &m_wake);
    if (r < 0 || (entries[0].revents & (kPollError | kPollHangUp)))
        return -1; // stopped, or the listening socket was shut down
    CSocket accepted;
    uint32_t peer = 0;
    AcceptFailure failure = AcceptFailure::WouldBlock;
    if (entries[0].revents & kPollIn)
        accepted = AcceptSocket(m_listening.Get(), &peer, nullptr, &failure);
    if (failure == AcceptFailure::NoDescriptors) {
        // The client stays queued and the socket keeps reporting it: without a pause the
        // listener would spin on failing accepts until a descriptor is free again.
        ++m_descriptorShortages;
        if (PollSockets(nullptr, 0, kDescriptorBackoffMs, &m_wake) == kPollWoken)
            return -1;
    }
    if (m_rebindRequested.load()) {
        Rebind();
        ServiceHooks().ReregisterListener(*this);
    }
    if (!m_listening)
        return -1;
    if (!accepted) {
        m_idleRequest.Reset();
        return OnIdle();
    }
    LogConnectionReceived(FormatIPv4(peer), std::to_string(GetListenPort()), GetDescription());
    ServiceHooks().NotifyClientConnected(*this);
    OnAccept(std::move(accepted));
    return 0;
}

void CMainConnection::RequestIdleStep() {
    m_idleRequest.Signal();
}

int CMainConnection::OnStop() {
    m_listening.Close();
    m_boundPort.store(0);
    ServiceHooks().UnregisterListener(*this);
    StopAll();
    return 0;
}

void CMainConnection::WakeUp() {
    // Ends the accept wait at once instead of after up to 150 ms.
    m_wake.Signal();
}

void CMainConnection::RequestRebind(bool allowRemote) {
    m_allowRemote.store(allowRemote);
    m_rebindRequested.store(true);
    m_idleRequest.Signal(); // the rebind happens in the listener's next round, now
}

bool CMainConnection::CloseSession(uint64_t sessionId) {
    std::unique_lock<CTimedLock> lock(m_arrayLock, std::defer_lock);
    if (!LockWhileAccepting(lock))
        return false;
    for (CSessionConnection* connection : m_connections)
        connection->OnCloseSession(sessionId);
    return true;
}

void CMainConnection::BroadcastContactChanged(const std::string& contact) {
    std::lock_guard<CTimedLock> lock(m_arrayLock);
    for (CSessionConnection* connection : m_connections)
        if (connection->IsRunning())
            connection->OnContactChanged(contact);
}

void CMainConnection::ShowBindError() {
    PostAlert(FormatText(kTextBindError, static_cast<int>(m_port), m_serviceName.c_str(), m_id),
              Text(kTextAppTitle), AlertEvent::Icon::Error);
}

void CMainConnection::OnAccept(CSocket socket) {
    socket.Close();
}

std::string CMainConnection::GetModeName(bool flag) const {
    switch (m_kind) {
    case ListenerKind::Direct:
    case ListenerKind::DirectNoRewrite:
        return "Direct";
    case ListenerKind::Socks:
        return flag ? "SOCKS" : "SOCKS4";
    case ListenerKind::Http:
        return "HTTP";
    case ListenerKind::None:
        break;
    }
    return {};
}

uint16_t CMainConnection::GetListenPort() const {
    const uint16_t bound = m_boundPort.load();
    return bound != 0 ? bound : m_port;
}

std::string CMainConnection::GetListenAddress() const {
    if (m_boundPort.load() == 0)
        return Text(kTextNotRunning);
    return m_boundToAll.load() ? GetLocalHostAddress() : FormatIPv4(kLoopbackIPv4);
}

std::string CMainConnection::GetDescription() const {
    return FormatText(kTextListenerDescription, m_serviceName.c_str(), GetModeName(true).c_str());
}

bool CMainConnection::LockWhileAccepting(std::unique_lock<CTimedLock>& lock) {
    while (m_accepting.load()) {
        if (lock.try_lock_for(kArrayLockRound)) {
            if (m_accepting.load())
                return true;
            lock.unlock();
            return false;
        }
    }
    return false;
}

bool CMainConnection::AddConnection(CSessionConnection* connection) {
    std::unique_lock<CTimedLock> lock(m_arrayLock, std::defer_lock);
    if (!LockWhileAccepting(lock))
        return false;
    m_connections.push_back(connection);
    std::lock_guard<std::mutex> live(m_liveLock);
    ++m_live;
    return true;
}

void CMainConnection::ConnectionGone() {
    // Notified under the lock: once StopAll has seen the count reach zero the listener may be
    // destroyed, and nothing of it is touched after the lock is released.
    std::lock_guard<std::mutex> live(m_liveLock);
    --m_live;
    m_liveGone.notify_all();
}

size_t CMainConnection::LiveConnectionCount() {
    std::lock_guard<std::mutex> live(m_liveLock);
    return m_live;
}

void CMainConnection::RemoveConnection(CSessionConnection* connection) {
    std::unique_lock<CTimedLock> lock(m_arrayLock, std::defer_lock);
    if (!LockWhileAccepting(lock))
        return;
    const auto it = std::find(m_connections.begin(), m_connections.end(), connection);
    if (it != m_connections.end())
        m_connections.erase(it);
    if (m_connections.empty())
        m_fallback.store(false);
}

size_t CMainConnection::ConnectionCount() {
    std::lock_guard<CTimedLock> lock(m_arrayLock);
    return m_connections.size();
}

void CMainConnection::StopAll() {
    std::lock_guard<CTimedLock> lock(m_arrayLock);
    m_fallback.store(false);
    // The order matters: a connection that ends now reads its exit code only after it has
    // seen "accepting" cleared (its RemoveConnection gives up then), so with the exit code
    // cleared first it never deletes itself while it is still in the array; this thread
    // deletes it below.
    for (CSessionConnection* connection : m_connections)
        connection->SetAutoDelete(0);
    m_accepting.store(false);
    while (!m_connections.empty()) {
        // One pass per stop rank, lowest first. Every connection of the pass is told to stop
        // before the first one is waited for, so that their shut-downs overlap.
        int rank = m_connections.front()->GetStopRank();
        for (CSessionConnection* connection : m_connections)
            rank = std::min(rank, connection->GetStopRank());
        std::vector<CSessionConnection*> pass;
        for (auto it = m_connections.begin(); it != m_connections.end();) {
            if ((*it)->GetStopRank() == rank) {
                pass.push_back(*it);
                it = m_connections.erase(it);
            } else {
                ++it;
            }
        }
        for (CSessionConnection* connection : pass)
            connection->Detach(false);
        for (CSessionConnection* connection : pass) {
            connection->Detach(true);
            delete connection;
        }
    }
    // Connections that ended on their own just before (off the array already) may still be
    // deleting themselves on their threads; they never need this thread or the array to end.
    std::unique_lock<std::mutex> live(m_liveLock);
    m_liveGone.wait(live, [this] { return m_live == 0; });
}

void CMainConnection::Rebind() {
    m_listening.Close();
    m_boundPort.store(0);
    m_listening = Bind(!m_allowRemote.load(), m_port);
    if (m_listening) {
        uint32_t ip = 0;
        uint16_t port = 0;
        if (GetLocalEndpoint(m_listening.Get(), ip, port)) {
            m_boundToAll.store(ip == 0);
            m_boundPort.store(port);
        }
    }
    m_rebindRequested.store(false);
}

CSocket CMainConnection::Bind(bool loopbackOnly, uint16_t port) {
    CSocket socket = CreateListeningSocket(port, loopbackOnly);
    if (!socket)
        ShowBindError();
    return socket;
}

} // namespace krel

/*
 * A worker thread that relays messages between a client socket from a listener and a remote
 * server, through a direct, HTTP CONNECT or SOCKS transport. OnStart builds the main transport,
 * finds the target and connects. Step then runs relay cycles on the pending and main transports,
 * delivers queued messages, flushes, and sleeps in Wait when nothing moved. OnStop ends children,
 * tears down the transports and leaves the listener. Other threads reach the worker only through
 * locked state: m_transportLock for the transport slots, m_queueLock for QueueToClient,
 * m_childLock for children, and WakeUp's signal. Virtual hooks with pass-through defaults let
 * derived classes filter and transform messages.
 */
#include "session/SessionConnection.h"

#include "foundation/ConfigManager.h"
#include "foundation/GuiGlue.h"
#include "foundation/GuiQuestion.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "session/NickConverter.h"
#include "session/ProxyHttpConnectModeNetIO.h"
#include "session/SessionEnvironment.h"
#include "session/SocketHelpers.h"
#include "session/SocksNetIO.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace krel {
namespace {

// How long OnStop waits for a child to leave the list before it asks every remaining child to stop
// again.
constexpr auto kChildStopRound = std::chrono::milliseconds(100);

} // namespace

// A null listener is allowed: the kind is then None, the service name is empty, and nothing joins
// or leaves a listener.
CSessionConnection::CSessionConnection(CMainConnection* listener, CSocket client,
                                       std::string configuredServer)
    : CThread("CSessionConnection"),
      m_listenerKind(listener ? listener->GetListenerKind() : ListenerKind::None),
      m_listener(listener), m_serviceName(listener ? listener->GetServiceName() : std::string{}),
      m_clientSocket(std::move(client)), m_configuredServer(std::move(configuredServer)) {
    // The worker deletes the connection when it ends, unless the listener's StopAll clears
    // this first and deletes it itself.
    SetAutoDelete(1);
    // Joining the listener here, on the thread that creates the connection, means that the
    // listener's StopAll always knows every connection that may still use it. A listener that
    // has stopped accepting refuses it; the connection then never starts its relay.
    if (m_listener && !m_listener->AddConnection(this)) {
        // Nulled so that neither the destructor nor OnStop calls RemoveConnection for a connection
        // that was never added; m_refused makes OnStart fail.
        m_listener = nullptr;
        m_refused = true;
    }
    // True only while this connection is on the listener's list; OnStop clears it after leaving,
    // so the destructor never removes it a second time.
    m_listed = m_listener != nullptr;
    if (m_listed)
        m_membership.Joined(m_listener);
}

// Stop runs before anything else, so that the listener is left here only when OnStop did not
// already do it.
CSessionConnection::~CSessionConnection() {
    Stop();
    // After Detach, m_detached keeps the connection from touching the listener's list.
    if (m_listed && !m_detached.load() && m_listener)
        m_listener->RemoveConnection(this);
}

// ---------------------------------------------------------------- hooks (base behaviour)

void CSessionConnection::OnContactChanged(const std::string&) {}

// With no listener the service name is empty, and the lookup uses that empty name.
std::string CSessionConnection::GetDefaultServer() const {
    return ServiceHooks().GetDefaultServer(m_serviceName);
}

// The global proxy settings count only when UseGlobalProxySettings returns exactly 1; every other
// case, and every skipped or failed proxy, ends in a direct transport.
std::unique_ptr<CAbstractNetIO> CSessionConnection::CreateRemoteNetIO() {
    // A proxy that is this very listener would loop back into the program: such settings are
    // skipped and the connection goes direct.
    const int ownPort = m_listener ? m_listener->GetListenPort() : -1;
    auto isSelf = [ownPort](const std::string& host, int port) {
        return host == "127.0.0.1" && port == ownPort;
    };
    if (UseGlobalProxySettings() == 1) {
        switch (static_cast<GlobalProxyKind>(GetProxyType())) {
        case GlobalProxyKind::HTTP:
            // The HTTP case returns whatever CreateHttpProxyNetIO gives, so a null there reaches
            // OnStart, which then fails.
            if (!isSelf(GetHTTPProxyName(), GetHTTPProxyPort()))
                return CreateHttpProxyNetIO(GetHTTPProxyName(), GetHTTPProxyPort(),
                                            GetHTTPProxyUser(), GetHTTPProxyPass());
            break;
        case GlobalProxyKind::SOCKS4:
            if (!isSelf(GetSOCKS4ProxyName(), GetSOCKS4ProxyPort())) {
                // SOCKS4 is given empty credentials; a null transport from either SOCKS factory
                // falls through to the direct transport.
                if (auto transport =
                        CreateSocksNetIO(GetSOCKS4ProxyName(), GetSOCKS4ProxyPort(), 4, {}, {}))
                    return transport;
            }
            break;
        case GlobalProxyKind::SOCKS5:
            if (!isSelf(GetSOCKS5ProxyName(), GetSOCKS5ProxyPort())) {
                if (auto transport = CreateSocksNetIO(GetSOCKS5ProxyName(), GetSOCKS5ProxyPort(), 5,
                                                      GetSOCKS5ProxyUser(), GetSOCKS5ProxyPass()))
                    return transport;
            }
            break;
        case GlobalProxyKind::None:
            break;
        }
    }
    return std::make_unique<CDirectNetIO>("Direct");
}

// Once DetectPassThrough has found plain HTTP, no CONNECT tunnel is built. Otherwise a null tunnel
// also falls back to direct.
std::unique_ptr<CAbstractNetIO>
CSessionConnection::CreateHttpProxyNetIO(const std::string& proxyHost, int proxyPort,
                                         const std::string& user, const std::string& password) {
    if (m_plainHttp)
        return std::make_unique<CDirectNetIO>("Direct");
    if (auto transport = CreateHttpConnectNetIO(proxyHost, proxyPort, user, password))
        return transport;
    return std::make_unique<CDirectNetIO>("Direct");
}

std::unique_ptr<CAbstractNetIO> CSessionConnection::CreateSocksNetIO(const std::string& proxyHost,
                                                                     int proxyPort, int version,
                                                                     const std::string& user,
                                                                     const std::string& password) {
    return std::make_unique<CSocksNetIO>(proxyHost, proxyPort, version, user, password);
}

std::unique_ptr<CAbstractNetIO>
CSessionConnection::CreateHttpConnectNetIO(const std::string& proxyHost, int proxyPort,
                                           const std::string& user, const std::string& password) {
    return std::make_unique<CProxyHttpConnectModeNetIO>(proxyHost, proxyPort, user, password);
}

// By default a side that the subclass does not need fails any read or write on it. Read then
// returns -1, and the whole relay cycle fails unless a subclass overrides these.
int CSessionConnection::ReadRemoteNotRequired(CMessage&) {
    return -1;
}

int CSessionConnection::ReadLocalNotRequired(CMessage&) {
    return -1;
}

int CSessionConnection::WriteRemoteNotRequired(CMessage&) {
    return -1;
}

int CSessionConnection::WriteLocalNotRequired(CMessage&) {
    return -1;
}

void CSessionConnection::OnCloseSession(uint64_t) {}

// Default notification hooks that do nothing; Step and OnStart call them at the matching points.
void CSessionConnection::OnConnectVia(const std::string&) {}
void CSessionConnection::OnConnectTo(const std::string&) {}
void CSessionConnection::OnServerSwitched() {}
void CSessionConnection::OnPendingFailed() {}
void CSessionConnection::OnDisconnect(DisconnectReason) {}
void CSessionConnection::OnIdle() {}

// No delay by default, so NextWakeDelay adds no deadline of its own for subclass work.
std::optional<std::chrono::milliseconds> CSessionConnection::TimedWorkDelay() const {
    return std::nullopt;
}

void CSessionConnection::PerStep() {}
void CSessionConnection::OnStopping() {}
void CSessionConnection::OnStarting() {}
void CSessionConnection::OnPassThrough() {}

// Forwards by default; RelayCycle combines this verdict with ProcessMessage's through Stronger.
RelayVerdict CSessionConnection::FilterMessage(CAbstractNetIO&, CMessage&, Side) {
    return RelayVerdict::Forward;
}

void CSessionConnection::OnBeforeWrite(CAbstractNetIO&, CMessage&, Side) {}
void CSessionConnection::OnBeforeRead(CAbstractNetIO&, CMessage&, Side) {}

RelayVerdict CSessionConnection::ProcessMessage(CAbstractNetIO&, CMessage&, Side) {
    return RelayVerdict::Forward;
}

// RelayCycle sets the header only on Completed and returns early on Stored, so a stored piece is
// never written.
ChunkResult CSessionConnection::Defragment(std::string& header, std::string& body) {
    return m_defragmenter.ProcessChunk(header, body);
}

// Called once per Step, so expired pieces are dropped even when no new fragment arrives.
void CSessionConnection::PurgeExpiredFragments() {
    m_defragmenter.Purge();
}

// The converter pointer is atomic because OnStop clears it while other threads may call here.
// Without a converter nothing is set and false comes back; otherwise OnContactChanged hears of the
// change.
bool CSessionConnection::SetContactNamePrefix(const std::string& contact,
                                              const std::string& prefix) {
    CNickConverter* const converter = m_nickConverter.load();
    if (!converter)
        return false;
    converter->SetNamePrefix(contact, prefix);
    OnContactChanged(contact);
    return true;
}

bool CSessionConnection::GetContactNamePrefix(const std::string& contact, std::string& out) const {
    CNickConverter* const converter = m_nickConverter.load();
    return converter != nullptr && converter->GetNamePrefix(contact, out);
}

// ---------------------------------------------------------------- writer interface

int CSessionConnection::SendToServer(CMessage& message) {
    // Goes through Write, so the write hooks, tray note and nick conversion apply just as to
    // relayed messages.
    if (!m_main || !m_main->IsConnected())
        return -1;
    return Write(*m_main, message, Side::Remote);
}

int CSessionConnection::SendToClient(CMessage& message) {
    if (!m_main || !m_main->IsConnected())
        return -1;
    return Write(*m_main, message, Side::Local);
}

// Unlike the Send methods, a missing or unconnected transport gives 0 here, not -1.
int CSessionConnection::SendHeldToServer() {
    if (!m_main || !m_main->IsConnected())
        return 0;
    return m_main->SendHeld(Side::Remote);
}

// ---------------------------------------------------------------- non-virtual operations

void CSessionConnection::QueueToClient(std::unique_ptr<CMessage> message) {
    // A null message is ignored. The flag is set under the same lock under which Step swaps the
    // queue out, so a message is never left behind with the flag cleared.
    if (!message)
        return;
    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_queue.push_back(std::move(message));
        m_queuePending.store(true);
    }
    m_queueEvent.Signal(); // ends a wait at once
}

// Locked because RelayCycle writes the identity on the worker while other threads may read it
// here.
std::string CSessionConnection::GetUserIdentity() const {
    std::lock_guard<std::mutex> lock(m_identityLock);
    return m_userIdentity;
}

// Inside RunCycles the close is only recorded. RunCycles stops after the current message and
// closes once the relay pass has ended, so the transport is not closed under a running cycle.
void CSessionConnection::CloseServerConnection() {
    if (m_inCycle) {
        m_closeServerAsked = true;
        return;
    }
    if (m_main && m_main->IsRemoteConnected())
        m_main->CloseAll();
}

// The flag is cleared first; m_inCycle is already false when RunCycles calls this, so
// CloseServerConnection really closes.
void CSessionConnection::CloseServerIfAsked() {
    if (!m_closeServerAsked)
        return;
    m_closeServerAsked = false;
    CloseServerConnection();
}

// Empty when there is no remote connection; otherwise the address is read from the remote socket.
std::string CSessionConnection::GetLocalIPAddress() const {
    if (!m_main || !m_main->IsRemoteConnected())
        return {};
    return GetSocketIPAddress(m_main->GetRemoteSocket(), false, false);
}

// The list holds plain pointers and owns none of them; each child removes itself, and OnStop waits
// for that.
void CSessionConnection::AddChildConnection(CSessionConnection* child) {
    std::lock_guard<std::mutex> lock(m_childLock);
    m_children.push_back(child);
}

void CSessionConnection::RemoveChildConnection(CSessionConnection* child) {
    // Notified under the lock: once it is released, the parent waiting for its last child may
    // be destroyed at once, condition variable included.
    std::lock_guard<std::mutex> lock(m_childLock);
    const auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it != m_children.end())
        m_children.erase(it);
    m_childGone.notify_all();
}

// Setting m_detached first means that neither OnStop nor the destructor removes this connection
// from the listener. With wait the call blocks in Stop; otherwise it only requests the stop.
void CSessionConnection::Detach(bool wait) {
    m_detached.store(true);
    if (wait)
        Stop();
    else
        RequestStop();
}

// Locked because WakeUp and Step may change the slots on other threads.
bool CSessionConnection::HasPendingTransport() {
    std::lock_guard<std::mutex> lock(m_transportLock);
    return m_pending != nullptr;
}

// Every transport gets the shared wake event as its cancel event, so WakeUp's Signal can interrupt
// its blocking operations, and it gets the connection's clock.
void CSessionConnection::AdoptTransport(CAbstractNetIO& transport) const {
    transport.SetCancelEvent(&m_wake);
    transport.SetClock(m_clock);
}

// The new transport is adopted before it is published. If WakeUp has already run, m_stopping shuts
// it down at once, so a transport installed late cannot escape the stop.
void CSessionConnection::ReplaceTransport(std::unique_ptr<CAbstractNetIO>& slot,
                                          std::unique_ptr<CAbstractNetIO> transport) {
    if (transport)
        AdoptTransport(*transport);
    std::unique_ptr<CAbstractNetIO> old;
    {
        std::lock_guard<std::mutex> lock(m_transportLock);
        old = std::exchange(slot, std::move(transport));
        if (m_stopping && slot)
            slot->ShutdownAll();
    }
    // Destroyed (its sockets closed) outside the lock, out of the wake-up's reach.
}

void CSessionConnection::SetMainTransport(std::unique_ptr<CAbstractNetIO> transport) {
    ReplaceTransport(m_main, std::move(transport));
}

void CSessionConnection::SetPendingTransport(std::unique_ptr<CAbstractNetIO> transport) {
    ReplaceTransport(m_pending, std::move(transport));
}

void CSessionConnection::PostTrayState(int state) const {
    PostTrayIconState(state);
}

// m_quiet suppresses only traffic notes; tray state changes are still posted.
void CSessionConnection::NoteTraffic(int state) const {
    if (!m_quiet)
        NoteTrayTraffic(state);
}

void CSessionConnection::PostStatusLine(const std::string& text) const {
    PostStatusText(text);
}

// Local maps to NeedLocalConnected, and Remote to NeedRemoteConnected.
bool CSessionConnection::SideRequired(Side side) const {
    return side == Side::Local ? NeedLocalConnected() : NeedRemoteConnected();
}

// On the HTTP listener a connected client alone makes a transport active. Otherwise each needed
// side must be connected: with NeedRemote false and NeedLocal true, a transport with only its
// client connected is active.
bool CSessionConnection::IsActive(const CAbstractNetIO* transport) const {
    if (!transport)
        return false;
    if (m_listenerKind == ListenerKind::Http && transport->IsLocalConnected())
        return true;
    return (transport->IsRemoteConnected() || !NeedRemoteConnected()) &&
           (transport->IsLocalConnected() || !NeedLocalConnected());
}

// When set, RelayCycle skips ProcessMessage and reassembly, and messages are only filtered and
// forwarded.
bool CSessionConnection::BypassOn() const {
    return GetIntSetting(Bypass) != 0;
}

// ---------------------------------------------------------------- worker

int CSessionConnection::OnStart() {
    // Clear the wake-up before looking at the stop flag, so that a Stop that raced with the
    // start is never lost.
    m_wake.Reset();
    // A refused connection, or a stop that came before the start, fails the start before any
    // socket is touched.
    if (IsStopRequested() || m_refused)
        return -1;
    // A question to the user blocks this thread: what its batches hold goes out first.
    SetBeforeQuestionWait([this] { FlushTransports(); });
    OnStarting();

    // The HTTP listener never connects a remote here: an already installed transport is kept,
    // otherwise the client socket gets a direct transport, and only detection runs.
    if (m_listenerKind == ListenerKind::Http) {
        if (!m_main) {
            auto transport = std::make_unique<CDirectNetIO>("Direct");
            transport->SetLocalSocket(TakeClientSocket());
            SetMainTransport(std::move(transport));
        }
        DetectPassThrough(nullptr);
    } else {
        if (m_main) {
            DetectPassThrough(nullptr);
        } else {
            auto transport = CreateRemoteNetIO();
            if (!transport)
                return -1;
            transport->SetLocalSocket(TakeClientSocket());
            SetMainTransport(std::move(transport));

            // Targets are tried in order: the configured server, then the SOCKS client's request
            // (SOCKS listener only), then the default server. If all are empty the start fails.
            std::string target = m_configuredServer;
            if (target.empty() && m_listenerKind == ListenerKind::Socks) {
                // A client of the SOCKS listener names its destination; a request that is
                // refused, malformed or not complete in time ends the connection (never a
                // relay to the default server).
                if (!m_main->IsLocalConnected())
                    return -1;
                target = ReadSocksRequest(m_main->GetLocalSocket(), &m_wake, m_clock);
                if (target.empty())
                    return -1;
            }
            if (target.empty())
                target = GetDefaultServer();
            if (target.empty())
                return -1;
            // This may replace m_main, which is why every later use reads m_main again.
            DetectPassThrough(&target);

            const std::string description = m_listener ? m_listener->GetDescription() : "";
            // When the listener says a fallback is needed, the direct connect is skipped and
            // OnConnectVia alone is called. A failed direct connect posts a failure and tries
            // OnConnectVia as well.
            if (m_listener && m_listener->FallbackNeeded()) {
                OnConnectVia(target);
            } else {
                OnConnectTo(target);
                if (!m_main || !m_main->ConnectRemoteAddress(target)) {
                    if (m_listener && m_main)
                        PostStatusLine(FormatText(kTextConnectFailed, target.c_str(),
                                                  m_main->GetName().c_str(), description.c_str()));
                    OnConnectVia(target);
                }
            }
            // The final status reflects whether either path left the remote side connected.
            if (m_listener && m_main)
                PostStatusLine(
                    FormatText(m_main->IsRemoteConnected() ? kTextConnected : kTextConnectFailed,
                               target.c_str(), m_main->GetName().c_str(), description.c_str()));
        }
        // Only reached off the HTTP listener: each side the subclass needs must be connected by
        // now, whichever path connected it.
        if (!m_main || (NeedLocalConnected() && !m_main->IsLocalConnected()) ||
            (NeedRemoteConnected() && !m_main->IsRemoteConnected()))
            return -1;
        if (WantsNonBlocking())
            m_main->SetNonBlocking();
    }
    // m_started gates the ended tray state in OnStop; m_startedAt starts the first-message timer
    // checked in Step.
    PostTrayState(kTrayConnectionStarted);
    m_started = true;
    m_startedAt = m_clock->Now();
    return 0;
}

// When DetectTraffic reports traffic to be passed through, ProcessIO switches to generic messages.
// m_plainHttp is set before CreateRemoteNetIO runs below, so with a global HTTP proxy and non-TLS
// traffic the new transport comes back direct, not as a tunnel.
void CSessionConnection::DetectPassThrough(const std::string* target) {
    bool tls = false;
    if (!m_main || !m_main->DetectTraffic(tls, target))
        return;
    m_passThrough = true;
    m_plainHttp = !tls;
    m_tls = tls;
    OnPassThrough();
    if (m_main->RawName().find("HTTP") != std::string::npos) {
        // An HTTP tunnel cannot carry what the client speaks: give the client's socket and the
        // bytes already read from it to a fresh transport.
        auto transport = CreateRemoteNetIO();
        // If no transport can be made, the HTTP transport stays as it is.
        if (!transport)
            return;
        // The socket is taken from the old transport and its buffered bytes copied, so nothing
        // already read from the client is lost when SetMainTransport replaces it.
        transport->SetLocalSocket(m_main->ForgetLocalSocket());
        transport->CopyBufferedState(*m_main);
        SetMainTransport(std::move(transport));
    }
}

// idle stays true only when no cycle moved a message. last ends as the main transport's result
// when main was active, else the pending one's.
int CSessionConnection::Step() {
    bool idle = true;
    int last = -1;

    // Only a listening pending transport is handled here. A failed accept drops it; once it is
    // connected the slots swap under the lock, so WakeUp always sees both, and the old main
    // becomes the pending one.
    if (m_pending && m_pending->IsListening()) {
        // The wait watches the pending listener, so the accept only looks here.
        if (!m_pending->AcceptLocalClient(true, 0)) {
            SetPendingTransport(nullptr);
        } else if (m_pending->IsConnected()) {
            if (WantsNonBlocking())
                m_pending->SetNonBlocking();
            {
                std::lock_guard<std::mutex> lock(m_transportLock);
                std::swap(m_main, m_pending);
            }
            OnServerSwitched();
        }
    }

    // The pending transport runs with isMain false: no identity capture, no ProcessMessage, no
    // reassembly and no redirect handling.
    if (IsActive(m_pending.get())) {
        last = RunCycles(*m_pending, false);
        if (last < 0) {
            SetPendingTransport(nullptr);
            OnPendingFailed();
        }
        if (last != 0)
            idle = false;
    }
    if (IsActive(m_main.get())) {
        last = RunCycles(*m_main, true);
        if (last < 0) {
            OnDisconnect(DisconnectReason::TransportFailed);
            SetMainTransport(nullptr);
        }
        if (last != 0)
            idle = false;
    }
    // A pending listener still waiting for the redirected client keeps the connection alive even
    // though the last run failed.
    if (last < 0 && !(m_pending && m_pending->IsListening()))
        return -1;
    // m_clientHasSpoken is set only when Read completes a message from the client, so a client
    // that connects and never finishes one is dropped after the limit.
    if (!m_clientHasSpoken && m_clock->Now() - m_startedAt >= kFirstMessageLimit) {
        PostStatusLine(FormatText(kTextClientSilent, static_cast<int>(kFirstMessageLimit.count())));
        return -1;
    }

    // The queued messages and what PerStep writes leave together.
    if (m_main)
        m_main->BeginWriteBatch();
    // The flag is read without the lock so that most Steps skip locking. The queue is swapped out
    // under the lock and written outside it; queued messages are dropped if main is not connected.
    if (m_queuePending.load()) {
        std::deque<std::unique_ptr<CMessage>> queued;
        {
            std::lock_guard<std::mutex> lock(m_queueLock);
            queued.swap(m_queue);
            m_queuePending.store(false);
        }
        for (auto& message : queued)
            if (m_main && m_main->IsConnected())
                message->WriteTo(*m_main, Side::Local);
    }

    PerStep();
    PurgeExpiredFragments();
    // A failed flush is tolerated while the transport is still active; only when it is also
    // inactive is it dropped, like a failed cycle.
    if (m_main && !m_main->FlushWrites() && !IsActive(m_main.get())) {
        OnDisconnect(DisconnectReason::TransportFailed);
        SetMainTransport(nullptr);
        if (!(m_pending && m_pending->IsListening()))
            return -1;
    }

    // m_busy keeps Step from sleeping even when nothing moved. An idle Step flushes and trims
    // before waiting, so held writes do not sit through the wait.
    if (idle && !m_busy) {
        OnIdle();
        FlushTransports();
        Wait();
    }
    return 0;
}

// The flush result is ignored; a transport that failed shows up in the next Step through IsActive
// or RunCycles.
void CSessionConnection::FlushTransports() {
    for (CAbstractNetIO* transport : {m_main.get(), m_pending.get()}) {
        if (transport == nullptr)
            continue;
        (void)transport->FlushWrites();
        transport->TrimBuffers();
    }
}

// Takes the nearest of all deadlines, clamps past ones to 0 and caps the result at a day, so it
// fits an int. For example, a first-message limit due in 1500.2 ms rounds up to 1501, and beats a
// fragment expiry 3 s away (3000). -1 means no time limit.
int CSessionConnection::NextWakeDelay() const {
    using std::chrono::milliseconds;
    const CNetClock::TimePoint now = m_clock->Now();
    std::optional<milliseconds> delay;
    const auto consider = [&](milliseconds d) {
        if (!delay || d < *delay)
            delay = std::max(d, milliseconds(0));
    };
    const auto until = [&](CNetClock::TimePoint t) {
        // Rounded up: a wait that ends a little early would only wait again.
        consider(std::chrono::ceil<milliseconds>(t - now));
    };
    if (!m_clientHasSpoken)
        until(m_startedAt + kFirstMessageLimit);
    for (const CAbstractNetIO* transport : {m_main.get(), m_pending.get()}) {
        if (!transport)
            continue;
        if (transport->IsListening())
            until(transport->ListenerOpenedAt() +
                  std::chrono::seconds(CAbstractNetIO::kAcceptGiveUpSeconds));
        if (const auto deadline = transport->NextDeadline())
            until(*deadline);
    }
    if (const auto seconds = m_defragmenter.SecondsUntilExpiry())
        consider(std::chrono::seconds(*seconds));
    if (const auto timed = TimedWorkDelay())
        consider(*timed);
    // The clock itself may cap the wait, as a clock that tests move forward needs.
    if (const auto limit = m_clock->WaitLimit())
        consider(*limit);
    if (!delay)
        return -1;
    return static_cast<int>(std::min<long long>(delay->count(), 24LL * 3600 * 1000));
}

// Returns without polling when an active transport already holds input for a needed side, since a
// poll would not report bytes that have already been read. The queue event goes last, which the
// revents check below relies on.
void CSessionConnection::Wait() {
    // No periodic wake-up: the wait ends when a socket of an active transport or the pending
    // listener has something, a message is queued, a stop comes, or a time limit is due.
    m_waitEntries.clear();
    const bool local = NeedLocalConnected();
    const bool remote = NeedRemoteConnected();
    for (const CAbstractNetIO* transport : {m_main.get(), m_pending.get()}) {
        if (!transport)
            continue;
        if (IsActive(transport)) {
            if ((local && (transport->HasBufferedInput(Side::Local) ||
                           transport->HasPendingInput(Side::Local))) ||
                (remote && (transport->HasBufferedInput(Side::Remote) ||
                            transport->HasPendingInput(Side::Remote))))
                return;
            transport->AddIdleWaitDescriptors(m_waitEntries, local, remote);
        }
        if (transport->IsListening())
            m_waitEntries.push_back({transport->GetListeningSocket(), kPollIn, 0});
    }
    m_waitEntries.push_back({m_queueEvent.Fd(), kPollIn, 0});
    const int r = PollSockets(m_waitEntries.data(), m_waitEntries.size(), NextWakeDelay(), &m_wake);
    // On a poll error or a wake-up failure the results are not passed to the transports, and the
    // queue event stays set.
    if (r < 0)
        return;
    // Cleared only when it woke the wait (one read then, none in every Step); a message queued
    // after this is still seen through m_queuePending, and its signal ends the next wait.
    if ((m_waitEntries.back().revents & kPollIn) != 0)
        m_queueEvent.Reset();
    // Each transport takes from the results what it registered, which can mark sides as drained
    // for RunCycles.
    for (CAbstractNetIO* transport : {m_main.get(), m_pending.get()})
        if (transport)
            transport->NoteWaitResult(m_waitEntries.data(), m_waitEntries.size());
}

// Relays at most kMaxMessagesPerStep messages, so a busy transport cannot starve the queue or the
// other transport. Returns 1 if any message moved, 0 if none, -1 on failure. m_inCycle defers
// server closes to the end.
int CSessionConnection::RunCycles(CAbstractNetIO& transport, bool isMain) {
    m_inCycle = true;
    transport.BeginRelayPass();
    transport.BeginWriteBatch();
    int result = 0;
    for (int n = 0; n < kMaxMessagesPerStep; ++n) {
        // After a message: another cycle only when a side may have more.
        if (n > 0 && SideRequired(Side::Local) && SideRequired(Side::Remote) &&
            transport.IsKnownDrained(Side::Local) && transport.IsKnownDrained(Side::Remote))
            break;
        // The early break above needs both sides required and known drained; with a side not
        // required, a cycle always runs until ProcessIO reports no message.
        const int r = ProcessIO(transport, isMain);
        if (r < 0) {
            result = -1;
            break;
        }
        if (r == 0)
            break;
        result = 1;
        if (m_closeServerAsked)
            break; // the close follows the message that asked for it
    }
    // A failed cycle still sends what the messages before it wrote (a side that the cycle
    // closed has sent its part as it closed).
    if (!transport.FlushWrites())
        result = -1;
    transport.EndRelayPass();
    m_inCycle = false;
    CloseServerIfAsked();
    return result;
}

// Pass-through uses generic messages that carry raw bytes; a null message from CreateMessage fails
// the cycle. MessageDone takes ownership afterwards, and by default discards it.
int CSessionConnection::ProcessIO(CAbstractNetIO& transport, bool isMain) {
    std::unique_ptr<CMessage> message;
    if (m_passThrough)
        message = std::make_unique<CGenericMessage>();
    else
        message = CreateMessage();
    if (!message)
        return -1;
    const int result = RelayCycle(transport, isMain, *message);
    MessageDone(std::move(message));
    return result;
}

void CSessionConnection::MessageDone(std::unique_ptr<CMessage>) {}

// Reads at most one message from each side, client first. The bitwise OR of the results gives -1
// whenever either half is -1 (all bits set) and 1 when either moved one: r0=1 with r1=0 gives 1,
// and r0=1 with r1=-1 gives -1.
int CSessionConnection::RelayCycle(CAbstractNetIO& transport, bool isMain, CMessage& message) {
    int r0 = Read(transport, message, Side::Local);
    if (r0 < 0)
        return -1;
    if (r0 > 0) {
        RelayVerdict verdict = FilterMessage(transport, message, Side::Local);
        // The client's end closes only the local side; the remote half below still runs before -1
        // is returned.
        if (message.IsEndOfConnection()) {
            OnDisconnect(DisconnectReason::ClientEnded);
            transport.CloseLocal();
            r0 = -1;
        }
        // Protocol processing happens only on the main transport with bypass off, and only for
        // data or leave messages.
        if (isMain && !BypassOn() && (message.IsDataMessage() || message.IsLeaveMessage()))
            verdict = Stronger(verdict, ProcessMessage(transport, message, Side::Local));
        if (verdict == RelayVerdict::Close) {
            transport.CloseAll();
            r0 = -1;
        } else if (verdict == RelayVerdict::Forward &&
                   Write(transport, message, Side::Remote) < 0) {
            r0 = -1;
        }
    }

    int r1 = Read(transport, message, Side::Remote);
    if (r1 < 0)
        return -1;
    if (r1 > 0) {
        // The identity is taken from the first server message on main that carries one. It is
        // written under the lock for readers on other threads; the worker is the only writer, so
        // the empty check needs no lock.
        if (isMain && m_userIdentity.empty()) {
            std::string identity = message.GetUserIdentity();
            if (!identity.empty()) {
                std::lock_guard<std::mutex> lock(m_identityLock);
                m_userIdentity = std::move(identity);
            }
        }
        RelayVerdict verdict = FilterMessage(transport, message, Side::Remote);
        if (message.IsEndOfConnection()) {
            OnDisconnect(DisconnectReason::ServerEnded);
            transport.CloseRemote();
            r1 = -1;
        }
        if (isMain && !BypassOn() && (message.IsDataMessage() || message.IsLeaveMessage())) {
            // A stored piece returns early with the results so far; a completed message carries
            // the reassembled header on. Other results leave the message as read.
            if (!m_noReassembly) {
                std::string header;
                std::string body;
                if (message.GetMessage(header, body)) {
                    const ChunkResult chunk = Defragment(header, body);
                    if (chunk == ChunkResult::Completed)
                        message.SetHeaderText(header);
                    else if (chunk == ChunkResult::Stored)
                        return r0 | r1; // a piece is never forwarded
                }
            }
            // AfterCrypto runs only when processing forwards a data message, before the verdicts
            // are combined.
            const RelayVerdict crypto = ProcessMessage(transport, message, Side::Remote);
            if (crypto == RelayVerdict::Forward && message.IsDataMessage())
                message.AfterCrypto();
            verdict = Stronger(verdict, crypto);
        }
        if (verdict == RelayVerdict::Close) {
            transport.CloseAll();
            r1 = -1;
        } else if (verdict == RelayVerdict::Forward) {
            // A redirect from the server on the main transport of a Direct listener is rewritten
            // to point at a new local listener, and the old pending transport is dropped first.
            // Failing to create it or to open its listener fails the cycle.
            if (message.IsServerRedirect() && isMain && m_listenerKind == ListenerKind::Direct) {
                // Send the client to a listener of our own and connect that one to the new
                // server; Step switches over once the client has come.
                const std::string target = message.GetRedirectAddress();
                SetPendingTransport(nullptr);
                auto pending = CreateRemoteNetIO();
                if (!pending)
                    return -1;
                AdoptTransport(*pending);
                std::string localAddress;
                if (!pending->OpenLocalListener(localAddress,
                                                GetIntSetting(BindToAllInterfaces) == 0, 0))
                    return -1;
                // The connect result is not checked here; it only decides whether the connected
                // status line is posted.
                pending->ConnectRemoteAddress(target);
                if (m_listener && pending->IsRemoteConnected())
                    PostStatusLine(FormatText(kTextConnected, target.c_str(),
                                              pending->GetName().c_str(),
                                              m_listener->GetDescription().c_str()));
                SetPendingTransport(std::move(pending));
                message.SetRedirectAddress(localAddress);
            }
            if (Write(transport, message, Side::Local) < 0)
                r1 = -1;
        }
    }
    return r0 | r1;
}

// Hooks and the tray note run even for a side that is not required. Nick conversion applies to
// every message written. Returns 0 on success and -1 on failure.
int CSessionConnection::Write(CAbstractNetIO& transport, CMessage& message, Side side) {
    OnBeforeWrite(transport, message, side);
    NoteTraffic(side == Side::Remote ? kTrayClientToServer : kTrayServerToClient);
    message.ConvertNick(m_nickConverter.load(), side, m_userIdentity);
    if (!SideRequired(side))
        return side == Side::Local ? WriteLocalNotRequired(message)
                                   : WriteRemoteNotRequired(message);
    return message.WriteTo(transport, side) ? 0 : -1;
}

// Returns 1 for a complete message, 0 when nothing is readable yet or the message is incomplete,
// and -1 on an error or a side that is not required by default.
int CSessionConnection::Read(CAbstractNetIO& transport, CMessage& message, Side side) {
    if (!SideRequired(side))
        return side == Side::Local ? ReadLocalNotRequired(message) : ReadRemoteNotRequired(message);
    // A message whose bytes have all come already is read without asking the socket.
    const bool readable =
        transport.HasPendingInput(side) ||
        (side == Side::Local ? transport.IsLocalReadable() : transport.IsRemoteReadable()) != 0;
    if (!readable)
        return 0;
    OnBeforeRead(transport, message, side);
    NoteTraffic(side == Side::Local ? kTrayClientToServer : kTrayServerToClient);
    switch (message.ReadFrom(transport, side)) {
    case kReadComplete:
        if (side == Side::Local)
            m_clientHasSpoken = true;
        return 1;
    case kReadIncomplete:
        return 0; // the rest comes later; the other side is served meanwhile
    default:
        return -1;
    }
}

// Order matters: children first, then flush and tear down the transports, clear shared state, and
// leave the listener last.
int CSessionConnection::OnStop() {
    OnStopping();

    {
        // Children end on their own threads and take themselves off the list; keep waking
        // them until the list is empty.
        std::unique_lock<std::mutex> lock(m_childLock);
        while (!m_children.empty()) {
            for (CSessionConnection* child : m_children)
                child->RequestStop();
            // The timed wait means a child that missed a request, or joined late, is asked again
            // every round.
            m_childGone.wait_for(lock, kChildStopRound);
        }
    }

    if (m_main)
        m_main->Flush();
    if (m_pending)
        m_pending->Flush();
    std::unique_ptr<CAbstractNetIO> pending;
    std::unique_ptr<CAbstractNetIO> main;
    {
        std::lock_guard<std::mutex> lock(m_transportLock);
        pending = std::move(m_pending);
        main = std::move(m_main);
    }
    // The transports are destroyed outside the lock, pending before main, so WakeUp never waits on
    // closing sockets.
    pending.reset();
    main.reset();

    {
        std::lock_guard<std::mutex> lock(m_queueLock);
        m_queue.clear();
    }
    m_nickConverter.store(nullptr);
    SetBeforeQuestionWait({});
    if (m_started)
        PostTrayState(kTrayConnectionEnded);

    // Leaving the listener is the last thing the connection does with anything shared: once it
    // is off the array nothing waits for it, and the listener (and the program's hooks) may
    // be gone at any moment.
    if (m_listed && !m_detached.load() && m_listener)
        m_listener->RemoveConnection(this);
    m_listed = false;
    return 0;
}

// Meant to be called from another thread. m_stopping, set under the lock, makes ReplaceTransport
// shut down any transport installed later. ShutdownAll unblocks socket calls, and the signal ends
// Wait's poll and cancels blocking transport operations through the shared cancel event.
void CSessionConnection::WakeUp() {
    {
        std::lock_guard<std::mutex> lock(m_transportLock);
        m_stopping = true;
        if (m_main)
            m_main->ShutdownAll();
        if (m_pending)
            m_pending->ShutdownAll();
    }
    m_wake.Signal();
}

} // namespace krel

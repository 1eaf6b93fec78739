/*
 * Keeps the proxy's listeners and the IM client configurators, and links the two. Init fills both
 * lists; nothing listens until Start enables the list. UpdateListeners then runs exactly the
 * listeners that some enabled configurator handles. Listeners report binding and ending through
 * RegisterListener and UnregisterListener, which hold m_lock. A batch of listeners is announced to
 * the configurators only after every listener in it has bound or failed. Suspend and resume
 * remember which listeners ran, and the process-wide pointer is published with SetServiceList.
 */
#include "msn/ServiceList.h"

#include "foundation/GuiGlue.h"
#include "foundation/RegistryKey.h"
#include "foundation/ServicePorts.h"
#include "msn/Generic2IMClientConfigurator.h"
#include "msn/MSNMainConnection.h"
#include "msn/MSNMessengerConfigurator.h"
#include "msn/SimpleIMClientConfigurator.h"
#include "msn/WindowsMessengerConfigurator.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <utility>

namespace krel {
namespace {

// Atomic, because the accessor can be read from threads other than the one that publishes or
// withdraws the list.
std::atomic<ServiceList*> g_serviceList{nullptr};

std::string ServiceKey(const std::string& service) {
    return ServiceSettingsPath(service);
}

} // namespace

void SetServiceList(ServiceList* list) {
    g_serviceList.store(list);
}
ServiceList* GetServiceList() {
    return g_serviceList.load();
}

ServiceList::ServiceList() = default;

// Listeners are stopped and joined before either container is cleared, so no listener thread
// reports into configurators that have already been destroyed.
ServiceList::~ServiceList() {
    // Listener threads may still run: stop and join every one before anything goes away.
    StopServices(true);
    m_listeners.clear();
    m_configurators.clear();
}

// Adds two listeners (SOCKS and direct) and six configurators, then leaves the list disabled.
// Until Start is called, UpdateListeners and ResumeServices do nothing.
void ServiceList::Init(CConfiguratorEnvironment* environment) {
    using std::chrono::milliseconds;
    AddListener(std::make_unique<CMSNMainConnection>(kMSNSocksListenPort, 0, ListenerKind::Socks));
    AddListener(
        std::make_unique<CMSNMainConnection>(kMSNDirectListenPort, 1, ListenerKind::Direct));
    AddConfigurator(std::make_unique<CMSNMessengerConfigurator>(environment));
    AddConfigurator(std::make_unique<CWindowsMessengerConfigurator>(environment));
    AddConfigurator(std::make_unique<CSimpleIMClientConfigurator>(
        "Trillian", "Trillian / Trillian Pro", "trillian.exe",
        "C:\\Program Files\\Trillian\\trillian.exe", 40002, milliseconds(15000), false,
        environment));
    AddConfigurator(std::make_unique<CSimpleIMClientConfigurator>(
        "Gaim", "Gaim", "gaim.exe", "C:\\Program Files\\Gaim\\gaim.exe",
        CSimpleIMClientConfigurator::kCloseWindows, milliseconds(3000), true, environment));
    AddConfigurator(std::make_unique<CSimpleIMClientConfigurator>(
        "Miranda", "Miranda", "miranda32.exe", "C:\\Program Files\\Miranda IM\\miranda32.exe",
        40001, milliseconds(3000), true, environment));
    // Any other client that the user points at the listeners by hand.
    AddConfigurator(std::make_unique<CGeneric2IMClientConfigurator>("MSN", environment));
    m_enabled = false;
}

void ServiceList::AddListener(std::unique_ptr<CMainConnection> listener) {
    std::lock_guard lock(m_lock);
    m_listeners.push_back(std::move(listener));
    // m_wasRunning is kept index-aligned with m_listeners; SuspendServices and ResumeServices
    // index both with the same i.
    m_wasRunning.push_back(false);
}

void ServiceList::AddConfigurator(std::unique_ptr<CAbstractIMClientConfigurator> configurator) {
    std::lock_guard lock(m_lock);
    m_configurators.push_back(std::move(configurator));
}

void ServiceList::Start() {
    m_enabled = true;
    UpdateListeners();
}

// Matches on the listener's service name and kind. A disabled configurator never keeps a listener
// running.
bool ServiceList::AnyEnabledConfiguratorUses(const CMainConnection& listener) const {
    const std::string service = listener.GetServiceName();
    const int kind = static_cast<int>(listener.GetListenerKind());
    return std::any_of(m_configurators.begin(), m_configurators.end(), [&](const auto& c) {
        return c->IsEnabled() && c->IsHandledService(service, kind);
    });
}

void ServiceList::StartListeners(const std::vector<CMainConnection*>& listeners) {
    // All count as coming up before the first starts, so that none is told of before the others
    // listen too.
    {
        std::lock_guard lock(m_lock);
        m_comingUp.insert(m_comingUp.end(), listeners.begin(), listeners.end());
    }
    for (CMainConnection* listener : listeners) {
        // A successful start stays in m_comingUp until the listener binds and RegisterListener
        // removes it. A failed start is removed here, which may let the listeners already up be
        // announced.
        if (listener->Start())
            continue;
        std::lock_guard lock(m_lock);
        std::erase(m_comingUp, listener);
        TellConfiguratorsOnceAllAreUp();
    }
}

// Stops running listeners that no enabled configurator uses, skipping those already asked to stop,
// and starts stopped listeners that some configurator now uses. The starts go out as one batch so
// that they are announced together.
void ServiceList::UpdateListeners() {
    if (!m_enabled)
        return;
    std::vector<CMainConnection*> starting;
    for (auto& listener : m_listeners) {
        const bool used = AnyEnabledConfiguratorUses(*listener);
        if (listener->IsRunning() && !listener->IsStopRequested() && !used)
            listener->Stop();
        else if (!listener->IsRunning() && used)
            starting.push_back(listener.get());
    }
    StartListeners(starting);
}

void ServiceList::StopServices(bool wait) {
    for (auto& listener : m_listeners) {
        if (!listener->IsRunning())
            continue;
        // With wait, each stop is joined before the next listener is handled. Without it, the
        // timeout is first set to -1 and the call returns without joining.
        if (wait) {
            listener->Stop();
            listener->WaitForStop();
        } else {
            listener->SetStopTimeout(-1);
            listener->Stop();
        }
    }
}

void ServiceList::SuspendServices() {
    // A stopping listener reports to this list (UnregisterListener takes the list lock), so
    // suspend and resume have a lock of their own.
    std::lock_guard lock(m_suspendLock);
    // Records for every listener whether it was running, overwriting the previous suspend's
    // record.
    for (std::size_t i = 0; i < m_listeners.size(); ++i) {
        m_wasRunning[i] = m_listeners[i]->IsRunning();
        if (m_wasRunning[i])
            m_listeners[i]->Stop();
    }
}

void ServiceList::ResumeServices() {
    if (!m_enabled)
        return;
    std::lock_guard lock(m_suspendLock);
    std::vector<CMainConnection*> starting;
    for (std::size_t i = 0; i < m_listeners.size(); ++i)
        if (m_wasRunning[i] && !m_listeners[i]->IsRunning())
            starting.push_back(m_listeners[i].get());
    StartListeners(starting);
}

void ServiceList::KeyAddressChanged(const std::string& email) {
    for (auto& listener : m_listeners)
        listener->BroadcastContactChanged(email);
}

void ServiceList::CloseSession(uint64_t sessionId) {
    for (auto& listener : m_listeners)
        (void)listener->CloseSession(sessionId);
}

void ServiceList::RebindListeners(bool allowRemote) {
    for (auto& listener : m_listeners)
        listener->RequestRebind(allowRemote);
}

bool ServiceList::HasActiveConnections() const {
    for (const auto& listener : m_listeners)
        if (listener->ConnectionCount() > 0)
            return true;
    return false;
}

// Returns the first listener with this service name and kind, or null. GetConnectionCount turns
// null into 0.
CMainConnection* ServiceList::FindListener(const std::string& service, int kind) const {
    for (const auto& listener : m_listeners)
        if (listener->GetServiceName() == service &&
            static_cast<int>(listener->GetListenerKind()) == kind)
            return listener.get();
    return nullptr;
}

std::size_t ServiceList::GetConnectionCount(const std::string& service, int kind) {
    CMainConnection* listener = FindListener(service, kind);
    return listener != nullptr ? listener->ConnectionCount() : 0;
}

CMainConnection* ServiceList::GetListenerAt(std::size_t index) const {
    return index < m_listeners.size() ? m_listeners[index].get() : nullptr;
}

void ServiceList::RegisterServiceName(const std::string& name) {
    std::lock_guard lock(m_lock);
    // Duplicate names are kept only once, and UnregisterServiceName removes every equal entry.
    if (std::find(m_serviceNames.begin(), m_serviceNames.end(), name) == m_serviceNames.end())
        m_serviceNames.push_back(name);
}

void ServiceList::UnregisterServiceName(const std::string& name) {
    std::lock_guard lock(m_lock);
    std::erase(m_serviceNames, name);
}

std::vector<std::string> ServiceList::ServiceNames() const {
    std::lock_guard lock(m_lock);
    // Returns a copy taken under the lock, so the caller can use it while listeners register and
    // unregister.
    return m_serviceNames;
}

CAbstractIMClientConfigurator* ServiceList::GetConfiguratorAt(std::size_t index) const {
    std::lock_guard lock(m_lock);
    return index < m_configurators.size() ? m_configurators[index].get() : nullptr;
}

uint16_t ServiceList::ReadListenPort(const std::string& service, int kind, uint16_t defaultPort) {
    return StoredListenPort(service, kind, defaultPort);
}

uint16_t ServiceList::GetListenPort(const std::string& service, int kind, uint16_t defaultPort) {
    return ReadListenPort(service, kind, defaultPort);
}

std::string ServiceList::BuiltInLoginServer(const std::string& service) {
    if (service == "MSN")
        return "messenger.hotmail.com:1863";
    if (service == "Yahoo")
        return "scs.msg.yahoo.com:5050";
    if (service == "ICQ")
        return "login.icq.com:5190";
    if (service == "AIM")
        return "login.oscar.aol.com:5190";
    if (service == "ICQ/AIM")
        return "login.messaging.aol.com:5190";
    if (service == "Jabber")
        return "0.0.0.0:5222";
    // An unknown service has no built-in server and gets an empty string.
    return {};
}

std::string ServiceList::GetLoginServer(const std::string& service) {
    const std::string stored = RegistryGetString(ServiceKey(service), "LoginServer", "");
    // A stored value that is empty counts as unset and falls back to the built-in server.
    return stored.empty() ? BuiltInLoginServer(service) : stored;
}

bool ServiceList::GetAutoDetectConnectionSettings(const char* service) {
    if (service == nullptr)
        return false;
    // With no stored value the default of 1 makes this true; a null service gives false.
    return RegistryGetInt(ServiceKey(service), "AutoDetectConnectionSettings", 1) != 0;
}

void ServiceList::RegisterListener(CMainConnection& listener) {
    const std::string service = listener.GetServiceName();
    const int kind = static_cast<int>(listener.GetListenerKind());
    const std::string address = listener.GetListenAddress();
    const uint16_t port = listener.GetListenPort();
    // The status text is posted before m_lock is taken.
    PostStatusText(listener.GetDescription() + ": listening on " + address + ":" +
                   std::to_string(port));
    std::lock_guard lock(m_lock);
    std::erase(m_comingUp, &listener);
    // A listener that binds again replaces what it said before.
    std::erase_if(m_cameUp,
                  [&](const ListenerUp& up) { return up.service == service && up.kind == kind; });
    m_cameUp.push_back({service, kind, address, port});
    TellConfiguratorsOnceAllAreUp();
}

// Must be called with m_lock held. Does nothing while any listener of the batch is still coming
// up, or when none has come up.
void ServiceList::TellConfiguratorsOnceAllAreUp() {
    if (!m_comingUp.empty() || m_cameUp.empty())
        return;
    // m_cameUp is cleared after the move because a moved-from vector's contents are unspecified.
    const std::vector<ListenerUp> cameUp = std::move(m_cameUp);
    m_cameUp.clear();
    // The clients that these listeners activate (enabled, installed, not yet active) are
    // looked for in one look per environment (the program has one); a configurator without
    // an executable (the generic client) restarts nothing.
    std::map<CConfiguratorEnvironment*, std::vector<std::string>> wanted;
    for (const auto& c : m_configurators)
        if (!c->RulesValueName().empty() &&
            std::any_of(cameUp.begin(), cameUp.end(), [&](const ListenerUp& up) {
                return c->WouldActivate(up.service, up.kind);
            }))
            wanted[&c->Environment()].push_back(c->RulesValueName());
    // FindClients is called once per environment with that environment's names. Its results are
    // read by position (states.at(i)), so they must line up with the names passed in.
    std::map<std::pair<CConfiguratorEnvironment*, std::string>, ClientProcessState> found;
    for (const auto& [environment, executables] : wanted) {
        const auto states = environment->FindClients(executables);
        for (std::size_t i = 0; i < executables.size(); ++i)
            found[{environment, executables[i]}] = states.at(i);
    }
    // What was found holds for a client's first activation only: that one may restart it.
    for (const auto& up : cameUp) {
        for (auto& c : m_configurators) {
            const auto it = found.find({&c->Environment(), c->RulesValueName()});
            // A configurator with no process state found, or one that this listener would not
            // activate, gets the service without a state.
            if (it == found.end() || !c->WouldActivate(up.service, up.kind)) {
                c->AddService(up.service, up.kind, up.address, up.port);
                continue;
            }
            const ClientProcessState state = it->second;
            // Erasing the entry means only the first listener that activates a client passes its
            // process state. For example, if the SOCKS and direct listeners both activate one
            // client, only the first AddService receives the state.
            found.erase(it);
            c->AddService(up.service, up.kind, up.address, up.port, state);
        }
    }
}

void ServiceList::ReregisterListener(CMainConnection& listener) {
    RegisterListener(listener);
}

void ServiceList::UnregisterListener(CMainConnection& listener) {
    const std::string service = listener.GetServiceName();
    const int kind = static_cast<int>(listener.GetListenerKind());
    std::lock_guard lock(m_lock);
    // One that never came up (it could not bind) holds up the others no longer; one that came
    // up and ends before the others is forgotten.
    std::erase(m_comingUp, &listener);
    std::erase_if(m_cameUp,
                  [&](const ListenerUp& up) { return up.service == service && up.kind == kind; });
    TellConfiguratorsOnceAllAreUp();
    for (auto& c : m_configurators)
        c->RemoveService(service, kind);
}

void ServiceList::NotifyClientConnected(CMainConnection& listener) {
    const std::string service = listener.GetServiceName();
    const int kind = static_cast<int>(listener.GetListenerKind());
    std::lock_guard lock(m_lock);
    // Only configurators that handle this service and kind hear of the connection.
    for (auto& c : m_configurators)
        if (c->IsHandledService(service, kind))
            c->OnClientConnected(service, kind);
}

void ServiceList::NotifyConfiguratorsStartup(bool crashedLastTime) {
    std::lock_guard lock(m_lock);
    for (auto& c : m_configurators)
        c->OnStartupCheck(crashedLastTime);
}

void ServiceList::NotifyConfiguratorsShutdown() {
    std::lock_guard lock(m_lock);
    for (auto& c : m_configurators)
        c->OnShutdown();
}

} // namespace krel

#pragma once

#include "foundation/ConfigManager.h"
#include "msn/AbstractIMClientConfigurator.h"
#include "session/MainConnection.h"
#include "session/SessionEnvironment.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace krel {

// The single registry of the proxy's listening services: it builds the MSN listeners and the IM
// client configurators, runs each listener only while an enabled configurator uses it, relays
// the interface's commands to the listeners, keeps the names of the registered services and reads
// the per-service settings (ServiceSettingsPath).
class ServiceList : public CServiceHooks, public ConfigLifecycleObserver {
public:
    ServiceList();
    // Stops every listener and waits for its thread (and so for its connections) to end before
    // anything is deleted.
    ~ServiceList() override;
    ServiceList(const ServiceList&) = delete;
    ServiceList& operator=(const ServiceList&) = delete;

    // Builds the two MSN listeners (SOCKS 4 on 11863, id 0; direct on 1863, id 1) and the
    // configurators: MSN Messenger, Windows Messenger, the listed clients Trillian, Gaim and
    // Miranda, and the generic MSN client. Nothing listens yet. The configurators work in the
    // given environment (null: the real one), which must outlive the list.
    void Init(CConfiguratorEnvironment* environment = nullptr);
    // For tests and later screens: adds a listener or a configurator of one's own.
    void AddListener(std::unique_ptr<CMainConnection> listener);
    void AddConfigurator(std::unique_ptr<CAbstractIMClientConfigurator> configurator);

    // Enables the list and runs UpdateListeners.
    void Start();
    // Starts each stopped listener that an enabled configurator uses, and stops each running
    // one that none uses. Nothing before Start.
    void UpdateListeners();
    // Stops every running listener; with wait, waits for each thread to end.
    void StopServices(bool wait);
    void SuspendServices();
    void ResumeServices();
    // The interface's commands, passed to every listener (CCoreCommands of the program object).
    // A key's address changed: every notification connection shows the contact again.
    void KeyAddressChanged(const std::string& email);
    // The conversation with that id ends (its switchboard connection stops).
    void CloseSession(uint64_t sessionId);
    // Every listener binds again (to every address when allowRemote).
    void RebindListeners(bool allowRemote);
    // Whether any listener has a client connection.
    bool HasActiveConnections() const;
    // Client connections of the first listener with that service and kind; 0 when none.
    std::size_t GetConnectionCount(const std::string& service, int kind);

    void RegisterServiceName(const std::string& name);
    void UnregisterServiceName(const std::string& name);
    std::vector<std::string> ServiceNames() const;

    CAbstractIMClientConfigurator* GetConfiguratorAt(std::size_t index) const;
    std::size_t ListenerCount() const { return m_listeners.size(); }
    CMainConnection* GetListenerAt(std::size_t index) const;
    // The first listener of that service and kind, or null.
    CMainConnection* FindListener(const std::string& service, int kind) const;

    // ---- Per-service settings ----
    static uint16_t ReadListenPort(const std::string& service, int kind, uint16_t defaultPort);
    // "LoginServer", else the built-in server of the service (empty for unknown names; the
    // name is compared exactly).
    static std::string GetLoginServer(const std::string& service);
    static std::string BuiltInLoginServer(const std::string& service);
    static bool GetAutoDetectConnectionSettings(const char* service);

    // ---- CServiceHooks (called by the listeners) ----
    uint16_t GetListenPort(const std::string& service, int kind, uint16_t defaultPort) override;
    void RegisterService(const std::string& service) override { RegisterServiceName(service); }
    void UnregisterService(const std::string& service) override { UnregisterServiceName(service); }
    void RegisterListener(CMainConnection& listener) override;
    void ReregisterListener(CMainConnection& listener) override;
    void UnregisterListener(CMainConnection& listener) override;
    void NotifyClientConnected(CMainConnection& listener) override;
    std::string GetDefaultServer(const std::string& service) override {
        return GetLoginServer(service);
    }

    // ---- ConfigLifecycleObserver (called by the settings manager) ----
    void NotifyConfiguratorsStartup(bool crashedLastTime) override;
    void NotifyConfiguratorsShutdown() override;

private:
    // A listener that came up, as the configurators learn it.
    struct ListenerUp {
        std::string service;
        int kind;
        std::string address;
        uint16_t port;
    };

    bool AnyEnabledConfiguratorUses(const CMainConnection& listener) const;
    // Starts listeners that do not run; each counts as coming up until it registers or ends.
    void StartListeners(const std::vector<CMainConnection*>& listeners);
    // Once no listener is coming up any more, the configurators learn the listeners that came
    // up meanwhile, with one look at the running processes for every client that these
    // listeners activate. Called with m_lock held.
    void TellConfiguratorsOnceAllAreUp();

    mutable std::mutex m_lock; // the name list and the configurators' notifications
    std::mutex m_suspendLock;  // suspend and resume
    std::vector<std::unique_ptr<CMainConnection>> m_listeners;
    std::vector<bool> m_wasRunning;
    std::vector<std::string> m_serviceNames;
    std::vector<std::unique_ptr<CAbstractIMClientConfigurator>> m_configurators;
    // Listeners started and not yet up (nor ended), and those that came up meanwhile, under
    // m_lock: a client is looked for and restarted once the proxy listens on all its ports.
    std::vector<const CMainConnection*> m_comingUp;
    std::vector<ListenerUp> m_cameUp;
    bool m_enabled = false;
};

// The program's one service list (created first at start-up).
void SetServiceList(ServiceList* list);
ServiceList* GetServiceList();

} // namespace krel

#pragma once

#include "foundation/SettingsKeys.h"
#include "foundation/Thread.h"
#include "msn/ConfiguratorEnvironment.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace krel {

// One listener as a configurator knows it.
struct IMServiceNode {
    std::string service;
    int kind = 0; // listener kind: 0 direct, 1 SOCKS
    std::string address;
    uint16_t port = 0;
    bool active = false;
};

// Points one IM client at the proxy's listeners while they run, and undoes it when they stop or
// the user disables it. The service list tells every configurator about each listener that
// comes up or goes away and about accepted clients; the configurator decides which listeners
// (service and kind) its client uses.
//
// Per-client settings live under IMClientSettingsPath(section).
class CAbstractIMClientConfigurator {
public:
    // Starts the client after a delay, on a worker of its own, so that the caller (a listener
    // coming up) is not held while the client's services come up.
    class CStartProcessThread : public CThread {
    public:
        CStartProcessThread(CConfiguratorEnvironment& environment, std::string clientName);
        ~CStartProcessThread() override;

        // Asks for a start of the command once the delay has passed since the request (a
        // request that is still waiting keeps its time and only takes the new command). True
        // when the running worker takes it; otherwise the caller starts the worker.
        bool Request(std::string commandLine, std::chrono::milliseconds delay);
        // Starts a command now, on the calling thread; false when it could not be started (the
        // reason goes to the status log).
        bool StartNow(const std::string& commandLine);

    protected:
        int OnStart() override;
        int Step() override;

    private:
        CConfiguratorEnvironment& m_environment;
        const std::string m_clientName;
        std::mutex m_lock;
        std::string m_commandLine;
        std::chrono::milliseconds m_delay{0};
        CConfiguratorEnvironment::Clock::time_point m_startTick{};
        bool m_pending = false;   // a request waits to be started
        bool m_accepting = false; // the worker runs and will take requests
    };

    // Reads "Enabled" (default 1) of the section. The environment must outlive the
    // configurator; null means the real one.
    CAbstractIMClientConfigurator(std::string section, std::string displayName,
                                  std::string rulesValueName,
                                  CConfiguratorEnvironment* environment = nullptr);
    virtual ~CAbstractIMClientConfigurator();
    CAbstractIMClientConfigurator(const CAbstractIMClientConfigurator&) = delete;
    CAbstractIMClientConfigurator& operator=(const CAbstractIMClientConfigurator&) = delete;

    // Whether the client uses the listener of that service and kind.
    virtual bool IsHandledService(const std::string& service, int kind) const = 0;
    virtual void SetDisabled(bool disabled) { m_disabled = disabled; }
    // Configures the client for the listener; true on success. Called with the node lock held.
    virtual bool Activate(IMServiceNode& node) = 0;
    virtual bool Deactivate(IMServiceNode& node) = 0;
    // The previous run's end (crashedLastTime when it did not end cleanly), the program's
    // shut-down, the settings screen's periodic refresh, and each accepted client connection.
    virtual void OnStartupCheck(bool /*crashedLastTime*/) {}
    virtual void OnShutdown() {}
    virtual void OnClientCheck() {}
    virtual void OnClientConnected(const std::string& /*service*/, int /*kind*/) {}
    // Records the listener (an active node keeps its state), then activates it when the
    // service is handled and the configurator installed and enabled.
    virtual void AddService(const std::string& service, int kind, const std::string& address,
                            uint16_t port);
    // The same, with the client's processes as the caller found them just before (the service
    // list looks once for every client when its listeners come up): the activation takes them
    // instead of looking again.
    void AddService(const std::string& service, int kind, const std::string& address, uint16_t port,
                    const ClientProcessState& found);
    // Whether AddService of that listener would activate it now.
    bool WouldActivate(const std::string& service, int kind) const;
    // Deactivates an active node first; the node is removed unless that failed.
    virtual void RemoveService(const std::string& service, int kind);
    // Stores "Enabled"; enabling activates every handled inactive node, disabling deactivates
    // every active one.
    virtual void SetEnabled(bool enabled);
    virtual void AddRedirectRule(const std::string&, uint16_t, const std::string&, uint16_t, bool) {
    }

    bool IsEnabled() const;
    bool IsInstalled() const { return m_installed; }
    bool IsDisabled() const { return m_disabled; }
    const std::string& Section() const { return m_section; }
    const std::string& DisplayName() const { return m_displayName; }
    // The client's executable (its processes and its rules value are named by it).
    const std::string& RulesValueName() const { return m_rulesValueName; }
    std::string SectionKey() const { return IMClientSettingsPath(m_section); }
    std::vector<IMServiceNode> Nodes() const;

    // The machine as the configurator sees it.
    CConfiguratorEnvironment& Environment() const { return m_environment; }

protected:
    // The active nodes other than the given one. Only for Activate and Deactivate, which run
    // with the node lock held.
    std::vector<IMServiceNode> ActiveNodesBesides(const IMServiceNode& node) const;

    // The client's processes before a restart acts on them: as the caller of AddService found
    // them, within that call, otherwise looked for now.
    ClientProcessState LookForClient() const;
    // Starts the client's command after the delay: with no delay at once on this thread,
    // otherwise through the start thread. While the start thread waits, only its command and
    // delay change.
    void StartClient(const std::string& commandLine, std::chrono::milliseconds delay);
    // Ends every running process of the client's executable at once, then waits up to 11
    // times 100 ms for their number to change; true when it changed (or none ran).
    bool TerminateClient();
    // Waits up to limit, in steps, for the client's last process to end; true when it did.
    bool WaitForClientEnd(std::chrono::milliseconds limit, std::chrono::milliseconds step);

    std::atomic<bool> m_installed{true};
    bool m_rulesAllowed = true;

private:
    CConfiguratorEnvironment& m_environment;
    mutable std::mutex m_nodeLock;
    std::vector<IMServiceNode> m_nodes;
    std::atomic<bool> m_disabled{false};
    bool m_enabled = true;
    std::string m_rulesValueName;
    std::string m_displayName;
    std::string m_section;
    // Last: it is stopped, and its worker ended, before anything it uses goes away.
    std::unique_ptr<CStartProcessThread> m_startThread;
};

} // namespace krel

#pragma once

#include "foundation/SettingsKeys.h"

#include <cstdint>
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
    // Reads "Enabled" (default 1) of the section.
    CAbstractIMClientConfigurator(std::string section, std::string displayName,
                                  std::string rulesValueName);
    virtual ~CAbstractIMClientConfigurator() = default;
    CAbstractIMClientConfigurator(const CAbstractIMClientConfigurator&) = delete;
    CAbstractIMClientConfigurator& operator=(const CAbstractIMClientConfigurator&) = delete;

    // Whether the client uses the listener of that service and kind.
    virtual bool IsHandledService(const std::string& service, int kind) const = 0;
    virtual void SetDisabled(bool disabled) { m_disabled = disabled; }
    // Configures the client for the listener; true on success.
    virtual bool Activate(IMServiceNode& node) = 0;
    virtual bool Deactivate(IMServiceNode& node) = 0;
    virtual void OnStartupCheck(bool /*crashedLastTime*/) {}
    virtual void OnShutdown() {}
    virtual void OnClientCheck() {}
    virtual void OnClientConnected(const std::string& /*service*/, int /*kind*/) {}
    // Records the listener (an active node keeps its state), then activates it when the
    // service is handled and the configurator installed and enabled.
    virtual void AddService(const std::string& service, int kind, const std::string& address,
                            uint16_t port);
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
    std::string SectionKey() const { return IMClientSettingsPath(m_section); }
    std::vector<IMServiceNode> Nodes() const;

protected:
    bool m_installed = true;
    bool m_rulesAllowed = true;

private:
    mutable std::mutex m_nodeLock;
    std::vector<IMServiceNode> m_nodes;
    bool m_disabled = false;
    bool m_enabled = true;
    std::string m_rulesValueName;
    std::string m_displayName;
    std::string m_section;
};

} // namespace krel

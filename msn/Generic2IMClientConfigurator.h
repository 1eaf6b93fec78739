#pragma once

#include "msn/AbstractIMClientConfigurator.h"

namespace krel {

// The "other client" of a service: any client that the user points at the proxy by hand.
// Nothing of the client is rewritten; the configurator only says which listeners it uses
// (direct, SOCKS or both; "UseDirect" and "UseSOCKS", default 1 each, both 0 reading as both
// 1). Enabled by default, so the service's listeners run on a fresh machine.
class CGeneric2IMClientConfigurator : public CAbstractIMClientConfigurator {
public:
    // The choice of listeners.
    enum Choice : int { kBoth = 0, kDirectOnly = 1, kSocksOnly = 2 };

    explicit CGeneric2IMClientConfigurator(std::string service,
                                           CConfiguratorEnvironment* environment = nullptr);

    bool IsHandledService(const std::string& service, int kind) const override;
    bool Activate(IMServiceNode&) override { return true; }
    bool Deactivate(IMServiceNode&) override { return true; }

    Choice GetChoice() const;
    // Stores "UseSOCKS" and "UseDirect".
    void SetChoice(Choice choice);
    const std::string& Service() const { return m_service; }

    // ---- For the client's settings panel ----
    // "address:port" of the service's listener of that kind, or "NOT RUNNING" (text 335).
    std::string ListenerText(int kind) const;
    // The server the service's connections go to.
    std::string ServerText() const;

private:
    void ReadChoice();

    std::string m_service;
    mutable std::mutex m_lock;
    bool m_useDirect = true;
    bool m_useSocks = true;
};

} // namespace krel

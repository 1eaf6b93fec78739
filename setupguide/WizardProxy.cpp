/*
 * Page where the user picks a proxy kind: the click is stored as that kind's choice bit, and the
 * buttons follow.
 */
#include "setupguide/WizardProxy.h"

namespace krel {

CWizardProxy::CWizardProxy() : CWizardUserChoice(WizardPageClass::Proxy) {
    m_choice = static_cast<uint32_t>(ProxyChoice::Unknown);
    // Indexed by bit: bits 0 and 1 (Unknown, Direct) pull in nothing, while bits 2 to 4 (HTTP,
    // SOCKS 4, SOCKS 5) pull in the settings page.
    SetDependentPages({std::nullopt, std::nullopt, WizardPageClass::ProxySettings,
                       WizardPageClass::ProxySettings, WizardPageClass::ProxySettings});
}

void CWizardProxy::OnChoiceClicked(ProxyChoice choice) {
    SetProxyChoice(choice);
    UpdateButtons();
}

void CWizardProxy::UpdateButtons() {
    const ProxyChoice choice = GetProxyChoice();
    // Finish shows only when no settings page follows. HTTP (4) therefore always gets Next.
    SetButtons((choice == ProxyChoice::Unknown || choice == ProxyChoice::Direct) && IsLast());
}

} // namespace krel

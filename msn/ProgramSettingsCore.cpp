/*
 * Presents the cipher list, the negotiator list and the service list's IM client configurators to
 * the settings sheet, and writes the sheet's choices back into them. Reads copy each list's
 * entries and order into plain state records. Writes go through the lists' own setters, and the
 * new orders are then saved. Client choices go to the configurator at the given index, after which
 * the service list can restart or stop its listeners to match.
 */
#include "msn/ProgramSettingsCore.h"

#include "crypto/SymmetricCipherList.h"
#include "msn/AdvancedConfigurator.h"
#include "msn/Generic2IMClientConfigurator.h"
#include "msn/ServiceList.h"
#include "msn/SimpleIMClientConfigurator.h"
#include "session/AsymmetricNegotiatorList.h"

#include <algorithm>

namespace krel {

CProgramSettingsCore::CProgramSettingsCore(ServiceList& services, SymmetricCipherList& ciphers,
                                           AsymmetricNegotiatorList& negotiators)
    : m_services(services), m_ciphers(ciphers), m_negotiators(negotiators) {}

// Any kind other than SymmetricCiphers is answered from the negotiator list.
PreferenceListState CProgramSettingsCore::GetPreferenceList(PreferenceListKind kind) {
    PreferenceListState state;
    if (kind == PreferenceListKind::SymmetricCiphers) {
        for (int i = 0; i < m_ciphers.GetCount(); ++i) {
            const auto* entry = m_ciphers.GetAt(i);
            // Cipher entries have no level of their own and always count as implemented, so they
            // are given level 0 and true.
            state.entries.push_back({entry->Name(), entry->Id(), 0, true});
        }
        state.order = m_ciphers.GetOrder();
    } else {
        for (int i = 0; i < m_negotiators.GetCount(); ++i) {
            const auto* entry = m_negotiators.GetAt(i);
            state.entries.push_back(
                {entry->Name(), entry->Id(), entry->Level(), entry->HasImplementation()});
        }
        state.order = m_negotiators.GetOrder();
    }
    return state;
}

// Both orders change or neither does. The cipher order is set first and put back if the negotiator
// order is refused. The result is false on either refusal; otherwise it is what SaveCipherOrder
// returns, and the new orders stay in the lists even when saving them fails.
bool CProgramSettingsCore::SetPreferenceOrders(const std::vector<int>& ciphers,
                                               const std::vector<int>& negotiators) {
    const std::vector<int> oldCiphers = m_ciphers.GetOrder();
    if (!m_ciphers.SetWholeOrder(ciphers))
        return false;
    if (!m_negotiators.SetWholeOrder(negotiators)) {
        (void)m_ciphers.SetWholeOrder(oldCiphers);
        return false;
    }
    return SaveCipherOrder(m_ciphers, m_negotiators);
}

// Walks the configurators from index 0 until GetConfiguratorAt returns null, so the count is never
// asked for.
std::vector<IMClientState> CProgramSettingsCore::GetIMClients() {
    std::vector<IMClientState> clients;
    for (size_t i = 0;; ++i) {
        CAbstractIMClientConfigurator* configurator = m_services.GetConfiguratorAt(i);
        if (configurator == nullptr)
            break;
        IMClientState state;
        state.section = configurator->Section();
        state.displayName = configurator->DisplayName();
        state.installed = configurator->IsInstalled();
        state.enabled = configurator->IsEnabled();
        const auto nodes = configurator->Nodes();
        // A client counts as active as soon as any one of its service nodes is active; with no
        // nodes it is inactive.
        state.active = std::any_of(nodes.begin(), nodes.end(),
                                   [](const IMServiceNode& node) { return node.active; });
        // The generic configurator gets the panel with hand-set listeners, where listener text 0
        // is the direct listener and 1 the SOCKS one. An advanced configurator is shown as a
        // listed client only when it is also a simple configurator. Any other configurator keeps
        // the record's default panel and fields.
        if (const auto* generic = dynamic_cast<CGeneric2IMClientConfigurator*>(configurator)) {
            state.panel = IMClientPanelKind::OtherClient;
            state.listenerChoice = generic->GetChoice();
            state.directListener = generic->ListenerText(0);
            state.socksListener = generic->ListenerText(1);
            state.server = generic->ServerText();
        } else if (const auto* advanced = dynamic_cast<CAdvancedConfigurator*>(configurator)) {
            state.panel = dynamic_cast<CSimpleIMClientConfigurator*>(configurator) != nullptr
                              ? IMClientPanelKind::ListedClient
                              : IMClientPanelKind::Messenger;
            state.useAutoConfigurator = advanced->UseAutoConfigurator();
            state.clientStartedByKrel = advanced->ClientStartedByKrel();
            state.ruleWriterPresent = advanced->IsRuleWriterPresent();
        }
        clients.push_back(std::move(state));
    }
    return clients;
}

void CProgramSettingsCore::CheckIMClients() {
    for (size_t i = 0; CAbstractIMClientConfigurator* c = m_services.GetConfiguratorAt(i); ++i)
        c->OnClientCheck();
}

// Returns false for an index past the last configurator, or when the configurator does not take
// the requested enabled state.
bool CProgramSettingsCore::ApplyIMClient(size_t index, const IMClientChoices& choices) {
    CAbstractIMClientConfigurator* configurator = m_services.GetConfiguratorAt(index);
    if (configurator == nullptr)
        return false;
    if (auto* generic = dynamic_cast<CGeneric2IMClientConfigurator*>(configurator)) {
        // The listener choice is clamped to 0..2 before the cast, so 5 becomes 2 and -1 becomes 0.
        // SetChoice is called only when the choice really changes.
        const auto choice = static_cast<CGeneric2IMClientConfigurator::Choice>(
            std::clamp(choices.listenerChoice, 0, 2));
        if (choice != generic->GetChoice())
            generic->SetChoice(choice);
    } else if (auto* advanced = dynamic_cast<CAdvancedConfigurator*>(configurator)) {
        // The pending values are handed over before SetEnabled runs.
        advanced->SetPendingUseAutoConfigurator(choices.useAutoConfigurator);
        advanced->SetPendingClientStartedByKrel(choices.clientStartedByKrel);
    }
    configurator->SetEnabled(choices.enabled);
    if (configurator->IsEnabled() != choices.enabled)
        return false;
    // Enabled: every running listener the client uses must now be configured for it.
    if (!choices.enabled || !configurator->IsInstalled())
        return true;
    // Each node must be either active or not handled by this configurator. For example, an
    // enabled, installed client that handles a node whose listener is not active yields false.
    const auto nodes = configurator->Nodes();
    return std::all_of(nodes.begin(), nodes.end(), [&](const IMServiceNode& node) {
        return node.active || !configurator->IsHandledService(node.service, node.kind);
    });
}

void CProgramSettingsCore::UpdateListeners() {
    m_services.UpdateListeners();
}

} // namespace krel

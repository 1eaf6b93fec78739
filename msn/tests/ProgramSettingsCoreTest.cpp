/*
 * Tests the settings core that sits between a service list and the cipher and negotiator lists. It
 * covers reading each preference list with its order, availability and level, storing new orders,
 * and listing and applying IM client configurators. An order that leaves an entry out or repeats
 * one stores nothing. A valid order reaches both the lists and the settings store, where a
 * switched-off entry is kept as the bitwise complement of its position. Scripted clients whose
 * activation succeeds or fails on demand sit next to the generic MSN client, to show which
 * switches succeed and what the panel reports for each.
 */
#include "msn/ProgramSettingsCore.h"

#include "MSNTestEnvironment.h"
#include "crypto/SymmetricCipherList.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "msn/Generic2IMClientConfigurator.h"
#include "session/AsymmetricNegotiatorList.h"
#include "session/DHNegotiator.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

using namespace testsupport;

// A client whose configuration succeeds or fails as the test says.
class ScriptedClient : public CAbstractIMClientConfigurator {
public:
    // The constructor argument alone decides whether switching the client on succeeds, so one test
    // can hold a working and a failing client side by side.
    explicit ScriptedClient(bool activationWorks)
        : CAbstractIMClientConfigurator("Scripted", "Scripted client", "scripted"),
          m_works(activationWorks) {}
    // Only the MSN service's kind 1 is handled, the kind the test below adds as its SOCKS
    // listener.
    bool IsHandledService(const std::string& service, int kind) const override {
        return service == "MSN" && kind == 1;
    }
    // Deactivate returns true unconditionally, so switching this client off succeeds whatever the
    // constructor was given.
    bool Activate(IMServiceNode&) override { return m_works; }
    bool Deactivate(IMServiceNode&) override { return true; }

private:
    bool m_works;
};

// Each test gets fresh lists, so changes the core makes to their orders can be checked directly on
// them.
struct Lists {
    SymmetricCipherList ciphers;
    AsymmetricNegotiatorList negotiators;
};

TEST(ProgramSettingsCore, PreferenceListsAndTheirStoredOrders) {
    FreshHome home;
    ServiceList services;
    Lists lists;
    // Registers the Diffie-Hellman negotiator in the list the core is then given.
    RegisterDHNegotiator(lists.negotiators);
    CProgramSettingsCore core(services, lists.ciphers, lists.negotiators);

    const PreferenceListState ciphers =
        core.GetPreferenceList(PreferenceListKind::SymmetricCiphers);
    // One entry per cipher, reported in the list's own current order.
    ASSERT_EQ(static_cast<int>(ciphers.entries.size()), lists.ciphers.GetCount());
    EXPECT_EQ(ciphers.order, lists.ciphers.GetOrder());
    const PreferenceListState negotiators = core.GetPreferenceList(PreferenceListKind::Negotiators);
    for (const PreferenceEntry& entry : negotiators.entries) {
        // The authenticated negotiators have no keyring to work with here.
        const bool withoutKeyring = entry.id == kNegotiatorRsa || entry.id == kNegotiatorGeneric;
        // Only the RSA and generic negotiators are expected to be unavailable; every other
        // negotiator must report as available.
        EXPECT_EQ(entry.available, !withoutKeyring) << entry.name;
        // The level shown in the panel must match the level the negotiator itself reports.
        EXPECT_EQ(entry.level, lists.negotiators.FindById(entry.id)->Level()) << entry.name;
    }

    // An order that leaves an entry out, or names one twice, is refused and nothing is stored.
    std::vector<int> cipherOrder = ciphers.order;
    std::vector<int> negotiatorOrder = negotiators.order;
    // The last id is overwritten with the first, so one id appears twice and another is missing.
    std::vector<int> doubled = negotiatorOrder;
    doubled.back() = doubled.front();
    EXPECT_FALSE(core.SetPreferenceOrders(cipherOrder, doubled));
    // The cipher order drops its last entry while the negotiator order stays valid; the call must
    // still fail as a whole.
    EXPECT_FALSE(
        core.SetPreferenceOrders({cipherOrder.begin(), cipherOrder.end() - 1}, negotiatorOrder));
    // A refused call leaves no stored cipher order and the list's order unchanged.
    EXPECT_FALSE(reg::KeyExists(HKEY_CURRENT_USER, kSymmetricCipherOrderPath));
    EXPECT_EQ(lists.ciphers.GetOrder(), ciphers.order);

    // The last cipher goes first; the first negotiator is switched off in place.
    std::rotate(cipherOrder.rbegin(), cipherOrder.rbegin() + 1, cipherOrder.rend());
    // The complement marks an entry as off without moving it; index 2, for example, becomes -3,
    // and applying ~ again restores 2.
    negotiatorOrder.front() = ~negotiatorOrder.front();
    ASSERT_TRUE(core.SetPreferenceOrders(cipherOrder, negotiatorOrder));
    EXPECT_EQ(lists.ciphers.GetOrder(), cipherOrder);
    EXPECT_EQ(lists.negotiators.GetOrder(), negotiatorOrder);
    const std::string firstCipher = lists.ciphers.GetAt(cipherOrder.front())->Name();
    const std::string offNegotiator = lists.negotiators.GetAt(~negotiatorOrder.front())->Name();
    // The stored value is the entry's position: the cipher rotated to the front is stored as 0.
    EXPECT_EQ(RegistryGetInt(kSymmetricCipherOrderPath, firstCipher, -99), 0);
    // The switched-off negotiator at position 0 is stored as the complement of that position, ~0,
    // which is -1.
    EXPECT_EQ(RegistryGetInt(kAsymmetricNegotiatorOrderPath, offNegotiator, -99), ~0);
}

TEST(ProgramSettingsCore, ConfiguratorsAndTheirPanelChoices) {
    FreshHome home;
    ServiceList services;
    services.AddConfigurator(std::make_unique<ScriptedClient>(true));
    services.AddConfigurator(std::make_unique<ScriptedClient>(false));
    services.AddConfigurator(std::make_unique<CGeneric2IMClientConfigurator>("MSN"));
    Lists lists;
    CProgramSettingsCore core(services, lists.ciphers, lists.negotiators);
    // A running SOCKS listener as every configurator hears of it.
    for (size_t i = 0; i < 3; ++i)
        services.GetConfiguratorAt(i)->AddService("MSN", 1, "127.0.0.1", 11863);

    std::vector<IMClientState> clients = core.GetIMClients();
    ASSERT_EQ(clients.size(), 3u);
    EXPECT_EQ(clients[0].displayName, "Scripted client");
    // The scripted client that activates successfully is reported active once its SOCKS service
    // was added.
    EXPECT_TRUE(clients[0].active);
    EXPECT_FALSE(clients[1].active);
    EXPECT_EQ(clients[2].panel, IMClientPanelKind::OtherClient);
    EXPECT_EQ(clients[2].socksListener, "127.0.0.1:11863");
    // With no direct listener added, the panel shows the "not running" text in its place.
    EXPECT_EQ(clients[2].directListener, Text(kTextNotRunning));

    // Switching off always works; switching on works only when the client gets configured.
    EXPECT_TRUE(core.ApplyIMClient(0, {false, true, true, 0}));
    EXPECT_FALSE(core.GetIMClients()[0].active);
    EXPECT_TRUE(core.ApplyIMClient(0, {true, true, true, 0}));
    EXPECT_FALSE(core.ApplyIMClient(1, {true, true, true, 0}));
    EXPECT_TRUE(core.ApplyIMClient(1, {false, true, true, 0}));
    // An index beyond the three configurators is refused.
    EXPECT_FALSE(core.ApplyIMClient(7, {true, true, true, 0}));

    // The other client's listener choice is stored.
    EXPECT_TRUE(
        core.ApplyIMClient(2, {true, true, true, CGeneric2IMClientConfigurator::kSocksOnly}));
    // Choosing SOCKS only stores UseDirect as 0 under the generic client's settings key.
    EXPECT_EQ(RegistryGetInt(IMClientSettingsPath("Generic MSN client"), "UseDirect", -1), 0);
    EXPECT_EQ(core.GetIMClients()[2].listenerChoice, CGeneric2IMClientConfigurator::kSocksOnly);
}

} // namespace
} // namespace krel

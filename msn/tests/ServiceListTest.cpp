/*
 * Tests the service list's static settings readers, the generic client configurator's stored
 * listener choice, and how listeners start and stop as configurators are enabled. It also covers
 * rules of the MSN session and main connections. Settings tests start from a fresh home, so every
 * default comes from code until a value is written under the MSN service key. Lifecycle tests use
 * port 0 so each listener binds any free port, and they poll with WaitFor because a listener is
 * seen running only some time after it is asked to start. Connection tests inject a seconds clock,
 * so entry expiry is checked exactly at its boundaries.
 */
#include "MSNScript.h"
#include "MSNTestEnvironment.h"
#include "foundation/GuiGlue.h"
#include "msn/Generic2IMClientConfigurator.h"
#include "msn/MSNSessionConnection.h"

#include <gtest/gtest.h>
#include <thread>

namespace krel {
namespace {

using namespace testsupport;

TEST(ServiceListSettings, LoginServersAndPorts) {
    FreshHome home;
    EXPECT_EQ(ServiceList::GetLoginServer("MSN"), "messenger.hotmail.com:1863");
    // Lower-case "msn" finds no default, which shows the service name is matched exactly.
    EXPECT_EQ(ServiceList::GetLoginServer("msn"), ""); // the name is compared exactly
    EXPECT_EQ(ServiceList::GetLoginServer("Jabber"), "0.0.0.0:5222");
    // The Yahoo host is not pinned down; only the port after the first colon is checked.
    EXPECT_EQ(
        ServiceList::GetLoginServer("Yahoo").substr(ServiceList::GetLoginServer("Yahoo").find(':')),
        ":5050");
    RegistrySetString(kMSNServiceKey, "LoginServer", "10.1.2.3:1864");
    EXPECT_EQ(ServiceList::GetLoginServer("MSN"), "10.1.2.3:1864");

    // The third argument is the fallback used when nothing is stored.
    EXPECT_EQ(ServiceList::ReadListenPort("MSN", 0, 1863), 1863);
    EXPECT_EQ(ServiceList::ReadListenPort("MSN", 1, 11863), 11863);
    RegistrySetInt(kMSNServiceKey, "Socks4ServiceListenPort", 12000);
    // 70000 lies outside the port range, so the read below falls back to its default of 1863 while
    // the valid 12000 is used.
    RegistrySetInt(kMSNServiceKey, "DirectServiceListenPort", 70000); // not a port
    EXPECT_EQ(ServiceList::ReadListenPort("MSN", 1, 11863), 12000);
    EXPECT_EQ(ServiceList::ReadListenPort("MSN", 0, 1863), 1863);

    EXPECT_TRUE(ServiceList::GetAutoDetectConnectionSettings("MSN"));
    // A null service name reads as false; MSN defaults to true until 0 is stored.
    EXPECT_FALSE(ServiceList::GetAutoDetectConnectionSettings(nullptr));
    RegistrySetInt(kMSNServiceKey, "AutoDetectConnectionSettings", 0);
    EXPECT_FALSE(ServiceList::GetAutoDetectConnectionSettings("MSN"));
}

TEST(ServiceListSettings, GenericConfiguratorChoice) {
    FreshHome home;
    const std::string key = IMClientSettingsPath("Generic MSN client");
    // Both listener choices start stored as off, a state the configurator does not keep.
    RegistrySetInt(key, "UseDirect", 0);
    RegistrySetInt(key, "UseSOCKS", 0);
    CGeneric2IMClientConfigurator c("MSN");
    // Both off reads as both on, and is stored so.
    EXPECT_EQ(c.GetChoice(), CGeneric2IMClientConfigurator::kBoth);
    EXPECT_EQ(RegistryGetInt(key, "UseDirect", -1), 1);
    EXPECT_EQ(RegistryGetInt(key, "UseSOCKS", -1), 1);
    EXPECT_TRUE(c.IsEnabled());
    EXPECT_EQ(c.DisplayName(), "Other MSN client");
    EXPECT_TRUE(c.IsHandledService("MSN", 0));
    EXPECT_TRUE(c.IsHandledService("MSN", 1));
    EXPECT_FALSE(c.IsHandledService("Yahoo", 0));
    // Kind 0 is the direct listener and kind 1 the SOCKS one, so direct-only keeps kind 0 and
    // drops kind 1.
    c.SetChoice(CGeneric2IMClientConfigurator::kDirectOnly);
    EXPECT_TRUE(c.IsHandledService("MSN", 0));
    EXPECT_FALSE(c.IsHandledService("MSN", 1));
    // A new configurator reads back the choice that SetChoice stored.
    CGeneric2IMClientConfigurator again("MSN");
    EXPECT_EQ(again.GetChoice(), CGeneric2IMClientConfigurator::kDirectOnly);
}

TEST(ServiceListLifecycle, ListenersRunOnlyWhileAnEnabledConfiguratorUsesThem) {
    FreshHome home;
    RegistrySetInt(kMSNServiceKey, "DirectServiceListenPort", 0);
    RegistrySetInt(kMSNServiceKey, "Socks4ServiceListenPort", 0);
    ServiceList list;
    SetServiceHooks(&list);
    list.Init();
    // After Init the generic client sits at index 5, behind the five named clients that are
    // switched off below.
    auto* generic = dynamic_cast<CGeneric2IMClientConfigurator*>(list.GetConfiguratorAt(5));
    ASSERT_NE(generic, nullptr);
    // Only the generic client is on: the named clients (the listed ones count as installed and
    // use the SOCKS listener) are switched off.
    for (std::size_t i = 0; i < 5; ++i)
        list.GetConfiguratorAt(i)->SetEnabled(false);
    CMainConnection* direct = list.FindListener("MSN", 0);
    CMainConnection* socks = list.FindListener("MSN", 1);

    // Nothing before Start, not even on resume.
    list.ResumeServices();
    list.UpdateListeners();
    EXPECT_FALSE(direct->IsRunning());
    EXPECT_FALSE(socks->IsRunning());
    EXPECT_EQ(list.ServiceNames(), std::vector<std::string>{"MSN"});

    generic->SetChoice(CGeneric2IMClientConfigurator::kDirectOnly);
    list.Start();
    EXPECT_TRUE(WaitFor([&] { return direct->GetListenAddress() == "127.0.0.1"; }));
    EXPECT_FALSE(socks->IsRunning());
    // The configurator learnt the listener's address and port.
    EXPECT_TRUE(WaitFor([&] {
        const auto nodes = generic->Nodes();
        return nodes.size() == 1 && nodes[0].kind == 0 && nodes[0].active &&
               nodes[0].port == direct->GetListenPort();
    }));

    generic->SetEnabled(false);
    // With its only user disabled, the update stops the direct listener and the configurator loses
    // its node.
    list.UpdateListeners();
    EXPECT_FALSE(direct->IsRunning());
    EXPECT_TRUE(generic->Nodes().empty());
    generic->SetEnabled(true);
    generic->SetChoice(CGeneric2IMClientConfigurator::kBoth);
    // Re-enabling with kBoth makes the update start both listeners.
    list.UpdateListeners();
    EXPECT_TRUE(
        WaitFor([&] { return direct->IsRunning() && socks->GetListenAddress() == "127.0.0.1"; }));

    // Suspending stops both listeners; resuming brings back the direct one that ran before.
    list.SuspendServices();
    EXPECT_FALSE(direct->IsRunning());
    EXPECT_FALSE(socks->IsRunning());
    list.ResumeServices();
    EXPECT_TRUE(WaitFor([&] { return direct->GetListenAddress() == "127.0.0.1"; }));
    // Listeners are stopped before the hooks are cleared, because they unregister through those
    // hooks.
    list.StopServices(true);
    SetServiceHooks(nullptr);
}

// The service list goes away while clients are connected and relaying: listeners and their
// connections are stopped and joined first (ASan and TSan watch this).
TEST(ServiceListLifecycle, DestructionStopsRunningListenersWithLiveConnections) {
    FreshHome home;
    ScriptedSwitchboard sb;
    ScriptedNotificationServer ns(12, &sb);
    {
        // The proxy leaves scope while both clients are still logged in, so its destruction has to
        // stop live connections.
        ProxyUnderTest proxy(ns.Address());
        ScriptedMSNClient alice("alice@example.com", 12);
        // Bob reaches the proxy through its SOCKS4 listener while Alice uses the direct one,
        // giving each listener exactly one connection.
        ScriptedMSNClient bob("bob@example.com", 12, {MSNRoute::Socks4, proxy.SocksAddress()});
        ASSERT_TRUE(alice.Login(proxy.DirectAddress())) << alice.Error();
        ASSERT_TRUE(bob.Login(ns.Address())) << bob.Error();
        EXPECT_EQ(proxy.Services().GetConnectionCount("MSN", 0), 1u);
        EXPECT_EQ(proxy.Services().GetConnectionCount("MSN", 1), 1u);
        // A service with no listener counts zero connections.
        EXPECT_EQ(proxy.Services().GetConnectionCount("Yahoo", 0), 0u);
    }
}

TEST(MSNSessionConnectionRules, PresenceRefreshFollowsTheProtocol) {
    // From version 14 on, a "1" field precedes the display name, and the tail is appended as
    // given; version 13 omits the field, so "Bob 0" follows the account directly.
    EXPECT_EQ(CMSNSessionConnection::BuildPresenceRefresh(15, "NLN", "bob@example.com", "[E]%20Bob",
                                                          " 2788999212 0"),
              "NLN NLN bob@example.com 1 [E]%20Bob 2788999212 0\r\n");
    EXPECT_EQ(CMSNSessionConnection::BuildPresenceRefresh(14, "AWY", "bob@example.com", "Bob", ""),
              "NLN AWY bob@example.com 1 Bob\r\n");
    EXPECT_EQ(
        CMSNSessionConnection::BuildPresenceRefresh(13, "AWY", "bob@example.com", "Bob", " 0"),
        "NLN AWY bob@example.com Bob 0\r\n");
}

// A fallback is chosen only when settings are automatic, detection is on, a main transport exists,
// nothing is connected yet, the route is direct and the port is 1863. The system proxy then picks
// the route: SOCKS4 or SOCKS5 directly, and an HTTP proxy or no proxy gives the HTTP gateway.
TEST(MSNSessionConnectionRules, FallbackDecisionTable) {
    using F = CMSNSessionConnection::Fallback;
    SystemProxy socks4{SystemProxyKind::SOCKS4, "10.0.0.9", 1080, "", ""};
    SystemProxy socks5{SystemProxyKind::SOCKS5, "10.0.0.9", 1081, "u", "p"};
    SystemProxy http{SystemProxyKind::HTTP, "10.0.0.9", 3128, "", ""};
    struct Case {
        const char* name;
        bool automatic, autoDetect, hasMain, connected, direct;
        std::string address;
        const SystemProxy* proxy;
        F::Route route;
    };
    const Case cases[] = {
        {"socks4 proxy", true, true, true, false, true, "messenger.hotmail.com:1863", &socks4,
         F::Socks4},
        {"socks5 proxy", true, true, true, false, true, "10.0.0.1:1863", &socks5, F::Socks5},
        {"http proxy: gateway", true, true, true, false, true, "10.0.0.1:1863", &http,
         F::HttpGateway},
        {"no proxy: gateway", true, true, true, false, true, "10.0.0.1:1863", nullptr,
         F::HttpGateway},
        {"manual settings", false, true, true, false, true, "10.0.0.1:1863", &socks4, F::None},
        {"detection off", true, false, true, false, true, "10.0.0.1:1863", &socks4, F::None},
        {"connected", true, true, true, true, true, "10.0.0.1:1863", &socks4, F::None},
        {"not direct", true, true, true, false, false, "10.0.0.1:1863", &socks4, F::None},
        {"other port", true, true, true, false, true, "10.0.0.1:443", &socks4, F::None},
        {"no transport", true, true, false, false, true, "10.0.0.1:1863", &socks4, F::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const F f = CMSNSessionConnection::DecideFallback(
            c.automatic, c.autoDetect, c.hasMain, c.connected, c.direct, c.address, c.proxy);
        EXPECT_EQ(f.route, c.route);
        // Only the SOCKS5 case carries credentials, so only it checks the host, port, user and
        // password copied from the proxy.
        if (c.route == F::Socks5) {
            EXPECT_EQ(f.host, "10.0.0.9");
            EXPECT_EQ(f.port, 1081);
            EXPECT_EQ(f.user, "u");
            EXPECT_EQ(f.password, "p");
        }
    }
}

TEST(MSNSessionConnectionRules, ClientProtocolModeIsAnAtomicMaximum) {
    std::vector<std::thread> threads;
    // Eight threads record 2 or 3 a thousand times each; whatever their interleaving, the result
    // must be the larger value, 3.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 1000; ++i)
                RecordClientProtocolMode(t % 2 == 0 ? 2 : 3);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(GetClientProtocolMode(), 3);
    // A lower mode recorded afterwards leaves the maximum unchanged.
    RecordClientProtocolMode(2);
    EXPECT_EQ(GetClientProtocolMode(), 3); // never lowered
}

TEST(MSNMainConnectionEntries, FileTransferEntriesMoveOutWithTheirCiphers) {
    FreshHome home;
    // The ciphers count their own destruction, which shows exactly when an entry's ciphers die.
    struct Ciphers : CMSNTransferCiphers {
        explicit Ciphers(int* d) : destroyed(d) {}
        ~Ciphers() override { ++*destroyed; }
        int* destroyed;
    };
    int destroyed = 0;
    std::atomic<int64_t> now{5000};
    CMSNMainConnection listener(0, 9, ListenerKind::Direct);
    listener.SetSecondsClock([&] { return now.load(); });
    // A null owner is refused.
    listener.AddFileTransfer(nullptr, "1.2.3.4:5", CSocket(),
                             std::make_unique<Ciphers>(&destroyed));
    // With a null owner nothing is stored and the ciphers are destroyed at once.
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(listener.TakeFileTransfer("1.2.3.4:5"), nullptr);

    auto owner = std::make_unique<CMSNSessionConnection>(nullptr, CSocket());
    listener.AddFileTransfer(owner.get(), "1.2.3.4:5", CSocket(),
                             std::make_unique<Ciphers>(&destroyed));
    // Taking an entry moves it out whole; its ciphers die only when the taken entry is released.
    auto taken = listener.TakeFileTransfer("1.2.3.4:5");
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(destroyed, 1); // the ciphers moved out with the entry, alive
    EXPECT_NE(taken->ciphers, nullptr);
    taken.reset();
    EXPECT_EQ(destroyed, 2);

    // Expiry: an entry of exactly 30 s stays, one of 31 s goes with its ciphers.
    listener.AddFileTransfer(owner.get(), "k", CSocket(), std::make_unique<Ciphers>(&destroyed));
    now += 30;
    // At exactly 30 s the idle pass keeps the entry.
    listener.OnIdle();
    EXPECT_EQ(destroyed, 2);
    now += 1;
    // At 31 s the idle pass removes the entry and destroys its ciphers, so the limit is strictly
    // more than 30 s.
    listener.OnIdle();
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(listener.TakeFileTransfer("k"), nullptr);

    // A stopping owner takes its entries with it.
    listener.AddFileTransfer(owner.get(), "x", CSocket(), std::make_unique<Ciphers>(&destroyed));
    listener.AddReferral(owner.get(), "cookie");
    // Purging the owner destroys its remaining file-transfer ciphers and drops its referral.
    listener.PurgeOwner(owner.get());
    EXPECT_EQ(destroyed, 4);
    EXPECT_EQ(listener.ReferralCount(), 0u);
}

TEST(MSNMainConnectionEntries, ReferralLivesSixtySeconds) {
    FreshHome home;
    std::atomic<int64_t> now{7000};
    CMSNMainConnection listener(0, 9, ListenerKind::Socks);
    listener.SetSecondsClock([&] { return now.load(); });
    auto owner = std::make_unique<CMSNSessionConnection>(nullptr, CSocket());
    listener.AddReferral(owner.get(), "");
    listener.AddReferral(nullptr, "c0");
    // Neither an empty cookie nor a null owner is stored.
    EXPECT_EQ(listener.ReferralCount(), 0u); // no cookie, no owner: not remembered
    listener.AddReferral(owner.get(), "c1");
    listener.AddReferral(owner.get(), "c2");
    // At exactly 60 s the idle pass keeps both referrals.
    now += 60;
    listener.OnIdle();
    EXPECT_EQ(listener.ReferralCount(), 2u);
    CMSNSessionConnection* attached = nullptr;
    // A cookie matches only in its exact case; on a match the callback receives the owner, which
    // is also returned.
    EXPECT_EQ(listener.TakeReferral("", "C1", {}), nullptr); // the cookie's case counts
    EXPECT_EQ(listener.TakeReferral("", "c1", [&](CMSNSessionConnection& o) { attached = &o; }),
              owner.get());
    EXPECT_EQ(attached, owner.get());
    now += 1;
    // At 61 s TakeReferral refuses the expired cookie even before an idle pass removes it.
    EXPECT_EQ(listener.TakeReferral("", "c2", {}), nullptr); // 61 s: gone
    listener.OnIdle();
    EXPECT_EQ(listener.ReferralCount(), 0u);
}

} // namespace
} // namespace krel

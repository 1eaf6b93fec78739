#include "msn/ProgramObjects.h"

#include "MSNScript.h"
#include "MSNTestEnvironment.h"
#include "foundation/I18N.h"
#include "foundation/RegistryKey.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"

#include <fstream>
#include <future>
#include <gtest/gtest.h>

namespace krel {
namespace {

TEST(ProgramObjects, PublishesEveryObjectWhileAliveAndWithdrawsThemAtTheEnd) {
    testsupport::FreshHome home;
    testsupport::StatusLines interface;
    SecondsClock clock = [] { return int64_t{42}; };
    {
        CProgramObjects core(
            {.dispatcher = interface.Dispatcher(), .sessionDefaults = {.clock = clock}});
        EXPECT_EQ(GetServiceList(), &core.Services());
        EXPECT_EQ(&ServiceHooks(), static_cast<CServiceHooks*>(&core.Services()));
        EXPECT_EQ(GetConfigManager(), &core.Settings());
        EXPECT_EQ(GetSymmetricCipherList(), &core.Ciphers());
        EXPECT_EQ(GetAsymmetricNegotiatorList(), &core.Negotiators());
        EXPECT_EQ(GetGuiDispatcher(), interface.Dispatcher());
        EXPECT_EQ(GetCoreCommands(), static_cast<CCoreCommands*>(&core));
        EXPECT_EQ(GetLanguagePack(), &core.LanguagePack());
        // The conversations get the program's lists and keep the test's clock.
        const MSNSessionDefaults defaults = GetMSNSessionDefaults();
        EXPECT_EQ(defaults.ciphers, &core.Ciphers());
        EXPECT_EQ(defaults.negotiators, &core.Negotiators());
        ASSERT_TRUE(defaults.clock);
        EXPECT_EQ(defaults.clock(), 42);
        // The negotiator list holds the built-in Diffie-Hellman negotiator.
        EXPECT_NE(core.Negotiators().FindUsableIdByName("Diffie-Hellman", "a@example.com", "MSN"),
                  -1);
        // The run counts as unfinished until the settings go.
        EXPECT_EQ(RegistryGetInt(kSettingsPath, "SmartShutdown", -1), 0);
        PostStatusText("seen");
        EXPECT_EQ(interface.Status(), std::vector<std::string>{"seen"});
    }
    EXPECT_EQ(GetServiceList(), nullptr);
    EXPECT_EQ(GetConfigManager(), nullptr);
    EXPECT_EQ(GetSymmetricCipherList(), nullptr);
    EXPECT_EQ(GetAsymmetricNegotiatorList(), nullptr);
    EXPECT_EQ(GetGuiDispatcher(), nullptr);
    EXPECT_EQ(GetCoreCommands(), nullptr);
    EXPECT_EQ(GetLanguagePack(), nullptr);
    EXPECT_EQ(GetMSNSessionDefaults().ciphers, nullptr);
    EXPECT_FALSE(GetMSNSessionDefaults().clock);
    // The settings recorded the clean end.
    EXPECT_EQ(RegistryGetInt(kSettingsPath, "SmartShutdown", -1), 1);
}

TEST(ProgramObjects, StartsAndStopsTheServicesOnceEach) {
    testsupport::FreshHome home;
    RegistrySetInt(testsupport::kMSNServiceKey, "DirectServiceListenPort", 0);
    RegistrySetInt(testsupport::kMSNServiceKey, "Socks4ServiceListenPort", 0);
    CProgramObjects core;
    core.StartServices();
    CMainConnection* direct = core.Services().FindListener("MSN", 0);
    ASSERT_NE(direct, nullptr);
    EXPECT_TRUE(testsupport::WaitFor([&] { return direct->IsRunning(); }));
    core.StopServices();
    EXPECT_FALSE(direct->IsRunning());
    core.StopServices(); // and once more from the destructor
}

TEST(ProgramObjects, TheLanguagePackNamedInTheSettingsIsLoadedFirstAndWarnsWhenUnsigned) {
    testsupport::FreshHome home;
    const std::string pack = home.Path() + "/deutsch.xml";
    std::ofstream(pack) << "<krel><StringResources><string id=\"351\">Verbunden mit %s über %s "
                           "(Dienst: %s)</string></StringResources></krel>";
    RegistrySetString(kSettingsPath, "LanguageFileLite-MSN", pack);
    testsupport::StatusLines interface;
    {
        CProgramObjects core({.dispatcher = interface.Dispatcher()});
        EXPECT_EQ(core.LanguagePack().StringCount(), 1u);
        EXPECT_FALSE(core.LanguagePack().PackCertified());
        EXPECT_EQ(interface.Alerts(),
                  std::vector<std::string>{Text(kTextAppTitle) + ": " + kUncertifiedPackWarning});
        EXPECT_EQ(FormatText(kTextConnected, "a", "b", "MSN"),
                  "Verbunden mit a über b (Dienst: MSN)");
    }
    EXPECT_EQ(FormatText(kTextConnected, "a", "b", "MSN"), "Connected to a using b (Service: MSN)");
}

// The interface sees a conversation only as snapshots, and closes it by the snapshot's id.
TEST(ProgramObjects, TheInterfaceClosesAConversationByItsSnapshotId) {
    testsupport::FreshHome home;
    testsupport::ScriptedSwitchboard sb{12};
    testsupport::ScriptedNotificationServer ns{12, &sb};
    testsupport::StatusLines interface;
    testsupport::ProxyUnderTest proxy(ns.Address(), {}, {.dispatcher = interface.Dispatcher()});
    CCoreCommands* commands = GetCoreCommands();
    ASSERT_NE(commands, nullptr);
    EXPECT_FALSE(commands->HasActiveConnections());

    testsupport::ScriptedMSNClient alice("alice@example.com", 12);
    testsupport::ScriptedMSNClient bob("bob@example.com", 12);
    ASSERT_TRUE(alice.Login(proxy.DirectAddress())) << alice.Error();
    ASSERT_TRUE(bob.Login(ns.Address())) << bob.Error();
    EXPECT_TRUE(commands->HasActiveConnections());
    auto answered = std::async(std::launch::async, [&] { return bob.Answer(); });
    ASSERT_TRUE(alice.Call(bob.Account())) << alice.Error();
    ASSERT_TRUE(answered.get()) << bob.Error();
    ASSERT_TRUE(alice.WaitJoin()) << alice.Error();

    uint64_t id = 0;
    ASSERT_TRUE(testsupport::WaitFor([&] {
        for (const SessionSnapshot& s : interface.Sessions())
            if (s.participants.size() == 1 && s.participants[0].name == "bob@example.com") {
                EXPECT_EQ(s.ownAccount, "alice@example.com");
                EXPECT_EQ(s.service, "MSN");
                id = s.sessionId;
            }
        return id != 0;
    }));
    commands->CloseSession(id + 1000); // no such conversation: nothing happens
    commands->CloseSession(id);
    EXPECT_TRUE(alice.Switchboard().WaitClosed());
    ASSERT_TRUE(testsupport::WaitFor([&] {
        const auto removed = interface.RemovedSessions();
        return std::find(removed.begin(), removed.end(), id) != removed.end();
    }));
    // The notification connection stays.
    alice.SendNs("PNG");
    EXPECT_TRUE(alice.ExpectNs("QNG").has_value());
}

} // namespace
} // namespace krel

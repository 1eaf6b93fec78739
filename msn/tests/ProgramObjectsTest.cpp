#include "msn/ProgramObjects.h"

#include "MSNScript.h"
#include "MSNTestEnvironment.h"
#include "PluginTestKey.h"
#include "ScopedEnvironment.h"
#include "TrustedScratch.h"
#include "crypto/AsymmetricCipherList.h"
#include "crypto/CryptoHelpers.h"
#include "crypto/KrelDoc.h"
#include "crypto/KrelKey.h"
#include "foundation/GuiQuestion.h"
#include "foundation/I18N.h"
#include "foundation/RegistryKey.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "msn/ConfiguratorEnvironment.h"

#include <cryptopp/rsa.h>
#include <filesystem>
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

    // A pack the caller loaded first (the application object's) is used and left published.
    CI18N callers(LanguagePackVerifier{}, {});
    SetLanguagePack(&callers);
    {
        CProgramObjects core({.dispatcher = interface.Dispatcher(), .languagePack = &callers});
        EXPECT_EQ(&core.LanguagePack(), &callers);
        EXPECT_EQ(GetLanguagePack(), &callers);
    }
    EXPECT_EQ(GetLanguagePack(), &callers);
    SetLanguagePack(nullptr);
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

// A public key of a key manager plug-in for the account, as the keyring would hold it.
std::unique_ptr<CKrelKey> PluginKey(const std::string& email, const std::string& manager) {
    std::string publicText;
    std::string privateText;
    const auto pool = CreateSeededPool();
    EXPECT_TRUE(GetAsymmetricCipherList()
                    .Find("RSA", 1024)
                    ->GenerateKeyPair(publicText, privateText, *pool));
    CKrelKey::Fields fields;
    fields.email = email;
    fields.publicKey = publicText;
    fields.size = 1024;
    auto key = std::make_unique<CKrelKey>(fields);
    key->Properties().SetString(keyattr::kPluginName, manager.c_str());
    return key;
}

TEST(ProgramObjects, LoadsStartsAndWiresThePlugins) {
    namespace fs = std::filesystem;
    testsupport::FreshHome home;
    // A folder whose way nobody else can change, as the loader demands.
    const ::testsupport::TrustedScratch plugins("program-objects");
    const fs::path folder = plugins.Path();
    for (const char* name : {"alpha.so", "two_kinds.so", "faulty.so"})
        fs::copy_file(fs::path(KREL_TEST_PLUGIN_DIR) / name, folder / name);
    RegistrySetString(kSettingsPath, "PluginsDirLite-MSN", folder.string());
    RegistrySetString(kSettingsPath, "PluginsDisabled", "Beta; PAIR-NOT");
    const std::string journal = home.Path() + "/journal";
    ::krel::testsupport::ScopedEnvironment environment{
        {"KREL_TEST_PLUGIN_JOURNAL", journal.c_str()}};
    testsupport::StatusLines interface;
    {
        CProgramObjects core({.dispatcher = interface.Dispatcher(),
                              .loadLanguagePack = false,
                              .pluginKeys = {testsupport::PluginTestKey()}});
        // Loaded and started; the plug-in whose start failed is gone and named in the log.
        std::vector<std::string> managers;
        for (CKeyManager* manager : core.Plugins().KeyManagers())
            managers.push_back(manager->GetName());
        EXPECT_EQ(managers, (std::vector<std::string>{"Alpha", "Pair"}));
        EXPECT_TRUE(interface.HasStatus(
            "The plug-in \"Faulty\" (Key Manager) could not be started and was unloaded."));
        // The plug-ins' negotiator is one of the list's; their message hooks and key managers
        // reach the conversations.
        EXPECT_NE(core.Negotiators().FindEntryById(700), nullptr);
        const MSNSessionDefaults defaults = GetMSNSessionDefaults();
        ASSERT_EQ(defaults.messageHooks.size(), 1u);
        std::string body = "hello";
        const std::string service = "MSN";
        MessageHookContext context{body, service, "me", "me", {"me", "you"}, 2, 1};
        defaults.messageHooks[0]->ProcessOutgoing(context);
        EXPECT_EQ(body, "hello [out:Alpha]");
        ASSERT_TRUE(defaults.keyProviders);
        // "Pair" offers its keys only to peers the keyring holds one of them for.
        EXPECT_EQ(defaults.keyProviders("bob@example.com"), "Alpha;");
        // The configurators see which plug-ins are loaded; the table reaches the service list.
        EXPECT_TRUE(CConfiguratorEnvironment::Default().IsPluginLoaded("ALPHA"));
        core.CryptoTable().RegisterService("ICQ");
        const auto names = core.Services().ServiceNames();
        EXPECT_NE(std::find(names.begin(), names.end(), "ICQ"), names.end());

        // With the keyring attached: its keys answer the table, and decide which managers are
        // offered to a peer.
        CKrelDoc keyring;
        ASSERT_TRUE(keyring.AddKey(PluginKey("bob@example.com", "Pair")));
        core.AttachKeyring(&keyring);
        EXPECT_EQ(defaults.keyProviders("bob@example.com"), "Alpha; Pair;");
        EXPECT_EQ(defaults.keyProviders("carol@example.com"), "Alpha;");
        EXPECT_TRUE(
            core.CryptoTable().FindKey("bob@example.com", std::nullopt, "", 0, std::nullopt));
        core.AttachKeyring(nullptr);
    }
    // Stopped at the end, and no longer visible to the configurators.
    std::ifstream in(journal);
    const std::string all{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_NE(all.find("Alpha KeyManager stop"), std::string::npos);
    EXPECT_EQ(all.find("Faulty KeyManager stop"), std::string::npos);
    EXPECT_FALSE(CConfiguratorEnvironment::Default().IsPluginLoaded("Alpha"));
}

// An interface that accepts every key and opens every key it is asked to.
class AcceptingInterface : public testsupport::StatusLines {
protected:
    void OnQuestion(GuiMessage, const GuiQuestion& question) override {
        (void)AnswerQuestion(question, Answer::Accept);
    }
    intptr_t OnOtherSent(GuiMessage message, uint64_t, GuiPayload*) override {
        return message == GuiMessage::AskKeyPassword ? 1 : 0;
    }
};

TEST(ProgramObjects, TheCryptoTableAsksTheUserThroughTheInterface) {
    testsupport::FreshHome home;
    CryptoPP::InvertibleRSAFunction numbers;
    const auto pool = CreateSeededPool();
    numbers.Initialize(*pool, 1024);
    const CryptoPP::Integer& n = numbers.GetModulus();
    const CryptoPP::Integer& e = numbers.GetPublicExponent();
    const std::vector<const CryptoPP::Integer*> publicNumbers{&n, &e};
    auto build = [&](CProgramObjects& core, const char* email) {
        return core.CryptoTable().BuildKey("Built", email, "MSN", 1, 0, 0x99, "RSA", "RSA",
                                           publicNumbers, publicNumbers, {}, {}, "");
    };
    {
        AcceptingInterface interface;
        CProgramObjects core({.dispatcher = interface.Dispatcher(), .loadLanguagePack = false});
        CKrelDoc keyring;
        core.AttachKeyring(&keyring);
        // A key a plug-in builds is offered to the user; accepted, it joins the keyring.
        const auto key = build(core, "dan@example.com");
        ASSERT_TRUE(key);
        EXPECT_TRUE(core.CryptoTable().FindKeyInKeyring(key.get()));
        EXPECT_EQ(core.CryptoTable().AskKeyPassword(key.get()), 1);
        core.AttachKeyring(nullptr);
    }
    {
        // Nobody answers (time-out answer: Deny): the key is returned but not kept.
        testsupport::StatusLines interface;
        CProgramObjects core({.dispatcher = interface.Dispatcher(), .loadLanguagePack = false});
        CKrelDoc keyring;
        core.AttachKeyring(&keyring);
        const auto key = build(core, "eve@example.com");
        ASSERT_TRUE(key);
        EXPECT_FALSE(core.CryptoTable().FindKeyInKeyring(key.get()));
        EXPECT_EQ(core.CryptoTable().AskKeyPassword(key.get()), 0);
        core.AttachKeyring(nullptr);
    }
}

} // namespace
} // namespace krel

/*
 * Drives CSetupGuideApp::InitInstance end to end with a SetupGuideEnvironment whose callbacks only
 * record: closing the running program, showing the wizard, starting a program and reporting. Each
 * Run builds a fresh app over the fixture's temporary home, so tests compare the settings stored
 * afterwards, the wizard's page list, started paths and reports. A scripted m_user plays the
 * wizard through CMyPropertySheet, and leaving it empty simulates a wizard that cannot be shown.
 * Separate plain tests cover the real close handshake's clock, display detection and the value
 * parsers for Balloon and Proxy switches.
 */
#include "setupguide/SetupGuideApp.h"

#include "SetupTestSupport.h"
#include "TempHome.h"
#include "foundation/ConfigManager.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "setupguide/ServiceMigration.h"
#include "setupguide/SetupSettings.h"
#include "setupguide/WizardBalloons.h"
#include "setupguide/WizardIMClients.h"
#include "setupguide/WizardProxySettings.h"

#include <functional>
#include <gtest/gtest.h>

namespace krel {
namespace {

// Short page names joined into m_pages, so a whole page sequence compares as one string such as
// "Balloons Proxy Settings Text".
const char* ClassName(WizardPageClass c) {
    switch (c) {
    case WizardPageClass::CustomText:
        return "Text";
    case WizardPageClass::Balloons:
        return "Balloons";
    case WizardPageClass::Proxy:
        return "Proxy";
    case WizardPageClass::ProxySettings:
        return "Settings";
    case WizardPageClass::IMClients:
        return "Clients";
    case WizardPageClass::OtherMSN:
        return "Other";
    }
    // Only reached for a value outside the listed enumerators.
    return "?";
}

// The program's pass with recorded stand-ins for the closing, the wizard and the start.
class SetupGuideAppTest : public ::testsupport::TempHomeTest {
protected:
    // Each call wires the recording callbacks to this fixture and runs one full pass; the result
    // is the exit the app chose.
    SetupExit Run(const std::vector<std::string>& words) {
        SetupGuideEnvironment environment;
        // The settings snapshot taken here shows what was stored at the moment the app asks the
        // program to close.
        environment.closeRunningProgram = [this] {
            ++m_closeCalls;
            // Nothing may have been written besides the migration when the program closes.
            m_settingsAtClose = test::KeySnapshot(kSettingsPath);
            return m_closeOutcome;
        };
        // The page list is recorded before anything else, so it is known even when the wizard is
        // not shown. With no m_user, returning nullopt plays a wizard that could not be shown.
        environment.runWizard = [this](CMyPropertySheet& sheet) -> std::optional<WizardResult> {
            m_pages.clear();
            for (int i = 0; i < sheet.PageCount(); ++i)
                m_pages +=
                    std::string(m_pages.empty() ? "" : " ") + ClassName(sheet.Page(i).PageClass());
            if (!m_user)
                return std::nullopt;
            // Start must come before the user acts on the sheet; the result is read only after the
            // user has finished, cancelled or failed.
            sheet.Start();
            m_user(sheet);
            return sheet.Result();
        };
        // Starting always succeeds here and leaves the error text untouched; only the path is
        // recorded.
        environment.startProgram = [this](const std::string& path, std::string&) {
            m_started.push_back(path);
            return true;
        };
        environment.report = [this](const std::string& line) { m_reports.push_back(line); };
        CSetupGuideApp app(std::move(environment));
        return app.InitInstance(words);
    }

    // The user of a wizard that finishes at once, changing nothing.
    static void FinishAtOnce(CMyPropertySheet& sheet) {
        // Presses Next while the sheet enables it, capped at 10 steps so a sheet that never
        // disables Next cannot loop forever; each press must report no error.
        for (int steps = 0; sheet.Buttons().next && steps < 10; ++steps)
            ASSERT_EQ(sheet.Next(), std::nullopt);
        ASSERT_EQ(sheet.Finish(), std::nullopt);
    }

    // Everything stored after the migration alone, in a fresh store.
    static std::vector<std::string> MigrationOnly() {
        // Wipes the store, so callers must call this before storing anything of their own. The
        // result is what a run with nothing to change must leave behind.
        const auto saved = test::TreeSnapshot(kSettingsPath);
        (void)reg::DeleteTree(HKEY_CURRENT_USER, kSettingsPath);
        EXPECT_TRUE(MigrateAllServiceSettings());
        auto migrated = test::TreeSnapshot(kSettingsPath);
        (void)reg::DeleteTree(HKEY_CURRENT_USER, kSettingsPath);
        return migrated;
    }

    // What the close callback answers; tests switch it to StillRunning or Refused.
    CloseOutcome m_closeOutcome = CloseOutcome::Closed;
    int m_closeCalls = 0;
    // Sentinel that differs from the empty snapshot, so a test can tell "closed with nothing
    // stored" from "never asked".
    std::string m_settingsAtClose = "(not asked)";
    std::function<void(CMyPropertySheet&)> m_user;
    // Sentinel kept when runWizard is never called; Run does not reset it, so tests that loop set
    // it before each run.
    std::string m_pages = "(no wizard)";
    std::vector<std::string> m_started;
    std::vector<std::string> m_reports;
};

// Negative values are stored as their 32-bit pattern. ASSERT_EQ inside these void helpers ends
// only the helper, not the calling test.
void StoreInt(const char* name, int32_t value) {
    ASSERT_EQ(RegistrySetInt(kSettingsPath, name, static_cast<uint32_t>(value)), 0);
}
void StoreString(const char* name, const char* value) {
    ASSERT_EQ(RegistrySetString(kSettingsPath, name, value), 0);
}
void StoreBinary(const char* name, std::vector<uint8_t> bytes) {
    ASSERT_EQ(RegistrySetBinary(kSettingsPath, name, bytes), 0);
}

// The command line and what it leaves in the settings key: every row gives Balloon, Proxy and
// a client list, so the settings are written at once, without the wizard.
TEST_F(SetupGuideAppTest, CommandLineToSettings) {
    // stored is empty in rows that start from an empty settings key.
    struct Row {
        std::vector<std::string> words;
        std::function<void()> stored; // settings present before the run
        const char* settings;         // the settings key's own values afterwards
    };
    // "auto" and an empty proxy kind behave alike: ProxyType 0 with UseSettingsFromDefaultClients
    // 1, while "none" gives 0 and 0.
    const Row rows[] = {
        {{"-Balloon=off", "-Proxy=none", "-EnabledClients=Gaim"},
         {},
         "Balloon=0 ProxyType=0 UseSettingsFromDefaultClients=0"},
        {{"-Balloon=TRUE", "-Proxy=auto", "-EnabledClients=Gaim"},
         {},
         "Balloon=1 ProxyType=0 UseSettingsFromDefaultClients=1"},
        {{"-Balloon=no", "-Proxy=,a,1", "-EnabledClients=Gaim"},
         {},
         "Balloon=0 ProxyType=0 UseSettingsFromDefaultClients=1"},
        // The explicit kinds leave UseSettingsFromDefaultClients as it is.
        {{"--balloon=yes", "--proxy=HTTP,proxy.example,3128,alice,s3cret", "-DisabledClients=Gaim"},
         [] { StoreInt("UseSettingsFromDefaultClients", 1); },
         "Balloon=1 HTTPProxyName=proxy.example HTTPProxyPass=bin:czNjcmV0\\0 HTTPProxyPort=3128 "
         "HTTPProxyUser=alice ProxyType=1 UseSettingsFromDefaultClients=1"},
        {{"/Balloon=on", "/Proxy=socks4,socks.example", "/StartedClients=Gaim"},
         {},
         "Balloon=1 ProxyType=3 SOCKS4ProxyName=socks.example SOCKS4ProxyPort=0"},
        {{"-Balloon=1", "-Proxy=\"socks5, s5.example , 1081x , bob , \"", "-AutoConfClients=Gaim"},
         {},
         "Balloon=1 ProxyType=5 SOCKS5ProxyName=s5.example SOCKS5ProxyPass=bin:\\0 "
         "SOCKS5ProxyPort=1081 SOCKS5ProxyUser=bob"},
        // A port above 65535 counts as missing.
        {{"-Balloon=keep", "-Proxy=socks4,h,70000", "-EnabledClients=Gaim"},
         {},
         "Balloon=1 ProxyType=3 SOCKS4ProxyName=h SOCKS4ProxyPort=0"},
        // The last of a repeated switch counts.
        {{"-Balloon=on", "-Balloon=off", "-Proxy=http,a,1,u,p", "-Proxy=none",
          "-EnabledClients=Gaim"},
         {},
         "Balloon=0 ProxyType=0 UseSettingsFromDefaultClients=0"},
        // "keep" and "old" write back what is stored; a missing port is the main program's
        // default, the password is encoded again.
        {{"-Balloon=old", "-Proxy=keep", "-EnabledClients=Gaim"},
         [] {
             // Runs after the tree was deleted, so these are the only values present before the
             // run.
             StoreInt("Balloon", 0);
             StoreInt("ProxyType", 1);
             StoreInt("UseSettingsFromDefaultClients", 0);
             StoreString("HTTPProxyName", "p.example");
             StoreString("HTTPProxyUser", "u");
             StoreBinary("HTTPProxyPass", {'c', 'H', 'c', '=', 0});
         },
         "Balloon=0 HTTPProxyName=p.example HTTPProxyPass=bin:cHc=\\0 HTTPProxyPort=80 "
         "HTTPProxyUser=u ProxyType=1 UseSettingsFromDefaultClients=0"},
        // A stored port above 65535 and a damaged password are not carried on.
        {{"-Balloon=keep", "-Proxy=OLD", "-EnabledClients=Gaim"},
         [] {
             // 70000 is out of range, so the SOCKS5 port written back is the default 1080. The
             // password with '!' decodes to nothing and is written back as an empty one.
             StoreInt("ProxyType", 5);
             StoreString("SOCKS5ProxyName", "s.example");
             StoreInt("SOCKS5ProxyPort", 70000);
             StoreBinary("SOCKS5ProxyPass", {'c', 'H', '!', '=', 0});
         },
         "Balloon=1 ProxyType=5 SOCKS5ProxyName=s.example SOCKS5ProxyPass=bin:\\0 "
         "SOCKS5ProxyPort=1080 SOCKS5ProxyUser="},
        {{"-Balloon=keep", "-Proxy=keep", "-EnabledClients=Gaim"},
         [] {
             StoreInt("ProxyType", 3);
             StoreString("SOCKS4ProxyName", "four.example");
             StoreBinary("HTTPProxyPass", {'c', 'H', 'c', '='}); // no NUL: no password
         },
         "Balloon=1 HTTPProxyPass=bin:cHc= ProxyType=3 SOCKS4ProxyName=four.example "
         "SOCKS4ProxyPort=1080"},
        {{"-Balloon=keep", "-Proxy=keep", "-EnabledClients=Gaim"},
         [] {
             StoreInt("ProxyType", 4); // not a proxy kind
             StoreInt("UseSettingsFromDefaultClients", 0);
         },
         "Balloon=1 ProxyType=0 UseSettingsFromDefaultClients=0"},
        {{"-Balloon=keep", "-Proxy=keep", "-EnabledClients=Gaim"},
         {},
         "Balloon=1 ProxyType=0 UseSettingsFromDefaultClients=1"},
    };
    // Each row starts from an emptied settings key. SCOPED_TRACE names the row by its Proxy word,
    // which is always the second word here.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.words[1]);
        (void)reg::DeleteTree(HKEY_CURRENT_USER, kSettingsPath);
        if (row.stored)
            row.stored();
        // Balloon, Proxy and a client list together leave no page to show, so the settings are
        // written without the wizard.
        EXPECT_EQ(Run(row.words), SetupExit::Done);
        EXPECT_EQ(m_pages, "(no wizard)");
        EXPECT_EQ(test::KeySnapshot(kSettingsPath), row.settings);
    }
}

TEST_F(SetupGuideAppTest, ClientLists) {
    // Trillian starts enabled, so the Enabled=0 below shows the disabled list taking effect.
    ASSERT_EQ(RegistrySetInt(IMClientSettingsPath("Trillian"), kValueEnabled, 1), 0);
    EXPECT_EQ(Run({"-Balloon=on", "-Proxy=none", "-EnabledClients=gaim, Miranda",
                   "-DisabledClients=Gaim,MSN Messenger,Unknown Client,Trillian",
                   "-StartedClients=Trillian,Gaim", "-NotStartedClients=trillian",
                   "-AutoConfClients=Windows Messenger", "-NotAutoConfClients=Windows Messenger",
                   "/usr/bin/KrelLite-MSN"}),
              SetupExit::Done);
    const struct {
        const char* client;
        const char* values;
    } expected[] = {
        // Enabled wins over disabled; not started over started; not auto-configured over
        // auto-configured. Miranda, not in the wizard's list, is written too. A client that no
        // list switches on or off keeps its settings as they are.
        {"MSN Messenger", "Enabled=0"},
        {"Windows Messenger", "UseAutoConfigurator=0"},
        {"Trillian", "ClientStartedByKrel=0 Enabled=0"},
        {"Gaim", "ClientStartedByKrel=1 Enabled=1"},
        {"Miranda", "Enabled=1"},
        {"Generic MSN client", ""},
    };
    for (const auto& e : expected)
        EXPECT_EQ(test::KeySnapshot(IMClientSettingsPath(e.client)), e.values) << e.client;
    // The trailing path is taken as the program to start after the settings are written.
    EXPECT_EQ(m_started, std::vector<std::string>{"/usr/bin/KrelLite-MSN"});
}

// The password SetupGuide writes is the one the main program reads.
TEST_F(SetupGuideAppTest, MainProgramReadsThePasswords) {
    // Spaces, '@', ':' and a non-ASCII character must survive the stored form unchanged.
    ASSERT_EQ(Run({"-Balloon=on", "-Proxy=http,h.example,8081,alice,p@ss word:é",
                   "-EnabledClients=Gaim"}),
              SetupExit::Done);
    {
        // The main program's getters read through the registered CConfigManager; it must be
        // unregistered before this local goes out of scope.
        CConfigManager settings;
        SetConfigManager(&settings);
        EXPECT_EQ(GetHTTPProxyPass(), "p@ss word:é");
        EXPECT_EQ(GetProxyType(), static_cast<int>(GlobalProxyKind::HTTP));
        EXPECT_EQ(GetHTTPProxyName(), "h.example");
        EXPECT_EQ(GetHTTPProxyPort(), 8081);
        ClearConfigManager();
    }
    // An empty fifth field still writes a SOCKS5 password, the empty one; the HTTP values of the
    // first run are left in place.
    ASSERT_EQ(Run({"-Balloon=on", "-Proxy=socks5,s.example,1090,bob,", "-EnabledClients=Gaim"}),
              SetupExit::Done);
    CConfigManager settings;
    SetConfigManager(&settings);
    EXPECT_EQ(GetSOCKS5ProxyPass(), "");
    EXPECT_EQ(GetSOCKS5ProxyUser(), "bob");
    EXPECT_EQ(GetProxyType(), static_cast<int>(GlobalProxyKind::SOCKS5));
    // The HTTP password of the first run is still there.
    EXPECT_EQ(GetHTTPProxyPass(), "p@ss word:é");
    ClearConfigManager();
}

// Which pages the switches leave open.
TEST_F(SetupGuideAppTest, PagesLeftOpenBySwitches) {
    // The leading Text page appears only with no switch at all. An empty client list still leaves
    // the client pages open, and any given client list drops Clients and Other.
    const struct {
        std::vector<std::string> words;
        const char* pages;
    } cases[] = {
        {{}, "Text Balloons Proxy Settings Clients Other Text"},
        {{"-EnabledClients=Gaim"}, "Balloons Proxy Settings Text"},
        {{"-EnabledClients="}, "Balloons Proxy Settings Clients Other Text"},
        {{"-Proxy=none"}, "Balloons Clients Other Text"},
        {{"-Balloon=on", "-NotAutoConfClients=Gaim"}, "Proxy Settings Text"},
        {{"-Balloon=on", "-Proxy=none", "-StartedClients=Gaim"}, "(no wizard)"},
    };
    m_user = FinishAtOnce;
    for (const auto& c : cases) {
        // Reset so a run that shows no wizard is not credited with the page list of the previous
        // case.
        m_pages = "(no wizard)";
        EXPECT_EQ(Run(c.words), SetupExit::Done);
        EXPECT_EQ(m_pages, c.pages) << (c.words.empty() ? "" : c.words.front());
    }
}

TEST_F(SetupGuideAppTest, WizardAnswersAreWritten) {
    // A stored HTTP proxy that the wizard must show as the current choice.
    StoreInt("ProxyType", 1);
    StoreString("HTTPProxyName", "old.example");
    m_user = [](CMyPropertySheet& sheet) {
        ASSERT_EQ(sheet.Next(), std::nullopt); // welcome
        // Page indices follow the full page sequence: 0 Text, 1 Balloons, 2 Proxy, 3 Settings, 4
        // Clients.
        auto& balloons = static_cast<CWizardBalloons&>(sheet.Page(1));
        balloons.OnDisableClicked();
        ASSERT_EQ(sheet.Next(), std::nullopt);
        auto& proxy = static_cast<CWizardProxy&>(sheet.Page(2));
        EXPECT_EQ(proxy.GetProxyChoice(), ProxyChoice::HTTP); // loaded from the settings
        proxy.OnChoiceClicked(ProxyChoice::SOCKS5);
        ASSERT_EQ(sheet.Next(), std::nullopt);
        auto& settings = static_cast<CWizardProxySettings&>(sheet.Page(3));
        EXPECT_EQ(settings.Server(), ""); // another kind: the fields start empty
        settings.SetServer("five.example");
        settings.SetPortText("1085");
        settings.SetUser("carol");
        settings.SetPassword("secret5");
        ASSERT_EQ(sheet.Next(), std::nullopt);
        auto& clients = static_cast<CWizardIMClients&>(sheet.Page(4));
        // Every client starts as the main program has it: a client without settings is on.
        EXPECT_TRUE(clients.RecordAt(3)->enabled);
        clients.OnItemActivate(3); // Gaim off
        clients.OnItemActivate(4); // the unlisted client off: no page of its own
        ASSERT_EQ(sheet.Finish(), std::nullopt);
    };
    EXPECT_EQ(Run({"/opt/krel/KrelLite-MSN"}), SetupExit::Done);
    // The HTTP name stays untouched although the kind changed to SOCKS5; the new password is
    // stored in its encoded form.
    EXPECT_EQ(test::KeySnapshot(kSettingsPath),
              "Balloon=0 HTTPProxyName=old.example ProxyType=5 SOCKS5ProxyName=five.example "
              "SOCKS5ProxyPass=bin:c2VjcmV0NQ==\\0 SOCKS5ProxyPort=1085 SOCKS5ProxyUser=carol");
    EXPECT_EQ(test::KeySnapshot(IMClientSettingsPath("Gaim")), "Enabled=0");
    EXPECT_EQ(test::KeySnapshot(IMClientSettingsPath("Generic MSN client")), "Enabled=0");
    // Trillian was not changed in the wizard, so nothing is written for it.
    EXPECT_EQ(test::KeySnapshot(IMClientSettingsPath("Trillian")), "");
    EXPECT_EQ(m_started, std::vector<std::string>{"/opt/krel/KrelLite-MSN"});
}

// Every page starts from the settings as they are, so finishing without a change writes
// nothing: the main program goes on exactly as before (its direct listener, used by the
// unlisted client that is on by default, included).
TEST_F(SetupGuideAppTest, FinishingUnchangedPagesWritesNothing) {
    // Each entry prepares one starting store: empty, HTTP with a password, SOCKS5 with a password
    // that does not decode, and a ProxyType outside the proxy kinds.
    const std::function<void()> stores[] = {
        [] {}, // a new user: nothing stored at all
        [] {
            StoreInt("Balloon", 0);
            StoreInt("ProxyType", 1);
            StoreString("HTTPProxyName", "proxy.example");
            StoreInt("HTTPProxyPort", 3128);
            StoreString("HTTPProxyUser", "alice");
            StoreBinary("HTTPProxyPass", {'c', 'H', 'c', '=', 0});
            ASSERT_EQ(RegistrySetInt(IMClientSettingsPath("Generic MSN client"), "Enabled", 0), 0);
        },
        [] {
            StoreInt("ProxyType", 5);
            StoreString("SOCKS5ProxyName", "five.example");
            StoreBinary("SOCKS5ProxyPass", {'!', 0}); // damaged: kept as it is
            ASSERT_EQ(RegistrySetInt(IMClientSettingsPath("MSN Messenger"), "Enabled", 0), 0);
            // Version 2 keeps the migration from touching the MSN sections, so the snapshot before
            // the run is final.
            ASSERT_EQ(RegistrySetInt(ServiceSettingsPath("MSN"), "SettingsVersion", 2), 0);
        },
        [] {
            StoreInt("UseSettingsFromDefaultClients", 0);
            StoreInt("ProxyType", 4); // not a proxy kind: a direct connection
        },
    };
    m_user = FinishAtOnce;
    for (const auto& store : stores) {
        SCOPED_TRACE(&store - stores);
        (void)reg::DeleteTree(HKEY_CURRENT_USER, kSettingsPath);
        store();
        // Taken after the store is prepared; the run, migration included, must leave exactly this
        // tree.
        const auto before = test::TreeSnapshot(kSettingsPath);
        m_pages = "(no wizard)";
        EXPECT_EQ(Run({"/usr/bin/KrelLite-MSN"}), SetupExit::Done);
        // The wizard was really shown, not skipped by switches.
        EXPECT_NE(m_pages, "(no wizard)");
        EXPECT_EQ(test::TreeSnapshot(kSettingsPath), before);
    }
}

// Cancel writes nothing (the migration has run before) and still starts the program.
TEST_F(SetupGuideAppTest, CancelWritesNothingAndStillStarts) {
    const auto migrated = MigrationOnly();
    m_user = [](CMyPropertySheet& sheet) {
        // -Proxy=none is a value switch, so the leading Text page is dropped and Balloons is
        // first.
        ASSERT_EQ(sheet.Page(0).PageClass(), WizardPageClass::Balloons);
        static_cast<CWizardBalloons&>(sheet.Page(0)).OnDisableClicked();
        ASSERT_EQ(sheet.Next(), std::nullopt);
        // The disabled balloons were chosen before Cancel; comparing with the migrated store
        // proves they were not written.
        sheet.Cancel();
    };
    EXPECT_EQ(Run({"-Proxy=none", "/usr/bin/KrelLite-MSN"}), SetupExit::Done);
    EXPECT_EQ(test::TreeSnapshot(kSettingsPath), migrated);
    EXPECT_EQ(m_started, std::vector<std::string>{"/usr/bin/KrelLite-MSN"});
    // The program is still closed before the wizard is shown, and started again after the cancel.
    EXPECT_EQ(m_closeCalls, 1);
}

TEST_F(SetupGuideAppTest, CloseAndExitWritesOnlyTheMigration) {
    const auto migrated = MigrationOnly();
    EXPECT_EQ(Run({"/CloseExistingInstanceAndExit", "-Balloon=off", "-Proxy=none",
                   "-EnabledClients=Gaim", "/usr/bin/KrelLite-MSN"}),
              SetupExit::Done);
    // The close is still asked for, but the given values and the start path are ignored.
    EXPECT_EQ(m_closeCalls, 1);
    EXPECT_EQ(test::TreeSnapshot(kSettingsPath), migrated);
    EXPECT_EQ(m_pages, "(no wizard)");
    EXPECT_TRUE(m_started.empty());
}

// A program that does not close (in time): nothing but the migration is written, nothing is
// shown, and the program is started again (a program still running is only brought forward).
TEST_F(SetupGuideAppTest, ProgramStillRunningWritesNothingAndIsStartedAgain) {
    const auto migrated = MigrationOnly();
    const struct {
        CloseOutcome outcome;
        const char* report;
    } cases[] = {
        {CloseOutcome::StillRunning,
         "Krel Lite-MSN 2.2.5 did not close within 60 seconds. Nothing was changed."},
        {CloseOutcome::Refused, "Krel Lite-MSN 2.2.5 refused to close. Nothing was changed."},
    };
    m_user = FinishAtOnce;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.report);
        m_closeOutcome = c.outcome;
        m_started.clear();
        m_reports.clear();
        // The program that did not close is started anyway; per the comment above, a still-running
        // one is only brought forward.
        EXPECT_EQ(Run({"/usr/bin/KrelLite-MSN"}), SetupExit::StillRunning);
        EXPECT_EQ(test::TreeSnapshot(kSettingsPath), migrated);
        EXPECT_EQ(m_pages, "(no wizard)");
        EXPECT_EQ(m_started, std::vector<std::string>{"/usr/bin/KrelLite-MSN"});
        EXPECT_EQ(m_reports, std::vector<std::string>{c.report});
        // Asked only to close: nothing is started.
        m_started.clear();
        // With the close-only switch the same outcomes still report StillRunning but start
        // nothing.
        EXPECT_EQ(Run({"/CloseExistingInstanceAndExit", "/usr/bin/KrelLite-MSN"}),
                  SetupExit::StillRunning);
        EXPECT_TRUE(m_started.empty());
    }
}

TEST_F(SetupGuideAppTest, SettingsAreWrittenOnlyAfterTheClose) {
    EXPECT_EQ(Run({"-Balloon=off", "-Proxy=none", "-EnabledClients=Gaim"}), SetupExit::Done);
    // The store is fresh and has no old service settings, so the snapshot at close is empty: the
    // given values are written only afterwards.
    EXPECT_EQ(m_settingsAtClose, "");
    EXPECT_EQ(test::KeySnapshot(kSettingsPath),
              "Balloon=0 ProxyType=0 UseSettingsFromDefaultClients=0");
}

TEST_F(SetupGuideAppTest, DoNotCloseNeitherClosesNorStarts) {
    EXPECT_EQ(Run({"-DoNotCloseExistingInstance", "-Balloon=off", "-Proxy=none",
                   "-EnabledClients=Gaim", "/usr/bin/KrelLite-MSN"}),
              SetupExit::Done);
    // The running program is neither asked to close nor started, yet the settings are still
    // written.
    EXPECT_EQ(m_closeCalls, 0);
    EXPECT_TRUE(m_started.empty());
    // The default 7 would show if Balloon had not been written.
    EXPECT_EQ(RegistryGetInt(kSettingsPath, "Balloon", 7), 0);
}

TEST_F(SetupGuideAppTest, NoDisplayWritesNothingAndSaysSo) {
    const auto migrated = MigrationOnly();
    m_user = nullptr; // the wizard cannot be shown
    EXPECT_EQ(Run({"-Balloon=off", "/usr/bin/KrelLite-MSN"}), SetupExit::NoDisplay);
    // The page list is recorded even though the wizard never ran, which confirms which pages it
    // would have shown.
    EXPECT_EQ(m_pages, "Proxy Settings Clients Other Text");
    EXPECT_EQ(test::TreeSnapshot(kSettingsPath), migrated);
    ASSERT_EQ(m_reports.size(), 1u);
    // Exactly one report is made, and it mentions the missing display.
    EXPECT_NE(m_reports[0].find("no display"), std::string::npos) << m_reports[0];
    // The program that was closed comes back.
    EXPECT_EQ(m_started, std::vector<std::string>{"/usr/bin/KrelLite-MSN"});
}

// Counts the waits of the close handshake.
class CountingClock : public CInstanceClock {
public:
    // Counts every wait instead of sleeping.
    void SleepFor(std::chrono::milliseconds) override { ++sleeps; }
    int sleeps = 0;
};

TEST(SystemEnvironmentTest, NoRunningProgramNoWait) {
    ::testsupport::FreshHome home;
    CountingClock clock;
    SetupGuideEnvironment environment = SystemSetupGuideEnvironment(clock);
    // With no program running in the fresh home, the handshake ends without a single wait.
    EXPECT_EQ(environment.closeRunningProgram(), CloseOutcome::NotRunning);
    EXPECT_EQ(clock.sleeps, 0);
}

// Arguments are the platform name and the two display values; nullptr means unset. A platform of
// xcb needs the display value and one starting with wayland needs the wayland value. Options after
// ':' do not change the kind, and in a ';' list one usable entry is enough.
TEST(CanShowWindowsTest, PlatformsAndDisplays) {
    const struct {
        const char *platform, *display, *wayland;
        bool shows;
    } cases[] = {
        {nullptr, ":0", nullptr, true},
        {nullptr, nullptr, "wayland-0", true},
        {nullptr, nullptr, nullptr, false},
        {"", "", "", false},
        {"offscreen", ":0", nullptr, false},
        {"minimal", ":0", nullptr, false},
        {"xcb", nullptr, "wayland-0", false},
        {"xcb", ":1", nullptr, true},
        {"wayland", ":1", nullptr, false},
        {"wayland-egl", nullptr, "w", true},
        {"wayland;xcb", ":1", nullptr, true},
        {"offscreen:fontengine=freetype", ":0", nullptr, false},
        {"vnc", nullptr, nullptr, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CanShowWindows(c.platform, c.display, c.wayland), c.shows)
            << (c.platform ? c.platform : "(none)");
}

TEST(SwitchValuesTest, BalloonAndProxy) {
    // Matching is case-insensitive; any word other than these, "keep", "old" or empty reads as
    // off, including "2" and "enabled".
    for (const char* on : {"true", "1", "YES", "On"})
        EXPECT_EQ(ParseBalloonSwitch(on), true) << on;
    for (const char* off : {"off", "0", "no", "false", "2", "enabled"})
        EXPECT_EQ(ParseBalloonSwitch(off), false) << off;
    for (const char* keep : {"", "keep", "OLD"})
        EXPECT_EQ(ParseBalloonSwitch(keep), std::nullopt) << keep;

    // "Keep" in any case gives no proxy values, meaning the stored ones stay.
    EXPECT_FALSE(ParseProxySwitch("Keep"));
    // Fields are trimmed. A port too large to fit gives 0, and the password is only the fifth
    // field, so ",extra" is dropped.
    const auto http = ParseProxySwitch("http , h , 99999999999999999999 , u , p,extra");
    ASSERT_TRUE(http);
    EXPECT_EQ(http->choice, ProxyChoice::HTTP);
    EXPECT_EQ(http->server, "h");
    EXPECT_EQ(http->port, 0);
    EXPECT_EQ(http->user, "u");
    EXPECT_EQ(http->password, "p");
    // 65535 is still accepted as a port. SOCKS4 ignores user and password, leaving both empty.
    const auto socks4 = ParseProxySwitch("SOCKS4,h,65535,ignored,ignored");
    ASSERT_TRUE(socks4);
    EXPECT_EQ(socks4->port, 65535);
    EXPECT_EQ(socks4->user, "");
    EXPECT_EQ(socks4->password, "");
}

} // namespace
} // namespace krel

// The settings sheet's logic: every page on a real settings manager in a fresh KREL_HOME, the
// administrator's policy written into the policy hive, and the core behind a scripted
// CSettingsCore; the GUI add-on plug-ins' pages after the program's.

#include "FakeGuiAddOn.h"
#include "GuiTestSupport.h"
#include "SettingsTestSupport.h"
#include "foundation/ConfigManager.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "gui/settings/SettingsSheetModel.h"
#include "gui/shared/SoundPlayer.h"
#include "platform/Registry.h"
#include "uikit/UiClock.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>

namespace krel {
namespace {

using test::ScriptedBoxes;
using test::ScriptedCore;

// Each check runs on a settings run started in a fresh home by SetUp and stopped by TearDown;
// m_home is declared before m_run, so the home exists before the run is built and outlives it.
class SettingsPages : public ::testing::Test {
protected:
    void SetUp() override { Start(); }
    void TearDown() override { Stop(); }

    void Start() { m_run.Start(); }
    void Stop() { m_run.Stop(); }
    // The administrator fixes a setting (before the settings manager reads the policy).
    static void Fix(const char* name, uint32_t value) {
        // The value goes into the policy hive under kSettingsPolicyPath, not into the user's
        // settings path.
        reg::PolicyEditor policy;
        ASSERT_EQ(policy.SetValue(kSettingsPolicyPath, name, REG_DWORD, DwordBytes(value)),
                  RegStatus::Ok);
    }
    static void FixText(const char* name, const std::string& text) {
        reg::PolicyEditor policy;
        std::vector<uint8_t> bytes(text.begin(), text.end());
        // The string's bytes carry no terminating zero, so one is added for the REG_SZ value.
        bytes.push_back(0);
        ASSERT_EQ(policy.SetValue(kSettingsPolicyPath, name, REG_SZ, bytes), RegStatus::Ok);
    }
    // Wires the scripted boxes, silent player, scripted core and manual clock into a sheet; the
    // three callbacks record their arguments, and showsSessions reads m_sessions at call time, so
    // a check can change it after the sheet exists.
    CSettingsSheetModel::Options SheetOptions() {
        CSettingsSheetModel::Options options;
        options.boxes = &m_boxes;
        options.player = &m_player;
        options.core = &m_core;
        options.clock = &m_clock;
        options.showsSessions = [this] { return m_sessions; };
        options.rebindListeners = [this](bool on) { m_rebinds.push_back(on); };
        options.showTrayIcon = [this](bool on) { m_trayShown.push_back(on); };
        return options;
    }

    testsupport::FreshHome m_home;
    test::SettingsRun m_run;
    ScriptedBoxes m_boxes;
    CSilentSoundPlayer m_player;
    ScriptedCore m_core;
    CManualUiClock m_clock;
    // What the sessions callback returns: true means a conversation is shown.
    bool m_sessions = false;
    // One entry per rebindListeners call, holding its argument.
    std::vector<bool> m_rebinds;
    // One entry per showTrayIcon call, holding its argument.
    std::vector<bool> m_trayShown;
};

// ProxyType folds auto-detect, use and type into one number, e.g. use ticked with SOCKS4 gives 3
// and with HTTP gives 1; auto-detect is always enabled and greys the use box; the type, address
// and port need use ticked, and user and password also need a type other than SOCKS4.
TEST_F(SettingsPages, ConnectionProxyTypeAndControls) {
    using C = CTabConnectionModel;
    struct Row {
        bool autoDetect;
        bool use;
        int type;
        int32_t proxyType;
        bool useBox, combo, address, user;
    };
    const Row rows[] = {
        {true, false, C::kHTTP, 0, false, false, false, false},
        {true, true, C::kSOCKS5, 5, false, false, false, false},
        {false, false, C::kHTTP, 0, true, false, false, false},
        {false, false, C::kSOCKS5, 4, true, false, false, false},
        {false, true, C::kHTTP, 1, true, true, true, true},
        {false, true, C::kSOCKS4, 3, true, true, true, false},
        {false, true, C::kSOCKS5, 5, true, true, true, true},
    };
    for (const Row& row : rows) {
        // A fresh page per row, set in the order auto-detect, type, use.
        C page;
        page.SetAutoDetect(row.autoDetect);
        page.SetTypeIndex(row.type);
        page.SetUseProxy(row.use);
        SCOPED_TRACE(row.proxyType);
        EXPECT_EQ(page.ProxyType(), row.proxyType);
        EXPECT_TRUE(page.State(C::kCtlAutoDetect).enabled);
        EXPECT_EQ(page.State(C::kCtlUseProxy).enabled, row.useBox);
        EXPECT_EQ(page.State(C::kCtlType).enabled, row.combo);
        EXPECT_EQ(page.State(C::kCtlAddress).enabled, row.address);
        EXPECT_EQ(page.State(C::kCtlPort).enabled, row.address);
        EXPECT_EQ(page.State(C::kCtlUser).enabled, row.user);
        EXPECT_EQ(page.State(C::kCtlPassword).enabled, row.user);
    }

    // Each type keeps its own values; the router option only inside the main program.
    C page;
    page.SetAutoDetect(false);
    page.SetUseProxy(true);
    page.SetAddress("http.example");
    EXPECT_TRUE(page.SetPort(3128));
    // Both out-of-range ports are refused and leave 3128 in place.
    EXPECT_FALSE(page.SetPort(65536));
    EXPECT_FALSE(page.SetPort(-1));
    page.SetTypeIndex(C::kSOCKS4);
    EXPECT_EQ(page.Address(), "");
    EXPECT_EQ(page.Port(), 1080);
    // SOCKS4 has no user, so the name is dropped.
    page.SetUser("ignored");
    EXPECT_EQ(page.User(), "");
    page.SetTypeIndex(C::kHTTP);
    EXPECT_EQ(page.Address(), "http.example");
    EXPECT_EQ(page.Port(), 3128);
    // Outside the main program both router controls are hidden.
    page.SetInsideMainProgram(false);
    EXPECT_FALSE(page.State(C::kCtlRouter).visible);
    EXPECT_FALSE(page.State(C::kCtlRouterGroup).visible);
}

// The policy hive fixes the proxy type and the HTTP proxy name, while the user's hive holds
// ProxyType 4; the run is stopped first because the settings manager reads the policy when it
// starts.
TEST_F(SettingsPages, APolicyFixedValueIsGreyedAndNotWritten) {
    Stop();
    Fix("ProxyType", 1);
    FixText("HTTPProxyName", "corp.example");
    ASSERT_EQ(RegistrySetInt(kSettingsPath, "ProxyType", 4), 0);
    Start();
    {
        CTabConnectionModel page;
        page.SetAutoDetect(false);
        EXPECT_EQ(page.ProxyType(), 1); // the policy's value
        EXPECT_FALSE(page.State(CTabConnectionModel::kCtlUseProxy).enabled);
        EXPECT_FALSE(page.State(CTabConnectionModel::kCtlType).enabled);
        // The address shown for HTTP is the name the policy fixes, so it is greyed; the port is
        // not fixed and stays free.
        EXPECT_FALSE(page.State(CTabConnectionModel::kCtlAddress).enabled); // HTTP's name
        EXPECT_TRUE(page.State(CTabConnectionModel::kCtlPort).enabled);
        EXPECT_TRUE(page.State(CTabConnectionModel::kCtlAutoDetect).enabled);
        // These two setters touch fixed values, so nothing of theirs reaches the user's hive on
        // Apply.
        page.SetUseProxy(false);
        page.SetAddress("mine.example");
        EXPECT_TRUE(page.SetPort(8080));
        ASSERT_TRUE(page.Apply());
    }
    // The fixed values stay out of the user's hive; the free one is written.
    EXPECT_EQ(RegistryGetInt(kSettingsPath, "ProxyType", -1), 4);
    EXPECT_EQ(RegistryGetString(kSettingsPath, "HTTPProxyName"), "");
    EXPECT_EQ(RegistryGetInt(kSettingsPath, "HTTPProxyPort", -1), 8080);
    // The read value is the policy's 1, not the 4 still stored in the user's hive.
    EXPECT_EQ(GetIntSetting(ProxyType), 1);

    // Without "GrayGPOSetOptions" the controls stay enabled; the policy still wins.
    Stop();
    Fix("GrayGPOSetOptions", 0);
    Start();
    CTabConnectionModel page;
    page.SetAutoDetect(false);
    EXPECT_TRUE(page.State(CTabConnectionModel::kCtlType).enabled);
    EXPECT_TRUE(page.State(CTabConnectionModel::kCtlAddress).enabled);
    // The control is enabled but still shows the policy's name, which is still in the hive from
    // before the restart.
    EXPECT_EQ(page.Address(), "corp.example");
}

// One fixed setting per page greys only its own controls; each page's neighbouring control checked
// stays enabled.
TEST_F(SettingsPages, PolicyGreysTheControlsOfEveryPage) {
    Stop();
    for (const char* name : {"Bypass", "NamePrefix", "BalloonDelay", "Sound", "KrelFTPPort"})
        Fix(name, 0);
    FixText("SoundDH", "");
    Start();
    CSettingsSheetModel sheet(SheetOptions());
    EXPECT_FALSE(sheet.System()->State(CTabSystemModel::kCtlBypass).enabled);
    EXPECT_TRUE(sheet.System()->State(CTabSystemModel::kCtlLaunch).enabled);
    EXPECT_FALSE(sheet.UI()->State(CTabUIModel::kCtlNamePrefix).enabled);
    EXPECT_FALSE(sheet.UI()->State(CTabUIModel::kCtlBalloonSeconds).enabled);
    EXPECT_TRUE(sheet.UI()->State(CTabUIModel::kCtlBalloon).enabled);
    EXPECT_FALSE(sheet.Sound()->State(CTabSoundModel::kCtlEnable).enabled);
    EXPECT_FALSE(sheet.Sound()->State(CTabSoundModel::kCtlEvents).enabled);
    // Ticking Force frees the port on an unfixed page, as the invitation ports check shows; here
    // the fixed KrelFTPPort keeps it grey.
    sheet.Invite()->SetChecked(CTabInviteModel::kCtlForce, true);
    EXPECT_FALSE(sheet.Invite()->State(CTabInviteModel::kCtlPort).enabled);
    EXPECT_TRUE(sheet.Invite()->State(CTabInviteModel::kCtlAddress).enabled);
}

// After one change, Apply writes every setting of that page, not just the changed one, in a fixed
// order; test::WrittenSettings gives the names in write order.
TEST_F(SettingsPages, ApplyWritesEachPageInItsOrder) {
    struct Case {
        const char* page;
        std::function<void(CSettingsSheetModel&)> change;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        {"System",
         [](CSettingsSheetModel& s) { s.System()->SetChecked(CTabSystemModel::kCtlDebug, true); },
         {"BehaviorOnFUS", "Launch", "Bypass", "Debug", "Minimized", "WizardAtStartup",
          "LoginAtStartup", "CheckForUpdate", "BindToAllInterfaces", "DiscardUnencryptedMessages",
          "ShowTrayIcon"}},
        {"Interface",
         [](CSettingsSheetModel& s) { s.UI()->SetNamePrefixIndex(2); },
         {"NamePrefix", "MessageColor", "MessageMultiColor", "ColorUncrypt", "ColorDH", "ColorRSA",
          "BalloonDelay", "Balloon", "UseCustomNames"}},
        {"Connection",
         [](CSettingsSheetModel& s) { s.Connection()->SetRouter(true); },
         {"DontEncryptRequestWithIp", "ProxyType", "UseSettingsFromDefaultClients", "HTTPProxyPort",
          "HTTPProxyName", "HTTPProxyUser", "HTTPProxyPass", "SOCKS4ProxyPort", "SOCKS5ProxyPort",
          "SOCKS4ProxyName", "SOCKS5ProxyName", "SOCKS5ProxyUser", "SOCKS5ProxyPass"}},
        {"Sounds",
         [](CSettingsSheetModel& s) { s.Sound()->SetSoundOn(false); },
         {"SoundRSA", "SoundDH", "SoundNoCrypt", "SoundWaitAnswer", "SoundRefused", "SoundError",
          "Sound"}},
        {"MSN Invitations",
         [](CSettingsSheetModel& s) { s.Invite()->SetPort(7000); },
         {"ShowXferTrayIcon", "BlockInvite", "KrelFTPAsk", "KrelFTP", "KrelFTPForce", "KrelFTPHost",
          "KrelFTPPort", "KrelFTPReverse", "MSNp2pUDPPort"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        Stop();
        // Each case restarts the run with a new FreshHome, so the compared list holds only this
        // case's writes.
        testsupport::FreshHome home;
        Start();
        {
            CSettingsSheetModel sheet(SheetOptions());
            c.change(sheet);
            ASSERT_TRUE(sheet.Apply());
        }
        EXPECT_EQ(test::WrittenSettings(), c.order);
        Stop();
    }
}

// Changes on each of the seven pages, then the sheet is destroyed without Apply: nothing reaches
// the settings, the core or the two callbacks.
TEST_F(SettingsPages, CancelWritesNothing) {
    {
        CSettingsSheetModel sheet(SheetOptions());
        ASSERT_EQ(sheet.Pages().size(), 7u);
        sheet.System()->SetChecked(CTabSystemModel::kCtlLaunch, false);
        sheet.UI()->SetColor(CTabUIModel::kCtlEncryptedColor, 0x123456);
        sheet.Connection()->SetPassword("secret");
        sheet.Sound()->ChooseFile(CTabSoundModel::NoneText());
        sheet.Service()->SetTicked(0, false);
        sheet.Cipher()->Defaults();
        sheet.Invite()->SetPort(9000);
        EXPECT_TRUE(sheet.IsModified());
    }
    EXPECT_TRUE(test::WrittenSettings().empty());
    EXPECT_TRUE(m_core.applied.empty());
    EXPECT_TRUE(m_core.storedCiphers.empty());
    EXPECT_EQ(m_core.listenerUpdates, 0);
    EXPECT_TRUE(m_rebinds.empty());
    EXPECT_TRUE(m_trayShown.empty());
}

TEST_F(SettingsPages, CipherOrderRoundTrip) {
    CTabCipherModel page(m_core, m_boxes);
    // The rows follow the core's stored order; a cipher absent from that order is appended and
    // left unticked.
    const CListCheckModel& ciphers = page.Rows(PreferenceListKind::SymmetricCiphers);
    // Twofish, Serpent (unticked), Rijndael; Blowfish, missing from the order, last and unticked.
    ASSERT_EQ(ciphers.Count(), 4);
    const std::vector<std::pair<std::string, bool>> expected = {
        {"Twofish", true}, {"Serpent", false}, {"Rijndael", true}, {"Blowfish", false}};
    for (int row = 0; row < 4; ++row) {
        EXPECT_EQ(ciphers.Item(row)->text, expected[row].first);
        EXPECT_EQ(ciphers.GetCheck(row), expected[row].second);
    }
    const CListCheckModel& negotiators = page.Rows(PreferenceListKind::Negotiators);
    EXPECT_EQ(negotiators.Item(0)->text, "RSA");
    EXPECT_EQ(negotiators.GetItemColor(0), CTabCipherModel::kAuthenticatedColor);
    EXPECT_EQ(negotiators.GetItemColor(1), CTabCipherModel::kUnauthenticatedColor);
    EXPECT_EQ(negotiators.GetItemColor(2), CTabCipherModel::kOtherColor);
    // The first negotiator row is disabled here even though it is listed first.
    EXPECT_TRUE(negotiators.Item(0)->disabled); // no implementation in this run

    // Blowfish moves up two places and is ticked; Twofish is switched off.
    EXPECT_EQ(page.Move(PreferenceListKind::SymmetricCiphers, 3, -2), 1);
    page.SetChecked(PreferenceListKind::SymmetricCiphers, 1, true);
    page.SetChecked(PreferenceListKind::SymmetricCiphers, 0, false);
    // Row 3 is now Rijndael; 3 + 5 is past the end, so it stays on row 3.
    EXPECT_EQ(page.Move(PreferenceListKind::SymmetricCiphers, 3, 5), 3); // already last
    ASSERT_TRUE(page.Apply());
    // Ticked entries are stored by their index and unticked ones as its complement; the rows now
    // read Twofish (1, unticked, so ~1), Blowfish (3), Serpent (2, unticked, so ~2), Rijndael (0).
    EXPECT_EQ(m_core.storedCiphers, (std::vector<int>{~1, 3, ~2, 0}));
    EXPECT_EQ(m_core.storedNegotiators, (std::vector<int>{2, 1, 0}));

    page.Defaults();
    ASSERT_TRUE(page.Apply());
    // Defaults ticks every cipher and orders them by index from 3 down to 0; the negotiators'
    // order stays 2, 1, 0.
    EXPECT_EQ(m_core.storedCiphers, (std::vector<int>{3, 2, 1, 0}));
    EXPECT_EQ(m_core.storedNegotiators, (std::vector<int>{2, 1, 0}));
}

// Typed seconds are clamped to 1..25: text that is not a number counts as 1, an overflowing number
// as 25, a leading space is accepted, and the text is rewritten to the stored value.
TEST_F(SettingsPages, BalloonSecondsStayWithinOneToTwentyFive) {
    const std::pair<const char*, int> cases[] = {
        {"30", 25}, {"0", 1}, {"-5", 1}, {"abc", 1}, {"99999999999", 25}, {" 7", 7}, {"25", 25}};
    for (const auto& [typed, stored] : cases) {
        CTabUIModel page;
        page.SetSecondsText(typed);
        ASSERT_TRUE(page.Apply());
        EXPECT_EQ(GetIntSetting(BalloonDelay), stored) << typed;
        EXPECT_EQ(page.SecondsText(), std::to_string(stored));
    }
    CTabUIModel page;
    page.SetSecondsText("24");
    // 24 + 3 = 27, held at 25.
    page.Spin(3);
    EXPECT_EQ(page.Seconds(), 25);
    page.SetSecondsText("2");
    // 2 - 4 = -2, held at 1.
    page.Spin(-4);
    EXPECT_EQ(page.Seconds(), 1);
    // The seconds only while balloons show; the strips only with one colour per contact.
    page.SetChecked(CTabUIModel::kCtlBalloon, false);
    EXPECT_FALSE(page.State(CTabUIModel::kCtlBalloonSpin).enabled);
    // With multi-colour off, the encrypted colour stays enabled but its strip is greyed; turning
    // message colour off then greys the colour too.
    page.SetChecked(CTabUIModel::kCtlMessageMultiColor, false);
    EXPECT_TRUE(page.State(CTabUIModel::kCtlEncryptedColor).enabled);
    EXPECT_FALSE(page.State(CTabUIModel::kCtlEncryptedStrip).enabled);
    page.SetChecked(CTabUIModel::kCtlMessageColor, false);
    EXPECT_FALSE(page.State(CTabUIModel::kCtlEncryptedColor).enabled);
}

// Files are listed from the folder of the selected row's sound; the page finds its files there
// without changing the process's working folder.
TEST_F(SettingsPages, SoundFilesAreChosenInThePagesOwnFolder) {
    const std::filesystem::path folder = std::filesystem::path(m_home.Path()) / "sounds";
    std::filesystem::create_directories(folder);
    // The user's hive is written while the run is stopped, so the restarted run reads SoundDH.
    Stop();
    for (const char* name : {"ding.wav", "alert.WAV", "notes.txt"})
        std::ofstream(folder / name) << "RIFF";
    ASSERT_EQ(RegistrySetString(kSettingsPath, "SoundDH", (folder / "ding.wav").string()), 0);
    Start();
    const auto workingFolder = std::filesystem::current_path();

    CTabSoundModel page(m_boxes, m_player);
    // Row 0 is SoundRSA (empty) and row 1 is SoundDH (ding.wav), following the hive's sound names
    // in the order the page writes them.
    EXPECT_EQ(page.EventImage(0), CTabSoundModel::kImageNone);
    EXPECT_EQ(page.EventImage(1), CTabSoundModel::kImageSound);
    EXPECT_EQ(page.EventText(3), "Waiting for response");
    page.SelectRow(1);
    EXPECT_EQ(page.Folder(), folder.string());
    // "(none)" comes first, then the .wav files in either letter case, sorted; notes.txt is left
    // out.
    EXPECT_EQ(page.FileItems(), (std::vector<std::string>{"(none)", "alert.WAV", "ding.wav"}));
    EXPECT_EQ(page.FileText(), "ding.wav");
    EXPECT_TRUE(page.State(CTabSoundModel::kCtlPlay).enabled);

    // A bare name is a file of the page's folder; the process's folder stays where it was.
    page.ChooseFile("alert.WAV");
    ASSERT_TRUE(page.Play());
    EXPECT_EQ(m_player.Played(), std::vector<std::string>{(folder / "alert.WAV").string()});
    EXPECT_EQ(std::filesystem::current_path(), workingFolder);

    // "(none)" empties the row's sound at once.
    page.SelectRow(0);
    page.ChooseFile("(none)");
    EXPECT_EQ(page.EventImage(0), CTabSoundModel::kImageNone);
    EXPECT_FALSE(page.State(CTabSoundModel::kCtlPlay).enabled);

    // A missing file: text 161, nothing taken, the sheet stays open.
    page.ChooseFile("gone.wav");
    EXPECT_FALSE(page.Play());
    EXPECT_FALSE(page.Apply());
    // One box from Play and one from Apply; a refused Apply writes nothing, so the hive keeps
    // ding.wav.
    ASSERT_EQ(m_boxes.shown.size(), 2u);
    EXPECT_EQ(m_boxes.shown[0].text, "This file does not exist");
    EXPECT_EQ(m_boxes.shown[0].caption, Text(kTextAppTitle));
    EXPECT_EQ(m_boxes.shown[0].icon, BoxIcon::Error);
    EXPECT_EQ(page.Events()[0].sound, "");
    EXPECT_EQ(RegistryGetString(kSettingsPath, "SoundDH"), (folder / "ding.wav").string());

    // Replacing the missing name lets Apply succeed and write both rows: row 0 empty, row 1
    // alert.WAV.
    page.ChooseFile("(none)");
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(RegistryGetString(kSettingsPath, "SoundRSA"), "");
    EXPECT_EQ(RegistryGetString(kSettingsPath, "SoundDH"), (folder / "alert.WAV").string());
}

// The scripted core offers three clients; the row and panel states follow what each client
// reports.
TEST_F(SettingsPages, TheIMClientsPageStaysOpenWhenAClientFails) {
    CTabServiceModel page(m_core, m_boxes, m_clock);
    ASSERT_EQ(page.Count(), 3);
    EXPECT_EQ(page.RowText(1), "Microsoft Windows Messenger (not detected)");
    EXPECT_TRUE(page.RowGreyed(1));
    EXPECT_EQ(page.RowColor(0), CTabServiceModel::kActiveColor);
    EXPECT_EQ(page.RowColor(2), CTabServiceModel::kInactiveColor);
    EXPECT_EQ(page.PanelDialog(0), kDialogClientMSNMessenger);
    EXPECT_EQ(page.PanelDialog(2), kDialogClientOther);
    EXPECT_TRUE(page.PanelState(2, CTabServiceModel::kCtlListenerSocks).visible);
    EXPECT_FALSE(page.PanelState(2, CTabServiceModel::kCtlStartClient).visible);
    // Without the redirector's plug-in its choice cannot be made.
    EXPECT_FALSE(page.PanelState(0, CTabServiceModel::kCtlUseAutoConfigurator).enabled);
    // A client that is not there cannot be ticked.
    page.SetTicked(1, true);
    EXPECT_FALSE(page.IsModified());

    // The timer: each configurator looks again, the colours follow.
    m_core.clients[2].active = true;
    // One refresh period makes each configurator check once, and row 2 turns to the active colour.
    m_clock.Advance(CTabServiceModel::kRefreshPeriod);
    EXPECT_EQ(m_core.checks, 1);
    EXPECT_EQ(page.RowColor(2), CTabServiceModel::kActiveColor);

    m_core.failing[2] = true;
    page.SetListenerChoice(2, 2);
    page.SetStartClient(0, false);
    EXPECT_TRUE(page.IsModified());
    // Apply still hands all three clients' settings to the core and updates the listeners once,
    // but the failing client turns it into a refusal with one box naming the client, and the page
    // stays modified.
    EXPECT_FALSE(page.Apply());
    ASSERT_EQ(m_core.applied.size(), 3u);
    EXPECT_FALSE(m_core.applied[0].second.clientStartedByKrel);
    EXPECT_EQ(m_core.applied[2].second.listenerChoice, 2);
    EXPECT_EQ(m_core.listenerUpdates, 1);
    ASSERT_EQ(m_boxes.shown.size(), 1u);
    EXPECT_EQ(m_boxes.shown[0].text, FormatText(kTextClientSetupFailed, "Other MSN client"));
    EXPECT_TRUE(page.IsModified());

    // The sheet shows the page that refused.
    CSettingsSheetModel sheet(SheetOptions());
    sheet.Service()->SetTicked(0, false);
    EXPECT_FALSE(sheet.Apply());
    // The sheet reports the services page, index 4, as the one that refused; once no client fails,
    // the same changes apply.
    EXPECT_EQ(sheet.FailedPage(), 4);
    m_core.failing.clear();
    EXPECT_TRUE(sheet.Apply());
}

TEST_F(SettingsPages, BypassIsRefusedWhileAConversationIsShown) {
    m_sessions = true;
    // The page's callbacks are given in the order sessions query, listener rebind, then the last
    // one left empty.
    CTabSystemModel page(m_boxes, {[this] { return m_sessions; }, {}, {}});
    // While a conversation is shown, ticking bypass is refused, the box stays unticked and one
    // warning box tells why.
    EXPECT_FALSE(page.SetChecked(CTabSystemModel::kCtlBypass, true));
    EXPECT_FALSE(page.IsChecked(CTabSystemModel::kCtlBypass));
    ASSERT_EQ(m_boxes.shown.size(), 1u);
    EXPECT_EQ(m_boxes.shown[0].text, Text(kTextBypassRefused));
    EXPECT_EQ(m_boxes.shown[0].caption, Text(kTextBypassCaption));
    EXPECT_EQ(m_boxes.shown[0].icon, BoxIcon::Warning);
    EXPECT_EQ(Text(kTextBypassRefused),
              "Please close all your chats before switching to bypass mode.");

    m_sessions = false;
    EXPECT_TRUE(page.SetChecked(CTabSystemModel::kCtlBypass, true));
    m_sessions = true;
    EXPECT_TRUE(page.SetChecked(CTabSystemModel::kCtlBypass, false)); // unticking always works
    EXPECT_EQ(m_boxes.shown.size(), 1u);
}

TEST_F(SettingsPages, SystemPageTellsTheCoreWhatChanged) {
    Stop();
    // Minimized 2 is in the user's hive before the run starts, so the box shows ticked.
    ASSERT_EQ(RegistrySetInt(kSettingsPath, "Minimized", 2), 0);
    Start();
    CSettingsSheetModel sheet(SheetOptions());
    CTabSystemModel& page = *sheet.System();
    EXPECT_FALSE(page.State(CTabSystemModel::kCtlAllowRemote).visible);
    EXPECT_FALSE(page.State(CTabSystemModel::kCtlDebug).visible);
    EXPECT_FALSE(page.State(CTabSystemModel::kCtlConfigureClient).visible);
    EXPECT_TRUE(page.IsChecked(CTabSystemModel::kCtlMinimized));
    page.SetChecked(CTabSystemModel::kCtlHideTrayIcon, true);
    page.SetBehaviorOnFUSIndex(2);
    ASSERT_TRUE(sheet.Apply());
    // Hiding the tray icon calls showTrayIcon(false) once on Apply; with allow-remote untouched,
    // nothing is rebound.
    EXPECT_EQ(m_trayShown, std::vector<bool>{false});
    EXPECT_TRUE(m_rebinds.empty());
    EXPECT_EQ(GetIntSetting(ShowTrayIcon), 0);
    EXPECT_EQ(GetIntSetting(BehaviorOnFUS), 2);
    // "Minimized" 2 (the first run) stays until the box is touched.
    EXPECT_EQ(GetIntSetting(Minimized), 2);

    // A page built with only the rebind callback; ticking allow-remote makes Apply call it once
    // with true.
    CTabSystemModel shown(m_boxes, {{}, [this](bool on) { m_rebinds.push_back(on); }, {}});
    shown.SetChecked(CTabSystemModel::kCtlAllowRemote, true);
    ASSERT_TRUE(shown.Apply());
    EXPECT_EQ(m_rebinds, std::vector<bool>{true});
}

// Port and port-to stay grey until Force is ticked; port-to is the port plus 10, capped at 65535.
TEST_F(SettingsPages, InvitationPortsStayWithin65535) {
    CTabInviteModel page;
    EXPECT_FALSE(page.State(CTabInviteModel::kCtlPort).enabled);
    EXPECT_FALSE(page.State(CTabInviteModel::kCtlPortTo).enabled);
    page.SetChecked(CTabInviteModel::kCtlForce, true);
    EXPECT_TRUE(page.State(CTabInviteModel::kCtlPort).enabled);
    EXPECT_TRUE(page.SetPort(65530));
    // 65530 + 10 = 65540, capped at 65535.
    EXPECT_EQ(page.PortTo(), 65535);
    // 65536 is refused and the port stays 65530.
    EXPECT_FALSE(page.SetPort(65536));
    EXPECT_EQ(page.Port(), 65530);
    EXPECT_TRUE(page.SetPort(100));
    // 100 + 10 = 110.
    EXPECT_EQ(page.PortTo(), 110);
    page.SetChecked(CTabInviteModel::kCtlEncryptedTransfers, false);
    EXPECT_FALSE(page.State(CTabInviteModel::kCtlUnencryptedChoice).enabled);
    page.SetChecked(CTabInviteModel::kCtlPermitInvitations, false);
    ASSERT_TRUE(page.Apply());
    // The one port is written both as KrelFTPPort and as MSNp2pUDPPort.
    EXPECT_EQ(GetIntSetting(KrelFTPPort), 100);
    EXPECT_EQ(GetIntSetting(MSNp2pUDPPort), 100);
    // Unticking permit-invitations writes BlockInvite 1.
    EXPECT_EQ(GetIntSetting(BlockInvite), 1);
}

TEST_F(SettingsPages, PluginPagesFollowTheProgramsInTheListsOrder) {
    // The pages are the plug-ins' business: the logic only hands them on, never touches them.
    int pageA = 0;
    int pageB = 0;
    auto* const a = reinterpret_cast<QWidget*>(&pageA);
    auto* const b = reinterpret_cast<QWidget*>(&pageB);
    test::FakeAddOn first("&Backup");
    test::FakeAddOn none("No page");
    test::FakeAddOn faulty("Faulty");
    test::FakeAddOn second("Archive");
    int asked = 0;
    // Builds a makePage that counts its call and returns the given page.
    auto giving = [&asked](QWidget* page) {
        return [&asked, page]() -> QWidget* {
            ++asked;
            return page;
        };
    };
    first.makePage = giving(a);
    none.makePage = giving(nullptr);
    // Throws from inside makePage; the sheet leaves this add-on out and keeps going.
    faulty.makePage = [&asked]() -> QWidget* {
        ++asked;
        throw std::runtime_error("no page today");
    };
    second.makePage = giving(b);
    CSettingsSheetModel::Options options = SheetOptions();
    options.guiAddOns = {&first, &none, &faulty, &second};
    CSettingsSheetModel sheet(std::move(options));
    ASSERT_EQ(sheet.Pages().size(), 7U);
    EXPECT_EQ(asked, 0); // not before the sheet asks for them
    // Before the plug-in pages exist the sheet has 7 pages, so index 8 opens the first page.
    EXPECT_EQ(sheet.FirstPage(8), 0);

    const auto pages = sheet.CreatePluginPages();
    // Each of the four add-ons is asked once; the null and the throwing ones give no page, leaving
    // 2 in list order.
    EXPECT_EQ(asked, 4);
    ASSERT_EQ(pages.size(), 2U);
    EXPECT_EQ(pages[0].page, a);
    EXPECT_EQ(pages[0].caption, "&Backup");
    EXPECT_EQ(pages[1].page, b);
    EXPECT_EQ(pages[1].caption, "Archive");
    // The sheet can open on a plug-in's page; past the last page it opens on the first.
    EXPECT_EQ(sheet.PageCount(), 9);
    EXPECT_EQ(sheet.FirstPage(8), 8);
    EXPECT_EQ(sheet.FirstPage(9), 0);
    // Nothing of the plug-ins' is written or asked on Apply.
    ASSERT_TRUE(sheet.Apply());
    EXPECT_TRUE(test::WrittenSettings().empty());
    EXPECT_EQ(asked, 4);

    // Without plug-ins only the program's pages.
    CSettingsSheetModel plain(SheetOptions());
    EXPECT_TRUE(plain.CreatePluginPages().empty());
    EXPECT_EQ(plain.PageCount(), 7);
}

} // namespace
} // namespace krel

// The main window's own logic: the tray menu, hiding to the tray, start-up, the exit sequence,
// the log-in loop, the update timer, the modal count, bypass and desktop session changes.

#include "FakeFrameUi.h"
#include "crypto/XMLKeyWriter.h"
#include "foundation/ConfigManager.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "gui/mainwindow/AboutBoxModel.h"
#include "platform/Paths.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

using namespace std::chrono_literals;
using test::MainFrameTest;
using test::MakeSecretKey;
using Reply = test::ScriptedPrompt::PasswordReply;
using PasswordAnswer = CKeyringPrompt::PasswordAnswer;

TEST_F(MainFrameTest, TheTrayMenuItemsOrderAndDefault) {
    const std::vector<TrayMenuEntry> menu = m_model->TrayMenu();
    std::vector<std::pair<int, std::string>> items;
    for (const auto& entry : menu)
        items.emplace_back(entry.id, entry.text);
    EXPECT_EQ(items, (std::vector<std::pair<int, std::string>>{{544, "Open"},
                                                               {0, ""},
                                                               {32781, "Login..."},
                                                               {32782, "Logout"},
                                                               {0, ""},
                                                               {32768, "Configure"},
                                                               {0, ""},
                                                               {543, "Exit"}}));
    for (const auto& entry : menu)
        EXPECT_EQ(entry.isDefault, entry.id == 544) << entry.id;
}

TEST_F(MainFrameTest, StartUpShowsTheWindowAsMinimizedSays) {
    SetIntSetting(Minimized, 2); // the first run
    m_model->StartUp(true);
    EXPECT_EQ(m_ui.log, (std::vector<std::string>{"place 50,50 700x500", "show"}));
    EXPECT_EQ(GetIntSetting(Minimized), 1);
    EXPECT_EQ(m_model->ModalCount(), 0);

    // The next start stays in the tray; without a tray the window shows.
    m_ui.log.clear();
    m_model->StartUp(true);
    EXPECT_TRUE(m_ui.log.empty());
    m_ui.trayAvailable = false;
    m_model->StartUp(true);
    EXPECT_EQ(m_ui.log, std::vector<std::string>{"show"});
}

// The window stands where it stood when the program last ended, on the screen as it is now;
// the first run places it at 50,50.
TEST_F(MainFrameTest, TheWindowIsPlacedWhereItWasLeft) {
    // Ending before the window was ever placed or shown keeps nothing.
    {
        test::FakeFrameUi ui;
        CMainFrameModel::Options options;
        options.clock = &m_clock;
        CMainFrameModel early(ui, std::move(options));
        early.Exit();
        EXPECT_EQ(LoadWindowPlacement(CMainFrameModel::kPlacementSection), std::nullopt);
    }
    SetIntSetting(Minimized, 2);
    m_model->StartUp(true);
    ASSERT_EQ(m_ui.placement, (WindowPlacement{{50, 50, 750, 550}, false}));
    m_ui.placement = WindowPlacement{{120, 80, 760, 560}, false}; // the user moved it
    m_model->Exit();
    EXPECT_EQ(LoadWindowPlacement(CMainFrameModel::kPlacementSection), m_ui.placement);

    // Later starts, in the tray or shown, on the screen they find.
    const struct {
        WindowPlacement saved;
        UiRect workArea;
        std::string placed;
    } cases[] = {
        {{{120, 80, 760, 560}, false}, {0, 0, 1024, 738}, "place 120,80 640x480"},
        {{{120, 80, 760, 560}, true}, {0, 0, 1024, 738}, "place 120,80 640x480 maximised"},
        // Its screen went, or became smaller: moved in, and no larger than the work area.
        {{{3000, 2000, 3640, 2480}, false}, {0, 0, 1024, 738}, "place 384,258 640x480"},
        {{{-500, -40, 1500, 960}, false}, {200, 0, 1024, 738}, "place 200,0 824x738"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(SaveWindowPlacement(CMainFrameModel::kPlacementSection, c.saved));
        test::FakeFrameUi ui;
        ui.workArea = c.workArea;
        CMainFrameModel::Options options;
        options.clock = &m_clock;
        CMainFrameModel next(ui, std::move(options));
        next.StartUp(true);
        EXPECT_EQ(ui.log, std::vector<std::string>{c.placed});
    }
}

TEST_F(MainFrameTest, BeforeStartUpTheWindowStaysHidden) {
    EXPECT_TRUE(m_model->OnCommand(kCmdTrayOpen));
    m_model->OnTrayDoubleClick();
    EXPECT_FALSE(m_ui.visible);
    m_model->StartUp(true);
    SetIntSetting(Minimized, 1);
    m_model->OnTrayDoubleClick();
    EXPECT_TRUE(m_ui.visible);
}

TEST_F(MainFrameTest, ClosingHidesToTheTrayAndExitEndsInOrder) {
    SetIntSetting(Minimized, 0);
    m_model->StartUp(true);
    ASSERT_TRUE(m_ui.visible);
    EXPECT_TRUE(m_model->OnCommand(kCmdCloseWindow));
    EXPECT_FALSE(m_ui.visible);
    EXPECT_FALSE(m_model->IsExiting());
    m_model->OnClose(); // already hidden: nothing
    EXPECT_EQ(m_ui.log, (std::vector<std::string>{"show", "hide"}));

    // Without a notification area the window is minimised instead.
    m_ui.visible = true;
    m_ui.trayAvailable = false;
    m_model->OnClose();
    EXPECT_EQ(m_ui.log.back(), "minimize");

    m_ui.log.clear();
    EXPECT_TRUE(m_model->OnCommand(kCmdTrayExit));
    EXPECT_EQ(m_ui.log, (std::vector<std::string>{"bar state saved", "plug-ins stopped",
                                                  "closed after shut-down began"}));
    EXPECT_TRUE(IsShuttingDown());
    EXPECT_TRUE(m_model->OnCommand(kCmdExit)); // once only
    EXPECT_EQ(m_ui.log.size(), 3u);
}

TEST_F(MainFrameTest, TheTrayIconsRightButtonOpensTheMenuOrTheWindowDuringADialog) {
    SetIntSetting(Minimized, 1);
    m_model->StartUp(true);
    m_model->OnTrayContextMenu();
    EXPECT_EQ(m_ui.log, std::vector<std::string>{"tray menu"});
    m_model->SetModalState(true);
    m_model->OnTrayContextMenu();
    EXPECT_EQ(m_ui.log.back(), "show");
    m_model->SetModalState(false);
    EXPECT_EQ(m_model->ModalCount(), 0);
}

class LoginTest : public MainFrameTest {
protected:
    LoginTest() {
        auto key = MakeSecretKey("rsa1024", "RSA", "me@example.org", "pw");
        Store(*key);
        EXPECT_TRUE(m_model->LoadKeyring());
    }
};

TEST_F(LoginTest, FourAttemptsAtStartUpThreeOfThemTyped) {
    m_ui.prompt.passwords = {Reply{PasswordAnswer::Ok, "a"}, Reply{PasswordAnswer::Ok, "b"},
                             Reply{PasswordAnswer::Ok, "c"}, Reply{PasswordAnswer::Ok, "pw"}};
    EXPECT_EQ(m_model->Login(false, false), -1);
    EXPECT_EQ(m_ui.prompt.offered.size(), 3u); // the first attempt was without a password
    EXPECT_EQ(m_ui.prompt.errors.size(), 3u);  // "Wrong password" after each typed one
    EXPECT_TRUE(m_model->IsExiting());         // at start-up giving up ends the program
    EXPECT_EQ(m_model->ModalCount(), 1);
}

TEST_F(LoginTest, FromTheMenuThreeWrongPasswordsOnlyEndTheLoopButQuitExits) {
    m_model->StartUp(true);
    m_ui.prompt.passwords = {Reply{PasswordAnswer::Ok, "a"}, Reply{PasswordAnswer::Ok, "b"},
                             Reply{PasswordAnswer::Ok, "c"}};
    EXPECT_TRUE(m_model->StateOf(kCmdLogin).enabled);
    EXPECT_TRUE(m_model->OnCommand(kCmdLogin));
    EXPECT_FALSE(m_model->IsExiting());
    EXPECT_EQ(m_model->ModalCount(), 0);
    // Every password prompt ran with the count raised by the command and by the prompt.
    m_ui.prompt.passwords = {Reply{PasswordAnswer::Ok, "pw"}};
    EXPECT_EQ(m_model->Login(true, true), 2);
    EXPECT_FALSE(m_model->StateOf(kCmdLogin).enabled);
    EXPECT_TRUE(m_model->StateOf(kCmdLogout).enabled);

    // Logout closes the key; the next log-in from the menu offers it again, and Quit ends the
    // program.
    EXPECT_TRUE(m_model->OnCommand(kCmdLogout));
    EXPECT_TRUE(m_model->StateOf(kCmdLogin).enabled);
    m_ui.prompt.passwords = {Reply{PasswordAnswer::Quit, ""}};
    EXPECT_EQ(m_model->Login(true, true), -1);
    EXPECT_TRUE(m_model->IsExiting());
}

TEST_F(MainFrameTest, NoSecretKeyAtStartUpRunsTheWizard) {
    EXPECT_EQ(m_model->Login(false, false), 1);
    EXPECT_EQ(m_ui.log, std::vector<std::string>{"wizard"});
    EXPECT_EQ(m_model->Login(true, false), 1); // from the menu: no wizard
    EXPECT_EQ(m_ui.log.size(), 1u);
    m_model->SetKeyring(nullptr);
    EXPECT_EQ(m_model->Login(false, false), -1);
}

TEST_F(MainFrameTest, TheModalCountIsLoweredOnEveryWayOut) {
    m_model->StartUp(true);
    // Commands that open dialogs raise the count while they run and lower it however they end.
    m_ui.yesNo = {false};
    EXPECT_TRUE(m_model->OnCommand(kCmdWipeAllKeys)); // answered No
    m_ui.fileToOpen.reset();
    EXPECT_TRUE(m_model->OnCommand(kCmdLoadKeys)); // no file chosen
    EXPECT_TRUE(m_model->OnCommand(kCmdConfigure));
    EXPECT_EQ(m_ui.modalCountsInBoxes, (std::vector<int>{1, 1}));
    EXPECT_EQ(m_model->ModalCount(), 0);

    // A key file handed over by another start is refused while a dialog is open.
    m_model->SetModalState(true);
    EXPECT_FALSE(m_model->OpenKeyFile("/nonexistent.kkf"));
    m_model->SetModalState(false);
    EXPECT_TRUE(m_model->OpenKeyFile("/nonexistent.kkf"));
    EXPECT_EQ(m_model->ModalCount(), 0);
}

// A key file handed over to the window goes through the keyring's policy: a key that collides
// with the own secret key by identifier is asked about in the conflict box, and the stored key
// stays unless the answer is "replace".
TEST_F(MainFrameTest, AHandedOverKeyFileAsksBeforeReplacingTheOwnKey) {
    m_model->StartUp(true);
    auto own = MakeSecretKey("rsa1024", "RSA", "me@example.org", "pw");
    own->Properties().SetInt64(keyattr::kId, 0x5EED);
    Store(*own);
    ASSERT_TRUE(m_model->LoadKeyring());
    auto forged = MakeSecretKey("ecp256", "ECP", "me@example.org", "other");
    forged->Properties().SetInt64(keyattr::kId, 0x5EED);
    CXMLKeyWriter writer(CXMLKeyWriter::Type::SingleKey);
    (void)writer.AddKey(*forged, false);
    const std::string file = File("forged.kkf").string();
    ASSERT_TRUE(writer.SaveToFile(file));
    const auto holds = [&](const CAbstractAsymKey& key) {
        KeyQuery query;
        query.idText = key.GetIdText();
        auto found = m_keyring->FindSecretKey(query);
        return found != nullptr && found->GetHash() == key.GetHash();
    };
    for (const auto answer :
         {CKeyringPrompt::ConflictAnswer::Keep, CKeyringPrompt::ConflictAnswer::Replace}) {
        m_ui.prompt.conflicts.clear();
        m_ui.prompt.conflictAnswers = {answer};
        EXPECT_TRUE(m_model->OpenKeyFile(file));
        ASSERT_EQ(m_ui.prompt.conflicts.size(), 1u);
        EXPECT_NE(m_ui.prompt.conflicts[0].text.find(own->GetHash()), std::string::npos);
        const bool replaced = answer == CKeyringPrompt::ConflictAnswer::Replace;
        EXPECT_EQ(holds(*own), !replaced);
        EXPECT_EQ(holds(*forged), replaced);
    }
    EXPECT_EQ(m_model->ModalCount(), 0);
}

TEST_F(MainFrameTest, TheWipeQuestionDefaultsToNoAndYesEmptiesTheKeyring) {
    auto key = MakeSecretKey("rsa1024", "RSA", "me@example.org", "pw");
    Store(*key);
    ASSERT_TRUE(m_model->LoadKeyring());
    ASSERT_EQ(m_keyring->GetCount(), 1u);
    m_ui.yesNo = {false, true};
    EXPECT_TRUE(m_model->OnCommand(kCmdWipeAllKeys));
    EXPECT_EQ(m_keyring->GetCount(), 1u);
    EXPECT_TRUE(m_model->OnCommand(kCmdWipeAllKeys));
    EXPECT_EQ(m_keyring->GetCount(), 0u);
    ASSERT_EQ(m_ui.boxes.size(), 2u);
    EXPECT_EQ(m_ui.boxes[0].caption, "Krel - Key deletion");
    EXPECT_TRUE(m_ui.boxes[0].defaultNo);
    EXPECT_EQ(m_ui.boxes[0].icon, BoxIcon::Warning);
}

TEST_F(MainFrameTest, TheUpdateTimerChecksOnceConnectedAndThenDaily) {
    SetIntSetting(CheckForUpdate, 1);
    SetIntSetting(Minimized, 1);
    m_model->StartUp(true);
    m_clock.Advance(60s); // offline: ticks every 5 s, checks nothing
    EXPECT_TRUE(m_ui.log.empty());
    EXPECT_EQ(m_clock.TimerCount(), 1u);
    m_online = true;
    m_clock.Advance(5s);
    EXPECT_EQ(m_ui.log, std::vector<std::string>{"update check"});
    EXPECT_EQ(m_ui.status, std::vector<std::string>{"Checking for updates..."});
    m_clock.Advance(CMainFrameModel::kCheckPeriod - 1ms);
    EXPECT_EQ(m_ui.log.size(), 1u);
    m_clock.Advance(1ms);
    EXPECT_EQ(m_ui.log.size(), 2u);

    // A proxied connection counts as connected; "CheckForUpdate" off checks nothing.
    m_online = false;
    SetIntSetting(CheckForUpdate, 0);
    PostTrayIconState(kTrayConnectionStarted);
    m_clock.Advance(CMainFrameModel::kCheckPeriod);
    EXPECT_EQ(m_ui.log.size(), 2u);
    EXPECT_EQ(m_clock.TimerCount(), 1u);
}

TEST_F(MainFrameTest, TrafficShowsInTheTrayFromCoalescedNotesAndFadesOnTheTimer) {
    PostTrayIconState(kTrayConnectionStarted);
    EXPECT_EQ(m_shell.MainResource(), 509); // open, idle
    const size_t timers = m_clock.TimerCount();

    // A burst of relayed messages: one post, then the tray's own timer.
    for (int i = 0; i < 500; ++i)
        NoteTrayTraffic(kTrayClientToServer);
    EXPECT_EQ(m_shell.MainResource(), 505);
    EXPECT_EQ(m_clock.TimerCount(), timers + 1);
    // Traffic the other way while the timer runs shows on its next tick.
    NoteTrayTraffic(kTrayServerToClient);
    m_clock.Advance(CMainFrameModel::kTrayTick);
    EXPECT_EQ(m_shell.MainResource(), 503); // both directions

    // Quiet: the picture stays for 13 more ticks and gives way on the 14th; then the timer
    // stops and nothing wakes the window any more.
    m_clock.Advance(CMainFrameModel::kTrayTick * 12);
    EXPECT_NE(m_shell.MainResource(), 509);
    m_clock.Advance(CMainFrameModel::kTrayTick * 3);
    EXPECT_EQ(m_shell.MainResource(), 509);
    m_clock.Advance(CMainFrameModel::kTrayTick * 2);
    EXPECT_EQ(m_clock.TimerCount(), timers);

    // The next spell starts it again.
    NoteTrayTraffic(kTrayServerToClient);
    EXPECT_EQ(m_shell.MainResource(), 507);
    EXPECT_EQ(m_clock.TimerCount(), timers + 1);
}

TEST_F(MainFrameTest, BypassIsRefusedWhileAConversationIsShown) {
    m_model->StartUp(true);
    SessionSnapshot session;
    session.sessionId = 3;
    PostSessionUpdate(session);
    EXPECT_TRUE(m_model->OnCommand(kCmdBypass));
    EXPECT_EQ(GetIntSetting(Bypass), 0);
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    EXPECT_EQ(m_ui.boxes[0].text, "Please close all your chats before switching to bypass mode.");
    EXPECT_EQ(m_ui.boxes[0].caption, Text(kTextBypassCaption));
    EXPECT_EQ(m_ui.modalCountsInBoxes, std::vector<int>{1});

    PostSessionRemoved(3);
    EXPECT_TRUE(m_model->OnCommand(kCmdBypass));
    EXPECT_EQ(GetIntSetting(Bypass), 1);
    EXPECT_TRUE(m_model->StateOf(kCmdBypass).checked);
    PostTrayIconState(kTrayConnectionStarted);
    EXPECT_EQ(m_shell.MainResource(), 511);
    // Switching it off is always allowed.
    PostSessionUpdate(session);
    EXPECT_TRUE(m_model->OnCommand(kCmdBypass));
    EXPECT_EQ(GetIntSetting(Bypass), 0);
}

TEST_F(MainFrameTest, FlagsFollowTheSettingsAndThePolicy) {
    SetIntSetting(ToFront, 1);
    SetIntSetting(Balloon, 7); // outside 0 to 2: off
    m_model->Create();
    EXPECT_TRUE(m_model->StayOnTop());
    EXPECT_EQ(m_ui.log, std::vector<std::string>{"on top"});
    EXPECT_FALSE(m_model->BalloonsOn());
    EXPECT_TRUE(m_model->OnCommand(kCmdStayOnTop));
    EXPECT_EQ(GetIntSetting(ToFront), 0);
    EXPECT_FALSE(m_model->StateOf(kCmdStayOnTop).checked);
    EXPECT_TRUE(m_model->StateOf(kCmdStayOnTop).enabled);

    // "ToFront" fixed by the administrator and "GrayGPOSetOptions" on: the command is greyed.
    CMainFrameModel::Options options;
    options.clock = &m_clock;
    options.policy = [](int setting) -> std::optional<int32_t> {
        return setting == ToFront ? std::optional<int32_t>(1) : std::nullopt;
    };
    CMainFrameModel model(m_ui, std::move(options));
    SetIntSetting(GrayGPOSetOptions, 1);
    EXPECT_FALSE(model.StateOf(kCmdStayOnTop).enabled);
    EXPECT_TRUE(model.StateOf(kCmdToggleBalloons).enabled);
    SetIntSetting(GrayGPOSetOptions, 0);
    EXPECT_TRUE(model.StateOf(kCmdStayOnTop).enabled);
}

TEST_F(MainFrameTest, TheAboutBoxListsTheLoadedPlugInsWithTheirKinds) {
    CMainFrameModel::Options options;
    options.clock = &m_clock;
    options.loadedPlugins = {{"Hooks", PluginKind::GUIAddOn},
                             {"Certificate", PluginKind::KeyManager},
                             {"Smart", PluginKind::AuthenticatedNegotiator},
                             {"Filter", PluginKind::MessageProcessing},
                             {"Access", PluginKind::KrelCryptoAccessor}};
    CMainFrameModel model(m_ui, std::move(options));
    m_ui.model = &model;
    model.StartUp(true);
    EXPECT_TRUE(model.OnCommand(kCmdAbout));
    EXPECT_EQ(m_ui.aboutText, Text(kTextAppTitle) + " - Krel Lite-MSN 2.2.5\n\n"
                                                    "Plugins: \n"
                                                    "  - Hooks (GUI)\n"
                                                    "  - Certificate (Key Manager)\n"
                                                    "  - Smart (Cryptographic)\n"
                                                    "  - Filter (Message Processing)\n"
                                                    "  - Access (Krel Crypto Access)\n");
    // A modal box: the tray menu waits for it.
    EXPECT_EQ(m_ui.modalCountsInBoxes, std::vector<int>{1});
    EXPECT_EQ(AboutBoxText({}), Text(kTextAppTitle) + " - Krel Lite-MSN 2.2.5\n\nPlugins: \n");
}

TEST_F(MainFrameTest, HelpOpensTheProgramsOwnDocument) {
    const std::string own = ProgramDataFolder() + "/help/krel-help.html";
    struct Case {
        std::optional<std::string> setting; // nothing: never set
        std::string opened;
    };
    const Case cases[] = {
        {std::nullopt, own},
        {"", own},
        {"Krel Help.chm", own}, // what earlier versions stored
        {"other.html", ProgramDataFolder() + "/help/other.html"},
        {"/usr/share/doc/krel/index.html", "/usr/share/doc/krel/index.html"},
    };
    for (const Case& c : cases) {
        if (c.setting)
            SetStringSetting(HelpFileLiteMSN, *c.setting);
        m_ui.log.clear();
        EXPECT_TRUE(m_model->OnCommand(kCmdHelp));
        EXPECT_EQ(m_ui.log, std::vector<std::string>{"help " + c.opened});
        EXPECT_TRUE(m_ui.boxes.empty());
    }
}

TEST_F(MainFrameTest, HelpThatCannotOpenIsReported) {
    SetStringSetting(HelpFileLiteMSN, "/no/such/help.html");
    m_ui.helpOpens = false;
    EXPECT_TRUE(m_model->OnCommand(kCmdHelp));
    EXPECT_EQ(m_ui.log, std::vector<std::string>{"help /no/such/help.html"});
    ASSERT_EQ(m_ui.boxes.size(), 1u);
    EXPECT_EQ(m_ui.boxes[0].text, "Unable to open help file:\n/no/such/help.html");
    EXPECT_EQ(m_ui.boxes[0].caption, Text(kTextAppTitle));
    // The desktop took it and then found nothing to show it with: the same box, later.
    m_model->OnHelpNotOpened("/usr/share/krel-lite-msn/help/krel-help.html");
    ASSERT_EQ(m_ui.boxes.size(), 2u);
    EXPECT_EQ(m_ui.boxes[1].text,
              "Unable to open help file:\n/usr/share/krel-lite-msn/help/krel-help.html");
    EXPECT_FALSE(m_model->OnCommand(12345));
    EXPECT_TRUE(m_model->OnCommand(5)); // ids 0 to 10 are consumed
}

TEST_F(MainFrameTest, NewKeyRunsTheWizardWithTheCoresServices) {
    test::FakeCore core;
    core.services = {"MSN", "Jabber"};
    SetCoreCommands(&core);
    m_model->StartUp(true);
    ASSERT_EQ(m_model->ModalCount(), 0);
    m_ui.log.clear();
    EXPECT_TRUE(m_model->OnCommand(kCmdGenerateKey));
    EXPECT_EQ(m_ui.log, std::vector<std::string>{"wizard"});
    EXPECT_EQ(m_ui.wizardServices, core.services);
    EXPECT_EQ(m_ui.modalCountsInBoxes, std::vector<int>{1}); // modal while the wizard runs
    EXPECT_EQ(m_model->ModalCount(), 0);
    // Without a core (or a keyring) there are no services to offer, or no wizard at all.
    SetCoreCommands(nullptr);
    EXPECT_TRUE(m_model->OnCommand(kCmdGenerateKey));
    EXPECT_TRUE(m_ui.wizardServices.empty());
    m_model->SetKeyring(nullptr);
    EXPECT_TRUE(m_model->OnCommand(kCmdGenerateKey));
    EXPECT_EQ(m_ui.log.size(), 2u);
}

TEST_F(MainFrameTest, DesktopSessionChangesSuspendOrLogOut) {
    test::FakeCore core;
    SetCoreCommands(&core);
    auto key = MakeSecretKey("rsa1024", "RSA", "me@example.org", "");
    ASSERT_TRUE(m_keyring->AddKeyCopy(*key));
    ASSERT_EQ(m_keyring->Login("", key.get(), false), kLoginOpened);

    SetIntSetting(BehaviorOnFUS, 1);
    m_model->OnSessionChange(SessionChange::ConsoleDisconnect);
    m_model->OnSessionChange(SessionChange::RemoteDisconnect); // already suspended
    m_model->OnSessionChange(SessionChange::ConsoleConnect);
    m_model->OnSessionChange(SessionChange::RemoteConnect); // nothing to resume
    EXPECT_EQ(core.calls, (std::vector<std::string>{"suspend", "resume"}));
    EXPECT_TRUE(m_keyring->AreSecretKeysOpen());

    SetIntSetting(BehaviorOnFUS, 2);
    m_model->OnSessionChange(SessionChange::ConsoleDisconnect);
    EXPECT_FALSE(m_keyring->AreSecretKeysOpen());
    EXPECT_EQ(core.calls.size(), 2u);
    SetCoreCommands(nullptr);
}

} // namespace
} // namespace krel

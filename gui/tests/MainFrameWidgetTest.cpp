// The main window on the offscreen platform: the tray menu's entries and default, the File
// menu's Exit while the tray icon is hidden, closing that never ends the program, and the exit
// sequence that does; the core's questions in their timed boxes, answered through the answer
// events; the key list in the client area with its columns in the View menu and its commands
// routed from the window; the update check from the menu against a server of the test, and the
// key-generation wizard from the menu; the menus, toolbars and commands of signed GUI add-on
// plug-ins.

#include "ChildProcess.h"
#include "FakeFrameUi.h"
#include "HttpTestServer.h"
#include "PluginTestKey.h"
#include "QtTestApp.h"
#include "ScopedEnvironment.h"
#include "crypto/GUIAddOn.h"
#include "crypto/GuiKeyGlue.h"
#include "crypto/KeyPolicy.h"
#include "crypto/Plugins.h"
#include "crypto/tests/KeyTestSupport.h"
#include "foundation/AnswerEvents.h"
#include "foundation/GuiQuestion.h"
#include "foundation/RegistryKey.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "gui/connections/ConTree.h"
#include "gui/keygen/KeyGenWizard.h"
#include "gui/keylist/KrelView.h"
#include "gui/mainwindow/AboutBox.h"
#include "gui/mainwindow/KrelGUIImpl.h"
#include "gui/mainwindow/MainFrame.h"
#include "gui/mainwindow/MainFrameResources.h"
#include "gui/questions/ADOMessageBox.h"
#include "gui/questions/DropCryptoLvlDlg.h"
#include "gui/questions/KrelFtpAskDlg.h"
#include "gui/settings/SettingsPage.h"
#include "gui/settings/SettingsSheet.h"
#include "gui/settings/TabUIModel.h"
#include "gui/shared/GuiIds.h"
#include "uikit/ChevBar.h"
#include "uikit/CommandIdMap.h"
#include "uikit/HyperLinkButton.h"
#include "uikit/InfoBarXP.h"
#include "uikit/MenuBarXP.h"
#include "uikit/MenuXP.h"
#include "uikit/MyBar.h"
#include "uikit/MyStatusBar.h"
#include "uikit/QtUi.h"
#include "uikit/Resources.h"
#include "uikit/TBalloon.h"
#include "uikit/ToolBarXP.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <thread>

using namespace std::chrono_literals;

namespace krel {
namespace {

class MainFrameWidgetTest : public test::WidgetTest {
protected:
    void SetUp() override {
        test::WidgetTest::SetUp();
        ClearShuttingDown();
        SetConfigManager(&m_settings);
        MakeFrame({});
    }
    // A window of the test: no tray, no session watch, the test's clock.
    void MakeFrame(CMainFrame::Options options) {
        SetGuiDispatcher(nullptr);
        m_frame.reset();
        options.useTray = false;
        options.watchSession = false;
        options.model.clock = &m_clock;
        options.onExit = [this] { ++m_exits; };
        m_frame = std::make_unique<CMainFrame>(std::move(options));
        m_dispatcher.SetReceiver(&m_frame->Model());
        SetGuiDispatcher(&m_dispatcher);
        m_frame->Model().Create();
    }
    void TearDown() override {
        SetGuiDispatcher(nullptr);
        m_frame.reset();
        ClearConfigManager();
        ClearShuttingDown();
        test::WidgetTest::TearDown();
    }
    // Posts a question of the core as a worker would; its answer arrives at the events.
    static void Ask(GuiMessage message, const char* prefix, uint32_t id, Answer timeoutAnswer,
                    std::shared_ptr<GuiPayload> details = nullptr) {
        auto question = std::make_unique<GuiQuestion>();
        question->prefix = prefix;
        question->id = id;
        question->answerAfter = 45s;
        question->timeoutAnswer = timeoutAnswer;
        question->details = std::move(details);
        ASSERT_TRUE(PostToGui(message, 0, std::move(question)));
    }
    static std::optional<Answer> Received(CAnswerEvents& events) {
        return events.Wait(0ms, [] { return true; });
    }
    template <typename Box>
    std::vector<Box*> Boxes() {
        std::vector<Box*> shown;
        for (Box* box : m_frame->findChildren<Box*>())
            if (box->isVisible())
                shown.push_back(box);
        return shown;
    }

    ::testsupport::FreshHome m_home;
    CConfigManager m_settings;
    CSyncGuiDispatcher m_dispatcher;
    std::unique_ptr<CMainFrame> m_frame;
    int m_exits = 0;
};

TEST_F(MainFrameWidgetTest, TheTrayMenuHasItsEntriesInOrderWithOpenAsDefault) {
    CMenuXP* menu = m_frame->TrayMenuWidget();
    std::vector<std::string> texts;
    for (QAction* action : menu->actions())
        if (CMenuXP::CommandOf(action) != 0)
            texts.push_back(action->text().toStdString());
    EXPECT_EQ(texts, (std::vector<std::string>{"Open", "Login...", "Logout", "Configure", "Exit"}));
    EXPECT_EQ(menu->Model().GetDefaultItem(), kCmdTrayOpen);
    EXPECT_TRUE(menu->ActionForCommand(kCmdTrayOpen)->font().bold());
}

TEST_F(MainFrameWidgetTest, TheFileMenuOffersExitWhileTheTrayIconIsHidden) {
    CMenuXP* file = m_frame->MenuBar()->Menu()->SubMenuAt(0);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->ActionForCommand(kCmdExit), nullptr);
    PostShowTrayIcon(false);
    file = m_frame->MenuBar()->Menu()->SubMenuAt(0);
    EXPECT_NE(file->ActionForCommand(kCmdExit), nullptr);
    PostShowTrayIcon(true);
    file = m_frame->MenuBar()->Menu()->SubMenuAt(0);
    EXPECT_EQ(file->ActionForCommand(kCmdExit), nullptr);
}

// Accelerator table 100: its keys shown in the menus and running their commands.
TEST_F(MainFrameWidgetTest, MenusShowTheirShortcutsAndTheKeysRunTheirCommands) {
    CKrelDoc keyring;
    ASSERT_TRUE(keyring.AddKeyCopy(*test::MakePublicKey("rsa1024", "RSA", "bob@example.org")));
    m_frame->Model().SetKeyring(&keyring);
    m_frame->AttachKeyList(keyring);
    SetIntSetting(Minimized, 0);
    m_frame->Model().StartUp(true);
    QApplication::setActiveWindow(m_frame.get());
    Flush();

    // "Exit" in the File menu while the tray icon is hidden, with its keys after a tab.
    PostShowTrayIcon(false);
    QAction* exit = m_frame->MenuBar()->Menu()->SubMenuAt(0)->ActionForCommand(kCmdExit);
    ASSERT_NE(exit, nullptr);
    EXPECT_EQ(exit->text(), QStringLiteral("Exit\tCtrl+Q"));

    // Tab and Shift+Tab both move the focus on: the key list, the connections tree, the list.
    CKrelView* list = m_frame->KeyList();
    CConTree* tree = m_frame->ConnectionsTree();
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Tab);
    EXPECT_TRUE(tree->hasFocus());
    QTest::keyClick(tree, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(list->hasFocus());
    QTest::keyClick(list, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(tree->hasFocus());

    // Delete asks about the selected key, and the context-menu key opens its menu, only while
    // the key list has the focus.
    list->SelectRow(0);
    int asked = 0;
    int menus = 0;
    QTimer closer;
    closer.setInterval(0);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++asked;
            box->button(QMessageBox::No)->click();
        }
        if (auto* menu = qobject_cast<CMenuXP*>(QApplication::activePopupWidget())) {
            ++menus;
            menu->close();
        }
    });
    closer.start();
    QTest::keyClick(tree, Qt::Key_Delete);
    EXPECT_EQ(asked, 0);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Delete);
    EXPECT_EQ(asked, 1);
    QApplication::setActiveWindow(m_frame.get());
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Menu);
    EXPECT_EQ(menus, 1);
    closer.stop();
    EXPECT_EQ(list->Model().RowCount(), 1U);

    // The tray menu selects with the program's light blue-grey, on which its text reads.
    const MenuLook& tray = m_frame->TrayMenuWidget()->Model().Look();
    EXPECT_EQ(tray.selectedBackground, 0xD2BDB6U);
    EXPECT_EQ(tray.selectedText, tray.text);

    // Ctrl+Q ends the program.
    QApplication::setActiveWindow(m_frame.get()); // the box had taken the activation
    QTest::keyClick(list, Qt::Key_Q, Qt::ControlModifier);
    Flush();
    EXPECT_EQ(m_exits, 1);
    m_frame->DetachKeyList();
    m_frame->Model().SetKeyring(nullptr);
}

TEST_F(MainFrameWidgetTest, ClosingNeverEndsTheProgramButExitDoes) {
    SetIntSetting(Minimized, 0);
    m_frame->Model().StartUp(true);
    ASSERT_TRUE(m_frame->isVisible());
    EXPECT_FALSE(m_frame->close()); // refused: hidden to the tray, or minimised without one
    Flush();
    EXPECT_EQ(m_exits, 0);
    EXPECT_FALSE(m_frame->IsMainWindowVisible());

    PostStatusText("Connected to 65.54.239.80:1863");
    EXPECT_EQ(m_frame->StatusBar()->MessageText().toStdString(), "Connected to 65.54.239.80:1863");

    EXPECT_TRUE(m_frame->Model().OnCommand(kCmdTrayExit));
    Flush();
    EXPECT_EQ(m_exits, 1);
    EXPECT_FALSE(m_frame->isVisible());
    EXPECT_TRUE(IsShuttingDown());
}

// The bars as the user left them: saved by the exit sequence, restored by the next window.
TEST_F(MainFrameWidgetTest, TheBarLayoutIsRestoredAfterAnExitAndAStart) {
    const auto run = [this] {
        SetIntSetting(Minimized, 0);
        m_frame->Model().StartUp(true);
    };
    const auto exitAndStartAgain = [&] {
        EXPECT_TRUE(m_frame->Model().OnCommand(kCmdTrayExit));
        Flush();
        MakeFrame({});
        run();
        Flush();
    };
    const auto checked = [this](int id) {
        CommandState state;
        state.id = id;
        m_frame->CommandRouter().OnUpdateCommand(state);
        return state.checked;
    };
    auto* rebar = qobject_cast<CChevBar*>(m_frame->menuWidget());
    run();
    ASSERT_TRUE(rebar->IsBandVisible(m_frame->ToolBar()));
    ASSERT_TRUE(m_frame->StatusBar()->isVisible());
    ASSERT_EQ(m_frame->dockWidgetArea(m_frame->ConnectionsBar()), Qt::BottomDockWidgetArea);

    // Toolbar and status bar hidden, the connections bar floating; left hidden in the tray.
    EXPECT_TRUE(m_frame->CommandRouter().OnCommand(kCmdToggleToolbar));
    EXPECT_TRUE(m_frame->CommandRouter().OnCommand(kCmdToggleStatusBar));
    m_frame->ConnectionsBar()->setFloating(true);
    m_frame->ConnectionsBar()->move(300, 200);
    Flush();
    m_frame->HideMainWindow();
    exitAndStartAgain();
    rebar = qobject_cast<CChevBar*>(m_frame->menuWidget());
    EXPECT_FALSE(rebar->IsBandVisible(m_frame->ToolBar()));
    EXPECT_FALSE(m_frame->StatusBar()->isVisible());
    EXPECT_FALSE(checked(kCmdToggleToolbar));
    EXPECT_FALSE(checked(kCmdToggleStatusBar));
    EXPECT_TRUE(checked(kCmdToggleConnections));
    EXPECT_TRUE(m_frame->ConnectionsBar()->isFloating());
    EXPECT_TRUE(m_frame->ConnectionsBar()->isVisible());
    EXPECT_EQ(m_frame->ConnectionsBar()->pos(), QPoint(300, 200));

    // Moved to the window's left side, and the toolbar back; the status bar stays hidden.
    EXPECT_TRUE(m_frame->CommandRouter().OnCommand(kCmdToggleToolbar));
    m_frame->ConnectionsBar()->setFloating(false);
    m_frame->addDockWidget(Qt::LeftDockWidgetArea, m_frame->ConnectionsBar());
    exitAndStartAgain();
    rebar = qobject_cast<CChevBar*>(m_frame->menuWidget());
    EXPECT_TRUE(rebar->IsBandVisible(m_frame->ToolBar()));
    EXPECT_FALSE(m_frame->StatusBar()->isVisible());
    EXPECT_FALSE(m_frame->ConnectionsBar()->isFloating());
    EXPECT_EQ(m_frame->dockWidgetArea(m_frame->ConnectionsBar()), Qt::LeftDockWidgetArea);

    // A layout made for a plug-in's toolbar that is gone no longer fits: the default layout.
    (void)RegistrySetInt("Software\\Velmar\\Krel\\BarState-Bar0", "BarID", 59440);
    MakeFrame({});
    run();
    EXPECT_TRUE(m_frame->StatusBar()->isVisible());
    EXPECT_EQ(m_frame->dockWidgetArea(m_frame->ConnectionsBar()), Qt::BottomDockWidgetArea);
}

TEST_F(MainFrameWidgetTest, ConversationsAppearAndGoInTheConnectionsWindow) {
    SessionSnapshot session;
    session.sessionId = 9;
    session.conversationName = "bob@example.org";
    session.level = 2;
    ParticipantSnapshot bob;
    bob.name = "bob@example.org";
    bob.state = 2;
    session.participants.push_back(bob);
    PostSessionUpdate(session);
    CConTree* tree = m_frame->ConnectionsTree();
    EXPECT_TRUE(tree->HasSessions());
    EXPECT_TRUE(m_frame->Model().ShowsSessions());
    // Bob stands under the "Encrypted" root, as an item of the window's tree.
    const CConTreeModel::Node* root = tree->Model().Find(CConTreeModel::kRootEncrypted);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->children.size(), 1U);
    const QTreeWidgetItem* bobItem = tree->ItemOf(root->children.front());
    ASSERT_NE(bobItem, nullptr);
    EXPECT_EQ(bobItem->parent(), tree->ItemOf(CConTreeModel::kRootEncrypted));
    EXPECT_NE(bobItem->text(0).toStdString().find("bob@example.org"), std::string::npos);
    PostSessionRemoved(9);
    EXPECT_FALSE(tree->HasSessions());
    EXPECT_TRUE(tree->Model().Find(CConTreeModel::kRootEncrypted)->children.empty());
}

// A conversation's newer state takes the place of its older notice: after a key was accepted,
// "Authenticated" stands alone, not beside "waiting for acceptance".
TEST_F(MainFrameWidgetTest, ANewerNoticeOfAConversationWithdrawsItsOlderBalloon) {
    const auto balloons = [] {
        std::map<std::string, CTBalloon*> shown;
        for (QWidget* window : QApplication::topLevelWidgets())
            if (auto* balloon = qobject_cast<CTBalloon*>(window))
                shown[balloon->GetText()] = balloon;
        return shown;
    };
    const auto closing = [](CTBalloon* balloon) {
        return balloon->Animation()->GetPhase() != CBalloonAnimation::Phase::Showing;
    };
    const std::string waiting = FormatText(kTextUnknownKeyWaiting, "bob@example.org");
    const std::string authenticated = FormatText(kTextStateAuthenticated, "bob@example.org");
    const std::string carol = FormatText(kTextStateEncrypted, "carol@example.org");
    PostNotification(9, waiting, 7);
    PostNotification(3, carol, 8);
    ASSERT_EQ(balloons().size(), 2U);
    EXPECT_FALSE(closing(balloons()[waiting]));

    PostNotification(3, authenticated, 7);
    auto shown = balloons();
    ASSERT_EQ(shown.size(), 3U);
    EXPECT_TRUE(closing(shown[waiting]));        // withdrawn
    EXPECT_FALSE(closing(shown[authenticated])); // the conversation's state now
    EXPECT_FALSE(closing(shown[carol]));         // another conversation's stays

    // A notice about no conversation in particular withdraws nothing.
    PostNotification(3, "Krel started", 0);
    EXPECT_FALSE(closing(balloons()[authenticated]));
    for (const auto& [text, balloon] : balloons())
        delete balloon;
}

TEST_F(MainFrameWidgetTest, AReceivedKeyIsAskedInTheKeyQuestionBoxAndKeptOnAccept) {
    CKrelDoc keyring;
    m_frame->Model().SetKeyring(&keyring);
    SetIntSetting(NewKeyBehavior, 0);
    auto bob = test::MakePublicKey("rsa1024", "RSA", "bob@example.org");
    bob->Properties().SetString(keyattr::kService, "MSN");
    const uint32_t id = 0x24001;
    auto events = CAnswerEvents::Create(kAddPublicKeyPrefix, id);
    ASSERT_TRUE(events);
    // The keyring's policy asks as a negotiation's thread would (posted, answered through the
    // events); here the user reads the box and accepts before the asker looks for the answer.
    CKeyPolicy::Options options;
    options.askPeer = [&](std::shared_ptr<PeerKeyQuestion> question) {
        Ask(GuiMessage::AskAddPublicKey, kAddPublicKeyPrefix, id, Answer::Deny, question);
        const auto boxes = Boxes<CADOMessageBox>();
        EXPECT_EQ(boxes.size(), 1U);
        if (boxes.size() == 1) {
            CADOMessageBox* box = boxes.front();
            EXPECT_EQ(box->windowTitle().toStdString(), "First key");
            EXPECT_EQ(box->Model().MessageText(),
                      FormatText(kTextFirstKey, "bob@example.org", bob->GetHash().c_str()));
            EXPECT_EQ(box->Model().Icon(), BoxIcon::Information);
            QPushButton* accept = box->ButtonWidget(CADOMessageBox::Button::Accept);
            EXPECT_FALSE(accept->isEnabled()); // locked for the first 1.5 s
            m_clock.Advance(1600ms);
            EXPECT_TRUE(accept->isEnabled());
            accept->click();
            Flush();
        }
        const std::optional<Answer> answer = Received(*events);
        return answer ? QuestionResult{QuestionOutcome::Answered, *answer} : QuestionResult{};
    };
    EXPECT_TRUE(CKeyPolicy(keyring, options).DecideOnPeerKey(*bob));
    EXPECT_TRUE(Boxes<CADOMessageBox>().empty());
    KeyQuery query;
    query.account = "bob@example.org";
    EXPECT_NE(keyring.FindKey(query), nullptr);
    m_frame->Model().SetKeyring(nullptr);
}

TEST_F(MainFrameWidgetTest, APluginAsksThroughTheGuiTableWithTheModalCountRaised) {
    m_frame->Model().StartUp(true);
    ASSERT_EQ(m_frame->Model().ModalCount(), 0);
    CKrelGUIImpl table([this](bool open) { m_frame->Model().SetModalState(open); });

    // On the interface's thread the box runs modally: no label hides a button, an empty one
    // keeps the button's own text.
    int countWhileShown = -1;
    QString acceptText;
    bool rejectShown = true;
    QTimer::singleShot(0, [&] {
        countWhileShown = m_frame->Model().ModalCount();
        m_clock.Advance(2s); // the buttons unlock
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<CADOMessageBox*>(w); box != nullptr && box->isVisible()) {
                acceptText = box->ButtonWidget(CADOMessageBox::Button::Accept)->text();
                rejectShown = box->ButtonWidget(CADOMessageBox::Button::Reject)->isVisible();
                box->ButtonWidget(CADOMessageBox::Button::AcceptOnce)->click();
            }
    });
    const int answer =
        table.ShowMessageBox(nullptr, "Use this certificate?", "Certificates", std::string_view(),
                             std::nullopt, std::string_view("Only now"), std::nullopt, 32, 0, 0);
    EXPECT_EQ(answer, 2); // Accept once
    EXPECT_EQ(countWhileShown, 1);
    EXPECT_EQ(acceptText, QStringLiteral("&Accept"));
    EXPECT_FALSE(rejectShown);
    EXPECT_EQ(m_frame->Model().ModalCount(), 0);

    // A plug-in's dialog runs modally with the count raised; no dialog gives 0.
    QDialog dialog;
    QTimer::singleShot(0, [&] {
        countWhileShown = m_frame->Model().ModalCount();
        dialog.done(7);
    });
    EXPECT_EQ(table.RunModalDialog(&dialog), 7);
    EXPECT_EQ(countWhileShown, 1);
    EXPECT_EQ(table.RunModalDialog(nullptr), 0);
    EXPECT_EQ(m_frame->Model().ModalCount(), 0);
}

TEST_F(MainFrameWidgetTest, APluginsPasswordIsCheckedAgainstThePolicy) {
    // On the interface's thread a short password is asked about in a box: Yes takes it.
    for (const bool yes : {true, false}) {
        QTimer::singleShot(0, [yes] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
        });
        EXPECT_EQ(CKrelGUIImpl::CheckPasswordPolicy(nullptr, "abc"), yes);
    }
    EXPECT_TRUE(CKrelGUIImpl::CheckPasswordPolicy(nullptr, "Correct-Horse-42-battery"));
    // From another thread no box is shown: only what the policy accepts outright passes.
    auto other = [](const char* password) {
        return std::async(
                   std::launch::async,
                   [password] { return CKrelGUIImpl::CheckPasswordPolicy(nullptr, password); })
            .get();
    };
    EXPECT_FALSE(other(""));
    EXPECT_FALSE(other("abc"));
    EXPECT_TRUE(other("Correct-Horse-42-battery"));
}

TEST_F(MainFrameWidgetTest, TheOptionsOpenTheSettingsSheetWhoseOkReachesTheWindow) {
    ASSERT_TRUE(m_frame->Model().BalloonsOn());
    int pages = 0;
    int shown = -1;
    QTimer::singleShot(0, [&] {
        auto* sheet = qobject_cast<CSettingsSheet*>(QApplication::activeModalWidget());
        if (sheet == nullptr)
            return;
        pages = sheet->Tabs().count();
        shown = sheet->Tabs().currentIndex();
        qobject_cast<QCheckBox*>(sheet->Page(1)->Control(CTabUIModel::kCtlBalloon))->click();
        sheet->accept();
    });
    // The balloon's Options link opens the sheet on its second page.
    m_frame->Model().OpenSettings(1);
    EXPECT_EQ(pages, 5); // without the core's lists and configurators: no IM clients, no Ciphers
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(GetIntSetting(Balloon), 0);
    EXPECT_FALSE(m_frame->Model().BalloonsOn());
}

TEST_F(MainFrameWidgetTest, CheckForUpdatesAsksTheServerAndShowsTheNewVersion) {
    const testsupport::ProxyEnvironment noProxy;
    testsupport::HttpTestServer server([](const testsupport::HttpTestRequest& r) {
        const bool known = r.Header("User-Agent") == "Updater/1.1" &&
                           r.PathAndQuery().starts_with("/current/krellite-msn.php?");
        return testsupport::HttpTestReply{testsupport::HttpResponseBytes(
            known ? 200 : 404, known ? "OK" : "Not Found", {},
            known ? "9.0.0.0\r\nhttp://www.krel.example.org/lite-msn/9\r\n" : "")};
    });
    CMainFrame::Options options;
    options.updateHost = "127.0.0.1";
    options.updatePort = server.Port();
    MakeFrame(std::move(options));
    // The answer comes from the check's worker: through the glue's queue, delivered on this
    // thread as the program's event loop does.
    CGuiMessageQueue queue;
    queue.Attach(m_frame->Model());
    SetGuiDispatcher(&queue);
    // On every way out the window goes before the queue: it joins the check's worker, which may
    // still be leaving the queue.
    const auto windowFirst = qScopeGuard([this] {
        m_frame.reset();
        SetGuiDispatcher(nullptr);
    });
    const auto* bands = m_frame->findChild<CChevBar*>();
    ASSERT_NE(bands, nullptr);
    EXPECT_FALSE(bands->IsBandVisible(m_frame->InfoBar()));

    ASSERT_TRUE(m_frame->Model().OnCommand(kCmdCheckForUpdates));
    ASSERT_TRUE(test::WaitFor([&] {
        (void)queue.DispatchPending();
        return m_frame->InfoBar()->Link()->URL() == "http://www.krel.example.org/lite-msn/9";
    }));
    EXPECT_EQ(server.Requests().size(), 1u);
    EXPECT_TRUE(bands->IsBandVisible(m_frame->InfoBar()));
    EXPECT_EQ(m_frame->StatusBar()->MessageText().toStdString(), Text(kTextReady));

    // A second check against a server that is gone: "unable to contact", the strip stays.
    server.Stop();
    ASSERT_TRUE(m_frame->Model().OnCommand(kCmdCheckForUpdates));
    ASSERT_TRUE(test::WaitFor([&] {
        (void)queue.DispatchPending();
        return m_frame->StatusBar()->MessageText().toStdString() ==
               Text(kTextUpdateServerUnreachable);
    }));
    EXPECT_TRUE(bands->IsBandVisible(m_frame->InfoBar()));
}

TEST_F(MainFrameWidgetTest, GenerateKeyPairOpensTheWizardOverTheWindowWithTheServices) {
    test::FakeCore core;
    core.services = {"MSN"};
    SetCoreCommands(&core);
    CKrelDoc keyring;
    m_frame->Model().SetKeyring(&keyring);

    // The wizard runs modally; a timer of the test looks at it and cancels it.
    std::vector<std::string> services;
    QWidget* parent = nullptr;
    int modalCount = -1;
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* wizard = qobject_cast<CKeyGenWizard*>(QApplication::activeModalWidget());
        if (wizard == nullptr)
            return;
        look.stop();
        parent = wizard->parentWidget();
        modalCount = m_frame->Model().ModalCount();
        for (int i = 0; i < wizard->advanced->services->count(); ++i)
            services.push_back(wizard->advanced->services->itemText(i).toStdString());
        wizard->CancelButton()->click();
    });
    look.start();
    const int modalBefore = m_frame->Model().ModalCount();
    EXPECT_TRUE(m_frame->Model().OnCommand(kCmdGenerateKey));
    look.stop();
    EXPECT_EQ(parent, m_frame.get());
    EXPECT_EQ(services, (std::vector<std::string>{"All", "MSN"}));
    EXPECT_EQ(modalCount, modalBefore + 1);
    EXPECT_EQ(m_frame->Model().ModalCount(), modalBefore);
    EXPECT_EQ(keyring.GetCount(), 0);
    m_frame->Model().SetKeyring(nullptr);
    SetCoreCommands(nullptr);
}

} // namespace
} // namespace krel

namespace krel {
namespace {

// The commands the test plug-ins got, from their journal.
std::vector<std::string> PluginCommands(const std::string& journal) {
    std::vector<std::string> commands;
    std::ifstream in(journal);
    for (std::string line; std::getline(in, line);)
        if (line.find(" command ") != std::string::npos)
            commands.push_back(line);
    return commands;
}

TEST_F(MainFrameWidgetTest, GuiAddOnsGetTheirMenuBeforeHelpTheirToolbarAndTheirCommands) {
    const std::string journal = m_home.Path() + "/journal";
    const testsupport::ScopedEnvironment environment{{"KREL_TEST_PLUGIN_JOURNAL", journal.c_str()}};
    CPlugins plugins(::krel::testsupport::TestPluginHost());
    for (const char* name : {"backup.so", "unloadable.so"})
        ASSERT_EQ(plugins.LoadPlugin(std::string(KREL_TEST_PLUGIN_DIR) + "/" + name, ""),
                  PluginLoadResult::Loaded);
    plugins.StartAll(nullptr);
    const std::vector<CGUIAddOn*> addOns = plugins.GUIAddOns();
    ASSERT_EQ(addOns.size(), 2U);
    // Backup carries its menu and toolbar in its own module; Unloadable names resources its
    // module does not have. Nothing is registered for them in the program.
    const ResourceModule backup = addOns[0]->GetResourceModule();
    ASSERT_NE(backup, kProgramModule);

    CMainFrame::Options options;
    options.model.guiAddOns = addOns;
    MakeFrame(std::move(options));
    SetIntSetting(Minimized, 0);
    m_frame->Model().StartUp(true);

    // The menu before Help, under the plug-in's caption; nothing of Unloadable, and no box.
    std::vector<std::string> captions;
    for (QAction* action : m_frame->MenuBar()->actions())
        captions.push_back(action->text().toStdString());
    EXPECT_EQ(captions, (std::vector<std::string>{"&File", "&Keys", "&View", "Backup", "&Help"}));
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QMessageBox*>(window) != nullptr && window->isVisible());

    // Its toolbar is a band of the window's, kept in the plug-in toolbar list.
    ASSERT_EQ(m_frame->PluginToolBars().size(), 1U);
    const QPointer<CToolBarXP> bar = m_frame->PluginToolBars()[0];
    EXPECT_EQ(bar->Module(), backup);

    // Its string table reaches the program: the texts of its commands while its module is
    // current, their tool tips on its toolbar and their prompts in the status bar.
    const int backUp = MapPluginCommandId(40001, backup);
    {
        const CResourceSwitch pluginTexts(backup);
        EXPECT_EQ(Text(40001), "Back up every key pair to a file\nBack up keys");
    }
    EXPECT_EQ(Text(40001), ""); // not a text of the program's
    EXPECT_EQ(bar->ActionFor(backUp)->toolTip(), QStringLiteral("Back up keys"));
    EXPECT_EQ(bar->ActionFor(MapPluginCommandId(40002, backup))->toolTip(),
              QStringLiteral("Restore keys"));
    auto* rebar = qobject_cast<CChevBar*>(m_frame->menuWidget());
    ASSERT_NE(rebar, nullptr);
    EXPECT_TRUE(rebar->IsBandVisible(bar));

    // Its menu item, chosen from the menu bar, reaches the plug-in under its own id.
    QAction* menuAction = m_frame->MenuBar()->actions()[3];
    auto* menu = qobject_cast<CMenuXP*>(menuAction->menu());
    ASSERT_NE(menu, nullptr);
    m_frame->MenuBar()->setActiveAction(menuAction);
    ASSERT_TRUE(menu->isVisible());
    menu->setActiveAction(menu->ActionForCommand(backUp));
    EXPECT_EQ(m_frame->StatusBar()->currentMessage(),
              QStringLiteral("Back up every key pair to a file"));
    QTest::keyClick(menu, Qt::Key_B);
    Flush();
    EXPECT_EQ(PluginCommands(journal), std::vector<std::string>{"Backup GUIAddOn command 40001"});

    // Its toolbar's Restore, which it refuses: offered to it, then the window's, which does not
    // know the id either.
    const int restore = MapPluginCommandId(40002, backup);
    QTest::mouseClick(bar->widgetForAction(bar->ActionFor(restore)), Qt::LeftButton);
    EXPECT_EQ(PluginCommands(journal), (std::vector<std::string>{"Backup GUIAddOn command 40001",
                                                                 "Backup GUIAddOn command 40002"}));
    EXPECT_FALSE(m_frame->CommandRouter().OnCommand(restore)); // offered again, refused again

    // The window's own commands never reach the plug-in.
    const size_t offered = PluginCommands(journal).size();
    EXPECT_EQ(offered, 3U);
    ASSERT_TRUE(m_frame->ToolBar()->isVisible());
    EXPECT_TRUE(m_frame->CommandRouter().OnCommand(kCmdToggleToolbar));
    EXPECT_FALSE(m_frame->ToolBar()->isVisible());
    EXPECT_EQ(PluginCommands(journal).size(), offered);

    // The plug-in's toolbar goes with the window (before the plug-ins do).
    MakeFrame({});
    EXPECT_EQ(bar, nullptr);
}

TEST_F(MainFrameWidgetTest, TheAboutBoxListsTheLoadedPlugInsWithTheirKinds) {
    const std::string journal = m_home.Path() + "/journal";
    const testsupport::ScopedEnvironment environment{{"KREL_TEST_PLUGIN_JOURNAL", journal.c_str()}};
    CPlugins plugins(::krel::testsupport::TestPluginHost());
    ASSERT_EQ(plugins.LoadPlugin(std::string(KREL_TEST_PLUGIN_DIR) + "/backup.so", ""),
              PluginLoadResult::Loaded);
    CMainFrame::Options options;
    options.model.loadedPlugins = plugins.LoadedPlugins();
    MakeFrame(std::move(options));
    m_frame->Model().StartUp(true);

    // Help > About Krel, from the menu bar.
    std::string text;
    std::string caption;
    int modal = -1;
    QTimer::singleShot(0, [&] {
        auto* about = qobject_cast<CAboutBox*>(QApplication::activeModalWidget());
        if (about == nullptr)
            return;
        text = about->TextControl()->toPlainText().toStdString();
        caption = about->windowTitle().toStdString();
        modal = m_frame->Model().ModalCount();
        about->accept();
    });
    QAction* help = m_frame->MenuBar()->actions().back();
    auto* menu = qobject_cast<CMenuXP*>(help->menu());
    ASSERT_NE(menu, nullptr);
    m_frame->MenuBar()->setActiveAction(help);
    ASSERT_TRUE(menu->isVisible());
    QTest::keyClick(menu, Qt::Key_A);
    Flush();
    EXPECT_EQ(text,
              Text(kTextAppTitle) + " - Krel Lite-MSN 2.2.5\n\nPlugins: \n  - Backup (GUI)\n");
    EXPECT_EQ(caption, "About Krel");
    EXPECT_EQ(modal, 1);
    EXPECT_EQ(m_frame->Model().ModalCount(), 0);
}

TEST_F(MainFrameWidgetTest, HelpGoesToTheDesktopsHandlerOfHtmlDocuments) {
    // A stand-in for the desktop's xdg-open records what it was asked to open.
    const std::string bin = m_home.Path() + "/bin";
    const std::string record = m_home.Path() + "/opened";
    std::filesystem::create_directories(bin);
    std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nprintf '%s' \"$1\" >'" << record
                                     << ".new' && mv '" << record << ".new' '" << record << "'\n";
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    const std::string path = bin + ":" + std::getenv("PATH");
    const testsupport::ScopedEnvironment environment{{"PATH", path.c_str()}};
    const std::string document = m_home.Path() + "/help page.html";
    std::ofstream(document) << "<html></html>";
    SetStringSetting(HelpFileLiteMSN, document);
    m_frame->Model().StartUp(true);

    EXPECT_TRUE(m_frame->CommandRouter().OnCommand(kCmdHelp));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(record) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    std::ifstream in(record);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), document);
    // The handler ended well: no box, not even later.
    QTest::qWait(100);
    for (QWidget* window : QApplication::topLevelWidgets())
        EXPECT_FALSE(qobject_cast<QMessageBox*>(window) != nullptr && window->isVisible());

    // A desktop without a program for HTML documents: xdg-open says so and ends with 3. The
    // window says that the help could not be opened, and which file.
    std::ofstream(bin + "/xdg-open", std::ios::trunc)
        << "#!/bin/sh\necho \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n";
    std::string shown;
    QTimer closer;
    closer.setInterval(0);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            shown = box->text().toStdString();
            box->button(QMessageBox::Ok)->click();
        }
    });
    closer.start();
    EXPECT_TRUE(m_frame->CommandRouter().OnCommand(kCmdHelp));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !shown.empty(); }, 10000));
    EXPECT_EQ(shown, "Unable to open help file:\n" + document);
}

// The window's place and size when the program ended are where the next start puts it, kept on
// the screen it finds.
TEST_F(MainFrameWidgetTest, TheWindowComesBackWhereItWasLeft) {
    SetIntSetting(Minimized, 0);
    m_frame->Model().StartUp(true);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_frame.get()));
    const QRect left(130, 90, 560, 380);
    m_frame->setGeometry(left);
    m_frame->Model().Exit();
    const std::optional<WindowPlacement> saved =
        LoadWindowPlacement(CMainFrameModel::kPlacementSection);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->normal, ToUiRect(left));

    MakeFrame({});
    m_frame->Model().StartUp(true);
    EXPECT_EQ(m_frame->geometry(), left);

    // Saved on a screen that is gone: on this one, whole.
    ASSERT_TRUE(
        SaveWindowPlacement(CMainFrameModel::kPlacementSection, {{4000, 3000, 4560, 3380}, false}));
    MakeFrame({});
    m_frame->Model().StartUp(true);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(screen.contains(m_frame->geometry()))
        << m_frame->geometry().x() << "," << m_frame->geometry().y();
    EXPECT_EQ(m_frame->geometry().size(), left.size());
}

TEST_F(MainFrameWidgetTest, APluginsSettingsPageFollowsTheProgramsAndGoesWithTheSheet) {
    const std::string journal = m_home.Path() + "/journal";
    const testsupport::ScopedEnvironment environment{{"KREL_TEST_PLUGIN_JOURNAL", journal.c_str()}};
    CPlugins plugins(::krel::testsupport::TestPluginHost());
    for (const char* name : {"unloadable.so", "backup.so"})
        ASSERT_EQ(plugins.LoadPlugin(std::string(KREL_TEST_PLUGIN_DIR) + "/" + name, ""),
                  PluginLoadResult::Loaded);
    plugins.StartAll(nullptr);
    CMainFrame::Options options;
    options.model.guiAddOns = plugins.GUIAddOns();
    MakeFrame(std::move(options));
    SetIntSetting(Minimized, 0);
    m_frame->Model().StartUp(true);
    const int modalBefore = m_frame->Model().ModalCount();

    // Opened from the window on the plug-in's page: Backup's page, made inside the plug-in, is
    // the tab after the program's five (Unloadable offers none).
    std::vector<std::string> tabs;
    int shown = -1;
    int modalDuring = -1;
    QPointer<QWidget> page;
    QTimer::singleShot(0, [&] {
        auto* sheet = qobject_cast<CSettingsSheet*>(QApplication::activeModalWidget());
        if (sheet == nullptr)
            return;
        for (int i = 0; i < sheet->Tabs().count(); ++i)
            tabs.push_back(sheet->Tabs().tabText(i).toStdString());
        shown = sheet->Tabs().currentIndex();
        page = sheet->Tabs().currentWidget();
        modalDuring = m_frame->Model().ModalCount();
        sheet->reject();
    });
    m_frame->Model().OpenSettings(5);
    EXPECT_EQ(tabs, (std::vector<std::string>{"System", "Interface", "Connection", "Sounds",
                                              "MSN Invitations", "Backup"}));
    EXPECT_EQ(shown, 5);
    EXPECT_EQ(modalDuring, modalBefore + 1);
    // Deleted with the sheet through the plug-in's own destructor.
    EXPECT_EQ(page, nullptr);
    EXPECT_EQ(m_frame->Model().ModalCount(), modalBefore);
    std::vector<std::string> pageEvents;
    std::ifstream in(journal);
    for (std::string line; std::getline(in, line);)
        if (line.find(" page ") != std::string::npos)
            pageEvents.push_back(line);
    EXPECT_EQ(pageEvents, (std::vector<std::string>{"Backup GUIAddOn page created",
                                                    "Backup GUIAddOn page deleted"}));
    MakeFrame({});
}

} // namespace
} // namespace krel

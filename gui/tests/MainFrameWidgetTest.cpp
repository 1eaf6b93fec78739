// The main window on the offscreen platform: the tray menu's entries and default, the File
// menu's Exit while the tray icon is hidden, closing that never ends the program, and the exit
// sequence that does; the update check from the menu against a server of the test, and the
// key-generation wizard from the menu.

#include "ChildProcess.h"
#include "FakeFrameUi.h"
#include "HttpTestServer.h"
#include "QtTestApp.h"
#include "ScopedEnvironment.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "gui/KeyGenWizard.h"
#include "gui/MainFrame.h"
#include "gui/SettingsPage.h"
#include "gui/SettingsSheet.h"
#include "gui/TabUIModel.h"
#include "uikit/ChevBar.h"
#include "uikit/HyperLinkButton.h"
#include "uikit/InfoBarXP.h"
#include "uikit/MenuBarXP.h"
#include "uikit/MenuXP.h"
#include "uikit/MyStatusBar.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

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
    QTreeWidget* tree = m_frame->ConnectionsTree();
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(tree->topLevelItem(0)->text(0).toStdString(), "bob@example.org - Encrypted");
    EXPECT_EQ(tree->topLevelItem(0)->childCount(), 1);
    PostSessionRemoved(9);
    EXPECT_EQ(tree->topLevelItemCount(), 0);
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

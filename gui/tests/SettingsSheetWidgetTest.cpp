// The settings sheet as a window on the offscreen platform: its seven tabs, OK and Cancel as the
// registry sees them, a refused bypass, a policy-fixed control, the IM clients page kept open
// when a configurator fails, and the GUI add-on plug-ins' pages after the program's.

#include "FakeGuiAddOn.h"
#include "GuiTestSupport.h"
#include "QtTestApp.h"
#include "SettingsTestSupport.h"
#include "foundation/ConfigManager.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "gui/settings/SettingsSheet.h"
#include "gui/settings/TabService.h"
#include "gui/shared/SoundPlayer.h"
#include "platform/Registry.h"

#include <QCheckBox>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>

namespace krel {
namespace {

// Fixture that gives each test a fresh home and a settings manager started after the base set-up
// and stopped before the base tear-down. The sheet's collaborators are scripted fakes, and the
// tests read back what those fakes recorded.
class SettingsSheetWidget : public test::WidgetTest {
protected:
    void SetUp() override {
        test::WidgetTest::SetUp();
        Start();
    }
    // SettingsRun::Stop clears the global manager, destroys it and closes every registry handle,
    // so it has to run while the base fixture still stands.
    void TearDown() override {
        Stop();
        test::WidgetTest::TearDown();
    }
    void Start() { m_run.Start(); }
    void Stop() { m_run.Stop(); }
    // showsSessions captures this and reads m_sessions only when the sheet asks, so a test can set
    // m_sessions any time before it builds the sheet. The listener and tray callbacks do nothing.
    CSettingsSheetModel::Options Options() {
        CSettingsSheetModel::Options options;
        options.boxes = &m_boxes;
        options.player = &m_player;
        options.core = &m_core;
        options.clock = &m_clock;
        options.showsSessions = [this] { return m_sessions; };
        options.rebindListeners = [](bool) {};
        options.showTrayIcon = [](bool) {};
        return options;
    }
    // Page(page) must be a program page. qobject_cast yields null when the control is not of the
    // requested widget type.
    template <typename Widget>
    static Widget* ControlOf(CSettingsSheet& sheet, int page, int id) {
        return qobject_cast<Widget*>(sheet.Page(page)->Control(id));
    }

    testsupport::FreshHome m_home;
    test::SettingsRun m_run;
    // Records each message box the sheet shows; tests check its count, caption and text.
    test::ScriptedBoxes m_boxes;
    CSilentSoundPlayer m_player;
    // Records every IM client apply, and fails the rows named in failing.
    test::ScriptedCore m_core;
    // What showsSessions answers.
    bool m_sessions = false;
};

// Cancel after a change writes nothing. OK writes only the two values that were clicked: Launch
// goes from 1 to 0 and the invitations' force box to 1.
TEST_F(SettingsSheetWidget, OkWritesWhatChangedAndCancelNothing) {
    {
        CSettingsSheet sheet(Options());
        // The program's own pages only; add-on pages come after these (see the last test).
        ASSERT_EQ(sheet.Tabs().count(), 7);
        const char* captions[] = {"System",     "Interface", "Connection",     "Sounds",
                                  "IM clients", "Ciphers",   "MSN Invitations"};
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(sheet.Tabs().tabText(i).toStdString(), captions[i]);
        EXPECT_EQ(sheet.windowTitle().toStdString(), Text(kTextAppTitle));
        sheet.ShowPage(1);
        EXPECT_EQ(sheet.Tabs().currentIndex(), 1);
        sheet.show();
        // Apply starts disabled; one click on the launch box enables it.
        EXPECT_FALSE(sheet.ApplyButton()->isEnabled());
        ControlOf<QCheckBox>(sheet, 0, CTabSystemModel::kCtlLaunch)->click();
        EXPECT_TRUE(sheet.ApplyButton()->isEnabled());
        // Rejected inside the block, so the sheet is gone before the store is read.
        sheet.reject();
    }
    // WrittenSettings leaves out the manager's own marker, so an empty list means Cancel wrote no
    // value at all.
    EXPECT_TRUE(test::WrittenSettings().empty());
    EXPECT_EQ(GetIntSetting(Launch), 1);

    CSettingsSheet sheet(Options());
    sheet.show();
    ControlOf<QCheckBox>(sheet, 0, CTabSystemModel::kCtlLaunch)->click();
    ControlOf<QCheckBox>(sheet, 6, CTabInviteModel::kCtlForce)->click();
    sheet.accept();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    // The box started checked (Launch is 1), so the click unchecks it and OK stores 0.
    EXPECT_EQ(RegistryGetInt(kSettingsPath, "Launch", -1), 0);
    EXPECT_EQ(RegistryGetInt(kSettingsPath, "KrelFTPForce", -1), 1);
    // The pages nobody touched wrote nothing.
    EXPECT_FALSE(RegistryValueExists(kSettingsPath, "NamePrefix"));
    // The IM clients page was never touched, so no client is applied.
    EXPECT_TRUE(m_core.applied.empty());
}

TEST_F(SettingsSheetWidget, BypassRefusedAndAPolicyFixedBox) {
    // The manager is stopped before the policy value is written and started again after it,
    // because Start is what reads the policy hive.
    Stop();
    reg::PolicyEditor policy;
    ASSERT_EQ(policy.SetValue(kSettingsPolicyPath, "UseSettingsFromDefaultClients", REG_DWORD,
                              DwordBytes(0)),
              RegStatus::Ok);
    Start();
    // With sessions reported, a click on bypass is refused: the box stays unchecked, one box with
    // the bypass caption is shown, and Apply stays disabled.
    m_sessions = true;
    CSettingsSheet sheet(Options());
    sheet.show();
    auto* bypass = ControlOf<QCheckBox>(sheet, 0, CTabSystemModel::kCtlBypass);
    bypass->click();
    EXPECT_FALSE(bypass->isChecked());
    ASSERT_EQ(m_boxes.shown.size(), 1u);
    EXPECT_EQ(m_boxes.shown[0].caption, Text(kTextBypassCaption));
    EXPECT_FALSE(sheet.ApplyButton()->isEnabled());

    sheet.Tabs().setCurrentIndex(2);
    // The policy value 0 leaves auto-detect disabled and unchecked, while the proxy box stays
    // usable.
    EXPECT_FALSE(ControlOf<QCheckBox>(sheet, 2, CTabConnectionModel::kCtlAutoDetect)->isEnabled());
    EXPECT_FALSE(ControlOf<QCheckBox>(sheet, 2, CTabConnectionModel::kCtlAutoDetect)->isChecked());
    EXPECT_TRUE(ControlOf<QCheckBox>(sheet, 2, CTabConnectionModel::kCtlUseProxy)->isEnabled());
}

TEST_F(SettingsSheetWidget, TheIMClientsPageStaysOpenWhenAClientFails) {
    // ScriptedCore::ApplyIMClient fails for row 0 only when that row is being enabled.
    m_core.failing[0] = true;
    CSettingsSheet sheet(Options());
    sheet.show();
    sheet.Tabs().setCurrentIndex(4);
    auto* page = qobject_cast<CTabService*>(sheet.Page(4));
    ASSERT_NE(page, nullptr);
    // The Messenger's panel is shown for the first row; its choice marks the page modified.
    auto* start =
        qobject_cast<QCheckBox*>(page->PanelControl(0, CTabServiceModel::kCtlStartClient));
    ASSERT_NE(start, nullptr);
    EXPECT_TRUE(start->isVisible());
    start->click();
    sheet.accept();
    // A failed client keeps the sheet open on the IM clients page. One box names the failing
    // client, and the listeners are still updated once.
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.Tabs().currentIndex(), 4);
    ASSERT_EQ(m_boxes.shown.size(), 1u);
    EXPECT_EQ(m_boxes.shown[0].text,
              FormatText(kTextClientSetupFailed, "Microsoft MSN Messenger 6.x / 7.x / 8"));
    EXPECT_EQ(m_core.listenerUpdates, 1);

    // With no failing row, the second OK succeeds and closes the sheet.
    m_core.failing.clear();
    sheet.accept();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
}

TEST_F(SettingsSheetWidget, PluginPagesFollowTheProgramsAndGoWithTheSheet) {
    test::FakeAddOn backup("&Backup");
    test::FakeAddOn bare("Bare"); // offers no page
    test::FakeAddOn archive("Archive");
    QPointer<QWidget> backupPage;
    QPointer<QWidget> archivePage;
    // Each page is held in a QPointer, which turns null when the sheet deletes the page.
    backup.makePage = [&] {
        backupPage = new QCheckBox(QStringLiteral("Back up every day"));
        backupPage->setWindowTitle(QStringLiteral("Key backup"));
        return backupPage.data();
    };
    archive.makePage = [&] {
        archivePage = new QWidget; // untitled: the tab takes the plug-in's caption
        return archivePage.data();
    };
    {
        CSettingsSheetModel::Options options = Options();
        options.guiAddOns = {&backup, &bare, &archive};
        CSettingsSheet sheet(std::move(options));
        // Seven program pages plus two plug-in pages; "Bare" offers none, so it gets no tab.
        ASSERT_EQ(sheet.Tabs().count(), 9);
        EXPECT_EQ(sheet.Tabs().tabText(6).toStdString(), "MSN Invitations");
        // The backup page has a window title, and that title becomes the caption in place of the
        // plug-in's own.
        EXPECT_EQ(sheet.Tabs().tabText(7).toStdString(), "Key backup");
        EXPECT_EQ(sheet.Tabs().tabText(8).toStdString(), "Archive");
        EXPECT_EQ(sheet.Tabs().widget(7), backupPage);
        EXPECT_EQ(sheet.Tabs().widget(8), archivePage);
        // Page returns null for a plug-in's tab, since it is no program page.
        EXPECT_EQ(sheet.Page(7), nullptr);

        // Opened on a plug-in's page, and left again: the page that is left next is asked.
        sheet.ShowPage(7);
        sheet.show();
        EXPECT_EQ(sheet.Tabs().currentIndex(), 7);
        EXPECT_TRUE(backupPage->isVisible());
        sheet.Tabs().setCurrentIndex(3);
        // Choosing a missing file makes the sounds page refuse to be left. The switch to page 8 is
        // undone, leaving page 3 current, and the file-does-not-exist box is shown.
        sheet.Model().Sound()->ChooseFile("/nowhere/missing.wav");
        sheet.Tabs().setCurrentIndex(8);
        EXPECT_EQ(sheet.Tabs().currentIndex(), 3);
        ASSERT_EQ(m_boxes.shown.size(), 1U);
        EXPECT_EQ(m_boxes.shown[0].text, Text(kTextFileDoesNotExist));
        sheet.reject();
    }
    // The sheet deleted the plug-ins' pages with itself.
    EXPECT_EQ(backupPage, nullptr);
    EXPECT_EQ(archivePage, nullptr);
}

} // namespace
} // namespace krel

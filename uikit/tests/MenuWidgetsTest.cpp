// Menus, the menu bar, toolbars and the chevron on the offscreen platform.

#include "QtTestApp.h"
#include "uikit/ChevBar.h"
#include "uikit/CommandIdMap.h"
#include "uikit/MenuBarXP.h"
#include "uikit/MenuXP.h"
#include "uikit/QtUi.h"
#include "uikit/ResourceModule.h"
#include "uikit/Resources.h"
#include "uikit/ToolBarXP.h"

#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

namespace krel {
namespace {

using I = MenuResourceItem;

class Target : public CommandTarget {
public:
    bool OnCommand(int id) override {
        commands.push_back(id);
        return true;
    }
    void OnUpdateCommand(CommandState& s) override {
        ++updates;
        if (s.id == 32782)
            s.enabled = false;
        if (s.id == 59392)
            s.checked = true;
    }
    std::vector<int> commands;
    int updates = 0;
};

QStringList Texts(const QWidget* menu) {
    QStringList out;
    for (const QAction* a : menu->actions())
        out << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return out;
}

class MenuWidgets : public test::WidgetTest {
protected:
    void SetUp() override {
        WidgetTest::SetUp();
        RegisterMenuResource(
            7100,
            {{I::Popup("&File", {I::Command(32781, "Log &in..."), I::Command(32782, "Log &out"),
                                 I::Separator(), I::Command(57665, "E&xit")}),
              I::Popup("&View",
                       {I::Command(59392, "&Toolbar"), I::Command(32777, "St&ay on top")})}});
        m_table.Add({kAccelVirtualKey | kAccelControl, 'Q', 57665});
        m_table.Add({kAccelVirtualKey, kVkF1 + 4, 59392});
    }
    CCommandTable m_table;
    Target m_target;
};

TEST_F(MenuWidgets, AMenuFromACommandTableShowsTextsAcceleratorsChecksAndStates) {
    CMenuXP menu;
    ASSERT_TRUE(menu.LoadMenu(7100, 0, 0, kProgramModule, std::nullopt, &m_table));
    menu.SetCommandTarget(&m_target);
    QSignalSpy triggered(&menu, &CMenuXP::commandTriggered);

    menu.popup(QPoint(10, 10)); // states are asked for before it shows
    EXPECT_GT(m_target.updates, 0);
    EXPECT_EQ(Texts(&menu), (QStringList{"&File", "&View"}));
    CMenuXP* file = menu.SubMenuAt(0);
    CMenuXP* view = menu.SubMenuAt(1);
    ASSERT_TRUE(file && view);
    EXPECT_EQ(Texts(file), (QStringList{"Log &in...", "Log &out", "-", "E&xit\tCtrl+Q"}));
    EXPECT_EQ(Texts(view), (QStringList{"&Toolbar\tF5", "St&ay on top"}));
    EXPECT_TRUE(file->actions()[0]->isEnabled());
    EXPECT_FALSE(file->actions()[1]->isEnabled());
    EXPECT_TRUE(view->actions()[0]->isChecked());
    EXPECT_FALSE(view->actions()[1]->isChecked());

    // The selection is drawn in the resource look's colour.
    file->popup(QPoint(10, 10));
    QAction* exit = file->ActionForCommand(57665);
    file->setActiveAction(exit);
    const QImage image = file->grab().toImage();
    const QRect r = file->actionGeometry(exit);
    EXPECT_EQ(image.pixelColor(r.center().x(), r.top() + 3), ToQColor(0xD2BDB6));
    file->hide();

    // Keyboard: F opens File, x runs Exit; the command reaches the target and the signal.
    menu.setActiveAction(nullptr);
    QTest::keyClick(&menu, Qt::Key_F);
    ASSERT_TRUE(file->isVisible());
    QTest::keyClick(file, Qt::Key_X);
    EXPECT_EQ(m_target.commands, std::vector<int>{57665});
    ASSERT_EQ(triggered.count(), 1);
    EXPECT_EQ(triggered[0][0].toInt(), 57665);
    EXPECT_FALSE(menu.isVisible());
}

TEST_F(MenuWidgets, AMnemonicSharedByThreeEntriesSelectsThemInTurn) {
    CMenuXP menu;
    for (const auto& [id, caption] : std::vector<std::pair<int, std::string>>{
             {1, "&Save"}, {2, "&Send"}, {3, "&Open"}, {4, "&Settings"}})
        menu.AppendItem(std::make_unique<CMenuXPText>(id, caption));
    menu.SetCommandTarget(&m_target);
    menu.popup(QPoint(10, 10));
    menu.setActiveAction(menu.ActionForCommand(2));
    QTest::keyClick(&menu, Qt::Key_S);
    EXPECT_EQ(menu.activeAction(), menu.ActionForCommand(4));
    QTest::keyClick(&menu, Qt::Key_S);
    EXPECT_EQ(menu.activeAction(), menu.ActionForCommand(1)); // wraps to the first
    EXPECT_TRUE(m_target.commands.empty());
    QTest::keyClick(&menu, Qt::Key_O); // the only one: runs at once
    EXPECT_EQ(m_target.commands, std::vector<int>{3});
}

TEST_F(MenuWidgets, TheMenuBarOpensByMnemonicAndRunsCommands) {
    CMenuBarXP bar;
    auto menu = std::make_unique<CMenuXP>();
    ASSERT_TRUE(menu->LoadMenu(7100));
    bar.SetMenu(std::move(menu));
    bar.SetCommandTarget(&m_target);
    bar.resize(300, bar.sizeHint().height());
    bar.show();
    QSignalSpy commands(&bar, &CMenuBarXP::commandTriggered);
    EXPECT_EQ(Texts(&bar), (QStringList{"&File", "&View"}));

    EXPECT_FALSE(bar.OpenMenuByMnemonic(QLatin1Char('z')));
    ASSERT_TRUE(bar.OpenMenuByMnemonic(QLatin1Char('v')));
    CMenuXP* view = bar.Menu()->SubMenuAt(1);
    EXPECT_FALSE(view->isVisible()); // opened once control returns to the event loop
    Flush();
    ASSERT_TRUE(view->isVisible());
    EXPECT_TRUE(view->actions()[0]->isChecked()); // states asked for on opening
    QTest::keyClick(view, Qt::Key_T);
    EXPECT_EQ(m_target.commands, std::vector<int>{59392});
    ASSERT_EQ(commands.count(), 1);

    bar.OpenItem(-1); // below 0 wraps to the last item
    EXPECT_TRUE(view->isVisible());
    view->hide();
    bar.OpenItem(2); // past the last wraps to the first
    EXPECT_TRUE(bar.Menu()->SubMenuAt(0)->isVisible());
    bar.Menu()->SubMenuAt(0)->hide();
}

QPixmap ThreeImages() {
    QImage strip(48, 16, QImage::Format_RGB32);
    strip.fill(QColor(255, 0, 255));
    for (int i = 0; i < 3; ++i)
        for (int y = 4; y < 12; ++y)
            for (int x = 4; x < 12; ++x)
                strip.setPixelColor(i * 16 + x, y, QColor(10 * (i + 1), 0, 0));
    return QPixmap::fromImage(strip);
}

TEST_F(MenuWidgets, ToolbarsComeFromResourcesWithMappedIdsAndTheirImages) {
    RegisterToolbarResource(7540, {16, 16, {1001, 0, 1002, 1003}});
    RegisterResourceBitmap(7540, ThreeImages());
    CToolBarXP bar;
    ASSERT_TRUE(bar.LoadToolBar(7540));
    ASSERT_EQ(bar.actions().size(), 4);
    EXPECT_TRUE(bar.actions()[1]->isSeparator());
    const auto* button = qobject_cast<QToolButton*>(bar.widgetForAction(bar.ActionFor(1002)));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->size(), QSize(23, 23)); // the image size plus 7
    const QImage icon = bar.ActionFor(1003)->icon().pixmap(16, 16).toImage();
    EXPECT_EQ(icon.pixelColor(8, 8), QColor(30, 0, 0));
    EXPECT_EQ(icon.pixelColor(1, 1).alpha(), 0); // magenta is transparent

    // A plug-in's toolbar, from its module with its images as PNG bytes: its ids are mapped
    // into the plug-in range and come back.
    CResourceTable resources;
    resources.AddToolbar(10, {16, 16, {1001, 1003}});
    resources.AddBitmap(10, PngBytes(ThreeImages().toImage()));
    resources.AddToolbar(11, {16, 16, {1001}});
    resources.AddBitmap(11, "not a PNG");
    const ResourceModule plugin = ModuleHandle(resources);
    CToolBarXP pluginBar;
    ASSERT_TRUE(pluginBar.LoadToolBar(10, plugin));
    const int mapped = pluginBar.CommandOf(pluginBar.actions()[0]);
    EXPECT_GE(mapped, kFirstPluginCommandId);
    ResourceModule owner = kProgramModule;
    EXPECT_EQ(UnmapPluginCommandId(mapped, owner), 1001);
    EXPECT_EQ(owner, plugin);
    const int second = pluginBar.CommandOf(pluginBar.actions()[1]);
    const QImage pluginIcon = pluginBar.ActionFor(second)->icon().pixmap(16, 16).toImage();
    EXPECT_EQ(pluginIcon.pixelColor(8, 8), QColor(20, 0, 0));
    EXPECT_EQ(pluginIcon.pixelColor(1, 1).alpha(), 0);
    // Bytes that are no PNG give no images, so the toolbar cannot be loaded; the program's
    // toolbar of the same id is not the plug-in's.
    CToolBarXP broken;
    EXPECT_FALSE(broken.LoadToolBar(11, plugin));
    EXPECT_FALSE(broken.LoadToolBar(7540, plugin));
    EXPECT_TRUE(ResourceBitmap(plugin, 7540).isNull());

    // A missing resource, or a bitmap without an image per button, changes nothing.
    EXPECT_FALSE(bar.LoadToolBar(7541));
    RegisterToolbarResource(7542, {16, 16, {1, 2, 3, 4}});
    RegisterResourceBitmap(7542, ThreeImages());
    EXPECT_FALSE(bar.LoadToolBar(7542));
    EXPECT_EQ(bar.actions().size(), 4);

    // States from the target, clicks to it.
    bar.SetCheckStyle(1001);
    bar.SetCommandTarget(&m_target);
    struct : CommandTarget {
        bool OnCommand(int) override { return true; }
        void OnUpdateCommand(CommandState& s) override {
            s.enabled = s.id != 1002;
            s.checked = s.id == 1001;
        }
    } states;
    bar.UpdateCmdUI(states);
    EXPECT_TRUE(bar.ActionFor(1001)->isChecked());
    EXPECT_FALSE(bar.ActionFor(1002)->isEnabled());
    bar.show();
    QTest::mouseClick(bar.widgetForAction(bar.ActionFor(1003)), Qt::LeftButton);
    EXPECT_EQ(m_target.commands, std::vector<int>{1003});
}

TEST_F(MenuWidgets, TheChevronOffersTheButtonsThatDoNotFit) {
    RegisterToolbarResource(7550, {16, 16, {2001, 2002, 0, 2003}});
    RegisterResourceBitmap(7550, ThreeImages());
    CChevBar rebar;
    auto* bar = new CToolBarXP;
    ASSERT_TRUE(bar->LoadToolBar(7550));
    bar->SetCommandTarget(&m_target);
    rebar.AddBand(bar, {false, true, true, false, 0});
    rebar.resize(400, rebar.sizeHint().height());
    rebar.show();
    Flush();
    EXPECT_FALSE(rebar.IsChevronShown(bar));
    EXPECT_EQ(rebar.BuildChevronMenu(bar), nullptr);

    // Room for the gripper and about one and a half buttons.
    rebar.resize(8 + 14 + 35, rebar.height());
    Flush();
    ASSERT_TRUE(rebar.IsChevronShown(bar));
    auto menu = rebar.BuildChevronMenu(bar);
    ASSERT_NE(menu, nullptr);
    std::vector<int> offered;
    for (const auto& e : menu->Model().Entries())
        offered.push_back(e.item->m_separator ? 0 : e.item->m_id);
    EXPECT_EQ(offered, (std::vector<int>{2002, 0, 2003}));
    EXPECT_TRUE(menu->Model().Entries()[0].item->m_buttonStyle); // buttons without text

    // Choosing an entry runs the toolbar's command.
    menu->popup(QPoint(0, 0));
    menu->setActiveAction(menu->ActionForCommand(2003));
    QTest::keyClick(menu.get(), Qt::Key_Return);
    EXPECT_EQ(m_target.commands, std::vector<int>{2003});
}

// The keys Qt reports for an accelerator: a character, a virtual key with its modifiers, and
// Shift+Tab, which also arrives as Shift+Backtab.
TEST(AcceleratorKeys, AcceleratorsBecomeTheKeySequencesQtReports) {
    struct Case {
        Accelerator accelerator;
        QStringList keys;
    };
    const Case cases[] = {
        {{kAccelVirtualKey | kAccelControl, 'Q', 57665}, {"Ctrl+Q"}},
        {{kAccelVirtualKey, kVkTab, 32793}, {"Tab"}},
        {{kAccelVirtualKey | kAccelShift, kVkTab, 32795}, {"Shift+Tab", "Shift+Backtab"}},
        {{kAccelVirtualKey, kVkApps, 32796}, {"Menu"}},
        {{kAccelVirtualKey, kVkDelete, 32815}, {"Del"}},
        {{kAccelVirtualKey | kAccelControl | kAccelShift, kVkF1 + 4, 1}, {"Ctrl+Shift+F5"}},
        {{kAccelAlt, 'x', 2}, {"Alt+X"}},
        {{0, 27, 3}, {}},                  // the Escape character: no key
        {{kAccelVirtualKey, 0xFF, 4}, {}}, // a virtual key Qt has no key for
    };
    for (const Case& c : cases) {
        QStringList keys;
        for (const QKeySequence& sequence : KeySequencesOf(c.accelerator))
            keys << sequence.toString(QKeySequence::PortableText);
        EXPECT_EQ(keys, c.keys) << c.accelerator.command;
    }
}

} // namespace
} // namespace krel

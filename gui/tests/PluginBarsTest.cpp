// The GUI add-on plug-ins' part of the main window: their menus inserted before Help in the
// plug-in list's order under their captions (an unloadable one dropped), the toolbars to make,
// and the routing of their commands back to them under their own ids.

#include "gui/mainwindow/PluginBars.h"

#include "FakeFrameUi.h"
#include "FakeGuiAddOn.h"
#include "crypto/GUIAddOn.h"
#include "uikit/CommandIdMap.h"
#include "uikit/ResourceModule.h"
#include "uikit/Resources.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

// The plug-ins' resource modules, as plug-ins hand them out.
CResourceTable g_alpha;
CResourceTable g_delta;
CResourceTable g_missing; // has nothing
const ResourceModule kAlpha = ModuleHandle(g_alpha);
const ResourceModule kDelta = ModuleHandle(g_delta);
const ResourceModule kMissing = ModuleHandle(g_missing);

using test::FakeAddOn;

using I = MenuResourceItem;

class PluginBarsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both plug-ins use the same ids as each other, and the second's collide with the
        // program's commands.
        g_alpha.AddMenu(100, {{I::Command(40001, "&Back up keys"), I::Separator(),
                               I::Popup("&More", {I::Command(40002, "&Restore")})}});
        g_alpha.AddToolbar(101, {16, 16, {40002, 0, 40001}});
        g_delta.AddMenu(100, {{I::Command(32768, "&Delta settings")}});
        g_delta.AddToolbar(102, {16, 16, {32768}});
    }
    // A main menu like the window's: File, View, Help.
    static std::unique_ptr<CMenuXPModel> MainMenu() {
        auto menu = std::make_unique<CMenuXPModel>();
        for (const char* caption : {"&File", "&View", "&Help"})
            menu->InsertSubMenu(-1, std::make_unique<CMenuXPModel>(),
                                std::make_unique<CMenuXPText>(-1, caption));
        return menu;
    }
    static std::vector<std::string> Captions(const CMenuXPModel& menu) {
        std::vector<std::string> captions;
        for (const auto& entry : menu.Entries())
            captions.push_back(entry.item->m_text);
        return captions;
    }
    static std::pair<int, ResourceModule> Unmapped(int id) {
        ResourceModule module = kProgramModule;
        const int source = UnmapPluginCommandId(id, module);
        return {source, module};
    }
};

TEST_F(PluginBarsTest, MenusGoBeforeHelpInListOrderUnderTheirCaptions) {
    FakeAddOn alpha("&Backup", kAlpha, 100, 101);
    FakeAddOn noResources("Bare", kProgramModule, 100, 0); // never the program's menu 100
    FakeAddOn noMenu("Silent", kDelta, 0, 102);
    FakeAddOn missing("Missing", kMissing, 300, 301); // cannot be loaded: dropped
    FakeAddOn delta("Delta", kDelta, 100, 102);
    const CPluginBars bars({&alpha, &noResources, &noMenu, &missing, &delta});
    const auto main = MainMenu();
    CMenuXPModel& menu = *main;

    EXPECT_EQ(bars.InsertMenus(menu, 0xFF00FF), 2);
    EXPECT_EQ(Captions(menu),
              (std::vector<std::string>{"&File", "&View", "&Backup", "Delta", "&Help"}));

    // The plug-in's entries carry ids of their own that lead back to (its id, its module),
    // with the images of its toolbar.
    const CMenuXPModel& backup = *menu.Entries()[2].subMenu;
    ASSERT_EQ(backup.Entries().size(), 3U);
    const CMenuXPItem& first = *backup.Entries()[0].item;
    EXPECT_EQ(first.m_text, "&Back up keys");
    EXPECT_GE(first.m_id, kFirstPluginCommandId);
    EXPECT_EQ(Unmapped(first.m_id), std::make_pair(40001, kAlpha));
    EXPECT_EQ(first.m_icon, (IconRef{kAlpha, 101, 1, 16, 16, 0xFF00FF}));
    const CMenuXPItem& restore = *backup.Entries()[2].subMenu->Entries()[0].item;
    EXPECT_EQ(Unmapped(restore.m_id), std::make_pair(40002, kAlpha));

    // Delta's command has the number of the program's Configure, but not its id.
    const CMenuXPItem& deltaItem = *menu.Entries()[3].subMenu->Entries()[0].item;
    EXPECT_NE(deltaItem.m_id, 32768);
    EXPECT_EQ(Unmapped(deltaItem.m_id), std::make_pair(32768, kDelta));

    // Without plug-ins the menu stays as it was.
    const auto plain = MainMenu();
    EXPECT_EQ(CPluginBars().InsertMenus(*plain), 0);
    EXPECT_EQ(Captions(*plain), (std::vector<std::string>{"&File", "&View", "&Help"}));
}

TEST_F(PluginBarsTest, ToolbarsOfThePluginsThatNameOneInListOrder) {
    FakeAddOn alpha("Alpha", kAlpha, 100, 101);
    FakeAddOn noToolbar("Menu only", kAlpha, 100, 0);
    FakeAddOn noResources("Bare", kProgramModule, 0, 540); // never the program's toolbar
    FakeAddOn delta("Delta", kDelta, 0, 102);
    const CPluginBars bars({&alpha, &noToolbar, &noResources, &delta});
    EXPECT_EQ(bars.Toolbars(), (std::vector<CPluginBars::Toolbar>{{kAlpha, 101}, {kDelta, 102}}));
}

TEST_F(PluginBarsTest, APluginsCommandReachesThePluginsOfItsModuleUntilOneHandlesIt) {
    FakeAddOn refuses("Alpha", kAlpha, 100, 101);
    FakeAddOn faulty("Alpha 2", kAlpha, 0, 0);
    FakeAddOn handles("Alpha 3", kAlpha, 0, 0, {40001});
    FakeAddOn after("Alpha 4", kAlpha, 0, 0, {40001});
    FakeAddOn delta("Delta", kDelta, 100, 102, {32768});
    faulty.throws = true;
    const CPluginBars bars({&refuses, &faulty, &delta, &handles, &after});
    const int backUp = MapPluginCommandId(40001, kAlpha);
    const int restore = MapPluginCommandId(40002, kAlpha);
    const int deltaSettings = MapPluginCommandId(32768, kDelta);

    // Each plug-in of the module in order, under the plug-in's own id; a fault is a refusal;
    // the first that handles it ends the routing.
    EXPECT_TRUE(bars.RouteCommand(backUp));
    EXPECT_EQ(refuses.commands, std::vector<unsigned>{40001});
    EXPECT_EQ(faulty.commands, std::vector<unsigned>{40001});
    EXPECT_EQ(handles.commands, std::vector<unsigned>{40001});
    EXPECT_TRUE(after.commands.empty());
    EXPECT_TRUE(delta.commands.empty());

    // Nobody handles it: it goes the window's way.
    EXPECT_FALSE(bars.RouteCommand(restore));
    EXPECT_EQ(after.commands, std::vector<unsigned>{40002});

    // The same number in another module reaches only that module's plug-in.
    EXPECT_TRUE(bars.RouteCommand(deltaSettings));
    EXPECT_EQ(delta.commands, std::vector<unsigned>{32768});

    // The program's own commands and ids never handed out reach no plug-in.
    const size_t before = refuses.commands.size() + delta.commands.size();
    for (const int id : {32768, 57664, 544, 0})
        EXPECT_FALSE(bars.RouteCommand(id)) << id;
    EXPECT_EQ(refuses.commands.size() + delta.commands.size(), before);
}

// The window's commands go to the plug-ins first; what none handles goes on to the window.
class PluginCommandsTest : public test::MainFrameTest {};

TEST_F(PluginCommandsTest, TheWindowRoutesPluginCommandsFirstAndTheRestAsBefore) {
    FakeAddOn alpha("Alpha", kAlpha, 100, 101, {40001});
    CMainFrameModel::Options options;
    options.clock = &m_clock;
    options.guiAddOns = {&alpha};
    CMainFrameModel model(m_ui, std::move(options));

    EXPECT_TRUE(model.OnCommand(MapPluginCommandId(40001, kAlpha)));
    EXPECT_EQ(alpha.commands, std::vector<unsigned>{40001});
    // Refused by the plug-in: the window does not know the id either.
    EXPECT_FALSE(model.OnCommand(MapPluginCommandId(40002, kAlpha)));
    EXPECT_EQ(alpha.commands, (std::vector<unsigned>{40001, 40002}));
    EXPECT_TRUE(m_ui.log.empty());
    // The window's own command is the window's.
    EXPECT_TRUE(model.OnCommand(kCmdAbout));
    EXPECT_EQ(m_ui.log, std::vector<std::string>{"about"});
    EXPECT_EQ(alpha.commands.size(), 2U);
    // A plug-in's command enabled in its menu (the plug-in has no say in the state).
    CommandState state;
    state.id = MapPluginCommandId(40001, kAlpha);
    model.OnUpdateCommand(state);
    EXPECT_TRUE(state.enabled);
}

} // namespace
} // namespace krel

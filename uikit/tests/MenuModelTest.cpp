// Menus built from menu resources and in code, without any window.

#include "foundation/Texts.h"
#include "uikit/CommandIdMap.h"
#include "uikit/MenuXPModel.h"
#include "uikit/ResourceModule.h"
#include "uikit/Resources.h"

#include <gtest/gtest.h>
#include <map>
#include <stdexcept>

namespace krel {
namespace {

// Three popups whose command ids recur in the toolbars registered by SetUp; File and Help hold
// separators so that removing commands can be checked against separator clean-up.
MenuResource MainMenu() {
    using I = MenuResourceItem;
    return {{I::Popup("&File", {I::Command(32781, "Log &in..."), I::Separator(),
                                I::Command(32787, "&Load keys..."), I::Command(32783, "Clos&e")}),
             I::Popup("&View", {I::Command(59392, "&Toolbar"), I::Command(32777, "St&ay on top")}),
             I::Popup("&Help", {I::Command(32784, "&Help"), I::Separator(),
                                I::Command(32786, "&Check for updates"), I::Separator(),
                                I::Command(57664, "&About Krel")})}};
}

class MenuModelTest : public ::testing::Test {
protected:
    // Registers menu 9100 and two toolbars of 16x16 images. A 0 in a toolbar's id list takes no
    // image: 32784 is fourth in 9540's list yet is expected at image index 2.
    void SetUp() override {
        RegisterMenuResource(9100, MainMenu());
        RegisterToolbarResource(9540, {16, 16, {32787, 0, 32777, 32784}});
        RegisterToolbarResource(9541, {16, 16, {32784, 32783}});
    }
    // Clears the menu text lookup a test may install, since those lambdas capture the test's
    // locals by reference.
    void TearDown() override { SetMenuTextLookup({}); }
};

// Reads one level only: a separator shows as "-", anything else as its text, and sub-menus are not
// entered.
std::vector<std::string> Captions(const CMenuXPModel& menu) {
    std::vector<std::string> out;
    for (const auto& e : menu.Entries())
        out.push_back(e.item->m_separator ? "-" : e.item->m_text);
    return out;
}

TEST_F(MenuModelTest, LoadMenuTakesLanguageCaptionsToolbarIconsAndTheResourceLook) {
    // The language table knows two popups (by pseudo-id) and one command.
    std::map<std::pair<int, int>, std::string> texts{
        {{9100, 1}, "&Datei"}, {{9100, 3}, "&Hilfe"}, {{9100, 32783}, "&Schliessen"}};
    SetMenuTextLookup([&texts](int menu, int item, std::string& out) {
        const auto found = texts.find({menu, item});
        if (found == texts.end())
            return false;
        out = found->second;
        return true;
    });
    CMenuXPModel menu;
    // The last argument is passed through unchanged into each loaded icon reference, as the
    // IconRef check below shows.
    ASSERT_TRUE(LoadMenu(menu, 9100, 9540, 9541, kProgramModule, 0xC0C0C0));
    // The pseudo-ids 1 and 3 map to File and Help, the first and third popups; View has no entry
    // and keeps its resource caption.
    EXPECT_EQ(Captions(menu), (std::vector<std::string>{"&Datei", "&View", "&Hilfe"}));
    EXPECT_EQ(menu.Look().background, 0xF7F8F9u);
    EXPECT_EQ(menu.Look().selectedBackground, 0xD2BDB6u);
    EXPECT_EQ(menu.Look().iconArea, 0xD1D8DBu);
    EXPECT_EQ(menu.Look().style, 2);

    const CMenuXPModel& file = *menu.Entries()[0].subMenu;
    EXPECT_EQ(Captions(file),
              (std::vector<std::string>{"Log &in...", "-", "&Load keys...", "&Schliessen"}));
    // Load keys (32787) is the first id in toolbar 9540, so it gets image index 0 and that
    // toolbar's 16x16 size.
    EXPECT_EQ(file.Entries()[2].item->m_icon, (IconRef{kProgramModule, 9540, 0, 16, 16, 0xC0C0C0}));
    // 32783 is only in the second toolbar; 32784 is in both and the first wins.
    EXPECT_EQ(file.Entries()[3].item->m_icon->bitmapId, 9541);
    EXPECT_EQ(file.Entries()[3].item->m_icon->index, 1);
    // Log in (32781) is in neither toolbar, so it gets no icon.
    EXPECT_FALSE(file.Entries()[0].item->m_icon);
    // FindCommand searches inside sub-menus: 32784 sits under Help, not at the top level.
    CMenuXPModel::Entry* help = menu.FindCommand(32784);
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->item->m_icon->bitmapId, 9540);
    EXPECT_EQ(help->item->m_icon->index, 2);

    CMenuXPModel missing;
    // An id with no registered menu fails and leaves the model without entries.
    EXPECT_FALSE(LoadMenu(missing, 4242));
    EXPECT_TRUE(missing.Entries().empty());
}

TEST_F(MenuModelTest, APluginsMenuGetsMappedIdsAndItsOwnModule) {
    CResourceTable resources;
    resources.AddMenu(100, {{MenuResourceItem::Command(40001, "Plug-in &action")}});
    // The table becomes the plug-in's module; menus loaded with this handle take their resources
    // from it.
    const ResourceModule plugin = ModuleHandle(resources);
    bool lookupAsked = false;
    // Returning false keeps the resource caption; the check inside shows that the plug-in's module
    // is current while captions are looked up.
    SetMenuTextLookup([&](int, int, std::string&) {
        lookupAsked = true;
        EXPECT_EQ(CurrentResourceModule(), plugin); // the plug-in's resources are current
        return false;
    });
    CMenuXPModel menu;
    ASSERT_TRUE(LoadMenu(menu, 100, 0, 0, plugin));
    EXPECT_TRUE(lookupAsked);
    // After loading, the program module is current again.
    EXPECT_TRUE(IsProgramModuleCurrent());
    const CMenuXPItem& item = *menu.Entries()[0].item;
    EXPECT_EQ(item.m_module, plugin);
    // The resource id 40001 is mapped into the plug-in command range, and unmapping gives back
    // both the original id and, through its out parameter, the owning module.
    EXPECT_GE(item.m_id, kFirstPluginCommandId);
    ResourceModule module = kProgramModule;
    EXPECT_EQ(UnmapPluginCommandId(item.m_id, module), 40001);
    EXPECT_EQ(module, plugin);
}

// A module whose every lookup fails the way a faulty plug-in's might.
class ThrowingModule final : public CResourceModule {
public:
    // Throwing from each lookup lets the test below check that callers turn an exception into an
    // empty result rather than letting it escape.
    std::optional<MenuResource> FindMenu(int) const override { throw std::runtime_error("menu"); }
    std::optional<ToolbarResource> FindToolbar(int) const override {
        throw std::runtime_error("toolbar");
    }
    std::optional<std::string> FindBitmap(int) const override { throw std::runtime_error("png"); }
    std::optional<std::vector<Accelerator>> FindAcceleratorTable(int) const override {
        throw std::runtime_error("keys");
    }
    std::optional<std::string> FindString(int) const override {
        throw std::runtime_error("string");
    }
    std::optional<std::string> FindData(const std::string&, const std::string&) const override {
        throw std::runtime_error("data");
    }
};

TEST_F(MenuModelTest, APluginsResourcesComeFromItsModuleAndTheProgramsFromTheRegistry) {
    using I = MenuResourceItem;
    CResourceTable resources;
    resources.AddMenu(9100, {{I::Command(40001, "&Back up")}});
    resources.AddToolbar(101, {24, 24, {40001, 0, 40002}});
    resources.AddAcceleratorTable(102, {{kAccelControl, 'B', 40001}});
    const ResourceModule plugin = ModuleHandle(resources);
    // Registered for the program only, so the plug-in's lookups below must not find it.
    RegisterAcceleratorTable(9102, {{kAccelAlt, 'X', 57665}});

    // The same id names the program's menu in the registry and the plug-in's in its module.
    EXPECT_EQ(FindMenuResource(kProgramModule, 9100)->items.size(), 3U);
    const auto menu = FindMenuResource(plugin, 9100);
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->items.size(), 1U);
    EXPECT_EQ(menu->items[0].caption, "&Back up");
    const auto toolbar = FindToolbarResource(plugin, 101);
    ASSERT_TRUE(toolbar);
    EXPECT_EQ(toolbar->imageWidth, 24);
    EXPECT_EQ(toolbar->ids, (std::vector<int>{40001, 0, 40002}));
    const auto keys = FindAcceleratorTable(plugin, 102);
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->size(), 1U);
    EXPECT_EQ((*keys)[0].command, 40001);
    // Neither side sees the other's resources.
    EXPECT_FALSE(FindToolbarResource(plugin, 9540));
    EXPECT_FALSE(FindAcceleratorTable(plugin, 9102));
    EXPECT_FALSE(FindToolbarResource(kProgramModule, 101));
    EXPECT_FALSE(FindAcceleratorTable(kProgramModule, 102));

    // Documents ("res://TYPE#NAME") of the module that is current, the program's by default.
    resources.AddData("XML", "#7", "<plug-in/>");
    // One type and name on both sides, so the document returned shows which module was read.
    RegisterDataResource("XML", "#7", "<program/>");
    std::string document;
    ASSERT_TRUE(LoadCurrentModuleData("XML", "#7", document));
    EXPECT_EQ(document, "<program/>");
    {
        // Inside this block the plug-in's module is current, so its document is read and an
        // unknown name fails.
        const CResourceSwitch current(plugin);
        ASSERT_TRUE(LoadCurrentModuleData("XML", "#7", document));
        EXPECT_EQ(document, "<plug-in/>");
        EXPECT_FALSE(LoadCurrentModuleData("XML", "#8", document));
    }

    // Its string table is the one texts come from while its module is current, once published.
    resources.AddString(40001, "Back up the keys\nBack up");
    {
        const CResourceSwitch current(plugin);
        EXPECT_EQ(Text(40001), "");
        PublishModuleStrings(plugin);
        EXPECT_EQ(Text(40001), "Back up the keys\nBack up");
        // While the plug-in is current, a program text id gives an empty text.
        EXPECT_EQ(Text(110), ""); // never the program's texts
    }
    // The prompt and tool tip come from one string split at the newline: "Back up the keys" and
    // "Back up".
    const int backUp = MapPluginCommandId(40001, plugin);
    EXPECT_EQ(CommandPromptFor(backUp).prompt, "Back up the keys");
    EXPECT_EQ(CommandPromptFor(backUp).toolTip, "Back up");
    // Withdrawing takes the strings away again, so the prompt is empty.
    WithdrawModuleStrings(plugin);
    EXPECT_EQ(CommandPromptFor(backUp).prompt, "");

    // A plug-in whose lookups throw has nothing, and its menu is not loaded.
    const ThrowingModule faulty;
    const ResourceModule broken = ModuleHandle(faulty);
    EXPECT_FALSE(FindMenuResource(broken, 9100));
    EXPECT_FALSE(FindToolbarResource(broken, 101));
    EXPECT_FALSE(FindAcceleratorTable(broken, 102));
    EXPECT_FALSE(FindDataResource(broken, "XML", "#7"));
    // Publishing from the throwing module adds no strings, so the mapped command's prompt stays
    // empty.
    PublishModuleStrings(broken);
    EXPECT_EQ(CommandPromptFor(MapPluginCommandId(40001, broken)).prompt, "");
    WithdrawModuleStrings(broken);
    CMenuXPModel notLoaded;
    EXPECT_FALSE(LoadMenu(notLoaded, 9100, 101, 0, broken));
    EXPECT_TRUE(notLoaded.Entries().empty());
}

TEST_F(MenuModelTest, RemovingACommandDropsTheSeparatorItLeavesDoubled) {
    CMenuXPModel menu;
    ASSERT_TRUE(LoadMenu(menu, 9100));
    // Help was Help, -, Check, -, About; dropping Check leaves two separators in a row, and one of
    // them goes.
    ASSERT_TRUE(menu.RemoveCommand(32786));
    EXPECT_EQ(Captions(*menu.Entries()[2].subMenu),
              (std::vector<std::string>{"&Help", "-", "&About Krel"}));
    ASSERT_TRUE(menu.RemoveCommand(57664)); // last entry: the trailing separator goes too
    EXPECT_EQ(Captions(*menu.Entries()[2].subMenu), (std::vector<std::string>{"&Help"}));
    ASSERT_TRUE(menu.RemoveCommand(32781)); // first entry: the leading separator goes too
    EXPECT_EQ(Captions(*menu.Entries()[0].subMenu),
              (std::vector<std::string>{"&Load keys...", "Clos&e"}));
    // An id found in no sub-menu returns false.
    EXPECT_FALSE(menu.RemoveCommand(12345));
}

TEST_F(MenuModelTest, TrayMenuInCodeWithSideBarAcceleratorsAndState) {
    CMenuXPModel menu;
    // The side bar becomes entry 0, so the items appended after it are entries 1 to 4.
    menu.AddSideBar(std::make_unique<CMenuXPSideBar>(20, " Krel Lite-MSN "));
    const Accelerator exit{kAccelVirtualKey | kAccelControl, 'Q', 543};
    menu.AppendItem(std::make_unique<CMenuXPText>(544, "Open"));
    menu.AppendSeparator();
    menu.AppendItem(std::make_unique<CMenuXPText>(32781, "Login..."));
    // With an accelerator the entry's text gains a tab and the key, giving "Exit\tCtrl+Q".
    menu.AppendItem(std::make_unique<CMenuXPText>(543, "Exit"), &exit);
    menu.SetDefaultItem(544);

    ASSERT_NE(menu.SideBar(), nullptr);
    EXPECT_EQ(menu.SideBar()->m_iconSize, 20);
    EXPECT_EQ(menu.Entries()[0].item.get(), menu.SideBar());
    // The side bar makes the first appended item start a new column; later ones do not.
    EXPECT_EQ(menu.Entries()[1].columnBreak, CMenuXPModel::ColumnBreak::Column);
    EXPECT_EQ(menu.Entries()[2].columnBreak, CMenuXPModel::ColumnBreak::None);
    EXPECT_EQ(menu.Entries()[4].item->m_text, "Exit\tCtrl+Q");

    // Only 32781 is disabled and only 544 checked and renamed; 543 is still expected enabled, so
    // untouched states stay enabled.
    struct Target : CommandTarget {
        bool OnCommand(int) override { return true; }
        void OnUpdateCommand(CommandState& s) override {
            if (s.id == 32781)
                s.enabled = false;
            if (s.id == 544)
                s.checked = true, s.text = "Open window";
        }
    } target;
    // Asks the target for each command's state and stores it on that command's entry.
    UpdateMenuCmdUI(menu, target);
    EXPECT_FALSE(menu.FindCommand(32781)->state.enabled);
    EXPECT_TRUE(menu.FindCommand(543)->state.enabled);
    EXPECT_TRUE(menu.FindCommand(544)->state.checked);
    EXPECT_EQ(menu.FindCommand(544)->state.text, "Open window");

    // A copy carries look, default item, side bar and states, and owns its own items.
    menu.Look().selectedBackground = 0x123456;
    const auto copy = menu.Clone();
    EXPECT_EQ(copy->Look().selectedBackground, 0x123456u);
    EXPECT_EQ(copy->GetDefaultItem(), 544);
    EXPECT_NE(copy->SideBar(), menu.SideBar());
    EXPECT_EQ(copy->SideBar()->m_text, " Krel Lite-MSN ");
    EXPECT_FALSE(copy->FindCommand(32781)->state.enabled);

    const CMenuXPItem* login = menu.FindCommand(32781)->item.get();
    // The second removal of the same item finds nothing and returns false.
    EXPECT_TRUE(menu.RemoveItem(login));
    EXPECT_FALSE(menu.RemoveItem(login));
    EXPECT_EQ(menu.FindCommand(32781), nullptr);
    // Resetting replaces the selection colour set earlier with the default look.
    menu.RestoreDefaultLook({});
    EXPECT_EQ(menu.Look().selectionFrame, 0xB59285u);
    EXPECT_EQ(menu.Look().gradientColors, (std::vector<ColorRef>{0x996633, 0xB59285, 0xD8D5D4}));
}

TEST(MenuMetrics, EntrySizes) {
    const CMenuXPText text(1, "x");
    // With 16 fixed, raising the first size from 13 to 20 raises a text entry from 24 to 28; a
    // separator is 8 and a side bar takes no height.
    EXPECT_EQ(MenuMetrics::EntryHeight(text, 13, 16), 24);
    EXPECT_EQ(MenuMetrics::EntryHeight(text, 20, 16), 28);
    EXPECT_EQ(MenuMetrics::EntryHeight(CMenuXPSeparator(), 13, 16), 8);
    EXPECT_EQ(MenuMetrics::EntryHeight(CMenuXPSideBar(20), 13, 16), 0);
}

} // namespace
} // namespace krel

#pragma once

#include "foundation/HLSColor.h"
#include "foundation/ResourceSwitch.h"
#include "uikit/CommandTable.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace krel {

// An image cut from a bitmap of the resource registry: image number index of width x height in
// the bitmap (module, bitmapId), with an optional colour that is transparent.
struct IconRef {
    ResourceModule module = kProgramModule;
    int bitmapId = 0;
    int index = 0;
    int width = 16;
    int height = 16;
    std::optional<ColorRef> mask;
    bool operator==(const IconRef&) const = default;
};

// One entry of a toolkit menu. The menu keeps its items in its own container, so an item is
// never looked up by probing the data of foreign entries.
class CMenuXPItem {
public:
    virtual ~CMenuXPItem() = default;
    [[nodiscard]] virtual std::unique_ptr<CMenuXPItem> Clone() const;

    int m_id = 0;
    bool m_separator = false;
    bool m_sideBar = false;
    bool m_buttonStyle = false;
    std::string m_text;
    std::optional<IconRef> m_icon;
    int m_iconSize = 16;
    // The resource module that was current when the item was made.
    ResourceModule m_module = CurrentResourceModule();

protected:
    CMenuXPItem() = default;
    CMenuXPItem(const CMenuXPItem&) = default;
};

class CMenuXPText : public CMenuXPItem {
public:
    CMenuXPText(int id, std::string caption, std::optional<IconRef> icon = std::nullopt);
    [[nodiscard]] std::unique_ptr<CMenuXPItem> Clone() const override;
};

class CMenuXPSeparator : public CMenuXPItem {
public:
    CMenuXPSeparator();
    [[nodiscard]] std::unique_ptr<CMenuXPItem> Clone() const override;
};

// The vertical band at the left of a menu: as wide as its icon size, with its caption written
// upwards over the gradient.
class CMenuXPSideBar : public CMenuXPItem {
public:
    explicit CMenuXPSideBar(int width = 20, std::string caption = {});
    [[nodiscard]] std::unique_ptr<CMenuXPItem> Clone() const override;
};

// An entry that shows only its image, framed like a button.
class CMenuXPButton : public CMenuXPItem {
public:
    CMenuXPButton(int id, IconRef icon);
    [[nodiscard]] std::unique_ptr<CMenuXPItem> Clone() const override;
};

// The system colours a menu starts from (the Qt layer reads them from the palette).
struct SystemMenuColors {
    ColorRef menu = 0xFFFFFF;
    ColorRef highlight = 0x6A240A;
    ColorRef highlightText = 0xFFFFFF;
    ColorRef menuText = 0x000000;
    ColorRef grayText = 0x808080;
};

struct MenuLook {
    ColorRef background = 0;
    ColorRef selectedBackground = 0;
    ColorRef selectionFrame = 0xB59285;
    ColorRef selectedText = 0;
    ColorRef text = 0;
    ColorRef grayText = 0;
    ColorRef sideBar = 0xD8D5D4;
    ColorRef iconArea = 0;
    int gradientDirection = 3;
    std::vector<ColorRef> gradientColors{0x996633, 0xB59285, 0xD8D5D4};
    int style = 0;
    int margin = 5;

    // The defaults (also what the default-settings operation restores).
    static MenuLook Default(const SystemMenuColors& system);
    // The look of menus loaded from resources: light background, flat selection, style 2.
    static MenuLook FromResource(const SystemMenuColors& system);
};

// A menu of the toolkit, without any window: its look and its entries, each owning its item
// and, for a popup, its sub-menu. The Qt layer (CMenuXP) shows it.
class CMenuXPModel {
public:
    enum class ColumnBreak { None, Column, ColumnWithBar };
    struct Entry {
        std::unique_ptr<CMenuXPItem> item;
        std::unique_ptr<CMenuXPModel> subMenu;
        ColumnBreak columnBreak = ColumnBreak::None;
        // The command's state after the last UpdateMenuCmdUI.
        CommandState state;
    };

    CMenuXPModel();
    explicit CMenuXPModel(MenuLook look) : m_look(std::move(look)) {}
    CMenuXPModel(const CMenuXPModel&) = delete;
    CMenuXPModel& operator=(const CMenuXPModel&) = delete;

    // Appends the item; with an accelerator its caption gets a tab and the accelerator's text.
    // A pending column flag goes with the entry and is cleared.
    void AppendItem(std::unique_ptr<CMenuXPItem> item, const Accelerator* accelerator = nullptr);
    void AppendSeparator();
    // Inserts a popup at position (past the end or negative: at the end) with item as caption.
    void InsertSubMenu(int position, std::unique_ptr<CMenuXPModel> subMenu,
                       std::unique_ptr<CMenuXPItem> item);
    // Inserts the side bar at position 0; the next appended item starts a new column.
    void AddSideBar(std::unique_ptr<CMenuXPSideBar> sideBar);
    // Removes the entry of this item (deleting the item and any sub-menu). False when the item
    // is not an entry of this menu.
    bool RemoveItem(const CMenuXPItem* item);
    // Removes the first command entry with this id in this menu or below, and a separator that
    // would be left doubled, leading or trailing by it. False when there is none.
    bool RemoveCommand(int id);
    void BreakNextColumn(bool withBar);

    void SetDefaultItem(int id) { m_defaultId = id; }
    [[nodiscard]] int GetDefaultItem() const { return m_defaultId; }

    [[nodiscard]] MenuLook& Look() { return m_look; }
    [[nodiscard]] const MenuLook& Look() const { return m_look; }
    void RestoreDefaultLook(const SystemMenuColors& system) { m_look = MenuLook::Default(system); }

    [[nodiscard]] std::vector<Entry>& Entries() { return m_entries; }
    [[nodiscard]] const std::vector<Entry>& Entries() const { return m_entries; }
    [[nodiscard]] const CMenuXPSideBar* SideBar() const;
    // The command entry with this id, here or in a sub-menu; null when none.
    [[nodiscard]] Entry* FindCommand(int id);

    // A deep copy: look, default item, every entry with a copy of its item and sub-menu.
    [[nodiscard]] std::unique_ptr<CMenuXPModel> Clone() const;

    int m_menuResourceId = 0;

private:
    MenuLook m_look;
    std::vector<Entry> m_entries;
    ColumnBreak m_pendingBreak = ColumnBreak::None;
    int m_defaultId = -1;
};

// Where menu captions come from: the language pack's text for (menu resource id, item id),
// when it has one.
using MenuTextLookup = std::function<bool(int menuId, int itemId, std::string& text)>;
// Sets the lookup every LoadMenu uses (the language packs install theirs); empty: none.
void SetMenuTextLookup(MenuTextLookup lookup);

// Builds a menu from the menu resource (module, menuId): for each entry in order a separator,
// or a CMenuXPText whose caption is the language text for (menuId, command id) - popups use
// running pseudo-ids 1, 2, 3... in order of appearance - else the resource's caption, whose
// icon is the image of the same command id in toolbar resource toolbar1 or toolbar2 (0: none),
// with the mask colour transparent, and whose id is mapped through MapPluginCommandId. Popups
// become sub-menus. The module's resources are current while it runs. The menu gets the
// resource look. With a command table, an entry whose command has an accelerator shows its
// keys after a tab. False when the menu resource does not exist (the menu is left unchanged).
[[nodiscard]] bool LoadMenu(CMenuXPModel& menu, int menuId, int toolbar1 = 0, int toolbar2 = 0,
                            ResourceModule module = kProgramModule,
                            std::optional<ColorRef> mask = std::nullopt,
                            const SystemMenuColors& system = {},
                            const CCommandTable* commands = nullptr);

// Asks the target for the state of every command entry of the menu tree.
void UpdateMenuCmdUI(CMenuXPModel& menu, CommandTarget& target);

// Pixel rules of a menu entry.
struct MenuMetrics {
    // Height of an entry: a side bar 0, a separator half the check-mark height, any other entry
    // max(icon size, text height) + 8.
    static int EntryHeight(const CMenuXPItem& item, int textHeight, int checkMarkHeight);
    // Width of the icon column of a menu.
    static int IconAreaWidth(const MenuLook& look, int iconSize);
    // The icon square of an entry relative to the entry's top-left: the icon size, 5 pixels in
    // for style 2 (2 otherwise) and 4 down; button-style items 3 more each way.
    struct Square {
        int x, y, size;
    };
    static Square IconSquare(const MenuLook& look, const CMenuXPItem& item);
    // Where the caption starts: after the icon area, the margin and 2 pixels.
    static int CaptionLeft(const MenuLook& look, int iconSize);
};

} // namespace krel

/*
 * The window-free half of the toolkit menu: the item kinds and their copies, the two preset looks,
 * editing and searching the entry list, building a tree from menu and toolbar resources, and the
 * pixel rules. LoadMenu copies the shared caption lookup under its lock, gathers toolbar images
 * into a map keyed by command id, sets the resource look and hands everything to the recursive
 * Convert through one LoadContext. A model carries a pending column break that AddSideBar or
 * BreakNextColumn sets and the next AppendItem consumes. UpdateMenuCmdUI walks the same tree and
 * stores each command's state in its entry.
 */
#include "uikit/MenuXPModel.h"

#include "uikit/CommandIdMap.h"
#include "uikit/Resources.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace krel {

// The subclasses override Clone, so a copy keeps its dynamic kind; CMenuXPModel::Clone depends on
// that.
std::unique_ptr<CMenuXPItem> CMenuXPItem::Clone() const {
    return std::unique_ptr<CMenuXPItem>(new CMenuXPItem(*this));
}

CMenuXPText::CMenuXPText(int id, std::string caption, std::optional<IconRef> icon) {
    m_id = id;
    m_text = std::move(caption);
    m_icon = icon;
}

std::unique_ptr<CMenuXPItem> CMenuXPText::Clone() const {
    return std::make_unique<CMenuXPText>(*this);
}

CMenuXPSeparator::CMenuXPSeparator() {
    m_separator = true;
}

std::unique_ptr<CMenuXPItem> CMenuXPSeparator::Clone() const {
    return std::make_unique<CMenuXPSeparator>(*this);
}

CMenuXPSideBar::CMenuXPSideBar(int width, std::string caption) {
    m_sideBar = true;
    // The band's width is kept in m_iconSize; a negative width becomes 0.
    m_iconSize = std::max(width, 0);
    m_text = std::move(caption);
}

std::unique_ptr<CMenuXPItem> CMenuXPSideBar::Clone() const {
    return std::make_unique<CMenuXPSideBar>(*this);
}

CMenuXPButton::CMenuXPButton(int id, IconRef icon) {
    m_id = id;
    m_buttonStyle = true;
    m_icon = icon;
}

std::unique_ptr<CMenuXPItem> CMenuXPButton::Clone() const {
    return std::make_unique<CMenuXPButton>(*this);
}

MenuLook MenuLook::Default(const SystemMenuColors& system) {
    MenuLook look;
    look.background = system.menu;
    look.selectedBackground = system.highlight;
    look.selectionFrame = 0xB59285;
    look.selectedText = system.highlightText;
    look.text = system.menuText;
    look.grayText = system.grayText;
    look.sideBar = 0xD8D5D4;
    look.iconArea = look.background;
    look.gradientDirection = 3;
    look.gradientColors = {0x996633, 0xB59285, 0xD8D5D4};
    look.margin = 5;
    look.style = 0;
    return look;
}

MenuLook MenuLook::FromResource(const SystemMenuColors& system) {
    // Style 2 widens the icon column (IconAreaWidth adds 10 instead of 6) and moves the icon
    // square to x 5.
    MenuLook look = Default(system);
    look.background = 0xF7F8F9;
    look.selectedBackground = 0xD2BDB6;
    look.iconArea = 0xD1D8DB;
    look.style = 2;
    return look;
}

// Starts from the SystemMenuColors field defaults.
CMenuXPModel::CMenuXPModel() : m_look(MenuLook::Default({})) {}

void CMenuXPModel::AppendItem(std::unique_ptr<CMenuXPItem> item, const Accelerator* accelerator) {
    if (!item)
        return;
    if (accelerator) {
        // With keys K, the caption "Open" becomes "Open\tK"; empty keys leave it unchanged.
        const std::string keys = CBCGKeyHelper(*accelerator).Format();
        if (!keys.empty())
            item->m_text += "\t" + keys;
    }
    Entry entry;
    entry.item = std::move(item);
    // The pending break goes to this entry and is reset, so only the first item after a side bar
    // or BreakNextColumn starts the column.
    entry.columnBreak = std::exchange(m_pendingBreak, ColumnBreak::None);
    // The state carries the id even before any update.
    entry.state.id = entry.item->m_id;
    m_entries.push_back(std::move(entry));
}

void CMenuXPModel::AppendSeparator() {
    AppendItem(std::make_unique<CMenuXPSeparator>());
}

void CMenuXPModel::InsertSubMenu(int position, std::unique_ptr<CMenuXPModel> subMenu,
                                 std::unique_ptr<CMenuXPItem> item) {
    if (!item)
        return;
    Entry entry;
    entry.item = std::move(item);
    entry.subMenu = std::move(subMenu);
    entry.state.id = entry.item->m_id;
    // With 3 entries, position 3 or -1 appends, and position 1 inserts before the current entry 1.
    const auto at = position < 0 || static_cast<size_t>(position) >= m_entries.size()
                        ? m_entries.end()
                        : m_entries.begin() + position;
    m_entries.insert(at, std::move(entry));
}

void CMenuXPModel::AddSideBar(std::unique_ptr<CMenuXPSideBar> sideBar) {
    if (!sideBar)
        return;
    Entry entry;
    entry.item = std::move(sideBar);
    // A second call puts another band in front, and SideBar returns the frontmost one.
    m_entries.insert(m_entries.begin(), std::move(entry));
    // InsertSubMenu leaves the flag alone; only AppendItem consumes it.
    m_pendingBreak = ColumnBreak::Column;
}

bool CMenuXPModel::RemoveItem(const CMenuXPItem* item) {
    const auto found = std::find_if(m_entries.begin(), m_entries.end(),
                                    [item](const Entry& e) { return e.item.get() == item; });
    if (found == m_entries.end())
        return false;
    m_entries.erase(found);
    return true;
}

bool CMenuXPModel::RemoveCommand(int id) {
    // An index is used because the neighbour checks after the erase need the position.
    for (size_t i = 0; i < m_entries.size(); ++i) {
        Entry& entry = m_entries[i];
        // A popup's own entry is never matched; the search goes depth first, and the first match
        // in order wins.
        if (entry.subMenu) {
            if (entry.subMenu->RemoveCommand(id))
                return true;
            continue;
        }
        if (entry.item->m_separator || entry.item->m_sideBar || entry.item->m_id != id)
            continue;
        // After this erase, i points to the entry that followed the removed one and i - 1 to the
        // one before it.
        m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i));
        // A separator is left doubled when both neighbours are separators, or dangling at
        // either end of the menu: drop one.
        const auto isSeparator = [this](size_t at) {
            return at < m_entries.size() && m_entries[at].item->m_separator;
        };
        // With [SideBar, X(3), Sep, Y], removing 3 at i = 1 leaves Sep at index 1 with atStart
        // true, so it goes: [SideBar, Y]. With [A, Sep, B(7)], removing 7 at i = 2 leaves size 2;
        // the else branch then drops index 1, giving [A].
        const bool atStart = i == 0 || (i == 1 && m_entries[0].item->m_sideBar);
        if (isSeparator(i) && (atStart || i == m_entries.size() - 1 || isSeparator(i - 1)))
            m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i));
        else if (i > 0 && isSeparator(i - 1) && i == m_entries.size())
            m_entries.erase(m_entries.begin() + static_cast<std::ptrdiff_t>(i - 1));
        return true;
    }
    return false;
}

void CMenuXPModel::BreakNextColumn(bool withBar) {
    m_pendingBreak = withBar ? ColumnBreak::ColumnWithBar : ColumnBreak::Column;
}

// The first side bar found wins.
const CMenuXPSideBar* CMenuXPModel::SideBar() const {
    for (const Entry& e : m_entries)
        if (e.item->m_sideBar)
            return static_cast<const CMenuXPSideBar*>(e.item.get());
    return nullptr;
}

// Popup entries are searched through but never returned themselves.
CMenuXPModel::Entry* CMenuXPModel::FindCommand(int id) {
    for (Entry& e : m_entries) {
        if (e.subMenu) {
            if (Entry* inner = e.subMenu->FindCommand(id))
                return inner;
        } else if (!e.item->m_separator && !e.item->m_sideBar && e.item->m_id == id) {
            return &e;
        }
    }
    return nullptr;
}

std::unique_ptr<CMenuXPModel> CMenuXPModel::Clone() const {
    // The pending break is copied too, so the next append on the copy starts the same column.
    auto copy = std::make_unique<CMenuXPModel>(m_look);
    copy->m_menuResourceId = m_menuResourceId;
    copy->m_defaultId = m_defaultId;
    copy->m_pendingBreak = m_pendingBreak;
    for (const Entry& e : m_entries) {
        Entry c;
        c.item = e.item->Clone();
        if (e.subMenu)
            c.subMenu = e.subMenu->Clone();
        c.columnBreak = e.columnBreak;
        c.state = e.state;
        copy->m_entries.push_back(std::move(c));
    }
    return copy;
}

namespace {

// SetMenuTextLookup and LoadMenu share this lookup; LoadMenu copies it under the lock, so a
// replacement during a load does not change that load.
std::mutex g_lookupLock;
MenuTextLookup g_lookup;

struct LoadContext {
    int menuId;
    std::map<int, IconRef> icons;
    // One counter for the whole tree, shared through the recursion, so popups are numbered depth
    // first in order of appearance.
    int nextPseudoId = 1;
    MenuTextLookup lookup;
    const CCommandTable* commands = nullptr;
};

void CollectIcons(LoadContext& context, ResourceModule module, int toolbarId,
                  std::optional<ColorRef> mask) {
    if (toolbarId == 0)
        return;
    const auto toolbar = FindToolbarResource(module, toolbarId);
    if (!toolbar)
        return;
    int index = 0;
    // Ids of 0 are skipped without advancing index, so index counts only images of nonzero ids.
    // try_emplace keeps the first image, so toolbar1 wins over toolbar2 for a shared id.
    for (const int id : toolbar->ids) {
        if (id == 0)
            continue;
        context.icons.try_emplace(
            id, IconRef{module, toolbarId, index, toolbar->imageWidth, toolbar->imageHeight, mask});
        ++index;
    }
}

void Convert(LoadContext& context, const std::vector<MenuResourceItem>& items, CMenuXPModel& into) {
    for (const MenuResourceItem& source : items) {
        if (source.IsSeparator()) {
            into.AppendSeparator();
            continue;
        }
        // A top-level popup gets 1, its nested popup 2, and the next top-level popup 3.
        const int lookupId = source.IsPopup() ? context.nextPseudoId++ : source.id;
        std::string caption;
        // Without a lookup, or when it finds nothing, the resource's caption is used.
        if (!context.lookup || !context.lookup(context.menuId, lookupId, caption))
            caption = source.caption;
        std::optional<IconRef> icon;
        // The icon is found by the resource id, before it is mapped.
        if (const auto found = context.icons.find(source.id); found != context.icons.end())
            icon = found->second;
        auto item = std::make_unique<CMenuXPText>(source.id, std::move(caption), icon);
        // Ids of 0 or below are not mapped.
        if (source.id > 0) {
            item->m_id = MapPluginCommandId(source.id, item->m_module);
            // A skipped popup drops its whole sub-tree, but its pseudo-id is already used, so
            // later popups keep their numbers.
            if (item->m_id == 0)
                continue; // no command id left for it: the entry cannot be offered
        }
        if (source.IsPopup()) {
            // The sub-menu inherits the parent's current look, which LoadMenu has already set to
            // the resource look.
            auto sub = std::make_unique<CMenuXPModel>(into.Look());
            sub->m_menuResourceId = context.menuId;
            Convert(context, source.popup, *sub);
            into.InsertSubMenu(-1, std::move(sub), std::move(item));
        } else {
            // The accelerator is bound to the program's id of the command.
            const Accelerator* keys =
                context.commands ? context.commands->AcceleratorFor(item->m_id) : nullptr;
            into.AppendItem(std::move(item), keys);
        }
    }
}

// Each entry's state starts fresh on every pass; popup entries are recursed into and not updated
// themselves.
void UpdateEntries(CMenuXPModel& menu, CommandTarget& target) {
    for (auto& entry : menu.Entries()) {
        if (entry.subMenu) {
            UpdateEntries(*entry.subMenu, target);
            continue;
        }
        if (entry.item->m_separator || entry.item->m_sideBar || entry.item->m_id <= 0)
            continue;
        CommandState state;
        state.id = entry.item->m_id;
        target.OnUpdateCommand(state);
        // The id is set again after the call, so the target cannot change which command the state
        // belongs to.
        state.id = entry.item->m_id;
        entry.state = std::move(state);
    }
}

} // namespace

void SetMenuTextLookup(MenuTextLookup lookup) {
    std::lock_guard lock(g_lookupLock);
    g_lookup = std::move(lookup);
}

bool LoadMenu(CMenuXPModel& menu, int menuId, int toolbar1, int toolbar2, ResourceModule module,
              std::optional<ColorRef> mask, const SystemMenuColors& system,
              const CCommandTable* commands) {
    // Keeps the module's resources current until return, Convert included.
    const CResourceSwitch scope(module);
    const auto resource = FindMenuResource(module, menuId);
    if (!resource)
        return false;
    LoadContext context{menuId, {}, 1, {}, commands};
    {
        std::lock_guard lock(g_lookupLock);
        context.lookup = g_lookup;
    }
    CollectIcons(context, module, toolbar1, mask);
    CollectIcons(context, module, toolbar2, mask);
    // The look is replaced only once the resource exists, so a failed load leaves the menu as it
    // was; entries are appended after any already there.
    menu.Look() = MenuLook::FromResource(system);
    menu.m_menuResourceId = menuId;
    Convert(context, resource->items, menu);
    return true;
}

void UpdateMenuCmdUI(CMenuXPModel& menu, CommandTarget& target) {
    UpdateEntries(menu, target);
}

// Icon 16 and text 13 give 24; a separator with check-mark height 15 gives 7.
int MenuMetrics::EntryHeight(const CMenuXPItem& item, int textHeight, int checkMarkHeight) {
    if (item.m_sideBar)
        return 0;
    if (item.m_separator)
        return checkMarkHeight / 2;
    return std::max(item.m_iconSize, textHeight) + 8;
}

int MenuMetrics::IconAreaWidth(const MenuLook& look, int iconSize) {
    // For icon size 16: style 2 gives 28, others 24.
    return iconSize + (look.style == 2 ? 10 : 6) + 2;
}

MenuMetrics::Square MenuMetrics::IconSquare(const MenuLook& look, const CMenuXPItem& item) {
    // A button-style item in style 2 gets {8, 7, size}.
    Square s{look.style == 2 ? 5 : 2, 4, item.m_iconSize};
    if (item.m_buttonStyle) {
        s.x += 3;
        s.y += 3;
    }
    return s;
}

int MenuMetrics::CaptionLeft(const MenuLook& look, int iconSize) {
    // Style 2, icon 16, margin 5: 28 + 5 + 2 = 35.
    return IconAreaWidth(look, iconSize) + look.margin + 2;
}

} // namespace krel

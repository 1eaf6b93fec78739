/*
 * Adds the GUI add-on plug-ins' menus to the main menu, lists their toolbars and passes mapped
 * command ids back to them. Every call into a plug-in goes through GuardedPluginCall with a
 * fallback value, so a throwing plug-in counts as having no module, id, caption or handling. The
 * constructor and destructor pair the publishing and withdrawing of each module's strings.
 */
#include "gui/mainwindow/PluginBars.h"

#include "crypto/GUIAddOn.h"
#include "crypto/GuardedPluginCall.h"
#include "uikit/CommandIdMap.h"
#include "uikit/ResourceModule.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace krel {

namespace {

// The plug-in's resources; kProgramModule (null) when it has none, and then it has no menu or
// toolbar either: the program's own resources are never taken for a plug-in's.
ResourceModule ModuleOf(const CGUIAddOn& addOn) {
    // If the plug-in throws, it falls back to the null (program) module, which every caller treats
    // as "no resources".
    return GuardedPluginCall([&] { return addOn.GetResourceModule(); },
                             static_cast<const void*>(nullptr));
}

} // namespace

CPluginBars::CPluginBars(std::vector<CGUIAddOn*> addOns) : m_addOns(std::move(addOns)) {
    for (const CGUIAddOn* addOn : m_addOns)
        PublishModuleStrings(ModuleOf(*addOn));
}

// Asks each plug-in for its module again, so the strings withdrawn are those of the module it
// reports now.
CPluginBars::~CPluginBars() {
    for (const CGUIAddOn* addOn : m_addOns)
        WithdrawModuleStrings(ModuleOf(*addOn));
}

int CPluginBars::InsertMenus(CMenuXPModel& mainMenu, std::optional<ColorRef> mask,
                             const SystemMenuColors& system) const {
    int inserted = 0;
    for (const CGUIAddOn* addOn : m_addOns) {
        const ResourceModule module = ModuleOf(*addOn);
        const int menuId = GuardedPluginCall([&] { return addOn->GetMenuId(); }, 0);
        // A menu id of 0, including one from a throwing call, means no menu.
        if (module == kProgramModule || menuId == 0)
            continue;
        const int toolbarId = GuardedPluginCall([&] { return addOn->GetToolBarId(); }, 0);
        auto menu = std::make_unique<CMenuXPModel>();
        if (!LoadMenu(*menu, menuId, toolbarId, 0, module, mask, system))
            continue; // dropped without a message
        auto caption =
            GuardedPluginCall([&] { return std::optional<std::string>(addOn->GetCaption()); },
                              std::optional<std::string>());
        if (!caption)
            continue;
        // Before the last top-level entry (Help); so the plug-ins keep the list's order.
        const int position = std::max(0, static_cast<int>(mainMenu.Entries().size()) - 1);
        mainMenu.InsertSubMenu(position, std::move(menu),
                               std::make_unique<CMenuXPText>(-1, std::move(*caption)));
        ++inserted;
    }
    return inserted;
}

std::vector<CPluginBars::Toolbar> CPluginBars::Toolbars() const {
    std::vector<Toolbar> toolbars;
    for (const CGUIAddOn* addOn : m_addOns) {
        const ResourceModule module = ModuleOf(*addOn);
        const int id = GuardedPluginCall([&] { return addOn->GetToolBarId(); }, 0);
        if (module != kProgramModule && id != 0)
            toolbars.push_back({module, id});
    }
    return toolbars;
}

bool CPluginBars::RouteCommand(int id) const {
    ResourceModule module = kProgramModule;
    // Fills module from the command-id map. An id not handed out for a plug-in leaves it as
    // kProgramModule, and the command is refused here.
    const int sourceId = UnmapPluginCommandId(id, module);
    if (module == kProgramModule)
        return false;
    for (CGUIAddOn* addOn : m_addOns) {
        if (ModuleOf(*addOn) != module)
            continue;
        if (GuardedPluginCall([&] { return addOn->OnCommand(static_cast<unsigned>(sourceId)); },
                              false))
            return true;
    }
    return false;
}

} // namespace krel

#pragma once

// The GUI add-on plug-ins' part of the main window, without Qt: their menus in the main menu,
// the toolbars to make for them, and the commands of both routed back to them. Menu and toolbar
// entries of a plug-in carry ids that the process-wide command-id map gave its (id, module)
// pairs (uikit/CommandIdMap.h); a command with such an id goes to the plug-ins of that module
// under the plug-in's own id.
//
//   CPluginBars bars(plugins.GUIAddOns());
//   bars.InsertMenus(mainMenu);           // before Help, under each plug-in's caption
//   for (const auto& toolbar : bars.Toolbars()) ... // one band each
//   if (!bars.RouteCommand(id)) ...       // the window's own way

#include "foundation/ResourceSwitch.h"
#include "uikit/MenuXPModel.h"

#include <optional>
#include <vector>

namespace krel {

class CGUIAddOn;

class CPluginBars {
public:
    // The GUI add-on plug-ins in the plug-in list's order; they outlive this object. Their
    // string tables (the prompts and tool tips of their commands) are published while it lives.
    explicit CPluginBars(std::vector<CGUIAddOn*> addOns = {});
    ~CPluginBars();
    CPluginBars(const CPluginBars&) = delete;
    CPluginBars& operator=(const CPluginBars&) = delete;

    [[nodiscard]] const std::vector<CGUIAddOn*>& AddOns() const { return m_addOns; }

    // Each plug-in's menu (its menu id, with the images of its toolbar, mask colour transparent,
    // loaded in its resource module), in the list's order, inserted as a popup before the main
    // menu's last top-level entry (Help) with the plug-in's caption as its text. A plug-in without
    // a menu, or whose menu cannot be loaded, adds nothing and nobody is told; so does one without
    // resources (a null module). Returns how many were inserted.
    int InsertMenus(CMenuXPModel& mainMenu, std::optional<ColorRef> mask = std::nullopt,
                    const SystemMenuColors& system = {}) const;

    // A toolbar to make: the toolbar resource (module, id) of a plug-in.
    struct Toolbar {
        ResourceModule module = kProgramModule;
        int id = 0;
        bool operator==(const Toolbar&) const = default;
    };
    // The toolbars of the plug-ins that name one (and have resources), in the list's order. Whether
    // one can be loaded is the window's to find out; one that cannot is left out without a message.
    [[nodiscard]] std::vector<Toolbar> Toolbars() const;

    // A command of the window's menus or toolbars: when the id was handed out for a plug-in's
    // command, every plug-in of that resource module gets the plug-in's own id, in the list's
    // order, until one handles it. True when one did; false for every other command (and for
    // one that no plug-in handled), which then goes the window's normal way. A plug-in that
    // throws has not handled it.
    bool RouteCommand(int id) const;

private:
    std::vector<CGUIAddOn*> m_addOns;
};

} // namespace krel

#pragma once

#include "foundation/ResourceSwitch.h"
#include "uikit/BCGKeyHelper.h"

#include <optional>
#include <string>
#include <vector>

namespace krel {

// The menus, toolbars and accelerator tables of the program and of its plug-ins, registered
// under (resource module, id) the way resource files name them. The program registers its own
// under kProgramModule at start-up; a plug-in's come with its module. Bitmaps live in the Qt
// layer's registry (ResourceImages.h) under the same keys.

// One entry of a menu resource: a command (id > 0), a separator, or a popup with entries of
// its own.
struct MenuResourceItem {
    enum class Kind { Command, Separator, Popup };
    Kind kind = Kind::Command;
    int id = 0; // -1 for a popup, 0 for a separator
    std::string caption;
    std::vector<MenuResourceItem> popup;
    [[nodiscard]] bool IsPopup() const { return kind == Kind::Popup; }
    [[nodiscard]] bool IsSeparator() const { return kind == Kind::Separator; }

    static MenuResourceItem Command(int id, std::string caption) {
        return {Kind::Command, id, std::move(caption), {}};
    }
    static MenuResourceItem Separator() { return {Kind::Separator, 0, {}, {}}; }
    static MenuResourceItem Popup(std::string caption, std::vector<MenuResourceItem> items) {
        return {Kind::Popup, -1, std::move(caption), std::move(items)};
    }
};

struct MenuResource {
    std::vector<MenuResourceItem> items; // the top level (for a main menu: its popups)
};

// A toolbar resource: the size of one button image and the button ids in order (0 for a
// separator). Its images are the bitmap of the same id, one image per non-separator button,
// side by side.
struct ToolbarResource {
    int imageWidth = 16;
    int imageHeight = 16;
    std::vector<int> ids;
    // The image index of a button id (its rank among the non-separator buttons), or -1.
    [[nodiscard]] int ImageIndexOf(int id) const;
};

void RegisterMenuResource(ResourceModule module, int id, MenuResource menu);
void RegisterToolbarResource(ResourceModule module, int id, ToolbarResource toolbar);
void RegisterAcceleratorTable(ResourceModule module, int id, std::vector<Accelerator> table);
// Forgets every resource of a module (a plug-in being unloaded).
void UnregisterResources(ResourceModule module);

[[nodiscard]] std::optional<MenuResource> FindMenuResource(ResourceModule module, int id);
[[nodiscard]] std::optional<ToolbarResource> FindToolbarResource(ResourceModule module, int id);
[[nodiscard]] std::optional<std::vector<Accelerator>> FindAcceleratorTable(ResourceModule module,
                                                                           int id);

} // namespace krel

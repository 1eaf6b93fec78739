#pragma once

#include "foundation/ResourceSwitch.h"
#include "uikit/BCGKeyHelper.h"

#include <optional>
#include <string>
#include <vector>

namespace krel {

// The menus, toolbars and accelerator tables of the program and of its plug-ins, found by
// (resource module, id) the way resource files name them. The program registers its own in the
// program's registry at start-up (kProgramModule); any other module is a plug-in's
// CResourceModule object (uikit/ResourceModule.h), which the lookups ask. Bitmaps are looked up
// the same way in the Qt layer (ResourceBitmap in QtUi.h).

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

// The program's own resources (kProgramModule).
void RegisterMenuResource(int id, MenuResource menu);
void RegisterToolbarResource(int id, ToolbarResource toolbar);
void RegisterAcceleratorTable(int id, std::vector<Accelerator> table);
// A document of the program by type and name (the name with its "#" for a numbered one).
void RegisterDataResource(const std::string& type, const std::string& name, std::string data);

// Found in the program's registry for kProgramModule, else asked of the module's object; a
// lookup of a plug-in that throws finds nothing.
[[nodiscard]] std::optional<MenuResource> FindMenuResource(ResourceModule module, int id);
[[nodiscard]] std::optional<ToolbarResource> FindToolbarResource(ResourceModule module, int id);
[[nodiscard]] std::optional<std::vector<Accelerator>> FindAcceleratorTable(ResourceModule module,
                                                                           int id);
[[nodiscard]] std::optional<std::string>
FindDataResource(ResourceModule module, const std::string& type, const std::string& name);
// The reader of "res://TYPE#NAME" XML sources: the document of the module that is current on
// the calling thread (CResourceSwitch), the program's own by default.
bool LoadCurrentModuleData(const std::string& type, const std::string& name, std::string& out);

} // namespace krel

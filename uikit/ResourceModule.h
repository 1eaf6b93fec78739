#pragma once

// A plug-in's resources as the program loads them: the plug-in implements CResourceModule and
// hands out its address as its resource module (CGUIAddOn::GetResourceModule); every lookup
// that takes a module (Resources.h, ResourceBitmap in QtUi.h, and through them the menus' and
// toolbars' Load functions) asks that object for any module but the program's own, whose
// resources stay in the program's registry.
//
// A plug-in links its own private copy of these libraries, so whatever it registered in "the"
// registry would land in its copy, never in the program's; the object is how its resources
// cross over. Both sides are built from the same sources with the same compiler and standard
// library: the program calls the object's virtual lookups through the plug-in's table, and the
// resources come back by value (standard containers and strings, allocated by the one shared
// standard library) and are read through const references only. Nothing Qt-specific crosses:
// a bitmap is the bytes of a PNG file.
//
//   class CMyResources final : public CResourceTable { ... };   // in the plug-in
//   const void* GetResourceModule() const override { return ModuleHandle(m_resources); }

#include "foundation/ResourceSwitch.h"
#include "uikit/BCGKeyHelper.h"
#include "uikit/Resources.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace krel {

class CResourceModule {
public:
    virtual ~CResourceModule() = default;

    // Each lookup answers nullopt for an id the module does not have.
    [[nodiscard]] virtual std::optional<MenuResource> FindMenu(int id) const = 0;
    [[nodiscard]] virtual std::optional<ToolbarResource> FindToolbar(int id) const = 0;
    // A bitmap (a toolbar's images are the bitmap of the toolbar's id) as PNG file bytes.
    [[nodiscard]] virtual std::optional<std::string> FindBitmap(int id) const = 0;
    [[nodiscard]] virtual std::optional<std::vector<Accelerator>>
    FindAcceleratorTable(int id) const = 0;
    // The module's string table: the texts of its commands (status-bar prompt, a line feed,
    // tool tip) and whatever else it shows.
    [[nodiscard]] virtual std::optional<std::string> FindString(int id) const = 0;
    // A document the module carries (an XML source "res://TYPE#NAME" names one by type and
    // name, the name with its "#").
    [[nodiscard]] virtual std::optional<std::string> FindData(const std::string& type,
                                                              const std::string& name) const = 0;

protected:
    CResourceModule() = default;
    CResourceModule(const CResourceModule&) = default;
    CResourceModule& operator=(const CResourceModule&) = default;
};

// The module handle that stands for a module object, and back. Only a handle made from an
// object (never kProgramModule) may be turned back.
[[nodiscard]] inline ResourceModule ModuleHandle(const CResourceModule& module) {
    return static_cast<const void*>(&module);
}
[[nodiscard]] inline const CResourceModule& ModuleObject(ResourceModule handle) {
    return *static_cast<const CResourceModule*>(handle);
}

// A module whose resources are kept in memory, filled once by its owner (a plug-in builds its
// menu, toolbar and bitmaps into one when it is made).
class CResourceTable : public CResourceModule {
public:
    void AddMenu(int id, MenuResource menu);
    void AddToolbar(int id, ToolbarResource toolbar);
    void AddBitmap(int id, std::string png);
    void AddAcceleratorTable(int id, std::vector<Accelerator> table);
    void AddString(int id, std::string text);
    void AddData(const std::string& type, const std::string& name, std::string data);

    [[nodiscard]] std::optional<MenuResource> FindMenu(int id) const override;
    [[nodiscard]] std::optional<ToolbarResource> FindToolbar(int id) const override;
    [[nodiscard]] std::optional<std::string> FindBitmap(int id) const override;
    [[nodiscard]] std::optional<std::vector<Accelerator>>
    FindAcceleratorTable(int id) const override;
    [[nodiscard]] std::optional<std::string> FindString(int id) const override;
    [[nodiscard]] std::optional<std::string> FindData(const std::string& type,
                                                      const std::string& name) const override;

private:
    std::map<int, MenuResource> m_menus;
    std::map<int, ToolbarResource> m_toolbars;
    std::map<int, std::string> m_bitmaps;
    std::map<int, std::vector<Accelerator>> m_accelerators;
    std::map<int, std::string> m_strings;
    std::map<std::pair<std::string, std::string>, std::string> m_data;
};

// While a plug-in's module is current (CResourceSwitch), the texts the program loads by id
// (Text) come from the module's string table: the program publishes the table of each plug-in
// module whose commands it shows, and withdraws it before the module's object goes. A lookup
// that throws finds nothing.
void PublishModuleStrings(ResourceModule module);
void WithdrawModuleStrings(ResourceModule module);

} // namespace krel

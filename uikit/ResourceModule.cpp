/*
 * Keeps a plug-in's resources in in-memory maps keyed by id, or by type and name for documents,
 * and answers each CResourceModule lookup with a copy of the stored value or nullopt. Each Add
 * call overwrites any entry already under the same key, so the last one wins. The two free
 * functions hook a plug-in module's string table into the shared text lookup by id and unhook it
 * again; both skip the program's own module.
 */
#include "uikit/ResourceModule.h"

#include "foundation/I18N.h"

#include <utility>

namespace krel {
namespace {

// Returns a copy of the mapped value, so the caller never holds a reference into the table.
template <typename Map>
auto Find(const Map& map, int id) -> std::optional<typename Map::mapped_type> {
    const auto found = map.find(id);
    if (found == map.end())
        return std::nullopt;
    return found->second;
}

} // namespace

void CResourceTable::AddMenu(int id, MenuResource menu) {
    // operator[] replaces an existing entry, so a second AddMenu with the same id keeps only the
    // later menu.
    m_menus[id] = std::move(menu);
}

void CResourceTable::AddToolbar(int id, ToolbarResource toolbar) {
    m_toolbars[id] = std::move(toolbar);
}

void CResourceTable::AddBitmap(int id, std::string png) {
    m_bitmaps[id] = std::move(png);
}

void CResourceTable::AddAcceleratorTable(int id, std::vector<Accelerator> table) {
    m_accelerators[id] = std::move(table);
}

std::optional<MenuResource> CResourceTable::FindMenu(int id) const {
    return Find(m_menus, id);
}

std::optional<ToolbarResource> CResourceTable::FindToolbar(int id) const {
    return Find(m_toolbars, id);
}

std::optional<std::string> CResourceTable::FindBitmap(int id) const {
    return Find(m_bitmaps, id);
}

std::optional<std::vector<Accelerator>> CResourceTable::FindAcceleratorTable(int id) const {
    return Find(m_accelerators, id);
}

void CResourceTable::AddString(int id, std::string text) {
    m_strings[id] = std::move(text);
}

void CResourceTable::AddData(const std::string& type, const std::string& name, std::string data) {
    m_data[{type, name}] = std::move(data);
}

std::optional<std::string> CResourceTable::FindString(int id) const {
    return Find(m_strings, id);
}

std::optional<std::string> CResourceTable::FindData(const std::string& type,
                                                    const std::string& name) const {
    const auto found = m_data.find({type, name});
    if (found == m_data.end())
        return std::nullopt;
    return found->second;
}

void PublishModuleStrings(ResourceModule module) {
    if (module == kProgramModule)
        return;
    // Only the handle is captured; it is turned back into the object on every lookup, and the
    // unsigned text id is narrowed to the int key of the string table.
    RegisterModuleTexts(module, [module](unsigned id) -> std::optional<std::string> {
        try {
            return ModuleObject(module).FindString(static_cast<int>(id));
        } catch (...) {
            return std::nullopt;
        }
    });
}

void WithdrawModuleStrings(ResourceModule module) {
    // The program's own module was never registered by PublishModuleStrings, so there is nothing
    // to remove for it.
    if (module != kProgramModule)
        UnregisterModuleTexts(module);
}

} // namespace krel

/*
 * Holds the program's own menus, toolbars, accelerator tables and documents in one shared store
 * behind a single mutex. Every lookup goes either to that store, for kProgramModule, or to the
 * plug-in object behind the handle. Registration overwrites any earlier entry with the same key.
 * Lookups return copies, so nothing handed out is shared with the store once the lock is released.
 */
#include "uikit/Resources.h"

#include "uikit/ResourceModule.h"

#include <map>
#include <mutex>

namespace krel {
namespace {

// The one mutex guards all four maps; both registration and program-module lookups take it.
struct Store {
    std::mutex lock;
    std::map<int, MenuResource> menus;
    std::map<int, ToolbarResource> toolbars;
    std::map<int, std::vector<Accelerator>> accelerators;
    std::map<std::pair<std::string, std::string>, std::string> data;
};

// A function-local static is constructed on its first call, so registrations made during start-up
// find it built whatever the order of initialisation.
Store& TheStore() {
    static Store store;
    return store;
}

// The program's registry for its own module, the module's object for any other (whose fault
// finds nothing).
template <typename Map, typename Key, typename Ask>
auto Find(Map& map, ResourceModule module, const Key& id, const Ask& ask)
    -> std::optional<typename Map::mapped_type> {
    // A plug-in's lookup runs without taking the store's lock, and any exception it throws becomes
    // nullopt.
    if (module != kProgramModule) {
        try {
            return ask(ModuleObject(module));
        } catch (...) {
            return std::nullopt;
        }
    }
    std::lock_guard lock(TheStore().lock);
    const auto found = map.find(id);
    if (found == map.end())
        return std::nullopt;
    // The optional is built from the entry before the lock_guard is destroyed, so the copy is made
    // under the lock.
    return found->second;
}

} // namespace

// Example: for ids {10, 0, 20, 30}, ImageIndexOf(20) skips the separator and returns 1, and
// ImageIndexOf(30) returns 2. ImageIndexOf(0) returns -1 because separators are skipped before the
// comparison.
int ToolbarResource::ImageIndexOf(int id) const {
    int index = 0;
    for (const int button : ids) {
        if (button == 0)
            continue;
        if (button == id)
            return index;
        ++index;
    }
    return -1;
}

void RegisterMenuResource(int id, MenuResource menu) {
    std::lock_guard lock(TheStore().lock);
    TheStore().menus[id] = std::move(menu);
}

void RegisterToolbarResource(int id, ToolbarResource toolbar) {
    std::lock_guard lock(TheStore().lock);
    TheStore().toolbars[id] = std::move(toolbar);
}

void RegisterAcceleratorTable(int id, std::vector<Accelerator> table) {
    std::lock_guard lock(TheStore().lock);
    TheStore().accelerators[id] = std::move(table);
}

void RegisterDataResource(const std::string& type, const std::string& name, std::string data) {
    std::lock_guard lock(TheStore().lock);
    TheStore().data[{type, name}] = std::move(data);
}

std::optional<MenuResource> FindMenuResource(ResourceModule module, int id) {
    return Find(TheStore().menus, module, id,
                [id](const CResourceModule& object) { return object.FindMenu(id); });
}

std::optional<ToolbarResource> FindToolbarResource(ResourceModule module, int id) {
    return Find(TheStore().toolbars, module, id,
                [id](const CResourceModule& object) { return object.FindToolbar(id); });
}

std::optional<std::vector<Accelerator>> FindAcceleratorTable(ResourceModule module, int id) {
    return Find(TheStore().accelerators, module, id,
                [id](const CResourceModule& object) { return object.FindAcceleratorTable(id); });
}

std::optional<std::string> FindDataResource(ResourceModule module, const std::string& type,
                                            const std::string& name) {
    // The key is built as a (type, name) pair to match the store's map key; the lambda captures by
    // reference and runs before this call returns.
    return Find(TheStore().data, module, std::pair(type, name),
                [&](const CResourceModule& object) { return object.FindData(type, name); });
}

// When nothing is found, out is left unchanged.
bool LoadCurrentModuleData(const std::string& type, const std::string& name, std::string& out) {
    std::optional<std::string> data = FindDataResource(CurrentResourceModule(), type, name);
    if (!data)
        return false;
    out = std::move(*data);
    return true;
}

} // namespace krel

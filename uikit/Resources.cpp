#include "uikit/Resources.h"

#include <map>
#include <mutex>

namespace krel {
namespace {

using Key = std::pair<ResourceModule, int>;

struct Store {
    std::mutex lock;
    std::map<Key, MenuResource> menus;
    std::map<Key, ToolbarResource> toolbars;
    std::map<Key, std::vector<Accelerator>> accelerators;
};

Store& TheStore() {
    static Store store;
    return store;
}

template <typename Map>
auto Find(Map& map, ResourceModule module, int id) -> std::optional<typename Map::mapped_type> {
    std::lock_guard lock(TheStore().lock);
    const auto found = map.find({module, id});
    if (found == map.end())
        return std::nullopt;
    return found->second;
}

template <typename Map>
void EraseModule(Map& map, ResourceModule module) {
    std::erase_if(map, [module](const auto& entry) { return entry.first.first == module; });
}

} // namespace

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

void RegisterMenuResource(ResourceModule module, int id, MenuResource menu) {
    std::lock_guard lock(TheStore().lock);
    TheStore().menus[{module, id}] = std::move(menu);
}

void RegisterToolbarResource(ResourceModule module, int id, ToolbarResource toolbar) {
    std::lock_guard lock(TheStore().lock);
    TheStore().toolbars[{module, id}] = std::move(toolbar);
}

void RegisterAcceleratorTable(ResourceModule module, int id, std::vector<Accelerator> table) {
    std::lock_guard lock(TheStore().lock);
    TheStore().accelerators[{module, id}] = std::move(table);
}

void UnregisterResources(ResourceModule module) {
    Store& store = TheStore();
    std::lock_guard lock(store.lock);
    EraseModule(store.menus, module);
    EraseModule(store.toolbars, module);
    EraseModule(store.accelerators, module);
}

std::optional<MenuResource> FindMenuResource(ResourceModule module, int id) {
    return Find(TheStore().menus, module, id);
}

std::optional<ToolbarResource> FindToolbarResource(ResourceModule module, int id) {
    return Find(TheStore().toolbars, module, id);
}

std::optional<std::vector<Accelerator>> FindAcceleratorTable(ResourceModule module, int id) {
    return Find(TheStore().accelerators, module, id);
}

} // namespace krel

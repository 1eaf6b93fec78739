#include "uikit/ResourceModule.h"

#include <utility>

namespace krel {
namespace {

template <typename Map>
auto Find(const Map& map, int id) -> std::optional<typename Map::mapped_type> {
    const auto found = map.find(id);
    if (found == map.end())
        return std::nullopt;
    return found->second;
}

} // namespace

void CResourceTable::AddMenu(int id, MenuResource menu) {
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

} // namespace krel

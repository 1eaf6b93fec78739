/*
 * Two maps are kept in step under one mutex: Map fills both when it hands out a new id, and Unmap
 * reads the reverse one. The free functions route through the single process-wide instance.
 */
#include "uikit/CommandIdMap.h"

namespace krel {

int CCommandIdMap::Map(int id, ResourceModule module) {
    if (module == kProgramModule)
        return id;
    std::lock_guard lock(m_lock);
    const auto key = std::make_pair(id, module);
    if (const auto found = m_bySource.find(key); found != m_bySource.end())
        return found->second;
    // m_next runs up to 32767 inclusive, so at most 1768 ids are handed out. After that, every new
    // pair gets 0 and nothing is recorded.
    if (m_next > kLastPluginCommandId)
        return 0;
    const int newId = m_next++;
    m_bySource.emplace(key, newId);
    m_byNewId.emplace(newId, key);
    return newId;
}

std::pair<int, ResourceModule> CCommandIdMap::Unmap(int id) const {
    std::lock_guard lock(m_lock);
    if (const auto found = m_byNewId.find(id); found != m_byNewId.end())
        return found->second;
    return {id, kProgramModule};
}

CCommandIdMap& GlobalCommandIdMap() {
    static CCommandIdMap map;
    return map;
}

int MapPluginCommandId(int id, ResourceModule module) {
    return GlobalCommandIdMap().Map(id, module);
}

int UnmapPluginCommandId(int id, ResourceModule& module) {
    const auto [source, owner] = GlobalCommandIdMap().Unmap(id);
    module = owner;
    return source;
}

} // namespace krel

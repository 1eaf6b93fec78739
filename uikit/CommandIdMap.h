#pragma once

#include "foundation/ResourceSwitch.h"

#include <map>
#include <mutex>
#include <utility>

namespace krel {

// Menus and toolbars of plug-ins carry command ids of their own, which may collide with the
// program's. Every (id, module) pair of a plug-in gets a new id of its own from 31000 on; a
// command arriving with such an id is routed back to its plug-in under the original id. Ids
// above 32767 are the program's own commands (and the range of the platform's menus), so the
// map refuses to hand them out: when the range is used up, MapCommandId returns 0.
inline constexpr int kFirstPluginCommandId = 31000;
inline constexpr int kLastPluginCommandId = 32767;

class CCommandIdMap {
public:
    // Module kProgramModule: the id itself. Otherwise the new id already given to (id, module),
    // else the next free one; 0 when none is left.
    [[nodiscard]] int Map(int id, ResourceModule module);
    // For an id this map handed out: the source id and its module. Any other id: itself and
    // kProgramModule.
    [[nodiscard]] std::pair<int, ResourceModule> Unmap(int id) const;

private:
    mutable std::mutex m_lock;
    int m_next = kFirstPluginCommandId;
    std::map<int, std::pair<int, ResourceModule>> m_byNewId;
    std::map<std::pair<int, ResourceModule>, int> m_bySource;
};

// The process-wide map that the menus, toolbars and the main window share. Entries are never
// removed.
CCommandIdMap& GlobalCommandIdMap();

[[nodiscard]] int MapPluginCommandId(int id, ResourceModule module);
// Returns the source id and sets module to its plug-in's module (kProgramModule for an id
// that was never handed out).
[[nodiscard]] int UnmapPluginCommandId(int id, ResourceModule& module);

} // namespace krel

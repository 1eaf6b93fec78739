/*
 * Reads and writes a window's bar layout in the profile and trims it to the bars the window has.
 * Load reads the summary count, then one section per entry. Save deletes leftover sections and
 * writes every entry and the count through a single ApplyEdits call. CleanBarLayout filters a
 * loaded layout before it is applied.
 */
#include "uikit/BarLayout.h"

#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"

#include <algorithm>
#include <limits>

namespace krel {
namespace {

// This default tells a missing "Bars" value apart from a saved count of 0, which loads as an empty
// layout.
constexpr int32_t kMissing = std::numeric_limits<int32_t>::min();
// More entries than any window has bars: a damaged count reads no further.
constexpr int32_t kMaxEntries = 64;

std::string SummaryPath(std::string_view profileName) {
    return ProfileSectionPath(std::string(profileName) + "-Summary");
}

std::string EntryPath(std::string_view profileName, size_t index) {
    return ProfileSectionPath(std::string(profileName) + "-Bar" + std::to_string(index));
}

reg::RegistryEdit SetDword(const std::string& path, const char* name, int32_t value) {
    reg::RegistryEdit edit;
    edit.path = path;
    edit.name = name;
    edit.value.type = REG_DWORD;
    const auto v = static_cast<uint32_t>(value);
    // The DWORD is stored low byte first, so 5 becomes 05 00 00 00 and -1 becomes FF FF FF FF.
    edit.value.data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                       static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
    return edit;
}

} // namespace

const BarLayoutEntry* BarLayout::Find(int barId) const {
    const auto it = std::find_if(bars.begin(), bars.end(),
                                 [barId](const BarLayoutEntry& e) { return e.barId == barId; });
    return it != bars.end() ? &*it : nullptr;
}

std::optional<BarLayout> LoadBarLayout(std::string_view profileName) {
    const int32_t count = RegistryGetInt(SummaryPath(profileName), "Bars", kMissing);
    if (count == kMissing)
        return std::nullopt;
    BarLayout layout;
    // A count of 0 or less gives an empty layout rather than nullopt, and a count above 64 reads
    // only 64 sections.
    for (int32_t i = 0; i < std::min(count, kMaxEntries); ++i) {
        const std::string path = EntryPath(profileName, static_cast<size_t>(i));
        BarLayoutEntry entry;
        entry.barId = RegistryGetInt(path, "BarID", 0);
        // A skipped entry keeps its index, so the sections after it are still read.
        if (entry.barId == 0)
            continue;
        entry.visible = RegistryGetInt(path, "Visible", 1) != 0;
        entry.floating = RegistryGetInt(path, "Floating", 0) != 0;
        entry.docking = RegistryGetInt(path, "Docking", kBarNotDocked);
        // A side out of range falls back to not docked rather than failing the load.
        if (entry.docking < kBarNotDocked || entry.docking > kBarDockBottom)
            entry.docking = kBarNotDocked;
        entry.x = RegistryGetInt(path, "XPos", 0);
        entry.y = RegistryGetInt(path, "YPos", 0);
        layout.bars.push_back(entry);
    }
    return layout;
}

bool SaveBarLayout(std::string_view profileName, const BarLayout& layout) {
    std::vector<reg::RegistryEdit> edits;
    const int32_t previous = RegistryGetInt(SummaryPath(profileName), "Bars", 0);
    // Sections left from a longer earlier layout are deleted. Example: 5 saved before and 3 now
    // deletes Bar3 and Bar4. A damaged earlier count is clamped to 0..64.
    for (size_t i = layout.bars.size();
         i < static_cast<size_t>(std::clamp(previous, 0, kMaxEntries)); ++i) {
        reg::RegistryEdit gone;
        gone.kind = reg::RegistryEdit::Kind::DeleteTree;
        gone.path = EntryPath(profileName, i);
        edits.push_back(std::move(gone));
    }
    for (size_t i = 0; i < layout.bars.size(); ++i) {
        const BarLayoutEntry& e = layout.bars[i];
        const std::string path = EntryPath(profileName, i);
        edits.push_back(SetDword(path, "BarID", e.barId));
        edits.push_back(SetDword(path, "Visible", e.visible ? 1 : 0));
        edits.push_back(SetDword(path, "Floating", e.floating ? 1 : 0));
        edits.push_back(SetDword(path, "Docking", e.docking));
        edits.push_back(SetDword(path, "XPos", e.x));
        edits.push_back(SetDword(path, "YPos", e.y));
    }
    // The summary count comes last in the edit list.
    edits.push_back(
        SetDword(SummaryPath(profileName), "Bars", static_cast<int32_t>(layout.bars.size())));
    // Returns true only when ApplyEdits reports Ok.
    return reg::ApplyEdits(HKEY_CURRENT_USER, edits) == RegStatus::Ok;
}

bool CleanBarLayout(BarLayout& layout, const std::set<int>& bars, const std::set<int>& dropped) {
    std::vector<BarLayoutEntry> kept;
    std::set<int> seen;
    bool valid = true;
    for (const BarLayoutEntry& entry : layout.bars) {
        // Dropped ids are tested first and never enter seen; a repeated id keeps only its first
        // entry.
        if (dropped.count(entry.barId) != 0 || !seen.insert(entry.barId).second)
            continue;
        if (bars.count(entry.barId) == 0)
            valid = false;
        kept.push_back(entry);
    }
    layout.bars = std::move(kept);
    return valid;
}

} // namespace krel

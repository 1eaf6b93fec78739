#pragma once

#include "uikit/UiGeometry.h"

#include <optional>
#include <string_view>

namespace krel {

// Where a top-level window stood when the program ended, kept in the application profile so
// that the next start puts it back there: its rectangle while not maximised, and whether it was
// maximised. Section "<name>" of the profile, values "Left", "Top", "Width", "Height" and
// "Maximized".
struct WindowPlacement {
    UiRect normal;
    bool maximised = false;
    bool operator==(const WindowPlacement&) const = default;
};

// The saved placement; nullopt when none was saved or it has no area.
[[nodiscard]] std::optional<WindowPlacement> LoadWindowPlacement(std::string_view section);
// Replaces the saved placement in one transaction.
bool SaveWindowPlacement(std::string_view section, const WindowPlacement& placement);

// The placement on the screen as it is now (which may be smaller than when it was saved, or
// have lost the monitor it was on): no larger than the work area, and inside it whole.
[[nodiscard]] WindowPlacement PlacementOnScreen(WindowPlacement placement, const UiRect& workArea);

} // namespace krel

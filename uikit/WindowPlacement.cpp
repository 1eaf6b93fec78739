/*
 * Reads and writes a window's normal rectangle and maximised flag as integers in a profile
 * section, and fits a loaded placement into the current work area.
 */
#include "uikit/WindowPlacement.h"

#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "platform/Registry.h"

#include <array>
#include <limits>

namespace krel {
namespace {

// RegistryGetInt returns this when a value is absent; a stored left or top equal to it also counts
// as missing.
constexpr int32_t kMissing = std::numeric_limits<int32_t>::min();

} // namespace

std::optional<WindowPlacement> LoadWindowPlacement(std::string_view section) {
    const std::string path = ProfileSectionPath(section);
    const int32_t left = RegistryGetInt(path, "Left", kMissing);
    const int32_t top = RegistryGetInt(path, "Top", kMissing);
    const int32_t width = RegistryGetInt(path, "Width", kMissing);
    const int32_t height = RegistryGetInt(path, "Height", kMissing);
    // Width and height need no sentinel test, because the sentinel is negative and fails the
    // positive check.
    if (left == kMissing || top == kMissing || width <= 0 || height <= 0)
        return std::nullopt;
    WindowPlacement placement;
    // Far outside any screen is as good as anywhere outside: the sums cannot overflow.
    constexpr int32_t kFar = 1 << 20;
    placement.normal.left = std::clamp(left, -kFar, kFar);
    placement.normal.top = std::clamp(top, -kFar, kFar);
    // With left clamped to at most 2^20 and width capped at 2^20, right is at most 2^21, far from
    // int32 overflow.
    placement.normal.right = placement.normal.left + std::min(width, kFar);
    placement.normal.bottom = placement.normal.top + std::min(height, kFar);
    placement.maximised = RegistryGetInt(path, "Maximized", 0) != 0;
    return placement;
}

bool SaveWindowPlacement(std::string_view section, const WindowPlacement& placement) {
    const std::array<RegistryNamedValue, 5> values{{
        {"Left", DwordValue(placement.normal.left)},
        {"Top", DwordValue(placement.normal.top)},
        {"Width", DwordValue(placement.normal.Width())},
        {"Height", DwordValue(placement.normal.Height())},
        {"Maximized", DwordValue(placement.maximised ? 1 : 0)},
    }};
    return reg::SetValues(HKEY_CURRENT_USER, ProfileSectionPath(section), values) == RegStatus::Ok;
}

WindowPlacement PlacementOnScreen(WindowPlacement placement, const UiRect& workArea) {
    // An empty work area leaves the saved rectangle as it was.
    if (!workArea.IsEmpty())
        placement.normal = placement.normal.KeptInside(workArea);
    return placement;
}

} // namespace krel

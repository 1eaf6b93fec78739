/*
 * Persists a resizable bar's three sizes and its desktop-dock state under a per-bar profile
 * section. It also holds the plain rectangle arithmetic for docking a frame to a desktop edge:
 * reserving a strip of the work area, giving it back, moving a window inside, choosing an edge
 * from a drop point, and describing the strip as a screen strut. Loads read with a sentinel
 * default and then clamp the value. The geometry functions only compute from their arguments and
 * touch no stored state.
 */
#include "uikit/SizingBarState.h"

#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"

#include <limits>

namespace krel {
namespace {

constexpr const char* kDesktopDockStateName = "desktopDockState";
// The smallest int32 marks "nothing stored", so a stored value equal to it also reads as missing.
constexpr int kMissing = std::numeric_limits<int32_t>::min();

// Example: with minimum 32 and maximum 1920, a stored 5000 gives 1920 and a stored 10 gives 32.
// Because the minimum is applied last, it wins when it exceeds the maximum.
int LoadOne(const std::string& path, const char* name, int defaultValue, int minimum, int maximum) {
    const int32_t stored = RegistryGetInt(path, name, kMissing);
    if (stored == kMissing)
        return defaultValue;
    // A screen size of 0 (unknown) sets no upper bound.
    const int capped = maximum > 0 ? std::min<int>(stored, maximum) : stored;
    return std::max(minimum, capped);
}

} // namespace

std::string BarProfileSection(std::string_view prefix, int controlId) {
    // Example: prefix "Main" and control 59393 give "Main-SCBar-59393".
    return std::string(prefix) + "-SCBar-" + std::to_string(controlId);
}

std::string BarProfilePath(std::string_view prefix, int controlId) {
    return ProfileSectionPath(BarProfileSection(prefix, controlId));
}

SizingBarSizes LoadBarSizes(std::string_view prefix, int controlId, const BarSize& screen) {
    const std::string path = BarProfilePath(prefix, controlId);
    SizingBarSizes s;
    // Each dimension defaults to the value already in s and is clamped to its minimum and to the
    // matching screen dimension.
    const auto load = [&](BarSize& size, const char* cxName, const char* cyName,
                          const BarSize& minimum) {
        size.cx = LoadOne(path, cxName, size.cx, minimum.cx, screen.cx);
        size.cy = LoadOne(path, cyName, size.cy, minimum.cy, screen.cy);
    };
    load(s.horz, "sizeHorzCX", "sizeHorzCY", SizingBarSizes::kMinHorz);
    load(s.vert, "sizeVertCX", "sizeVertCY", SizingBarSizes::kMinVert);
    load(s.floating, "sizeFloatCX", "sizeFloatCY", SizingBarSizes::kMinFloat);
    return s;
}

void SaveBarSizes(std::string_view prefix, int controlId, const SizingBarSizes& sizes) {
    const std::string path = BarProfilePath(prefix, controlId);
    // The int is converted to uint32, so a negative size is written as its modular bit pattern;
    // the result of the write is discarded.
    const auto save = [&](const char* name, int value) {
        (void)RegistrySetInt(path, name, static_cast<uint32_t>(value));
    };
    save("sizeHorzCX", sizes.horz.cx);
    save("sizeHorzCY", sizes.horz.cy);
    save("sizeVertCX", sizes.vert.cx);
    save("sizeVertCY", sizes.vert.cy);
    save("sizeFloatCX", sizes.floating.cx);
    save("sizeFloatCY", sizes.floating.cy);
}

int LoadDesktopDockState(std::string_view prefix, int controlId) {
    const int32_t state =
        RegistryGetInt(BarProfilePath(prefix, controlId), kDesktopDockStateName, 0);
    // Any stored value outside the range kDesktopNone to kDesktopBottom reads as kDesktopNone.
    return state >= kDesktopNone && state <= kDesktopBottom ? state : kDesktopNone;
}

void SaveDesktopDockState(std::string_view prefix, int controlId, int state) {
    (void)RegistrySetInt(BarProfilePath(prefix, controlId), kDesktopDockStateName,
                         static_cast<uint32_t>(state));
}

DesktopDockResult DockToDesktopEdge(const UiRect& workArea, const UiRect& desktop,
                                    const UiRect& frame, int edge) {
    // For an unknown edge the frame and work area come back unchanged and reserved stays 0.
    DesktopDockResult out{frame, workArea, 0};
    // The docked strip takes at most half the work area. Example: on a work area 1920 wide,
    // docking a 400-wide frame to the left gives frame x 0 to 400 at full height, moves the work
    // area's left to 400 and reserves 400. A 1200-wide frame is cut to 960.
    const int width = std::min(frame.Width(), workArea.Width() / 2);
    const int height = std::min(frame.Height(), workArea.Height() / 2);
    UiRect& f = out.frame;
    UiRect& w = out.workArea;
    switch (edge) {
    case kDesktopLeft:
        f = {workArea.left, workArea.top, workArea.left + width, workArea.bottom};
        w.left = workArea.left + width;
        out.reserved = width;
        break;
    case kDesktopRight:
        f = {workArea.right - width, workArea.top, workArea.right, workArea.bottom};
        w.right = workArea.right - width;
        out.reserved = width;
        break;
    case kDesktopTop:
        f = {workArea.left, workArea.top, workArea.right, workArea.top + height};
        w.top = workArea.top + height;
        out.reserved = height;
        break;
    case kDesktopBottom:
        f = {workArea.left, workArea.bottom - height, workArea.right, workArea.bottom};
        w.bottom = workArea.bottom - height;
        out.reserved = height;
        break;
    default:
        return out;
    }
    // Only the four edge cases reach this point; clipping keeps the reduced work area within the
    // desktop.
    w = w.Intersected(desktop);
    return out;
}

// Undoes DockToDesktopEdge by moving the docked side of the work area back out by reserved.
// Example: left edge, work-area left 400, reserved 400 gives left 0, which is then clipped to the
// desktop.
UiRect ReleaseDesktopEdge(const UiRect& workArea, const UiRect& desktop, int edge, int reserved) {
    UiRect w = workArea;
    switch (edge) {
    case kDesktopLeft:
        w.left -= reserved;
        break;
    case kDesktopRight:
        w.right += reserved;
        break;
    case kDesktopTop:
        w.top -= reserved;
        break;
    case kDesktopBottom:
        w.bottom += reserved;
        break;
    default:
        break;
    }
    return w.Intersected(desktop);
}

UiRect FitWindowToWorkArea(const UiRect& window, const UiRect& workArea, bool maximised,
                           bool keepsSize) {
    if (maximised)
        return workArea;
    // A window whose top-left corner lies inside the work area is returned as it is, even if its
    // right or bottom side runs past it.
    if (window.top >= workArea.top && window.left >= workArea.left)
        return window;
    // The window is only moved right or down. Example: left -50 and top 20 in a work area at 0,0
    // moves it by (50, 0); unless keepsSize is set, its right and bottom are then cut at the work
    // area's edges.
    UiRect r = window.Moved(std::max(0, workArea.left - window.left),
                            std::max(0, workArea.top - window.top));
    if (!keepsSize) {
        r.right = std::min(r.right, workArea.right);
        r.bottom = std::min(r.bottom, workArea.bottom);
    }
    return r;
}

// Edges are tested in the order left, right, top, bottom, so a pointer in a corner picks a side
// edge. Example: with snap 20 on a work area from 0 to 1920, x 10 gives left and x 1905 gives
// right.
int DesktopEdgeForDrop(const UiPoint& pointer, const UiRect& workArea, int snap) {
    if (pointer.x < workArea.left + snap)
        return kDesktopLeft;
    if (pointer.x >= workArea.right - snap)
        return kDesktopRight;
    if (pointer.y < workArea.top + snap)
        return kDesktopTop;
    if (pointer.y >= workArea.bottom - snap)
        return kDesktopBottom;
    return kDesktopNone;
}

// Each strut field is a distance from the root's edge, plus the first and last coordinate along
// that edge, both inclusive, hence the -1. A frame that misses the root gives a
// default-constructed strut. Example: root 0 to 1920 by 0 to 1080 with a left frame of x 0 to 400
// gives left 400, start 0 and end 1079.
ScreenStrut DesktopEdgeStrut(int edge, const UiRect& frame, const UiRect& root) {
    ScreenStrut strut;
    const UiRect f = frame.Intersected(root);
    if (f.IsEmpty())
        return strut;
    // Negative distances are clamped to 0 before the unsigned cast.
    const auto u = [](int value) { return static_cast<uint32_t>(std::max(0, value)); };
    switch (edge) {
    case kDesktopLeft:
        strut.left = u(f.right - root.left);
        strut.leftStartY = u(f.top - root.top);
        strut.leftEndY = u(f.bottom - 1 - root.top);
        break;
    case kDesktopRight:
        strut.right = u(root.right - f.left);
        strut.rightStartY = u(f.top - root.top);
        strut.rightEndY = u(f.bottom - 1 - root.top);
        break;
    case kDesktopTop:
        strut.top = u(f.bottom - root.top);
        strut.topStartX = u(f.left - root.left);
        strut.topEndX = u(f.right - 1 - root.left);
        break;
    case kDesktopBottom:
        strut.bottom = u(root.bottom - f.top);
        strut.bottomStartX = u(f.left - root.left);
        strut.bottomEndX = u(f.right - 1 - root.left);
        break;
    default:
        break;
    }
    return strut;
}

// Only when the available area lies wholly beyond the frame on that edge is the side stretched
// back over the frame's own strip. Example: left edge, available left 400, frame x 0 to 400 gives
// left 0; an available left of 300 stays as it is.
UiRect GiveBackOwnStrip(const UiRect& available, const UiRect& frame, int edge) {
    UiRect work = available;
    switch (edge) {
    case kDesktopLeft:
        if (work.left >= frame.right)
            work.left = std::min(work.left, frame.left);
        break;
    case kDesktopRight:
        if (work.right <= frame.left)
            work.right = std::max(work.right, frame.right);
        break;
    case kDesktopTop:
        if (work.top >= frame.bottom)
            work.top = std::min(work.top, frame.top);
        break;
    case kDesktopBottom:
        if (work.bottom <= frame.top)
            work.bottom = std::max(work.bottom, frame.bottom);
        break;
    default:
        break;
    }
    return work;
}

} // namespace krel

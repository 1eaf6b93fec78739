#pragma once

#include "platform/ScreenStrut.h"
#include "uikit/UiGeometry.h"

#include <string>
#include <string_view>

namespace krel {

struct BarSize {
    int cx = 200;
    int cy = 200;
    bool operator==(const BarSize&) const = default;
};

// The three sizes of a docking bar (docked along a horizontal side, along a vertical side, and
// floating), with their minimums.
struct SizingBarSizes {
    static constexpr BarSize kMinHorz{33, 32};
    static constexpr BarSize kMinVert{33, 32};
    static constexpr BarSize kMinFloat{37, 32};
    static constexpr int kEdgeWidth = 5;

    BarSize horz;
    BarSize vert;
    BarSize floating;
    bool operator==(const SizingBarSizes&) const = default;
};

// The profile section of a bar: "<prefix>-SCBar-<control id>".
[[nodiscard]] std::string BarProfileSection(std::string_view prefix, int controlId);
[[nodiscard]] std::string BarProfilePath(std::string_view prefix, int controlId);

// Reads "sizeHorzCX", "sizeHorzCY", "sizeVertCX", "sizeVertCY", "sizeFloatCX" and
// "sizeFloatCY" from the bar's section: a missing value keeps the default, a value below its
// minimum becomes the minimum, and a value beyond the screen (width for cx, height for cy)
// becomes the screen's size, so a stored size can never push the bar off the desktop.
[[nodiscard]] SizingBarSizes LoadBarSizes(std::string_view prefix, int controlId,
                                          const BarSize& screen);
// Writes the six values in the order above.
void SaveBarSizes(std::string_view prefix, int controlId, const SizingBarSizes& sizes);

// Desktop edges a bar can dock to.
enum DesktopEdge : int {
    kDesktopNone = 0,
    kDesktopLeft = 1,
    kDesktopRight = 2,
    kDesktopTop = 3,
    kDesktopBottom = 4
};
// "desktopDockState" of the bar's section (default 0; anything outside 0-4 reads as 0).
[[nodiscard]] int LoadDesktopDockState(std::string_view prefix, int controlId);
void SaveDesktopDockState(std::string_view prefix, int controlId, int state);

// Docking a floating frame to a desktop edge: the frame keeps its width (left, right) or height
// (top, bottom), takes the work area's full other dimension and moves to the edge; the work
// area shrinks by the frame's width or height, clamped to the desktop. A frame never takes more
// than half the work area that way, so the desktop's other windows always keep the rest.
struct DesktopDockResult {
    UiRect frame;
    UiRect workArea;
    int reserved = 0; // the width or height taken from the work area
};
[[nodiscard]] DesktopDockResult DockToDesktopEdge(const UiRect& workArea, const UiRect& desktop,
                                                  const UiRect& frame, int edge);
// The work area with a reservation given back.
[[nodiscard]] UiRect ReleaseDesktopEdge(const UiRect& workArea, const UiRect& desktop, int edge,
                                        int reserved);

// Fits a top-level window into a changed work area: a maximised window gets the whole work
// area; a window that sticks out above or left of it is moved in and, unless it is sizable
// with a caption or a dialog, shrunk so that its right and bottom edges stay inside.
[[nodiscard]] UiRect FitWindowToWorkArea(const UiRect& window, const UiRect& workArea,
                                         bool maximised, bool keepsSize);

// The desktop edge a floating frame was dropped at: the side of the work area where the pointer
// was let go, within snap pixels of it or beyond it (left and right before top and bottom);
// kDesktopNone anywhere else, however far the frame itself reaches.
[[nodiscard]] int DesktopEdgeForDrop(const UiPoint& pointer, const UiRect& workArea, int snap);

// The strip a frame standing at a desktop edge reserves, as the window manager's strut: from
// the edge of the whole screen (root) to the frame's inner edge, along the frame's extent.
// Empty for an edge outside 1-4 or a frame that does not reach into the screen.
[[nodiscard]] ScreenStrut DesktopEdgeStrut(int edge, const UiRect& frame, const UiRect& root);

// The work area with the strip of a frame at a desktop edge given back, when the window manager
// has already left that strip out (its work area ends at or inside the frame's inner edge): the
// area the frame's reservation is measured from, so that it is never taken twice.
[[nodiscard]] UiRect GiveBackOwnStrip(const UiRect& available, const UiRect& frame, int edge);

} // namespace krel

#pragma once

#include "foundation/HLSColor.h"
#include "uikit/UiGeometry.h"

#include <string>
#include <vector>

namespace krel {

// The flat toolbar's colours.
struct ToolBarColors {
    ColorRef hotFill = 0xD2BDB6;
    ColorRef pressedFill = 0xD2BDB6;
    ColorRef checkedFill = 0xD2BDB6;
    ColorRef frame = 0x6A240A;
    ColorRef alternatePressedFill = 0xD1D8DB;
    ColorRef alternatePressedFrame = 0x666666;
    ColorRef further = 255;
};

// What is painted under a toolbar button: a rectangle with a 1-pixel frame for a pressed,
// checked or hot button (in this order of precedence), nothing for the others.
struct ToolButtonPaint {
    bool paint = false;
    ColorRef frame = 0;
    ColorRef fill = 0;
    bool operator==(const ToolButtonPaint&) const = default;
};
[[nodiscard]] ToolButtonPaint ToolButtonBackground(const ToolBarColors& colors, bool hot,
                                                   bool checked, bool pressed,
                                                   bool alternatePressed);

// Buttons are the image size plus 7 pixels each way.
inline constexpr int kToolButtonPadding = 7;

// One button of a toolbar as the chevron sees it.
struct ChevronButton {
    int id = 0; // 0 for a separator
    UiRect rect;
    std::string text;
    bool hasImage = false;
};

// One entry of the chevron's drop-down.
struct ChevronEntry {
    enum class Kind { Text, ImageButton, SubMenu, Separator };
    Kind kind = Kind::Text;
    int button = -1; // index into the buttons
    bool operator==(const ChevronEntry&) const = default;
};

// The drop-down of a toolbar whose buttons are partly hidden: every non-separator button that
// is not wholly visible (its right edge past visibleRight) in order - a sub-menu for a menu
// bar's item, a text entry for a button with text, else an image-only entry - with a separator
// where the toolbar has one between two offered buttons.
[[nodiscard]] std::vector<ChevronEntry> ChevronEntries(const std::vector<ChevronButton>& buttons,
                                                       int visibleRight, bool isMenuBar);

} // namespace krel

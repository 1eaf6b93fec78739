/*
 * Decides, from plain flags and sizes, which of the four images a wizard image button shows and
 * where its icon goes. Disabled outranks hover, and a missing image falls back to the normal or
 * selected one.
 */
#include "setupguide/BitmapButtonLook.h"

namespace krel {

ButtonImage ChooseButtonImage(bool selected, bool hot, bool enabled, bool hasHover,
                              bool hasDisabled) {
    if (!enabled)
        return hasDisabled ? ButtonImage::Disabled
                           : (selected ? ButtonImage::Selected : ButtonImage::Normal);
    if (hot && !selected && hasHover)
        return ButtonImage::Hover;
    return selected ? ButtonImage::Selected : ButtonImage::Normal;
}

IconOrigin PlaceButtonIcon(int buttonWidth, int buttonHeight, int iconWidth, int iconHeight,
                           bool selected) {
    const int shift = selected ? 4 : 0;
    // For example, a 48x40 button with a 32x32 icon gives ((48-32-4)/2, (40-32-4)/2) = (6, 2), or
    // (10, 6) when selected.
    return {(buttonWidth - iconWidth - 4) / 2 + shift, (buttonHeight - iconHeight - 4) / 2 + shift};
}

} // namespace krel

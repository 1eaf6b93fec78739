#pragma once

// What an image button of the wizard shows, decided without Qt: which background image and
// where its icon goes.

namespace krel {

enum class ButtonImage { Normal, Selected, Disabled, Hover };

// The hover image while the mouse is over a button showing its normal image; the disabled
// image for a disabled button; otherwise the image the page chose (normal or selected). An
// image the button lacks falls back to the chosen one.
[[nodiscard]] ButtonImage ChooseButtonImage(bool selected, bool hot, bool enabled, bool hasHover,
                                            bool hasDisabled);

struct IconOrigin {
    int x = 0;
    int y = 0;
    bool operator==(const IconOrigin&) const = default;
};
// The icon centred with 4 pixels less room, moved 4 pixels right and down while the button
// shows its selected image (it looks pressed).
[[nodiscard]] IconOrigin PlaceButtonIcon(int buttonWidth, int buttonHeight, int iconWidth,
                                         int iconHeight, bool selected);

} // namespace krel

/*
 * Pure layout and choice rules for two small controls: the colour sampler's cell rectangles and
 * colours, and whether the logo bar shows a bitmap or an animation.
 */
#include "uikit/SmallControlsLogic.h"

#include "platform/AsciiCase.h"

namespace krel {

std::vector<UiRect> ColorSamplerCells(int width, int height, int count) {
    std::vector<UiRect> cells;
    if (count <= 0 || width <= 0)
        return cells;
    // Integer division leaves any remainder unused at the right. With width 100 and count 4, the
    // cells are 25 wide: cell 0 spans 2–23 and cell 1 spans 27–48.
    const int cellWidth = width / count;
    for (int i = 0; i < count; ++i)
        cells.push_back({i * cellWidth + 2, 0, (i + 1) * cellWidth - 2, height});
    return cells;
}

ColorRef ColorSamplerCellColor(ColorRef base, int cell) {
    return DeriveRelatedColor(base, cell);
}

LogoChoice ChooseLogo(const std::string& name) {
    const auto endsWithAvi = [&name] {
        if (name.size() < 4)
            return false;
        return AsciiLowered(std::string_view(name).substr(name.size() - 4)) == ".avi";
    };
    // Names of 3 characters or fewer play the built-in animation: "ab" gives an empty name,
    // "logo.bmp" a bitmap, "intro.AVI" a named animation.
    if (name.size() > 3 && !endsWithAvi())
        return {LogoChoice::Kind::Bitmap, name};
    return {LogoChoice::Kind::Animation, name.size() > 3 ? name : std::string()};
}

} // namespace krel

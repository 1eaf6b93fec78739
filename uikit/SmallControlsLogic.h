#pragma once

#include "foundation/HLSColor.h"
#include "uikit/UiGeometry.h"

#include <string>
#include <vector>

namespace krel {

// The colour sampler's cells over a client width: the width divided into count cells, each
// shrunk 2 pixels on both sides (so neighbours stand 4 pixels apart). No cell for a count of 0.
[[nodiscard]] std::vector<UiRect> ColorSamplerCells(int width, int height, int count);
// Cell i shows DeriveRelatedColor(base, i): cell 0 the base colour itself.
[[nodiscard]] ColorRef ColorSamplerCellColor(ColorRef base, int cell);

// The logo bar shows either a still image or an animation.
struct LogoChoice {
    enum class Kind { Bitmap, Animation };
    Kind kind = Kind::Animation;
    std::string name; // the bitmap location, or the animation's name (empty: the built-in one)
};
// A name longer than 3 characters that does not end in ".avi" (any letter case) is a bitmap;
// any other name plays an animation.
[[nodiscard]] LogoChoice ChooseLogo(const std::string& name);

} // namespace krel

#pragma once

#include <cstdint>

namespace krel {

// A colour as a COLORREF value: 0x00BBGGRR.
using ColorRef = uint32_t;

constexpr ColorRef MakeColorRef(uint8_t red, uint8_t green, uint8_t blue) {
    return static_cast<ColorRef>(red) | static_cast<ColorRef>(green) << 8 |
           static_cast<ColorRef>(blue) << 16;
}
constexpr uint8_t RedOf(ColorRef c) {
    return static_cast<uint8_t>(c & 0xFF);
}
constexpr uint8_t GreenOf(ColorRef c) {
    return static_cast<uint8_t>((c >> 8) & 0xFF);
}
constexpr uint8_t BlueOf(ColorRef c) {
    return static_cast<uint8_t>((c >> 16) & 0xFF);
}

// A colour that can be read and changed both as red, green and blue bytes and in the HLS
// model: hue in degrees (0-360), lightness and saturation from 0 to 1. Setting the colour makes
// the RGB side current; setting hue, lightness or saturation first derives HLS from the current
// colour and then makes the HLS side current. Reading converts as needed.
class CHLSColor {
public:
    CHLSColor() = default;
    explicit CHLSColor(ColorRef colour) { SetColor(colour); }

    void SetColor(ColorRef colour);
    [[nodiscard]] ColorRef GetColor() const;

    // The hue is brought into 0-360; lightness and saturation are clamped to 0-1.
    void SetHue(double hue);
    void SetLightness(double lightness);
    void SetSaturation(double saturation);
    [[nodiscard]] double GetHue() const;
    [[nodiscard]] double GetLightness() const;
    [[nodiscard]] double GetSaturation() const;

private:
    void EnsureHLS() const;
    void EnsureRGB() const;

    mutable ColorRef m_colour = 0;
    mutable double m_hue = 0, m_lightness = 0, m_saturation = 0;
    mutable bool m_rgbValid = true;
    mutable bool m_hlsValid = false;
};

// The colour with its HLS lightness replaced (clamped to 0-1).
[[nodiscard]] ColorRef WithLightness(ColorRef colour, double lightness);

// A related colour for variant type 1 to 4, used for multi-coloured messages and colour
// samples: the lightness moves by a step of 0.12 (towards the middle: negative above 0.5) and
// the hue turns. Type 1: half a step, hue + 40; type 2: half a step, hue + 320; type 3: the step
// / 1.1, hue + 30; type 4: the step / 1.1, hue + 330. Any other type gives the colour unchanged.
[[nodiscard]] ColorRef DeriveRelatedColor(ColorRef colour, int type);

} // namespace krel

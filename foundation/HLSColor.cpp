/*
 * CHLSColor keeps one colour in two cached forms, a 24-bit RGB value and hue/lightness/saturation,
 * each with a validity flag. A setter for one form marks the other stale, and the getters convert
 * lazily through EnsureHLS and EnsureRGB. Hue is in degrees, while lightness and saturation lie
 * between 0 and 1 once set through the setters. WithLightness and DeriveRelatedColor use a
 * temporary CHLSColor to return adjusted colours.
 */
#include "foundation/HLSColor.h"

#include <algorithm>
#include <cmath>

namespace krel {
namespace {

struct HLS {
    double hue = 0, lightness = 0, saturation = 0;
};

HLS ToHLS(ColorRef colour) {
    const double r = RedOf(colour), g = GreenOf(colour), b = BlueOf(colour);
    const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
    HLS out;
    // Lightness is the mean of the extremes over 255. For (255,0,0), mx 255 and mn 0 give 0.5, and
    // since 0.5 is at most 0.5, saturation is 255/255 = 1.
    out.lightness = (mx + mn) / 510.0;
    // Greys keep hue 0 and saturation 0.
    if (mx == mn)
        return out;
    out.saturation = out.lightness <= 0.5 ? (mx - mn) / (mx + mn) : (mx - mn) / (510.0 - mx - mn);
    const double rd = (mx - r) / (mx - mn), gd = (mx - g) / (mx - mn), bd = (mx - b) / (mx - mn);
    // With equal largest bytes, blue's formula wins over green's and green's over red's.
    if (r == mx)
        out.hue = (bd + 6 - gd) * 60;
    // Trace for (0,255,0): rd 1 and bd 1 give (1+2-1)*60 = 120.
    if (g == mx)
        out.hue = (rd + 2 - bd) * 60;
    if (b == mx)
        out.hue = (gd + 4 - rd) * 60;
    if (out.hue > 360)
        out.hue -= 360;
    return out;
}

// The channel rises from m1 to m2 over the first 60 degrees, holds m2 until 180, falls back by
// 240, and stays at m1 after that. The fmod and the correction bring hue-120 and hue+120 back into
// range.
double Channel(double m1, double m2, double hue) {
    hue = std::fmod(hue, 360.0);
    if (hue < 0)
        hue += 360;
    if (hue < 60)
        return m1 + (m2 - m1) * hue / 60;
    if (hue < 180)
        return m2;
    if (hue < 240)
        return m1 + (m2 - m1) * (240 - hue) / 60;
    return m1;
}

// Scales to 0..255, rounds, and clamps, so slightly out-of-range results cannot wrap.
uint8_t Byte(double v) {
    return static_cast<uint8_t>(std::clamp(std::lround(v * 255), 0L, 255L));
}

ColorRef FromHLS(const HLS& c) {
    if (c.saturation == 0) {
        const uint8_t v = Byte(c.lightness);
        return MakeColorRef(v, v, v);
    }
    const double l = c.lightness, s = c.saturation;
    // m2 is the upper level and m1 = 2l - m2 the lower. For l 0.5 and s 1, m2 is 1 and m1 is 0. At
    // hue 0, red reads Channel at 120, which gives 255; green reads it at 0 and blue at 240, both
    // giving 0.
    const double m2 = l <= 0.5 ? l + l * s : l + s - l * s;
    const double m1 = 2 * l - m2;
    return MakeColorRef(Byte(Channel(m1, m2, c.hue + 120)), Byte(Channel(m1, m2, c.hue)),
                        Byte(Channel(m1, m2, c.hue - 120)));
}

// A non-finite hue becomes 0; otherwise the result is in [0, 360).
double NormalHue(double hue) {
    if (!std::isfinite(hue))
        return 0;
    hue = std::fmod(hue, 360.0);
    return hue < 0 ? hue + 360 : hue;
}

// A non-finite value becomes 0; otherwise it is clamped to [0, 1].
double Unit(double v) {
    return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0;
}

} // namespace

void CHLSColor::SetColor(ColorRef colour) {
    // Keeps only the low 24 bits, so any high byte of the input is dropped.
    m_colour = colour & 0xFFFFFF;
    m_rgbValid = true;
    m_hlsValid = false;
}

ColorRef CHLSColor::GetColor() const {
    EnsureRGB();
    return m_colour;
}

void CHLSColor::EnsureHLS() const {
    if (m_hlsValid)
        return;
    const HLS hls = ToHLS(m_colour);
    m_hue = hls.hue, m_lightness = hls.lightness, m_saturation = hls.saturation;
    m_hlsValid = true;
}

void CHLSColor::EnsureRGB() const {
    if (m_rgbValid)
        return;
    m_colour = FromHLS({m_hue, m_lightness, m_saturation});
    m_rgbValid = true;
}

void CHLSColor::SetHue(double hue) {
    // The HLS form is brought up to date first, so the two untouched components match the current
    // colour.
    EnsureHLS();
    m_hue = NormalHue(hue);
    m_rgbValid = false;
}

void CHLSColor::SetLightness(double lightness) {
    EnsureHLS();
    m_lightness = Unit(lightness);
    m_rgbValid = false;
}

void CHLSColor::SetSaturation(double saturation) {
    EnsureHLS();
    m_saturation = Unit(saturation);
    m_rgbValid = false;
}

double CHLSColor::GetHue() const {
    EnsureHLS();
    return m_hue;
}

double CHLSColor::GetLightness() const {
    EnsureHLS();
    return m_lightness;
}

double CHLSColor::GetSaturation() const {
    EnsureHLS();
    return m_saturation;
}

ColorRef WithLightness(ColorRef colour, double lightness) {
    CHLSColor c(colour);
    c.SetLightness(lightness);
    return c.GetColor();
}

ColorRef DeriveRelatedColor(ColorRef colour, int type) {
    CHLSColor c(colour);
    const double lightness = c.GetLightness();
    // The step pulls lightness toward the middle, darkening light colours and lightening dark
    // ones. For lightness 0.7 and type 3, the step is -0.12/1.1, about -0.109, giving about 0.591
    // with the hue turned by 30.
    const double step = lightness > 0.5 ? -0.12 : 0.12;
    double shift = 0, hueTurn = 0;
    switch (type) {
    case 1:
        shift = step / 2, hueTurn = 40;
        break;
    case 2:
        shift = step / 2, hueTurn = 320;
        break;
    case 3:
        shift = step / 1.1, hueTurn = 30;
        break;
    case 4:
        shift = step / 1.1, hueTurn = 330;
        break;
    default:
        // Any type outside 1 to 4 returns the colour unchanged.
        return colour;
    }
    c.SetLightness(lightness + shift);
    // SetHue wraps the sum, so 350 + 40 becomes 30. For a grey, the hue turn has no visible effect
    // because FromHLS ignores hue at zero saturation.
    c.SetHue(c.GetHue() + hueTurn);
    return c.GetColor();
}

} // namespace krel

/*
 * Stores a gradient's colours and band widths and turns them into integer pixel ranges. SetColors
 * resets to equal bands, SetBands replaces them with normalised weights, and Split lays the
 * running percentages over a length. BlendColor mixes two colours channel by channel.
 */
#include "uikit/Gradient.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace krel {

void CGradient::SetColors(std::vector<ColorRef> colours) {
    m_colours = std::move(colours);
    m_bands.clear();
    m_solid = m_colours.size() < 2;
    if (m_colours.size() >= 2)
        m_bands.assign(m_colours.size() - 1, 100.0 / static_cast<double>(m_colours.size() - 1));
}

bool CGradient::SetBands(const std::vector<double>& weights) {
    if (m_colours.size() < 2 || weights.size() != m_colours.size() - 1)
        return false;
    for (const double w : weights)
        if (!std::isfinite(w) || w < 0)
            return false;
    const double sum = std::accumulate(weights.begin(), weights.end(), 0.0);
    if (sum == 0) {
        m_solid = true;
        m_bands.assign(weights.size(), 0.0);
        return true;
    }
    m_solid = false;
    m_bands.clear();
    for (const double w : weights)
        m_bands.push_back(w * 100.0 / sum);
    return true;
}

std::vector<CGradient::Band> CGradient::Split(int length, int colourDepth) const {
    if (m_colours.empty() || length <= 0)
        return {};
    if (m_solid || (colourDepth >= 0 && colourDepth < 8))
        return {Band{0, length, m_colours.front(), m_colours.front()}};
    std::vector<Band> out;
    double cumulative = 0;
    int start = 0;
    for (size_t i = 0; i < m_bands.size(); ++i) {
        cumulative += m_bands[i];
        // Each end is rounded from the running percentage rather than from the band's own width,
        // so rounding errors do not add up. For example, length 10 with three bands of 33.3 gives
        // ends 3, 7 and 10.
        const int end = i + 1 == m_bands.size()
                            ? length
                            : static_cast<int>(std::lround(length * cumulative / 100.0));
        if (end > start)
            out.push_back({start, end, m_colours[i], m_colours[i + 1]});
        // A band that rounds to zero width is skipped, and start never moves back.
        start = std::max(start, end);
    }
    return out;
}

ColorRef BlendColor(ColorRef a, ColorRef b, double t) {
    t = std::isfinite(t) ? std::clamp(t, 0.0, 1.0) : 0.0;
    const auto mix = [t](uint8_t x, uint8_t y) {
        return static_cast<uint8_t>(std::lround(x + (y - x) * t));
    };
    return MakeColorRef(mix(RedOf(a), RedOf(b)), mix(GreenOf(a), GreenOf(b)),
                        mix(BlueOf(a), BlueOf(b)));
}

} // namespace krel

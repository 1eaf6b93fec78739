#pragma once

#include "foundation/HLSColor.h"

#include <vector>

namespace krel {

// A multi-colour gradient: colours at the ends of bands whose widths are given as weights
// (percentages that sum to 100), drawn along one of four directions. The geometry is computed
// here; the Qt layer paints the bands (DrawGradient).
class CGradient {
public:
    // Direction codes: where the first colour starts.
    enum Direction : int { kLeftToRight = 0, kRightToLeft = 1, kTopToBottom = 2, kBottomToTop = 3 };

    // One band: pixels [start, end) measured from the edge where the first colour starts,
    // shading from one colour to the next.
    struct Band {
        int start = 0;
        int end = 0;
        ColorRef from = 0;
        ColorRef to = 0;
        bool operator==(const Band&) const = default;
    };

    // Stores the colours with count - 1 equal bands. A single colour is a solid fill; no colour
    // draws nothing.
    void SetColors(std::vector<ColorRef> colours);
    // count - 1 non-negative weights, normalised to sum to 100. Weights that sum to 0 make the
    // gradient a solid fill in its first colour. False (and nothing changed) for a wrong count,
    // a negative or a non-finite weight.
    bool SetBands(const std::vector<double>& weights);
    // Codes outside 0-3 are taken as 0.
    void SetDirection(int direction) {
        m_direction = direction >= 0 && direction <= 3 ? direction : 0;
    }

    [[nodiscard]] const std::vector<ColorRef>& Colors() const { return m_colours; }
    [[nodiscard]] const std::vector<double>& Bands() const { return m_bands; }
    [[nodiscard]] int GetDirection() const { return m_direction; }
    [[nodiscard]] bool IsVertical() const { return m_direction >= kTopToBottom; }

    // The bands over a length of pixels along the direction, covering it exactly (the last band
    // ends at length; rounding never leaves a gap). A display of fewer than 8 bits per pixel
    // (colourDepth >= 0 and below 8) gets one solid band in the first colour.
    [[nodiscard]] std::vector<Band> Split(int length, int colourDepth = 24) const;

private:
    std::vector<ColorRef> m_colours;
    std::vector<double> m_bands;
    bool m_solid = false;
    int m_direction = kLeftToRight;
};

// A colour between two, at t from 0 (a) to 1 (b), per channel rounded.
[[nodiscard]] ColorRef BlendColor(ColorRef a, ColorRef b, double t);

} // namespace krel

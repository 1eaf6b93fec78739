#pragma once
// How well a text reads where it is drawn: the contrast between the background of an area of a
// picture and the pixel of its text that stands out most, as the ratio of their relative
// luminances (1 for no contrast, 21 for black on white; 4.5 is what plain text needs).

#include <QColor>
#include <QImage>
#include <QRect>
#include <algorithm>
#include <cmath>
#include <map>

namespace krel::test {

inline double RelativeLuminance(QRgb rgb) {
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) +
           0.0722 * channel(qBlue(rgb));
}

// The area's background is its most frequent colour.
inline double TextContrast(const QImage& image, const QRect& area) {
    std::map<QRgb, int> counts;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            ++counts[image.pixel(x, y) & 0xFFFFFF];
    if (counts.empty())
        return 1;
    const QRgb background =
        std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
            return a.second < b.second;
        })->first;
    const double lb = RelativeLuminance(background);
    double best = 1;
    for (const auto& [rgb, count] : counts) {
        const double l = RelativeLuminance(rgb);
        best = std::max(best, (std::max(l, lb) + 0.05) / (std::min(l, lb) + 0.05));
    }
    return best;
}

} // namespace krel::test

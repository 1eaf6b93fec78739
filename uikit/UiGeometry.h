#pragma once

#include <algorithm>

namespace krel {

// A point in pixels.
struct UiPoint {
    int x = 0, y = 0;
    bool operator==(const UiPoint&) const = default;
};

// A rectangle in pixels with the right and bottom edges exclusive, as the toolkit's geometry
// rules use it (the Qt layer converts to QRect).
struct UiRect {
    int left = 0, top = 0, right = 0, bottom = 0;

    [[nodiscard]] int Width() const { return right - left; }
    [[nodiscard]] int Height() const { return bottom - top; }
    [[nodiscard]] bool IsEmpty() const { return right <= left || bottom <= top; }
    [[nodiscard]] UiRect Moved(int dx, int dy) const {
        return {left + dx, top + dy, right + dx, bottom + dy};
    }
    [[nodiscard]] UiRect Intersected(const UiRect& o) const {
        return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
                std::min(bottom, o.bottom)};
    }
    // The rectangle within the area: no larger than it, and moved as little as it takes to
    // lie inside it whole.
    [[nodiscard]] UiRect KeptInside(const UiRect& area) const {
        const int w = std::min(Width(), area.Width());
        const int h = std::min(Height(), area.Height());
        const int x = std::clamp(left, area.left, area.right - w);
        const int y = std::clamp(top, area.top, area.bottom - h);
        return {x, y, x + w, y + h};
    }
    bool operator==(const UiRect&) const = default;
};

} // namespace krel

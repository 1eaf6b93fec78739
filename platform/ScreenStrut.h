#pragma once

// A strip along an edge of the X screen that a window reserves: the window manager keeps every
// application's windows out of it and leaves it out of the desktop's work area (the window
// properties _NET_WM_STRUT and _NET_WM_STRUT_PARTIAL). Widths count from the edge of the root
// window in pixels; each strip also has its start and end along its edge (inclusive).

#include <cstdint>
#include <optional>

namespace krel {

struct ScreenStrut {
    uint32_t left = 0;
    uint32_t right = 0;
    uint32_t top = 0;
    uint32_t bottom = 0;
    uint32_t leftStartY = 0;
    uint32_t leftEndY = 0;
    uint32_t rightStartY = 0;
    uint32_t rightEndY = 0;
    uint32_t topStartX = 0;
    uint32_t topEndX = 0;
    uint32_t bottomStartX = 0;
    uint32_t bottomEndX = 0;

    [[nodiscard]] bool IsEmpty() const {
        return left == 0 && right == 0 && top == 0 && bottom == 0;
    }
    bool operator==(const ScreenStrut&) const = default;
};

// Sets both properties of the window over an X connection (an xcb_connection_t, such as the
// one of the toolkit's display); an empty strut removes them. False when there is no connection
// or the server refused.
bool SetWindowStrut(void* xcbConnection, uint32_t window, const ScreenStrut& strut);
// The window's _NET_WM_STRUT_PARTIAL as it stands; nullopt when it has none.
[[nodiscard]] std::optional<ScreenStrut> GetWindowStrut(void* xcbConnection, uint32_t window);

} // namespace krel

#pragma once

#include "foundation/HLSColor.h"
#include "uikit/Gradient.h"
#include "uikit/UiGeometry.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace krel {

inline constexpr int kBalloonWidth = 180;
inline constexpr int kBalloonHeight = 116;
inline constexpr ColorRef kBalloonDefaultBase = 0xFFBE9A;
inline constexpr ColorRef kBalloonDefaultText = 0x774422;
inline constexpr ColorRef kBalloonLinkText = 0x772222;
inline constexpr ColorRef kBalloonOptionsText = 0x6E6E6E;

// Control ids of a balloon's links and close button.
enum BalloonControl : int {
    kBalloonNoControl = 0,
    kBalloonMessageLink = 1,
    kBalloonCloseButton = 2,
    kBalloonOptionsLink = 3
};

// The places of visible balloons along the bottom of the work area, counted from its right
// edge: slot i (from 1) is bit i - 1 of a 32-bit mask, so there are at most 32 slots.
class CBalloonSlots {
public:
    static constexpr int kMaxSlots = 32;

    // The first free slot among the (work area width / 180) that fit (at most 32), taken; 0
    // when all are taken or none fits.
    [[nodiscard]] int Acquire(int workAreaWidth);
    // Frees a slot taken by Acquire; 0 and out-of-range numbers are ignored.
    void Release(int slot);
    [[nodiscard]] uint32_t Mask() const;

private:
    mutable std::mutex m_lock;
    uint32_t m_mask = 0;
};

// The slots that every balloon of the process shares.
CBalloonSlots& GlobalBalloonSlots();

// How far balloons stand further left for the IM client's protocol mode (the maximum the core
// recorded): mode 0 -180, mode 2 22, mode 3 48, any other 0.
[[nodiscard]] int BalloonOffset(int protocolMode);

// The balloon's columns: right = work area right - slot * 180 - offset - 16, left = right -
// 180, and its bottom on the work area's bottom. The rectangle returned is at full height
// (top = bottom - 116).
[[nodiscard]] UiRect BalloonRect(const UiRect& workArea, int slot, int offset);

// The close button (13 x 13, in the caption row at the right) and the Options link (below it,
// just inside the frame), in the balloon's own coordinates. The link's keyboard focus frame is
// drawn along its edges, so the two stand kBalloonControlGap pixels apart: the frame never
// touches the button.
inline constexpr int kBalloonControlGap = 5;
[[nodiscard]] UiRect BalloonCloseRect();
[[nodiscard]] UiRect BalloonOptionsRect();

// The message's rectangle: from 4 to width - 10, vertically centred for its measured height,
// 6 pixels lower when it breaks its line after the tenth character and is taller than half the
// balloon, then grown by 7 pixels above and below.
[[nodiscard]] UiRect BalloonTextRect(const std::string& message, int textHeight);

// The base colour for SetColor: the colour at HLS lightness 0.72.
[[nodiscard]] ColorRef BalloonBaseColor(ColorRef colour);
// The background: nine colours from the base (w; t = w at lightness 0.93; v = w at lightness
// 0.89 turned by 5 degrees) in the order w t w v t v w v t, bands 1 1 2 1 1 4 3 0.5, top to
// bottom.
[[nodiscard]] CGradient BalloonGradient(ColorRef base);
// The 3-D frame's two colours: the base at lightness 0.2 (top-left) and 0.4 (bottom-right).
[[nodiscard]] ColorRef BalloonFrameDark(ColorRef base);
[[nodiscard]] ColorRef BalloonFrameLight(ColorRef base);

// What a click on a balloon control does.
struct BalloonControlAction {
    bool postOptions = false; // ask the owner to open the settings (before closing)
    bool close = false;
};
[[nodiscard]] BalloonControlAction BalloonActionFor(int controlId);

} // namespace krel

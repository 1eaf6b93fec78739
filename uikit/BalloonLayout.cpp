/*
 * Works out where a balloon stands and how it is drawn. A process-wide slot mask places balloons
 * side by side, and the free functions give the rectangles, colours and click actions.
 */
#include "uikit/BalloonLayout.h"

namespace krel {

int CBalloonSlots::Acquire(int workAreaWidth) {
    // There is one slot per full 180 pixels, capped at 32: a 1000-pixel work area gives 5 slots
    // and a negative width gives none. The returned slot numbers start at 1.
    const int count = std::min(std::max(workAreaWidth, 0) / kBalloonWidth, kMaxSlots);
    std::lock_guard lock(m_lock);
    for (int i = 0; i < count; ++i) {
        const uint32_t bit = 1u << i;
        if (!(m_mask & bit)) {
            m_mask |= bit;
            return i + 1;
        }
    }
    return 0;
}

void CBalloonSlots::Release(int slot) {
    if (slot < 1 || slot > kMaxSlots)
        return;
    std::lock_guard lock(m_lock);
    m_mask &= ~(1u << (slot - 1));
}

uint32_t CBalloonSlots::Mask() const {
    std::lock_guard lock(m_lock);
    return m_mask;
}

CBalloonSlots& GlobalBalloonSlots() {
    static CBalloonSlots slots;
    return slots;
}

int BalloonOffset(int protocolMode) {
    switch (protocolMode) {
    case 0:
        return -180;
    case 2:
        return 22;
    case 3:
        return 48;
    default:
        return 0;
    }
}

UiRect BalloonRect(const UiRect& workArea, int slot, int offset) {
    UiRect r;
    // Example: work area right 1920, slot 1 and offset 0 give right 1724 and left 1544; an offset
    // of -180 moves the balloon 180 pixels right.
    r.right = workArea.right - slot * kBalloonWidth - offset - 16;
    r.left = r.right - kBalloonWidth;
    r.bottom = workArea.bottom;
    r.top = r.bottom - kBalloonHeight;
    return r;
}

UiRect BalloonCloseRect() {
    return {kBalloonWidth - 25, 2, kBalloonWidth - 12, 15};
}

UiRect BalloonOptionsRect() {
    // With the close button's bottom at 15, the link spans 120 to 170 across and 20 to 33 down.
    const int top = BalloonCloseRect().bottom + kBalloonControlGap;
    return {kBalloonWidth - 60, top, kBalloonWidth - 10, top + 13};
}

UiRect BalloonTextRect(const std::string& message, int textHeight) {
    UiRect r;
    r.left = 4;
    r.right = kBalloonWidth - 10;
    r.top = (kBalloonHeight - textHeight) / 2;
    // find starts at index 10, so only a newline at the eleventh character or later counts.
    // Example: height 70 with such a break gives top 29, and 22 to 106 after the 7-pixel growth.
    if (message.find('\n', 10) != std::string::npos && textHeight > kBalloonHeight / 2)
        r.top += 6;
    r.bottom = r.top + textHeight;
    r.top -= 7;
    r.bottom += 7;
    return r;
}

ColorRef BalloonBaseColor(ColorRef colour) {
    return WithLightness(colour, 0.72);
}

CGradient BalloonGradient(ColorRef base) {
    CHLSColor v(base);
    v.SetLightness(0.89);
    v.SetHue(v.GetHue() + 5);
    const ColorRef w = base, tc = WithLightness(base, 0.93), vc = v.GetColor();
    CGradient g;
    g.SetColors({w, tc, w, vc, tc, vc, w, vc, tc});
    (void)g.SetBands({1, 1, 2, 1, 1, 4, 3, 0.5});
    g.SetDirection(CGradient::kTopToBottom);
    return g;
}

ColorRef BalloonFrameDark(ColorRef base) {
    return WithLightness(base, 0.2);
}

ColorRef BalloonFrameLight(ColorRef base) {
    return WithLightness(base, 0.4);
}

BalloonControlAction BalloonActionFor(int controlId) {
    switch (controlId) {
    case kBalloonMessageLink:
    case kBalloonCloseButton:
        // The message link and the close button only close; the Options link asks for the settings
        // and closes; unknown ids do nothing.
        return {false, true};
    case kBalloonOptionsLink:
        return {true, true};
    default:
        return {};
    }
}

} // namespace krel

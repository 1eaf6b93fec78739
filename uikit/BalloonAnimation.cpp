/*
 * Drives a balloon's slide and fade through one timer, moving one step per Tick. Start and Close
 * restart the timer at kTick. Reaching full height restarts it with the display time, and the next
 * firing turns the phase to closing. Closing ends when the top meets the bottom: the timer is
 * dropped and onFinished runs last.
 */
#include "uikit/BalloonAnimation.h"

#include <algorithm>

namespace krel {

CBalloonAnimation::CBalloonAnimation(UiClock& clock, const UiRect& full,
                                     std::chrono::milliseconds display,
                                     std::function<void(const Frame&)> onFrame,
                                     std::function<void()> onFinished)
    : m_clock(clock), m_fullTop(full.top),
      m_display(std::max(display, std::chrono::milliseconds(0))), m_onFrame(std::move(onFrame)),
      m_onFinished(std::move(onFinished)) {
    // The frame starts with height 0, its top equal to its bottom.
    m_frame.rect = {full.left, full.bottom, full.right, full.bottom};
}

void CBalloonAnimation::Start() {
    Restart(kTick);
}

void CBalloonAnimation::Close() {
    if (m_phase == Phase::Finished)
        return;
    m_phase = Phase::Closing;
    Restart(kTick);
}

void CBalloonAnimation::Restart(std::chrono::milliseconds interval) {
    m_timer.reset();
    m_timer = m_clock.StartTimer(interval, [this] { Tick(); });
}

void CBalloonAnimation::Tick() {
    UiRect& r = m_frame.rect;
    bool restartTick = false;
    if (r.top == m_fullTop) {
        // The timer fired at full height: the display time is over.
        m_phase = Phase::Closing;
        restartTick = true;
    }
    bool reachedFull = false;
    if (m_phase == Phase::Showing) {
        // The top climbs 6 pixels a tick and snaps to full height once fewer than 6 remain. For
        // 116 pixels that takes 20 ticks (600 ms), and opacity is clamped at 255 by then.
        r.top = r.top - m_fullTop < kStep ? m_fullTop : r.top - kStep;
        m_frame.opacity = std::min(m_frame.opacity + kOpacityStep, 255);
        reachedFull = r.top == m_fullTop;
    } else {
        r.top = std::min(r.top + kStep, r.bottom);
        m_frame.opacity = std::max(m_frame.opacity - kOpacityStep, 0);
    }
    if (m_onFrame)
        m_onFrame(m_frame);
    if (reachedFull) {
        Restart(m_display);
    } else if (m_phase == Phase::Closing && r.top >= r.bottom) {
        // Closing takes the same 20 ticks to bring top down to bottom.
        m_timer.reset();
        m_phase = Phase::Finished;
        if (m_onFinished)
            m_onFinished(); // may destroy this object: nothing may follow
        return;
    } else if (restartTick) {
        Restart(kTick);
    }
}

} // namespace krel

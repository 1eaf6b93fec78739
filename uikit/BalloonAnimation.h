#pragma once

#include "uikit/UiClock.h"
#include "uikit/UiGeometry.h"

#include <chrono>
#include <functional>
#include <memory>

namespace krel {

// The life of a balloon on its timer: every 30 ms it slides up 6 pixels and fades in by 14
// (of 255) until it stands at full height, stays for the display time, then slides down and
// fades out the same way and finishes. A click on a link or on the close button starts the
// closing from wherever it is.
class CBalloonAnimation {
public:
    static constexpr std::chrono::milliseconds kTick{30};
    static constexpr int kStep = 6;
    static constexpr int kOpacityStep = 14;

    enum class Phase { Showing, Closing, Finished };
    struct Frame {
        UiRect rect; // left, current top, width 180, bottom
        int opacity = 0;
    };

    // full: the balloon's rectangle at full height. onFrame runs after every step with the
    // rectangle to show (height 0 at the start); onFinished once at the end, after which the
    // object may be destroyed.
    CBalloonAnimation(UiClock& clock, const UiRect& full, std::chrono::milliseconds display,
                      std::function<void(const Frame&)> onFrame, std::function<void()> onFinished);

    // Starts the 30 ms timer.
    void Start();
    // Starts closing now: the phase becomes closing and the timer restarts at 30 ms.
    void Close();

    [[nodiscard]] Phase GetPhase() const { return m_phase; }
    [[nodiscard]] const Frame& Current() const { return m_frame; }

private:
    void Tick();
    void Restart(std::chrono::milliseconds interval);

    UiClock& m_clock;
    int m_fullTop;
    std::chrono::milliseconds m_display;
    std::function<void(const Frame&)> m_onFrame;
    std::function<void()> m_onFinished;
    std::unique_ptr<UiTimer> m_timer;
    Phase m_phase = Phase::Showing;
    Frame m_frame;
};

} // namespace krel

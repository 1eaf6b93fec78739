// Balloon placement, animation on a ticked clock, colours and control clicks.

#include "uikit/BalloonAnimation.h"
#include "uikit/BalloonLayout.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

using namespace std::chrono_literals;

// The work area is 1024 x 738, so slot 1 balloons sit on its bottom edge at y 738.
const UiRect kWorkArea{0, 0, 1024, 738};

// Slots are numbered from 1. Acquire returns the lowest free slot that fits the width, or 0 when
// none is free.
TEST(BalloonSlots, TakeTheFirstFreeSlotAndCapAt32) {
    CBalloonSlots slots;
    EXPECT_EQ(slots.Acquire(1024), 1);
    EXPECT_EQ(slots.Acquire(1024), 2);
    EXPECT_EQ(slots.Acquire(1024), 3);
    slots.Release(2);
    EXPECT_EQ(slots.Acquire(1024), 2); // a closed balloon's slot is reused
    EXPECT_EQ(slots.Acquire(1024), 4);
    EXPECT_EQ(slots.Acquire(1024), 5);
    EXPECT_EQ(slots.Acquire(1024), 0); // 1024 / 180 = 5 slots, all taken
    EXPECT_EQ(slots.Acquire(100), 0);  // none fits
    // Releasing slot 0 or 40, which lie outside the range, leaves the mask unchanged. Bits 0 to 4
    // stand for slots 1 to 5, giving 0x1F.
    slots.Release(0);
    slots.Release(40);
    EXPECT_EQ(slots.Mask(), 0x1Fu);

    // A very wide work area still has only 32 slots: the mask has 32 bits.
    CBalloonSlots wide;
    for (int i = 1; i <= 32; ++i)
        ASSERT_EQ(wide.Acquire(180 * 1000), i);
    EXPECT_EQ(wide.Acquire(180 * 1000), 0);
    EXPECT_EQ(wide.Mask(), 0xFFFFFFFFu);
    wide.Release(32);
    EXPECT_EQ(wide.Acquire(180 * 1000), 32);
}

TEST(BalloonLayout, PlacementPerProtocolMode) {
    struct Case {
        int mode;
        int offset;
    };
    // Mode 0 shifts the balloon right by a full width of 180, modes 2 and 3 shift it left by 22
    // and 48, and modes 1 and 7 leave it in place.
    for (const Case& c : {Case{0, -180}, Case{1, 0}, Case{2, 22}, Case{3, 48}, Case{7, 0}})
        EXPECT_EQ(BalloonOffset(c.mode), c.offset) << c.mode;

    // Slot 1 stands one balloon width plus 16 pixels left of the right edge; slot 2 beside it.
    EXPECT_EQ(BalloonRect(kWorkArea, 1, 0), (UiRect{1024 - 196 - 180, 738 - 116, 1024 - 196, 738}));
    EXPECT_EQ(BalloonRect(kWorkArea, 2, 0).right, BalloonRect(kWorkArea, 1, 0).left);
    // An offset of 48 moves the right edge from 828 to 780.
    EXPECT_EQ(BalloonRect(kWorkArea, 1, BalloonOffset(3)).right, 1024 - 180 - 48 - 16);
    EXPECT_EQ(BalloonRect(kWorkArea, 1, BalloonOffset(0)).right, 1024 - 16);
    // The bottom follows the work area's own bottom, not a fixed screen height.
    EXPECT_EQ(BalloonRect({100, 50, 900, 650}, 1, 0).bottom, 650);
}

TEST(BalloonLayout, TextIsCentredAndALongMultiLineTextStartsLower) {
    // The top is (116 - height) / 2 - 7: a height of 13 gives 51 - 7 = 44 and a bottom of 51 + 13
    // + 7 = 71.
    EXPECT_EQ(BalloonTextRect("Connected", 13), (UiRect{4, 51 - 7, 170, 51 + 13 + 7}));
    // A break after the tenth character and a text taller than half the balloon: 6 lower.
    EXPECT_EQ(BalloonTextRect("A long first line\nsecond\nthird\nfourth", 65).top, 25 + 6 - 7);
    EXPECT_EQ(BalloonTextRect("a\nb\nc\nd\ne", 65).top, 25 - 7);             // breaks before 10
    EXPECT_EQ(BalloonTextRect("A long first line\nsecond", 26).top, 45 - 7); // short text
}

TEST(BalloonLayout, ColoursFromTheBase) {
    // The base colour is tested only by its lightness.
    EXPECT_NEAR(CHLSColor(BalloonBaseColor(0x00FF00)).GetLightness(), 0.72, 0.003);
    const CGradient g = BalloonGradient(kBalloonDefaultBase);
    ASSERT_EQ(g.Colors().size(), 9u);
    // The gradient uses three colours, w, t and v, in the pattern of the next line.
    const ColorRef w = kBalloonDefaultBase, t = g.Colors()[1], v = g.Colors()[3];
    EXPECT_EQ(g.Colors(), (std::vector<ColorRef>{w, t, w, v, t, v, w, v, t}));
    EXPECT_NEAR(CHLSColor(t).GetLightness(), 0.93, 0.003);
    EXPECT_NEAR(CHLSColor(v).GetLightness(), 0.89, 0.003);
    EXPECT_NEAR(CHLSColor(v).GetHue(), CHLSColor(w).GetHue() + 5, 1.5);
    // The band weights sum to 13.5, and each band is its weight times 100 over that sum: weight 4
    // gives about 29.6 and weight 0.5 about 3.7.
    const double sum = 1 + 1 + 2 + 1 + 1 + 4 + 3 + 0.5;
    EXPECT_NEAR(g.Bands()[5], 400 / sum, 1e-9);
    EXPECT_NEAR(g.Bands()[7], 50 / sum, 1e-9);
    EXPECT_EQ(g.GetDirection(), CGradient::kTopToBottom);
    EXPECT_NEAR(CHLSColor(BalloonFrameDark(w)).GetLightness(), 0.2, 0.003);
    EXPECT_NEAR(CHLSColor(BalloonFrameLight(w)).GetLightness(), 0.4, 0.003);
}

TEST(BalloonLayout, ControlClicks) {
    struct Case {
        int id;
        bool options, close;
    };
    // Id 3 both posts the options and closes. Ids 1 and 2 only close. Ids 0 and 4 do neither.
    for (const Case& c : {Case{0, false, false}, Case{1, false, true}, Case{2, false, true},
                          Case{3, true, true}, Case{4, false, false}}) {
        const BalloonControlAction a = BalloonActionFor(c.id);
        EXPECT_EQ(a.postOptions, c.options) << c.id;
        EXPECT_EQ(a.close, c.close) << c.id;
    }
}

struct Recorder {
    std::vector<CBalloonAnimation::Frame> frames;
    int finished = 0;
};

// The animation uses the slot 1 rectangle. Every frame goes into the recorder and every finish is
// counted; Start runs before the animation is returned.
std::unique_ptr<CBalloonAnimation> MakeAnimation(CManualUiClock& clock, Recorder& r,
                                                 std::chrono::milliseconds display) {
    auto a = std::make_unique<CBalloonAnimation>(
        clock, BalloonRect(kWorkArea, 1, 0), display,
        [&r](const CBalloonAnimation::Frame& f) { r.frames.push_back(f); }, [&r] { ++r.finished; });
    a->Start();
    return a;
}

TEST(BalloonAnimation, SlidesInHoldsAndSlidesOut) {
    CManualUiClock clock;
    Recorder r;
    const UiRect full = BalloonRect(kWorkArea, 1, 0);
    auto a = MakeAnimation(clock, r, 3000ms);
    EXPECT_EQ(a->Current().rect.Height(), 0);

    // Each 30 ms tick raises the balloon 6 pixels and adds 14 to its opacity.
    clock.Advance(30ms);
    ASSERT_EQ(r.frames.size(), 1u);
    EXPECT_EQ(r.frames[0].rect, (UiRect{full.left, full.bottom - 6, full.right, full.bottom}));
    EXPECT_EQ(r.frames[0].opacity, 14);

    // 116 pixels: 19 steps of 6 and a last one of 2, so full height after 20 ticks (600 ms).
    clock.Advance(18 * 30ms);
    EXPECT_EQ(r.frames.back().rect.Height(), 114);
    clock.Advance(30ms);
    ASSERT_EQ(r.frames.size(), 20u);
    EXPECT_EQ(r.frames.back().rect, full);
    EXPECT_EQ(r.frames.back().opacity, 255); // 20 * 14 = 280, capped

    // It holds for the display time.
    clock.Advance(2999ms);
    EXPECT_EQ(r.frames.size(), 20u);
    clock.Advance(1ms);
    ASSERT_EQ(r.frames.size(), 21u);
    EXPECT_EQ(a->GetPhase(), CBalloonAnimation::Phase::Closing);
    // Closing reverses the steps: 116 - 6 = 110 high and 255 - 14 = 241 opaque.
    EXPECT_EQ(r.frames.back().rect.Height(), 110);
    EXPECT_EQ(r.frames.back().opacity, 241);

    // Then slides down every 30 ms until nothing is left, and finishes once.
    clock.Advance(18 * 30ms);
    EXPECT_EQ(r.finished, 0);
    EXPECT_EQ(r.frames.back().rect.Height(), 2);
    clock.Advance(30ms);
    EXPECT_EQ(r.finished, 1);
    EXPECT_EQ(a->GetPhase(), CBalloonAnimation::Phase::Finished);
    EXPECT_EQ(r.frames.back().rect.Height(), 0);
    EXPECT_EQ(r.frames.back().opacity, 0);
    EXPECT_EQ(clock.TimerCount(), 0u);
    clock.Advance(10s);
    EXPECT_EQ(r.finished, 1);
}

TEST(BalloonAnimation, ACloseClickAndAZeroDisplayTime) {
    CManualUiClock clock;
    Recorder r;
    auto a = MakeAnimation(clock, r, 3000ms);
    clock.Advance(5 * 30ms); // 30 pixels up
    // Closing starts from the current height of 30, not from full height: 24 after one tick and 0
    // after four more.
    a->Close();
    clock.Advance(30ms);
    EXPECT_EQ(r.frames.back().rect.Height(), 24);
    clock.Advance(4 * 30ms);
    EXPECT_EQ(r.finished, 1);

    // A display time of 0 closes right after full height.
    CManualUiClock clock2;
    Recorder r2;
    auto b = MakeAnimation(clock2, r2, 0ms);
    // Twenty ticks give full height, and with a display time of 0 the first closing step follows 1
    // ms later.
    clock2.Advance(20 * 30ms);
    EXPECT_EQ(r2.frames.back().rect.Height(), 116);
    clock2.Advance(1ms);
    EXPECT_EQ(b->GetPhase(), CBalloonAnimation::Phase::Closing);
    EXPECT_EQ(r2.frames.back().rect.Height(), 110);
}

TEST(UiClock, FiresInTimeOrderAndLetsCallbacksStopTimers) {
    CManualUiClock clock;
    std::vector<std::string> log;
    std::unique_ptr<UiTimer> slow, fast;
    slow = clock.StartTimer(100ms,
                            [&] { log.push_back("slow@" + std::to_string(clock.Now().count())); });
    fast = clock.StartTimer(40ms, [&] {
        log.push_back("fast@" + std::to_string(clock.Now().count()));
        if (clock.Now() >= 120ms)
            fast.reset(); // a timer may stop itself
    });
    clock.Advance(250ms);
    // Timers fire in time order across both timers. The fast one stops itself during its own call
    // at 120, so only the slow one fires at 200.
    EXPECT_EQ(log,
              (std::vector<std::string>{"fast@40", "fast@80", "slow@100", "fast@120", "slow@200"}));
    EXPECT_EQ(clock.Now(), 250ms);
    EXPECT_EQ(clock.TimerCount(), 1u);
    slow.reset();
    EXPECT_EQ(clock.TimerCount(), 0u);
}

} // namespace
} // namespace krel

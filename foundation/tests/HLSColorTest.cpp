/*
 * Tests CHLSColor, which converts a ColorRef (red in the low byte) to hue, lightness and
 * saturation and back. The setters change the current colour, wrap the hue and clamp the
 * lightness. The tests also cover DeriveRelatedColor's four kinds of related colour, and
 * CResourceSwitch, a scoped per-thread switch of the resource module that restores the previous
 * module when it ends.
 */
#include "foundation/HLSColor.h"

#include "foundation/ResourceSwitch.h"

#include <gtest/gtest.h>
#include <thread>

namespace krel {
namespace {

TEST(HLSColor, ConvertsBothWays) {
    struct Case {
        ColorRef colour;
        double hue, lightness, saturation;
    };
    for (const Case& c : {
             Case{0x000000, 0, 0, 0},
             Case{0xFFFFFF, 0, 1, 0},
             Case{0x808080, 0, 128 / 255.0, 0},
             Case{0x0000FF, 360, 0.5, 1}, // red: 360 is kept, only more is reduced
             Case{0x00FF00, 120, 0.5, 1}, // green
             Case{0xFF0000, 240, 0.5, 1}, // blue
             Case{0x00FFFF, 60, 0.5, 1},  // yellow: green's formula wins over red's
             Case{0xFFFF00, 180, 0.5, 1}, // cyan: blue's formula wins over green's
             Case{0x9ABEFF, (1 + 6 - 65.0 / 101) * 60 - 360, (255 + 154) / 510.0, 1},
         }) {
        const CHLSColor hls(c.colour);
        EXPECT_NEAR(hls.GetHue(), c.hue, 1e-9) << std::hex << c.colour;
        EXPECT_NEAR(hls.GetLightness(), c.lightness, 1e-9) << std::hex << c.colour;
        EXPECT_NEAR(hls.GetSaturation(), c.saturation, 1e-9) << std::hex << c.colour;
    }
    // Every colour of a coarse grid comes back to itself through the HLS side.
    for (int r = 0; r < 256; r += 17)
        for (int g = 0; g < 256; g += 51)
            for (int b = 0; b < 256; b += 15) {
                const ColorRef colour = MakeColorRef(uint8_t(r), uint8_t(g), uint8_t(b));
                CHLSColor hls(colour);
                hls.SetHue(hls.GetHue()); // makes the HLS side current
                ASSERT_EQ(hls.GetColor(), colour) << std::hex << colour;
            }
}

TEST(HLSColor, SettersWorkOnTheCurrentColourAndKeepRanges) {
    CHLSColor c(0xFFBE9A); // the balloon's base colour
    c.SetLightness(0.72);
    EXPECT_NEAR(c.GetLightness(), 0.72, 1e-9);
    // Changing the lightness keeps the hue of the original colour.
    EXPECT_NEAR(c.GetHue(), CHLSColor(0xFFBE9A).GetHue(), 1e-9);
    EXPECT_EQ(c.GetColor(), 0xFFA370u);

    c.SetHue(365);
    // Hues outside the range are reduced by whole turns: 365 becomes 5 and -30 becomes 330.
    EXPECT_NEAR(c.GetHue(), 5, 1e-9);
    c.SetHue(-30);
    EXPECT_NEAR(c.GetHue(), 330, 1e-9);
    c.SetLightness(1.7);
    // Lightness is clamped to 1, which forces white whatever the hue.
    EXPECT_EQ(c.GetLightness(), 1);
    EXPECT_EQ(c.GetColor(), 0xFFFFFFu);
    c.SetColor(0x123456);
    EXPECT_EQ(c.GetColor(), 0x123456u);
}

TEST(HLSColor, RelatedColoursOfTheFourTypes) {
    struct Case {
        ColorRef colour;
        ColorRef related[4]; // types 1 to 4
    };
    for (const Case& c : {
             Case{0x0000FF, {0x1FB4FF, 0xB41FFF, 0x389BFF, 0x9B38FF}},
             Case{0x00AA00, {0x86C900, 0x00C986, 0x71E200, 0x00E271}},
             Case{0xFFBE9A, {0xFF7BA4, 0xFCFF7B, 0xFF6279, 0xFFE962}},
         }) {
        for (int type = 1; type <= 4; ++type)
            EXPECT_EQ(DeriveRelatedColor(c.colour, type), c.related[type - 1])
                << std::hex << c.colour << " type " << type;
        // Types outside 1 to 4 return the colour unchanged.
        EXPECT_EQ(DeriveRelatedColor(c.colour, 0), c.colour);
        EXPECT_EQ(DeriveRelatedColor(c.colour, 5), c.colour);
    }
    // Above half lightness the step is negative: the related colour is darker.
    EXPECT_LT(CHLSColor(DeriveRelatedColor(0xFFBE9A, 3)).GetLightness(),
              CHLSColor(0xFFBE9A).GetLightness());
    // At exactly half lightness the step goes upward, so pure red's related colour is lighter.
    EXPECT_GT(CHLSColor(DeriveRelatedColor(0x0000FF, 3)).GetLightness(), 0.5);
}

TEST(ResourceSwitch, RestoresThePreviousModuleAndStaysOnItsThread) {
    // The two statics are only distinct addresses that serve as module handles.
    static const int pluginA = 0, pluginB = 0;
    EXPECT_TRUE(IsProgramModuleCurrent());
    {
        CResourceSwitch outer(&pluginA);
        EXPECT_EQ(CurrentResourceModule(), &pluginA);
        {
            CResourceSwitch inner(&pluginB);
            EXPECT_EQ(CurrentResourceModule(), &pluginB);
            bool otherThreadSawProgram = false;
            // A new thread still sees the program module, so a switch affects only the thread that
            // made it.
            std::thread([&] { otherThreadSawProgram = IsProgramModuleCurrent(); }).join();
            EXPECT_TRUE(otherThreadSawProgram);
        }
        EXPECT_EQ(CurrentResourceModule(), &pluginA);
        // Switching back to the program module also nests, and it is undone when the outer scope
        // ends.
        CResourceSwitch back(kProgramModule);
        EXPECT_TRUE(IsProgramModuleCurrent());
    }
    EXPECT_TRUE(IsProgramModuleCurrent());
}

} // namespace
} // namespace krel

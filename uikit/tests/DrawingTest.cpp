// Gradients, related colours, colour samples, toolbar fills, the chevron's drop-down, links and
// the logo choice.

#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "uikit/Gradient.h"
#include "uikit/LinkTarget.h"
#include "uikit/SmallControlsLogic.h"
#include "uikit/ToolBarLook.h"

#include <cmath>
#include <gtest/gtest.h>

namespace krel {
namespace {

using Band = CGradient::Band;

TEST(Gradient, BandSplits) {
    CGradient g;
    g.SetColors({0x000000, 0xFFFFFF});
    EXPECT_EQ(g.Bands(), (std::vector<double>{100})); // two colours: one band of 100
    EXPECT_EQ(g.Split(50), (std::vector<Band>{{0, 50, 0x000000, 0xFFFFFF}}));

    g.SetColors({1, 2, 3, 4});
    ASSERT_EQ(g.Bands().size(), 3u);
    EXPECT_NEAR(g.Bands()[0], 100.0 / 3, 1e-9);
    // 100 pixels in thirds: rounding leaves no gap and the last band ends at the length.
    EXPECT_EQ(g.Split(100), (std::vector<Band>{{0, 33, 1, 2}, {33, 67, 2, 3}, {67, 100, 3, 4}}));

    ASSERT_TRUE(g.SetBands({1, 0, 3})); // a band of weight 0 draws nothing
    EXPECT_EQ(g.Bands(), (std::vector<double>{25, 0, 75}));
    EXPECT_EQ(g.Split(8), (std::vector<Band>{{0, 2, 1, 2}, {2, 8, 3, 4}}));

    EXPECT_FALSE(g.SetBands({1, 2}));                       // wrong count
    EXPECT_FALSE(g.SetBands({1, -1, 3}));                   // negative
    EXPECT_FALSE(g.SetBands({1, NAN, 3}));                  // not finite
    EXPECT_EQ(g.Bands(), (std::vector<double>{25, 0, 75})); // unchanged

    // Weights that sum to 0 and a single colour are solid fills, not a division by zero.
    ASSERT_TRUE(g.SetBands({0, 0, 0}));
    EXPECT_EQ(g.Split(10), (std::vector<Band>{{0, 10, 1, 1}}));
    g.SetColors({0x00FF00});
    EXPECT_EQ(g.Split(10), (std::vector<Band>{{0, 10, 0x00FF00, 0x00FF00}}));
    g.SetColors({});
    EXPECT_TRUE(g.Split(10).empty());

    // Fewer than 8 bits per pixel: the first colour only.
    g.SetColors({7, 8, 9});
    EXPECT_EQ(g.Split(10, 4), (std::vector<Band>{{0, 10, 7, 7}}));
    EXPECT_EQ(g.Split(0).size(), 0u);

    g.SetDirection(3);
    EXPECT_TRUE(g.IsVertical());
    g.SetDirection(9);
    EXPECT_EQ(g.GetDirection(), 0);
    EXPECT_EQ(BlendColor(0x000000, 0xFF8040, 0.5), 0x804020u);
}

TEST(ColorSampler, CellsAndTheirRelatedColours) {
    EXPECT_EQ(
        ColorSamplerCells(100, 20, 5),
        (std::vector<UiRect>{
            {2, 0, 18, 20}, {22, 0, 38, 20}, {42, 0, 58, 20}, {62, 0, 78, 20}, {82, 0, 98, 20}}));
    EXPECT_TRUE(ColorSamplerCells(100, 20, 0).empty());
    EXPECT_EQ(ColorSamplerCellColor(0x0000DC, 0), 0x0000DCu);
    for (int type = 1; type <= 4; ++type)
        EXPECT_EQ(ColorSamplerCellColor(0x0000DC, type), DeriveRelatedColor(0x0000DC, type));
}

TEST(ToolBarLook, FillsUnderButtons) {
    const ToolBarColors c;
    using P = ToolButtonPaint;
    EXPECT_EQ(ToolButtonBackground(c, false, false, false, false), P{});
    EXPECT_EQ(ToolButtonBackground(c, true, false, false, false), (P{true, 0x6A240A, 0xD2BDB6}));
    EXPECT_EQ(ToolButtonBackground(c, false, true, false, false), (P{true, 0x6A240A, 0xD2BDB6}));
    EXPECT_EQ(ToolButtonBackground(c, true, true, true, false), (P{true, 0x6A240A, 0xD2BDB6}));
    EXPECT_EQ(ToolButtonBackground(c, true, false, true, true), (P{true, 0x666666, 0xD1D8DB}));
}

TEST(ToolBarLook, ChevronOffersTheHiddenButtons) {
    // Buttons 0-1 visible, a separator, button 3 half hidden, a separator, buttons 5-6 hidden
    // (6 without text), a trailing separator.
    const std::vector<ChevronButton> buttons{
        {1, {0, 0, 23, 22}, "a", true},   {2, {23, 0, 46, 22}, "b", true},
        {0, {46, 0, 52, 22}, "", false},  {3, {52, 0, 75, 22}, "c", true},
        {0, {75, 0, 81, 22}, "", false},  {4, {81, 0, 104, 22}, "d", true},
        {5, {104, 0, 127, 22}, "", true}, {0, {127, 0, 133, 22}, "", false},
    };
    using K = ChevronEntry::Kind;
    EXPECT_EQ(ChevronEntries(buttons, 60, false),
              (std::vector<ChevronEntry>{
                  {K::Text, 3}, {K::Separator, -1}, {K::Text, 5}, {K::ImageButton, 6}}));
    EXPECT_EQ(ChevronEntries(buttons, 200, false), std::vector<ChevronEntry>{});
    EXPECT_EQ(ChevronEntries(buttons, 110, true), (std::vector<ChevronEntry>{{K::SubMenu, 6}}));
}

TEST(Links, OnlyWebAndFileLocationsAreOpened) {
    struct Case {
        const char* location;
        bool openable;
    };
    for (const Case& c : {
             Case{"http://www.krel.example.org/", true},
             Case{"HTTPS://example.org/a?b=c", true},
             Case{"file:///home/user/help.html", true},
             Case{"http://", false},
             Case{"www.example.org", false},
             Case{"javascript:alert(1)", false},
             Case{"/usr/bin/xterm", false},
             Case{"rm -rf ~", false},
             Case{"mailto:a@b.c", false},
             Case{"http://a\nb", false},
         })
        EXPECT_EQ(IsOpenableURL(c.location), c.openable) << c.location;

    EXPECT_EQ(LinkClickTarget("https://a.example/", "caption", false), "https://a.example/");
    // An empty URL opens the caption only when the caption is itself a web address.
    EXPECT_EQ(LinkClickTarget("", "http://b.example/", false), "http://b.example/");
    EXPECT_EQ(LinkClickTarget("", "Click here for more information", false), std::nullopt);
    EXPECT_EQ(LinkClickTarget("https://a.example/", "caption", true), std::nullopt);

    EXPECT_EQ(InfoBarCaption(), "A new version is available. Click here for more information.");
    EXPECT_EQ(Text(kTextOptionsLink), "Options");
}

TEST(Logo, NameChoosesStillImageOrAnimation) {
    using K = LogoChoice::Kind;
    EXPECT_EQ(ChooseLogo("/usr/share/krel/logo.bmp").kind, K::Bitmap);
    EXPECT_EQ(ChooseLogo("http://x.example/l.bmp").kind, K::Bitmap);
    EXPECT_EQ(ChooseLogo("spin.AVI").kind, K::Animation);
    EXPECT_EQ(ChooseLogo("spin.AVI").name, "spin.AVI");
    EXPECT_EQ(ChooseLogo("abc").kind, K::Animation); // 3 characters are too short
    EXPECT_EQ(ChooseLogo("abc").name, "");
    EXPECT_EQ(ChooseLogo("").kind, K::Animation);
}

} // namespace
} // namespace krel

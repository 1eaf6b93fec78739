// Docking-bar sizes in the profile and docking to a desktop edge.

#include "TempHome.h"
#include "foundation/RegistryKey.h"
#include "uikit/BarLayout.h"
#include "uikit/SizingBarState.h"
#include "uikit/WindowPlacement.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

class DockingTest : public ::testing::Test {
protected:
    testsupport::FreshHome m_home;
};

TEST_F(DockingTest, SizesAreSavedAndRestoredUnderTheBarsSection) {
    const BarSize screen{1280, 1024};
    EXPECT_EQ(BarProfilePath("BarState", 59420), "Software\\Velmar\\Krel\\BarState-SCBar-59420");
    EXPECT_EQ(LoadBarSizes("BarState", 59420, screen), SizingBarSizes{}); // missing: defaults

    SizingBarSizes sizes;
    sizes.horz = {640, 150};
    sizes.vert = {220, 700};
    sizes.floating = {300, 400};
    SaveBarSizes("BarState", 59420, sizes);
    EXPECT_EQ(LoadBarSizes("BarState", 59420, screen), sizes);

    // Written as 4-byte values, in this order.
    const std::string path = BarProfilePath("BarState", 59420);
    const char* names[] = {"sizeHorzCX", "sizeHorzCY",  "sizeVertCX",
                           "sizeVertCY", "sizeFloatCX", "sizeFloatCY"};
    for (uint32_t i = 0; i < 6; ++i)
        EXPECT_EQ(RegistryEnumValueName(i, path), names[i]);
    EXPECT_EQ(RegistryReadValue("sizeHorzCX", path)->type, 4u);

    SaveDesktopDockState("BarState", 59420, kDesktopRight);
    EXPECT_EQ(LoadDesktopDockState("BarState", 59420), kDesktopRight);
    EXPECT_EQ(LoadDesktopDockState("Other", 1), kDesktopNone);
    (void)RegistrySetInt(path, "desktopDockState", 9);
    EXPECT_EQ(LoadDesktopDockState("BarState", 59420), kDesktopNone);
}

TEST_F(DockingTest, LoadedSizesAreClampedToTheMinimumsAndTheScreen) {
    const std::string path = BarProfilePath("BarState", 7);
    struct Case {
        const char* name;
        int32_t stored;
    };
    for (const Case& c :
         {Case{"sizeHorzCX", 10}, Case{"sizeHorzCY", -5}, Case{"sizeVertCX", 0},
          Case{"sizeVertCY", 100000}, Case{"sizeFloatCX", 36}, Case{"sizeFloatCY", 2147483647}})
        (void)RegistrySetInt(path, c.name, static_cast<uint32_t>(c.stored));
    const SizingBarSizes s = LoadBarSizes("BarState", 7, {1280, 1024});
    EXPECT_EQ(s.horz, (BarSize{33, 32}));       // a stored 10 loads as 33
    EXPECT_EQ(s.vert, (BarSize{33, 1024}));     // beyond the screen: the screen's height
    EXPECT_EQ(s.floating, (BarSize{37, 1024})); // the floating minimum is 37 wide
    // An unknown screen size sets no upper bound.
    EXPECT_EQ(LoadBarSizes("BarState", 7, {0, 0}).vert.cy, 100000);
}

TEST_F(DockingTest, TheBarLayoutIsSavedUnderItsProfileNameAndCleanedForTheWindow) {
    EXPECT_EQ(LoadBarLayout("BarState"), std::nullopt); // nothing saved yet
    BarLayout layout;
    layout.bars = {{59392, false, false, kBarNotDocked, 0, 0},
                   {59420, true, true, kBarNotDocked, 640, 120},
                   {59393, true, false, kBarNotDocked, 0, 0},
                   {59440, true, false, kBarNotDocked, 0, 0}};
    ASSERT_TRUE(SaveBarLayout("BarState", layout));
    EXPECT_EQ(RegistryGetInt("Software\\Velmar\\Krel\\BarState-Summary", "Bars", 0), 4);
    EXPECT_EQ(RegistryGetInt("Software\\Velmar\\Krel\\BarState-Bar1", "XPos", 0), 640);
    EXPECT_EQ(LoadBarLayout("BarState"), layout);

    // A shorter layout replaces the whole of the longer one.
    layout.bars.resize(2);
    layout.bars[1].floating = false;
    layout.bars[1].docking = kBarDockLeft;
    ASSERT_TRUE(SaveBarLayout("BarState", layout));
    EXPECT_EQ(LoadBarLayout("BarState"), layout);
    EXPECT_FALSE(RegistryKeyExists("Software\\Velmar\\Krel\\BarState-Bar2"));

    // A damaged entry: no bar id is skipped, an unknown side reads as none.
    (void)RegistrySetInt("Software\\Velmar\\Krel\\BarState-Bar1", "Docking", 9);
    (void)RegistrySetInt("Software\\Velmar\\Krel\\BarState-Bar0", "BarID", 0);
    const std::optional<BarLayout> damaged = LoadBarLayout("BarState");
    ASSERT_TRUE(damaged);
    ASSERT_EQ(damaged->bars.size(), 1U);
    EXPECT_EQ(damaged->bars[0].docking, kBarNotDocked);

    // Cleaning: the bars the window places itself go; a bar it no longer has spoils the layout.
    const std::set<int> bars{59392, 59393, 59420};
    const std::set<int> dropped{59396, 59397, 59398};
    BarLayout saved;
    saved.bars = {{59396, false}, {59392, false}, {59398, false}, {59420, true}, {59392, true}};
    EXPECT_TRUE(CleanBarLayout(saved, bars, dropped));
    ASSERT_EQ(saved.bars.size(), 2U);
    EXPECT_EQ(saved.bars[0], (BarLayoutEntry{59392, false}));
    EXPECT_EQ(saved.bars[1].barId, 59420);
    saved.bars.push_back({59440, true}); // a plug-in's toolbar that is gone
    EXPECT_FALSE(CleanBarLayout(saved, bars, dropped));
}

TEST_F(DockingTest, AWindowPlacementIsKeptUnderItsSection) {
    EXPECT_EQ(LoadWindowPlacement("MainFrame"), std::nullopt); // nothing saved yet
    const WindowPlacement placement{{-20, 30, 620, 510}, true};
    ASSERT_TRUE(SaveWindowPlacement("MainFrame", placement));
    const std::string path = "Software\\Velmar\\Krel\\MainFrame";
    EXPECT_EQ(RegistryGetInt(path, "Left", 0), -20);
    EXPECT_EQ(RegistryGetInt(path, "Width", 0), 640);
    EXPECT_EQ(RegistryGetInt(path, "Maximized", 0), 1);
    EXPECT_EQ(LoadWindowPlacement("MainFrame"), placement);

    // A placement without area, or with a value missing, is none; far values stay far.
    (void)RegistrySetInt(path, "Height", 0);
    EXPECT_EQ(LoadWindowPlacement("MainFrame"), std::nullopt);
    (void)RegistrySetInt(path, "Height", 0x7FFFFFFF);
    (void)RegistrySetInt(path, "Left", 0x7FFFFFF0);
    const std::optional<WindowPlacement> far = LoadWindowPlacement("MainFrame");
    ASSERT_TRUE(far);
    EXPECT_GT(far->normal.Height(), 0);
    EXPECT_GT(far->normal.right, far->normal.left);
    EXPECT_EQ(PlacementOnScreen(*far, {0, 0, 1024, 738}).normal, (UiRect{384, 0, 1024, 738}));
    EXPECT_EQ(RegistryDeleteValue("Top", path), 0);
    EXPECT_EQ(LoadWindowPlacement("MainFrame"), std::nullopt);
}

TEST(DesktopDock, DockingToAnEdgeReservesAStripAndFitsWindows) {
    const UiRect desktop{0, 0, 1280, 1024};
    const UiRect work{0, 0, 1280, 994}; // a panel at the bottom
    const UiRect frame{400, 300, 650, 500};

    const DesktopDockResult right = DockToDesktopEdge(work, desktop, frame, kDesktopRight);
    EXPECT_EQ(right.frame, (UiRect{1030, 0, 1280, 994}));
    EXPECT_EQ(right.workArea, (UiRect{0, 0, 1030, 994}));
    EXPECT_EQ(right.reserved, 250);
    // A maximised window ends at the bar's left edge; closing gives the strip back.
    EXPECT_EQ(FitWindowToWorkArea({0, 0, 1280, 994}, right.workArea, true, false).right, 1030);
    EXPECT_EQ(ReleaseDesktopEdge(right.workArea, desktop, kDesktopRight, right.reserved), work);

    const DesktopDockResult top = DockToDesktopEdge(work, desktop, frame, kDesktopTop);
    EXPECT_EQ(top.frame, (UiRect{0, 0, 1280, 200}));
    EXPECT_EQ(top.workArea, (UiRect{0, 200, 1280, 994}));
    // A window above the new work area moves down; a plain one is cut at the bottom, a sizable
    // captioned one keeps its size.
    EXPECT_EQ(FitWindowToWorkArea({10, 50, 310, 950}, top.workArea, false, false),
              (UiRect{10, 200, 310, 994}));
    EXPECT_EQ(FitWindowToWorkArea({10, 50, 310, 950}, top.workArea, false, true),
              (UiRect{10, 200, 310, 1100}));
    EXPECT_EQ(FitWindowToWorkArea({10, 300, 310, 500}, top.workArea, false, false),
              (UiRect{10, 300, 310, 500}));

    EXPECT_EQ(DockToDesktopEdge(work, desktop, frame, kDesktopLeft).workArea.left, 250);
    EXPECT_EQ(DockToDesktopEdge(work, desktop, frame, kDesktopBottom).frame.top, 794);
    EXPECT_EQ(DockToDesktopEdge(work, desktop, frame, kDesktopNone).frame, frame);
    // A frame as wide as the work area, or wider, takes half of it: the other windows keep
    // the rest.
    for (const int edge : {kDesktopLeft, kDesktopRight, kDesktopTop, kDesktopBottom}) {
        const DesktopDockResult wide = DockToDesktopEdge(work, desktop, {0, 0, 5000, 5000}, edge);
        EXPECT_EQ(wide.reserved, edge <= kDesktopRight ? 640 : 497) << edge;
        EXPECT_EQ(wide.workArea.Width() * wide.workArea.Height(),
                  edge <= kDesktopRight ? 640 * 994 : 1280 * 497)
            << edge;
    }
}

// Where the pointer lets go of a dragged frame decides, not how far the frame reaches.
TEST(DesktopDock, ABarDocksOnlyWhereThePointerLetsGoAtAnEdge) {
    const UiRect work{0, 0, 1280, 994}; // a panel at the bottom
    const struct {
        UiPoint pointer;
        int edge;
    } drops[] = {
        {{0, 500}, kDesktopLeft},     {{7, 500}, kDesktopLeft},     {{8, 500}, kDesktopNone},
        {{1279, 300}, kDesktopRight}, {{1272, 300}, kDesktopRight}, {{1271, 300}, kDesktopNone},
        {{640, 0}, kDesktopTop},      {{640, 990}, kDesktopBottom}, {{640, 1020}, kDesktopBottom},
        {{640, 400}, kDesktopNone},   {{3, 2}, kDesktopLeft}, // a corner: the side first
        {{640, 500}, kDesktopNone}, // the middle, whatever the frame's width
    };
    for (const auto& drop : drops)
        EXPECT_EQ(DesktopEdgeForDrop(drop.pointer, work, 8), drop.edge)
            << drop.pointer.x << "," << drop.pointer.y;
}

TEST(DesktopDock, ARectangleIsKeptInsideAnArea) {
    const UiRect screen{0, 0, 1024, 738};
    const struct {
        UiRect rect;
        UiRect kept;
    } cases[] = {
        {{100, 100, 300, 300}, {100, 100, 300, 300}},    // inside: as it is
        {{5000, 200, 5200, 400}, {824, 200, 1024, 400}}, // off to the right
        {{-300, -50, -100, 150}, {0, 0, 200, 200}},      // off to the top left
        {{600, 100, 1240, 900}, {384, 0, 1024, 738}},    // taller than the screen, and out
        {{0, 0, 5000, 5000}, screen},                    // larger than the screen
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.rect.KeptInside(screen), c.kept) << c.rect.left << "," << c.rect.top;
}

// The strut a frame at a desktop edge gives the window manager, and the work area it is
// measured from once the window manager has left its strip out.
TEST(DesktopDock, AFrameAtAnEdgeReservesItsStripForEveryApplication) {
    const UiRect root{0, 0, 1280, 1024};
    const UiRect work{0, 0, 1280, 994}; // a panel at the bottom
    const DesktopDockResult right =
        DockToDesktopEdge(work, root, {400, 300, 650, 500}, kDesktopRight);
    ScreenStrut expected;
    expected.right = 250;
    expected.rightStartY = 0;
    expected.rightEndY = 993;
    EXPECT_EQ(DesktopEdgeStrut(kDesktopRight, right.frame, root), expected);

    const DesktopDockResult top = DockToDesktopEdge(work, root, {400, 300, 650, 500}, kDesktopTop);
    expected = {};
    expected.top = 200;
    expected.topEndX = 1279;
    EXPECT_EQ(DesktopEdgeStrut(kDesktopTop, top.frame, root), expected);
    const ScreenStrut left = DesktopEdgeStrut(kDesktopLeft, {0, 20, 180, 994}, root);
    EXPECT_EQ(left.left, 180U);
    EXPECT_EQ(left.leftStartY, 20U);
    EXPECT_EQ(DesktopEdgeStrut(kDesktopBottom, {0, 900, 1280, 994}, root).bottom, 124U);
    EXPECT_TRUE(DesktopEdgeStrut(kDesktopNone, right.frame, root).IsEmpty());
    EXPECT_TRUE(DesktopEdgeStrut(kDesktopRight, {2000, 0, 2200, 10}, root).IsEmpty());

    // The window manager took the strip out of its work area: it is given back before the
    // frame's own reservation is counted, so the frame never moves inwards by its own width.
    EXPECT_EQ(GiveBackOwnStrip(right.workArea, right.frame, kDesktopRight), work);
    EXPECT_EQ(GiveBackOwnStrip(top.workArea, top.frame, kDesktopTop), work);
    // A work area the strip is not yet out of stays as it is.
    EXPECT_EQ(GiveBackOwnStrip(work, right.frame, kDesktopRight), work);
    EXPECT_EQ(GiveBackOwnStrip(work, right.frame, kDesktopNone), work);
}

} // namespace
} // namespace krel

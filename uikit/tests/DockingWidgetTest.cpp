// Docking bars in a main window: their sizes in the profile and docking to a desktop edge.

#include "QtTestApp.h"
#include "TempHome.h"
#include "foundation/RegistryKey.h"
#include "uikit/MyBar.h"

#include <QLabel>
#include <QMainWindow>

namespace krel {
namespace {

class DockingWidget : public test::WidgetTest {
protected:
    testsupport::FreshHome m_home;
};

struct Frame {
    QMainWindow window;
    CMyBar* bar;
    Frame() : bar(new CMyBar(QStringLiteral("Active connections"), 59420, &window)) {
        window.setCentralWidget(new QLabel(QStringLiteral("keys")));
        bar->setWidget(new QLabel(QStringLiteral("connections")));
        window.addDockWidget(Qt::BottomDockWidgetArea, bar);
        window.resize(700, 500);
        window.show();
        QCoreApplication::sendPostedEvents();
    }
};

TEST_F(DockingWidget, SizesAreSavedAndRestoredUnderTheBarsKeys) {
    SizingBarSizes sizes;
    sizes.horz = {640, 150};
    sizes.vert = {220, 400};
    sizes.floating = {300, 250};
    {
        Frame first;
        first.bar->SetSizes(sizes);
        CSizingControlBar::SaveAllStates(&first.window, "BarState");
    }
    const std::string path = "Software\\Velmar\\Krel\\BarState-SCBar-59420";
    EXPECT_EQ(RegistryGetInt(path, "sizeHorzCY", -1), 150);
    EXPECT_EQ(RegistryGetInt(path, "sizeVertCX", -1), 220);
    EXPECT_EQ(RegistryGetInt(path, "sizeFloatCY", -1), 250);
    EXPECT_EQ(RegistryGetInt(path, "desktopDockState", -1), 0);

    Frame second;
    CSizingControlBar::LoadAllStates(&second.window, "BarState");
    EXPECT_EQ(second.bar->Sizes(), sizes);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(second.bar->height(), 150); // docked at the bottom: the horizontal size applies

    // A user's resize in a place is what is saved for that place.
    second.bar->setFloating(true);
    second.bar->resize(280, 210);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(second.bar->Sizes().floating, (BarSize{280, 210}));

    // Values below the minimums or beyond the screen are clamped on loading.
    (void)RegistrySetInt(path, "sizeHorzCX", 10);
    (void)RegistrySetInt(path, "sizeFloatCY", 90000);
    Frame third;
    third.bar->LoadState("BarState");
    EXPECT_EQ(third.bar->Sizes().horz.cx, 33);
    EXPECT_EQ(third.bar->Sizes().floating.cy, DesktopRect().Height());
}

TEST_F(DockingWidget, ABarAtTheDesktopEdgeReservesItsStripAndStaysOnTop) {
    const UiRect work = DesktopWorkArea();
    Frame frame;
    frame.window.showMaximized();
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(frame.window.isMaximized());

    frame.bar->setFloating(true);
    frame.bar->resize(200, 300);
    frame.bar->SetAlwaysOnTop(false);
    EXPECT_FALSE(frame.bar->IsTopmost());
    ASSERT_TRUE(frame.bar->DockToDesktop(kDesktopRight));
    EXPECT_EQ(frame.bar->DesktopDockState(), kDesktopRight);
    const QRect docked = frame.bar->geometry();
    EXPECT_EQ(docked.right() + 1, work.right);
    EXPECT_EQ(docked.top(), work.top);
    EXPECT_EQ(docked.height(), work.Height());
    EXPECT_TRUE(frame.bar->IsTopmost()); // on top although the flag is clear

    // The work area loses the strip and the maximised window ends at the bar.
    EXPECT_EQ(DesktopWorkArea().right, docked.left());
    EXPECT_EQ(frame.window.geometry().right() + 1, docked.left());

    // The state is saved, and restored by a new bar.
    frame.bar->SaveState("BarState");
    EXPECT_EQ(RegistryGetInt("Software\\Velmar\\Krel\\BarState-SCBar-59420", "desktopDockState", 0),
              kDesktopRight);

    // Undocking gives the strip back and the maximised window takes it again.
    ASSERT_TRUE(frame.bar->DockToDesktop(kDesktopNone));
    EXPECT_EQ(DesktopWorkArea(), work);
    EXPECT_EQ(ToUiRect(frame.window.geometry()).right, work.right);
    EXPECT_FALSE(frame.bar->IsTopmost());
    frame.bar->SetAlwaysOnTop(true);
    EXPECT_TRUE(frame.bar->IsTopmost());
    EXPECT_FALSE(frame.bar->DockToDesktop(7));

    Frame restored;
    restored.bar->LoadState("BarState");
    EXPECT_EQ(restored.bar->DesktopDockState(), kDesktopRight);
    EXPECT_TRUE(restored.bar->isFloating());
    // Closing the bar gives the strip back.
    restored.bar->close();
    EXPECT_EQ(DesktopWorkArea(), work);
}

} // namespace
} // namespace krel

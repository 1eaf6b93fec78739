#pragma once

// The main window's resources, registered with the toolkit under the program's module: the
// main menu (100), the toolbar and its images (540), the accelerators (100), the status bar's
// picture (524), the balloons' icons (534) and the tray's icons (501 to 516), all drawn in
// code.

#include <QIcon>
#include <QImage>

namespace krel {

enum MainFrameResource : int {
    kMainMenu = 100,
    kMainAccelerators = 100,
    kStatusBitmap = 524,
    kBalloonIcons = 534,
    kMainToolbar = 540,
    kLogoBar = 585,
    kInfoBar = 586,
};

// The placeholder entry of the View menu's "Columns" popup, which the key list's column toggles
// replace (a command id the window consumes without effect).
inline constexpr int kColumnsPlaceholderId = 10;
// Where the View menu stands in the menu bar, and its "Columns" popup in it.
inline constexpr int kViewMenuIndex = 2;
inline constexpr int kColumnsMenuIndex = 7;

// How many balloon icons bitmap 534 holds (the notice kinds use indexes 0 to 10).
inline constexpr int kBalloonIconCount = 11;

// Registers them once; later calls do nothing.
void RegisterMainFrameResources();
// The tray picture of an icon resource (501 to 516).
[[nodiscard]] QIcon TrayIconImage(int resource);
// The program's own picture, the main window's icon (the key of the tray with its green
// badge), drawn at any size: the window, the about box and the desktop's icons (hicolor).
inline constexpr int kProgramIconResource = 509;
[[nodiscard]] QImage ProgramIconImage(int size);

} // namespace krel

#pragma once

// The setup wizard's artwork, drawn in code and registered as the program's bitmaps under the
// ids its pages use. Images with transparency are drawn on magenta, like every bitmap of the
// system.

#include <QIcon>
#include <QImage>

namespace krel {

enum SetupGuideBitmap : int {
    // Backgrounds of the proxy kind buttons.
    kBitmapProxyButton = 129,
    kBitmapProxyButtonSelected = 130,
    kBitmapProxyButtonHover = 131,
    // Backgrounds of the balloon buttons.
    kBitmapBalloonButtonHover = 132,
    kBitmapBalloonButton = 133,
    kBitmapBalloonButtonSelected = 134,
    // The IM clients, 13 images side by side: normal, hot, enabled, hot and enabled.
    kBitmapClients = 135,
    kBitmapClientsHot = 136,
    kBitmapClientsEnabled = 137,
    kBitmapClientsHotEnabled = 138,
    // Icons of the balloon buttons.
    kBitmapBalloonsOn = 139,
    kBitmapBalloonsOff = 140,
    // Icons of the proxy kind buttons.
    kBitmapDirect = 161,
    kBitmapSOCKS5 = 162,
    kBitmapHTTP = 164,
    kBitmapSOCKS4 = 165,
    kBitmapUnknown = 166,
    // The band the sheet draws at its left edge.
    kBitmapSheetBackground = 189,
};

// Sizes of the images.
inline constexpr int kButtonIconSize = 32;
inline constexpr int kProxyButtonSize = 60;
inline constexpr int kBalloonButtonWidth = 72;
inline constexpr int kBalloonButtonHeight = 60;
inline constexpr int kClientImageSize = 32;
inline constexpr int kSheetBandWidth = 170;
inline constexpr int kSheetHeight = 400;

// Registers every image of the wizard (once).
void RegisterSetupGuideArtwork();
// The program's icon (resource 128), and its picture drawn at any size (the desktop's icons).
[[nodiscard]] QIcon SetupGuideIcon();
[[nodiscard]] QImage SetupGuideIconImage(int size);

} // namespace krel

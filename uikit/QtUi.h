#pragma once

// The bridge between the toolkit's plain logic and Qt: colour and geometry conversions, the
// GUI clock on Qt timers, the seam through which links open locations, the images of the
// resource registry, and the user-interface helpers of the shared utilities.

#include "foundation/HLSColor.h"
#include "foundation/ResourceSwitch.h"
#include "uikit/MenuXPModel.h"
#include "uikit/UiClock.h"
#include "uikit/UiGeometry.h"

#include <QColor>
#include <QFont>
#include <QKeySequence>
#include <QPainter>
#include <QPixmap>
#include <QRect>
#include <QString>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class QPalette;

namespace krel {

// --- conversions ---
[[nodiscard]] inline QColor ToQColor(ColorRef c) {
    return QColor(RedOf(c), GreenOf(c), BlueOf(c));
}
[[nodiscard]] inline ColorRef ToColorRef(const QColor& c) {
    return MakeColorRef(static_cast<uint8_t>(c.red()), static_cast<uint8_t>(c.green()),
                        static_cast<uint8_t>(c.blue()));
}
[[nodiscard]] inline QRect ToQRect(const UiRect& r) {
    return QRect(r.left, r.top, r.Width(), r.Height());
}
[[nodiscard]] inline UiRect ToUiRect(const QRect& r) {
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}
[[nodiscard]] inline QString ToQString(const std::string& s) {
    return QString::fromStdString(s);
}
[[nodiscard]] inline std::string ToStdString(const QString& s) {
    return s.toStdString();
}

// The key sequences that press an accelerator: one, or two for a key that Qt reports in two
// ways (Shift+Tab also arrives as Shift+Backtab). None for a virtual key Qt has no key for.
[[nodiscard]] QList<QKeySequence> KeySequencesOf(const Accelerator& accelerator);

// The system colours of menus, from a palette.
[[nodiscard]] SystemMenuColors SystemColorsFrom(const QPalette& palette);

// --- the GUI clock ---
// The clock on Qt's timers (QTimer, QElapsedTimer); timers fire on the thread that started them.
class CQtUiClock : public UiClock {
public:
    CQtUiClock();
    std::chrono::milliseconds Now() const override;
    std::unique_ptr<UiTimer> StartTimer(std::chrono::milliseconds interval,
                                        Callback callback) override;

private:
    qint64 m_start;
};

// --- opening locations ---
// Hands a location to the desktop (a browser, a file viewer). Only locations that
// IsOpenableURL accepts are ever passed. Tests install a recorder; the default asks Qt's
// desktop services.
using UrlOpener = std::function<bool(const std::string& location)>;
void SetUrlOpener(UrlOpener opener);
bool OpenURL(const std::string& location);

// --- images of the resource registry ---
// Bitmaps by (module, id): the program's own are registered here (kProgramModule), any other
// module's come from its CResourceModule as PNG bytes (uikit/ResourceModule.h). A colour key
// (magenta by convention) may be made transparent when an image is taken out.
void RegisterResourceBitmap(int id, const QPixmap& bitmap);
// Null when the module has no such bitmap, its bytes are no PNG or its lookup throws.
[[nodiscard]] QPixmap ResourceBitmap(ResourceModule module, int id);
// An image as the bytes of a PNG file, as a CResourceModule hands out its bitmaps.
[[nodiscard]] std::string PngBytes(const QImage& image);
// The pixmap with every pixel of the colour made transparent.
[[nodiscard]] QPixmap WithTransparentColor(const QPixmap& pixmap, ColorRef transparent);
// One image of a strip: image number index of the given size, with the mask applied.
[[nodiscard]] QPixmap ResourceImage(const IconRef& icon);
inline constexpr ColorRef kMagenta = 0xFF00FF;

// Resource ids of the toolkit's own artwork, drawn in code and registered on first use.
enum ToolkitBitmap : int {
    kBitmapBalloonDecoration = 537,
    kBitmapCloseButton = 539,
    kAnimationLogo = 546,
};
void RegisterToolkitArtwork();

// Fonts: the system's family when it is installed, else the metric-compatible fallback that
// fontconfig picks.
[[nodiscard]] QFont ToolkitFont(const QString& family, double pointSize, bool bold = false);

// --- drawing ---
class CGradient;
// Paints the gradient's bands over the rectangle in its direction (a display of fewer than 8
// bits per pixel gets the first colour only).
void DrawGradient(QPainter& painter, const CGradient& gradient, const QRect& rect);

// --- helpers of the shared utilities ---
// Bits per pixel of the primary screen; -1 when there is no screen.
[[nodiscard]] int GetScreenColorDepth();
// Makes a combo box's drop-down show min(items, 6) items (items 0: its item count); width and
// position stay.
void FitComboDropHeight(QComboBox* combo, int items = 0);
// Loads a bitmap from a location: "http://" (at least 8 characters, any letter case) is fetched
// with an HTTP GET and used on status 200; anything else is read as a file. Either is capped
// at 4 MiB, read in memory (no temporary file) and must be a bitmap. On success the bitmap
// replaces the one passed in.
[[nodiscard]] bool LoadBitmapFromLocation(QPixmap& bitmap, const std::string& location);

// The text with every hyphen inside a word made a non-breaking one, so that word-wrapped lines
// break at blanks only ("Lite-MSN" stays whole).
[[nodiscard]] QString KeepHyphenatedWordsTogether(const QString& text);

// The caption of menus and balloons: the product and edition name followed by a blank.
inline constexpr const char* kProductCaption = "Krel Lite-MSN ";

} // namespace krel

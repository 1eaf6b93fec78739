/*
 * Gathers the Qt side of the toolkit's shared services: menu colours from a palette, a clock and
 * timers built on QElapsedTimer and QTimer, opening locations, a registry of resource bitmaps that
 * includes artwork drawn at run time, gradient painting, accelerator translation, combo box
 * sizing, and loading bitmaps from locations. Some state is process-wide. SetDefaultUiClock
 * replaces the default clock, and SetUrlOpener swaps the opener under its mutex. The bitmap map is
 * guarded by g_bitmapLock. ResourceBitmap registers the drawn artwork once before it reads that
 * map for the program module.
 */
#include "uikit/QtUi.h"

#include "foundation/Utilities.h"
#include "platform/HttpSession.h"
#include "uikit/Gradient.h"
#include "uikit/LinkTarget.h"
#include "uikit/ResourceModule.h"
#include "uikit/XPStyle.h"

#include <QBitmap>
#include <QBuffer>
#include <QComboBox>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <map>
#include <mutex>
#include <optional>

namespace krel {

// Every colour comes from the active group except grayText, which is the disabled group's text
// colour.
SystemMenuColors SystemColorsFrom(const QPalette& palette) {
    SystemMenuColors c;
    c.menu = ToColorRef(palette.color(QPalette::Active, QPalette::Base));
    c.highlight = ToColorRef(palette.color(QPalette::Active, QPalette::Highlight));
    c.highlightText = ToColorRef(palette.color(QPalette::Active, QPalette::HighlightedText));
    c.menuText = ToColorRef(palette.color(QPalette::Active, QPalette::Text));
    c.grayText = ToColorRef(palette.color(QPalette::Disabled, QPalette::Text));
    return c;
}

// --- clock ---

namespace {

// The QTimer has no parent and repeats, since it is not single-shot; the callback runs on each
// timeout until the handle is destroyed.
class QtTimerHandle : public UiTimer {
public:
    QtTimerHandle(std::chrono::milliseconds interval, UiClock::Callback callback)
        : m_timer(new QTimer) {
        m_timer->setInterval(static_cast<int>(interval.count()));
        // With the timer as the connection's context, the callback's connection ends when the
        // timer is deleted.
        QObject::connect(m_timer, &QTimer::timeout, m_timer, [cb = std::move(callback)] { cb(); });
        m_timer->start();
    }
    ~QtTimerHandle() override {
        // The handle may be dropped from inside the timer's own callback: stop it now and let
        // the event loop delete it.
        if (m_timer) {
            m_timer->stop();
            m_timer->deleteLater();
        }
    }

private:
    // The guarded pointer turns null if the QTimer is deleted by other means, and the destructor
    // then skips it.
    QPointer<QTimer> m_timer;
};

// While null, DefaultUiClock hands out its built-in Qt clock.
UiClock* g_clock = nullptr;

} // namespace

CQtUiClock::CQtUiClock() {
    QElapsedTimer t;
    t.start();
    // Now subtracts this reference point. A start of 5000 ms and a later reading of 5250 ms give
    // 250 ms.
    m_start = t.msecsSinceReference();
}

std::chrono::milliseconds CQtUiClock::Now() const {
    QElapsedTimer t;
    t.start();
    return std::chrono::milliseconds(t.msecsSinceReference() - m_start);
}

std::unique_ptr<UiTimer> CQtUiClock::StartTimer(std::chrono::milliseconds interval,
                                                Callback callback) {
    return std::make_unique<QtTimerHandle>(interval, std::move(callback));
}

UiClock& DefaultUiClock() {
    static CQtUiClock qtClock;
    // A clock set through SetDefaultUiClock wins; setting null returns to the Qt clock, which is
    // built on first use.
    return g_clock ? *g_clock : qtClock;
}

void SetDefaultUiClock(UiClock* clock) {
    g_clock = clock;
}

// --- opening locations ---

namespace {
std::mutex g_openerLock;
UrlOpener g_opener;
} // namespace

void SetUrlOpener(UrlOpener opener) {
    std::lock_guard lock(g_openerLock);
    g_opener = std::move(opener);
}

// Locations that IsOpenableURL rejects return false before any opener is asked.
bool OpenURL(const std::string& location) {
    if (!IsOpenableURL(location))
        return false;
    UrlOpener opener;
    {
        std::lock_guard lock(g_openerLock);
        // The opener is copied under the lock and called outside it, so an opener may itself call
        // SetUrlOpener without blocking on the non-recursive mutex.
        opener = g_opener;
    }
    if (opener)
        return opener(location);
    // A location that strict parsing finds invalid makes the QUrl invalid, and openUrl then
    // returns false.
    return QDesktopServices::openUrl(QUrl(ToQString(location), QUrl::StrictMode));
}

// --- resource images ---

namespace {
std::mutex g_bitmapLock;
// Kept as images: they may outlive the application object, which pixmaps must not.
std::map<int, QImage>& Bitmaps() {
    static std::map<int, QImage> bitmaps;
    return bitmaps;
}
} // namespace

void RegisterResourceBitmap(int id, const QPixmap& bitmap) {
    std::lock_guard lock(g_bitmapLock);
    // Registering an id again replaces its image.
    Bitmaps()[id] = bitmap.toImage();
}

// Any exception from the module, a missing PNG, or bytes that fail to decode give a null pixmap.
// For the program module, an unknown id also gives a null pixmap.
QPixmap ResourceBitmap(ResourceModule module, int id) {
    if (module != kProgramModule) {
        std::optional<std::string> png;
        try {
            png = ModuleObject(module).FindBitmap(id);
        } catch (...) {
            return {};
        }
        QPixmap bitmap;
        if (!png || !bitmap.loadFromData(reinterpret_cast<const uchar*>(png->data()),
                                         static_cast<uint>(png->size()), "PNG"))
            return {};
        return bitmap;
    }
    // This is called before taking g_bitmapLock, because the registration locks the same mutex.
    RegisterToolkitArtwork();
    std::lock_guard lock(g_bitmapLock);
    const auto found = Bitmaps().find(id);
    return found == Bitmaps().end() ? QPixmap() : QPixmap::fromImage(found->second);
}

std::string PngBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // An empty string means the encoding failed.
    if (!image.save(&buffer, "PNG"))
        return {};
    return bytes.toStdString();
}

QPixmap WithTransparentColor(const QPixmap& pixmap, ColorRef transparent) {
    if (pixmap.isNull())
        return pixmap;
    QPixmap out = pixmap;
    // MaskInColor masks the pixels that match the colour, so they become transparent.
    out.setMask(pixmap.createMaskFromColor(ToQColor(transparent), Qt::MaskInColor));
    return out;
}

QPixmap ResourceImage(const IconRef& icon) {
    const QPixmap strip = ResourceBitmap(icon.module, icon.bitmapId);
    if (strip.isNull() || icon.width <= 0 || icon.height <= 0 || icon.index < 0)
        return {};
    // Icons are cut from a horizontal strip. Index 2 of 16-pixel icons starts at x 32; a cut
    // reaching beyond the strip gives a null pixmap.
    const QRect cut(icon.index * icon.width, 0, icon.width, icon.height);
    if (!strip.rect().contains(cut))
        return {};
    QPixmap image = strip.copy(cut);
    return icon.mask ? WithTransparentColor(image, *icon.mask) : image;
}

QFont ToolkitFont(const QString& family, double pointSize, bool bold) {
    QFont font(family);
    // The style hint lets font matching pick a sans-serif face when the family is not found.
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

// --- the toolkit's own artwork ---

namespace {

QImage DrawCloseButtons() {
    // Two 13 x 13 images side by side on magenta: normal, then hovered.
    QImage strip(26, 13, QImage::Format_RGB32);
    strip.fill(ToQColor(kMagenta));
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int i = 0; i < 2; ++i) {
        // The two 13-pixel cells start at x 0 and x 13; i picks each cell's colours.
        const QRect box(i * 13, 0, 13, 13);
        p.setPen(ToQColor(i ? 0x2A2AB4 : 0x8C7B6E));
        p.setBrush(ToQColor(i ? 0x5050E0 : 0xF4EEEA));
        // Shrunk by one so the outlined square covers exactly its 13 x 13 cell.
        p.drawRect(box.adjusted(0, 0, -1, -1));
        QPen cross(ToQColor(i ? 0xFFFFFF : 0x5A4A3E), 2);
        p.setPen(cross);
        // The cross runs from 4 pixels inside each corner, for example (4, 4) to (8, 8) in the
        // first cell.
        p.drawLine(box.left() + 4, box.top() + 4, box.right() - 4, box.bottom() - 4);
        p.drawLine(box.right() - 4, box.top() + 4, box.left() + 4, box.bottom() - 4);
    }
    return strip;
}

// Everything scales with r. The shackle is the upper half of an arc (0 to 180 * 16 sixteenths of a
// degree) over the top 62%, with legs down to 45%. The body starts at 42%, and a dot sits at 66%.
// The pen is never thinner than 1.5.
void DrawPadlock(QPainter& p, const QRectF& r, const QColor& body, const QColor& shackle) {
    const qreal w = r.width(), h = r.height();
    QPen pen(shackle, std::max<qreal>(1.5, w * 0.12));
    pen.setCapStyle(Qt::FlatCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    const QRectF arc(r.left() + w * 0.22, r.top(), w * 0.56, h * 0.62);
    p.drawArc(arc, 0, 180 * 16);
    p.drawLine(QPointF(arc.left(), arc.center().y()), QPointF(arc.left(), r.top() + h * 0.45));
    p.drawLine(QPointF(arc.right(), arc.center().y()), QPointF(arc.right(), r.top() + h * 0.45));
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRoundedRect(QRectF(r.left(), r.top() + h * 0.42, w, h * 0.58), w * 0.1, w * 0.1);
    p.setBrush(shackle);
    p.drawEllipse(QPointF(r.center().x(), r.top() + h * 0.66), w * 0.08, w * 0.08);
}

QImage DrawBalloonDecoration() {
    // A faint padlock in the corner of the balloon, on magenta.
    QImage image(34, 40, QImage::Format_RGB32);
    image.fill(ToQColor(kMagenta));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    // A 26 x 32 padlock inset by 4 pixels fills the 34 x 40 image.
    DrawPadlock(p, QRectF(4, 4, 26, 32), ToQColor(0xE8D2C4), ToQColor(0xD8BAA6));
    return image;
}

} // namespace

void RegisterToolkitArtwork() {
    static std::once_flag once;
    // call_once draws both images a single time, even with concurrent first callers.
    std::call_once(once, [] {
        std::lock_guard lock(g_bitmapLock);
        Bitmaps()[kBitmapCloseButton] = DrawCloseButtons();
        Bitmaps()[kBitmapBalloonDecoration] = DrawBalloonDecoration();
    });
}

void DrawGradient(QPainter& p, const CGradient& gradient, const QRect& rect) {
    const bool vertical = gradient.IsVertical();
    const int length = vertical ? rect.height() : rect.width();
    const bool reversed = gradient.GetDirection() == CGradient::kRightToLeft ||
                          gradient.GetDirection() == CGradient::kBottomToTop;
    // Split divides the length into bands, also given the screen's colour depth.
    for (const CGradient::Band& band : gradient.Split(length, GetScreenColorDepth())) {
        // Reversed directions mirror each band. With length 100, a band from 0 to 30 is painted at
        // 70 to 100.
        const int a = reversed ? length - band.end : band.start;
        const int b = reversed ? length - band.start : band.end;
        const QRect r = vertical ? QRect(rect.left(), rect.top() + a, rect.width(), b - a)
                                 : QRect(rect.left() + a, rect.top(), b - a, rect.height());
        QLinearGradient fill;
        if (vertical) {
            // The +1 reaches past the last pixel, since bottom() and right() name the last row or
            // column.
            fill.setStart(0, reversed ? r.bottom() + 1 : r.top());
            fill.setFinalStop(0, reversed ? r.top() : r.bottom() + 1);
        } else {
            fill.setStart(reversed ? r.right() + 1 : r.left(), 0);
            fill.setFinalStop(reversed ? r.left() : r.right() + 1, 0);
        }
        fill.setColorAt(0, ToQColor(band.from));
        fill.setColorAt(1, ToQColor(band.to));
        p.fillRect(r, fill);
    }
}

// --- helpers of the shared utilities ---

int GetScreenColorDepth() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    // -1 when there is no primary screen.
    return screen ? screen->depth() : -1;
}

namespace {

// Qt's key for a virtual-key code; Qt::Key_unknown when it has none.
Qt::Key QtKeyOf(uint16_t key) {
    // Digits and capital letters share their codes with Qt's keys.
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z'))
        return static_cast<Qt::Key>(key);
    // F keys and keypad digits map by offset: kVkF1 + 2 gives Key_F3, and kVkNumpad0 + 5 gives
    // Key_5.
    if (key >= kVkF1 && key <= kVkF24)
        return static_cast<Qt::Key>(Qt::Key_F1 + (key - kVkF1));
    if (key >= kVkNumpad0 && key <= kVkNumpad0 + 9)
        return static_cast<Qt::Key>(Qt::Key_0 + (key - kVkNumpad0));
    switch (key) {
    case kVkBack:
        return Qt::Key_Backspace;
    case kVkTab:
        return Qt::Key_Tab;
    case kVkReturn:
        return Qt::Key_Return;
    case kVkPause:
        return Qt::Key_Pause;
    case kVkEscape:
        return Qt::Key_Escape;
    case kVkSpace:
        return Qt::Key_Space;
    case kVkPageUp:
        return Qt::Key_PageUp;
    case kVkPageDown:
        return Qt::Key_PageDown;
    case kVkEnd:
        return Qt::Key_End;
    case kVkHome:
        return Qt::Key_Home;
    case kVkLeft:
        return Qt::Key_Left;
    case kVkUp:
        return Qt::Key_Up;
    case kVkRight:
        return Qt::Key_Right;
    case kVkDown:
        return Qt::Key_Down;
    case kVkInsert:
        return Qt::Key_Insert;
    case kVkDelete:
        return Qt::Key_Delete;
    case kVkApps:
        return Qt::Key_Menu;
    case kVkMultiply:
        return Qt::Key_Asterisk;
    case kVkAdd:
        return Qt::Key_Plus;
    case kVkSubtract:
        return Qt::Key_Minus;
    case kVkDecimal:
        return Qt::Key_Period;
    case kVkDivide:
        return Qt::Key_Slash;
    default:
        return Qt::Key_unknown;
    }
}

} // namespace

QString KeepHyphenatedWordsTogether(const QString& text) {
    QString out = text;
    // The first and last characters are never looked at, so a hyphen at either end stays
    // breakable.
    for (qsizetype i = 1; i + 1 < out.size(); ++i)
        if (out[i] == QLatin1Char('-') && !out[i - 1].isSpace() && !out[i + 1].isSpace())
            out[i] = QChar(0x2011); // non-breaking hyphen
    return out;
}

QList<QKeySequence> KeySequencesOf(const Accelerator& accelerator) {
    Qt::KeyboardModifiers modifiers;
    if (accelerator.flags & kAccelControl)
        modifiers |= Qt::ControlModifier;
    if (accelerator.flags & kAccelShift)
        modifiers |= Qt::ShiftModifier;
    if (accelerator.flags & kAccelAlt)
        modifiers |= Qt::AltModifier;
    if (!(accelerator.flags & kAccelVirtualKey)) {
        // A character key of 0 or 27 gives no sequence; any other character is upper-cased.
        if (accelerator.key == 0 || accelerator.key == 27)
            return {};
        return {QKeySequence(QKeyCombination(
            modifiers, static_cast<Qt::Key>(QChar(accelerator.key).toUpper().unicode())))};
    }
    const Qt::Key key = QtKeyOf(accelerator.key);
    if (key == Qt::Key_unknown)
        return {};
    // Every code from kVkNumpad0 through kVkDivide also gets the keypad modifier.
    const bool keypad = accelerator.key >= kVkNumpad0 && accelerator.key <= kVkDivide;
    QList<QKeySequence> sequences{QKeySequence(
        QKeyCombination(modifiers | (keypad ? Qt::KeypadModifier : Qt::NoModifier), key))};
    // Qt reports Shift+Tab as Key_Backtab, so both forms are listed.
    if (key == Qt::Key_Tab && (modifiers & Qt::ShiftModifier))
        sequences.append(QKeySequence(QKeyCombination(modifiers, Qt::Key_Backtab)));
    return sequences;
}

void FitComboDropHeight(QComboBox* combo, int items) {
    if (!combo)
        return;
    // Zero or a negative count uses the combo's own item count.
    const int wanted = items > 0 ? items : combo->count();
    // Visible rows are clamped to 1 to 6: 10 items give 6, and an empty combo gives 1.
    combo->setMaxVisibleItems(std::max(1, std::min(wanted, 6)));
    // Styles that open the list around the current item ignore the count: the toolkit's style
    // opens it below the field instead.
    combo->setProperty(kFitDropProperty, true);
    combo->setStyle(CXPStyle::Instance());
}

namespace {

// Fetches an http:// location with one GET: the body of a 200 answer, capped.
bool FetchBitmap(const std::string& url, std::size_t maxBytes, std::string& body) {
    HttpSessionOptions options;
    // The session caps the body at maxBytes.
    options.maxBodyBytes = maxBytes;
    CHttpSession session(options);
    HttpResponse response;
    // A failed request or any status other than 200 gives false, and body stays unchanged.
    if (!session.Perform("GET", url, {}, {}, response) || response.status != 200)
        return false;
    body = std::move(response.body);
    return true;
}

} // namespace

bool LoadBitmapFromLocation(QPixmap& bitmap, const std::string& location) {
    std::string bytes;
    // LoadBitmapBytes gets the bytes and uses FetchBitmap for anything it has to fetch.
    if (!LoadBitmapBytes(location, bytes, FetchBitmap))
        return false;
    QImage image;
    // Only BMP data is decoded; other formats return false.
    if (!image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()),
                            static_cast<int>(bytes.size()), "BMP"))
        return false;
    bitmap = QPixmap::fromImage(image);
    return !bitmap.isNull();
}

} // namespace krel

/*
 * Registers the gallery's sample resources under the ids of GalleryResources.h: a main menu of
 * four popups, a toolbar layout with a bitmap strip of its button images, an accelerator table, a
 * strip of balloon icons and a one-picture status bitmap. The pictures are drawn at run time with
 * QPainter. Strip paints a row of equal square cells onto a magenta background, and PaintGlyph
 * draws one toolbar glyph per cell. RegisterGalleryResources must run before any widget loads
 * these ids.
 */
#include "GalleryResources.h"

#include "uikit/QtUi.h"
#include "uikit/Resources.h"

#include <QPainter>
#include <QPainterPath>

namespace krel::gallery {

namespace {

using I = MenuResourceItem;

// Simple glyphs for the sample toolbar, 16 x 16 each on magenta.
void PaintGlyph(QPainter& p, int index, const QRect& r) {
    // The same painter draws every cell of a strip, so pen, brush and hints are saved here and
    // restored at the end to keep them from leaking into the next glyph.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colours[] = {QColor(0x2E, 0x7D, 0x32), QColor(0xC6, 0x28, 0x28),
                              QColor(0x15, 0x65, 0xC0), QColor(0x6A, 0x1B, 0x9A),
                              QColor(0xEF, 0x6C, 0x00), QColor(0x00, 0x83, 0x8F),
                              QColor(0x45, 0x5A, 0x64), QColor(0xAD, 0x14, 0x57)};
    // The colour cycles every 8 indices and the shape every 6, so in the 12-button strip glyphs 6
    // to 11 repeat the shapes of 0 to 5 in other colours.
    const QColor c = colours[index % 8];
    p.setPen(QPen(c.darker(140), 1));
    p.setBrush(c);
    // An inset of 2.5 puts 1-pixel outlines on half-pixel coordinates, where antialiasing draws
    // them sharp; a 16-pixel cell leaves an 11 x 11 box.
    const QRectF b = QRectF(r).adjusted(2.5, 2.5, -2.5, -2.5);
    switch (index % 6) {
    case 0: // a key
        p.drawEllipse(QRectF(b.left(), b.top() + 3, 6, 6));
        p.drawRect(QRectF(b.left() + 5, b.top() + 5, 7, 2));
        p.drawRect(QRectF(b.left() + 9, b.top() + 7, 2, 3));
        break;
    case 1: // a document
        p.setBrush(Qt::white);
        p.drawRect(b.adjusted(2, 0, -2, 0));
        p.setPen(c);
        // Draws three text lines, at y = 4, 7 and 10 below the box top.
        for (int y = 4; y < 11; y += 3)
            p.drawLine(QPointF(b.left() + 4, b.top() + y), QPointF(b.right() - 4, b.top() + y));
        break;
    case 2: // a disk
        p.drawRoundedRect(b, 2, 2);
        p.setBrush(Qt::white);
        p.drawRect(QRectF(b.left() + 3, b.top(), b.width() - 6, 4));
        break;
    case 3: // a round badge
        p.drawEllipse(b);
        p.setPen(QPen(Qt::white, 1.5));
        p.drawLine(b.center() - QPointF(3, 0), b.center() + QPointF(3, 0));
        p.drawLine(b.center() - QPointF(0, 3), b.center() + QPointF(0, 3));
        break;
    case 4: // a window
        p.setBrush(Qt::white);
        p.drawRect(b);
        p.setBrush(c);
        p.drawRect(QRectF(b.left(), b.top(), b.width(), 3));
        break;
    default: // a speech bubble
    {
        QPainterPath bubble;
        // The body leaves 3 pixels at the bottom for the tail, which hangs below it from the left
        // edge.
        bubble.addRoundedRect(QRectF(b.left(), b.top(), b.width(), b.height() - 3), 3, 3);
        bubble.moveTo(b.left() + 3, b.bottom() - 3);
        bubble.lineTo(b.left() + 3, b.bottom());
        bubble.lineTo(b.left() + 7, b.bottom() - 3);
        p.drawPath(bubble.simplified());
    } break;
    }
    p.restore();
}

// Gives a pixmap count * size wide and size high; cell i covers x from i * size to (i + 1) * size
// - 1. Magenta fills every pixel no glyph covers.
QPixmap Strip(int count, int size, const std::function<void(QPainter&, int, const QRect&)>& paint) {
    QPixmap strip(count * size, size);
    strip.fill(ToQColor(kMagenta));
    QPainter p(&strip);
    for (int i = 0; i < count; ++i)
        paint(p, i, QRect(i * size, 0, size, size));
    return strip;
}

} // namespace

void RegisterGalleryResources() {
    // The menu entries carry command ids that the toolbar, the accelerators and GalleryTarget
    // refer to, so an id changed here must be changed in each of those places.
    RegisterMenuResource(
        kMainMenu,
        {{I::Popup("&File",
                   {I::Command(32781, "Log &in..."), I::Command(32782, "Log &out"), I::Separator(),
                    I::Command(32787, "&Load keys..."), I::Command(32772, "&Save keys..."),
                    I::Separator(), I::Command(32768, "&Configure..."), I::Separator(),
                    I::Command(32783, "Clos&e"), I::Command(57665, "E&xit")}),
          I::Popup("&Keys", {I::Command(32770, "&Properties..."), I::Command(32771, "&Delete"),
                             I::Command(32773, "&Export..."), I::Command(32775, "&Send..."),
                             I::Separator(), I::Command(32774, "&Generate key pair...")}),
          I::Popup("&View",
                   {I::Command(59392, "&Toolbar"), I::Command(59393, "&State bar"),
                    I::Command(32776, "&Connections window"), I::Separator(),
                    I::Command(32777, "St&ay on top"), I::Command(32779, "&Balloon messages")}),
          I::Popup("&Help", {I::Command(32784, "&Help"), I::Command(32786, "&Check for updates"),
                             I::Separator(), I::Command(57664, "&About Krel")})}});
    // The button width and height are both 16, and a 0 in the list stands for a separator. The
    // list has 12 non-zero ids, one for each cell of the bitmap registered next.
    RegisterToolbarResource(kToolbar, {16,
                                       16,
                                       {32770, 32771, 32773, 32775, 0, 32787, 32772, 32768, 0,
                                        32776, 32777, 32779, 32780, 0, 32784}});
    // The strip has one 16-pixel cell per toolbar button, in the order of the non-zero ids above.
    RegisterResourceBitmap(kToolbar, Strip(12, 16, PaintGlyph));
    // Ctrl+Q runs Exit, Ctrl+L Load keys, Ctrl+Shift+S Save keys, Delete runs Delete and F1 runs
    // Help.
    RegisterAcceleratorTable(kAccelerators,
                             {{kAccelVirtualKey | kAccelControl, 'Q', 57665},
                              {kAccelVirtualKey | kAccelControl, 'L', 32787},
                              {kAccelVirtualKey | kAccelControl | kAccelShift, 'S', 32772},
                              {kAccelVirtualKey, kVkDelete, 32771},
                              {kAccelVirtualKey, kVkF1, 32784}});

    // Balloon icons: 32 pixels wide, white transparent.
    RegisterResourceBitmap(kBalloonIcons, [] {
        // Seven cells of 32 pixels. Main loads this strip with a cell width of 32 and white as the
        // transparent colour, so the white fill is what shows through.
        QPixmap strip(7 * 32, 32);
        strip.fill(Qt::white);
        QPainter p(&strip);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor colours[] = {Qt::darkGreen, Qt::darkRed,     Qt::darkBlue, Qt::darkYellow,
                                  Qt::darkCyan,  Qt::darkMagenta, Qt::darkGray};
        for (int i = 0; i < 7; ++i) {
            p.setPen(QPen(colours[i].darker(130), 1.5));
            p.setBrush(colours[i]);
            p.drawEllipse(QRectF(i * 32 + 4, 4, 24, 24));
            p.setPen(Qt::white);
            QFont f = p.font();
            f.setBold(true);
            f.setPixelSize(14);
            p.setFont(f);
            // Icon i is labelled with the letter 'A' + i, so the seven icons read A to G.
            p.drawText(QRect(i * 32 + 4, 4, 24, 24), Qt::AlignCenter, QString(QChar('A' + i)));
        }
        return strip;
    }());
    // A single 14 x 14 cell holding one circle inset by 2 pixels.
    RegisterResourceBitmap(kStatusBitmap, Strip(1, 14, [](QPainter& p, int, const QRect& r) {
                               p.setRenderHint(QPainter::Antialiasing);
                               p.setPen(QPen(QColor(0x1B, 0x5E, 0x20), 1));
                               p.setBrush(QColor(0x43, 0xA0, 0x47));
                               p.drawEllipse(QRectF(r).adjusted(2, 2, -2, -2));
                           }));
}

} // namespace krel::gallery

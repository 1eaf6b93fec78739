/*
 * Draws the setup wizard's bitmaps with QPainter at run time and registers them under their
 * resource ids; it also draws the program's padlock icon. Most images go through Drawn, which
 * paints on a transparent canvas and flattens the result onto the magenta that stands for
 * transparency in the image lists. The sheet band is instead painted opaque, straight onto its
 * image, and the icon keeps its alpha. RegisterSetupGuideArtwork builds and registers every bitmap
 * on its first call only. Buttons come in normal, hover and selected looks, and client strips in
 * four hot and enabled combinations.
 */
#include "setupguide/SetupGuideArt.h"

#include "foundation/ResourceSwitch.h"
#include "setupguide/WizardIMClients.h"
#include "uikit/Gradient.h"
#include "uikit/QtUi.h"

#include <QPainter>
#include <QPainterPath>
#include <functional>
#include <mutex>

namespace krel {
namespace {

using Draw = std::function<void(QPainter&)>;

// Draws with smooth edges on a transparent image, then flattens it onto magenta for the
// image lists: pixels mostly covered take their colour over the white of the pages, the rest
// becomes the transparent magenta (no pink fringes).
QImage Drawn(int width, int height, const Draw& draw) {
    // The canvas is drawn on in premultiplied ARGB and converted below, before its alpha is read.
    QImage canvas(width, height, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    {
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::TextAntialiasing);
        draw(p);
    }
    // Straight ARGB makes pixel() return unpremultiplied channels, which the blend with white
    // below expects.
    const QImage argb = canvas.convertToFormat(QImage::Format_ARGB32);
    QImage out(width, height, QImage::Format_RGB32);
    const QRgb magenta = ToQColor(kMagenta).rgb();
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const QRgb c = argb.pixel(x, y);
            const int a = qAlpha(c);
            // Pixels with alpha under 100 become the magenta key, so the faint antialiased fringe
            // is dropped instead of turning pink.
            if (a < 100) {
                out.setPixel(x, y, magenta);
                continue;
            }
            // Blends the channel over white by its alpha: channel 0 at alpha 200 gives (0 +
            // 255*55)/255 = 55, and alpha 255 keeps the channel as it is.
            auto over = [a](int channel) { return (channel * a + 255 * (255 - a)) / 255; };
            out.setPixel(x, y, qRgb(over(qRed(c)), over(qGreen(c)), over(qBlue(c))));
        }
    return out;
}

QLinearGradient Vertical(double top, double bottom, const QColor& from, const QColor& to) {
    // x is 0 at both ends, so the colour changes only with y, from top to bottom.
    QLinearGradient g(0, top, 0, bottom);
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    return g;
}

struct ButtonLook {
    // top and bottom are the fill gradient's two ends; borderWidth is the pen width in pixels.
    QColor top, bottom, border;
    double borderWidth;
};

QImage ButtonBackground(int width, int height, const ButtonLook& look) {
    return Drawn(width, height, [&](QPainter& p) {
        // The 1.5 inset keeps a pen up to 3 pixels wide inside the image, and it puts a 1-pixel
        // border on pixel centres.
        const QRectF r(1.5, 1.5, width - 3, height - 3);
        p.setPen(QPen(look.border, look.borderWidth));
        p.setBrush(Vertical(r.top(), r.bottom(), look.top, look.bottom));
        p.drawRoundedRect(r, 9, 9);
    });
}

// kNormal, kHover and kSelected are the three looks in which each button background is registered.
const ButtonLook kNormal{QColor(0xFF, 0xFF, 0xFF), QColor(0xE3, 0xE9, 0xF1),
                         QColor(0xA9, 0xB6, 0xC8), 1};
const ButtonLook kHover{QColor(0xF4, 0xF9, 0xFF), QColor(0xCD, 0xE2, 0xF9),
                        QColor(0x5B, 0x9B, 0xD5), 1.5};
const ButtonLook kSelected{QColor(0xD2, 0xE6, 0xFB), QColor(0x9F, 0xC7, 0xF1),
                           QColor(0x2F, 0x6F, 0xB5), 2};

// A globe: a blue disc with its meridians and parallels.
void DrawGlobe(QPainter& p, const QPointF& centre, double radius) {
    p.setPen(QPen(QColor(0x1D, 0x5C, 0x9E), 1.4));
    // The gradient's focus sits a third of the radius up and left of the disc's centre, and its
    // radius of 1.4 radii reaches past the far edge.
    QRadialGradient fill(centre - QPointF(radius / 3, radius / 3), radius * 1.4);
    fill.setColorAt(0, QColor(0x9F, 0xD4, 0xFF));
    fill.setColorAt(1, QColor(0x2D, 0x7F, 0xD0));
    p.setBrush(fill);
    p.drawEllipse(centre, radius, radius);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0xE8, 0xF4, 0xFF), 1));
    // A narrower ellipse of full height forms the side meridians; the two lines are the equator
    // and the central meridian.
    p.drawEllipse(centre, radius * 0.45, radius);
    p.drawLine(QPointF(centre.x() - radius, centre.y()), QPointF(centre.x() + radius, centre.y()));
    p.drawLine(QPointF(centre.x(), centre.y() - radius), QPointF(centre.x(), centre.y() + radius));
}

// A relay box (a proxy) with a digit on it.
void DrawRelay(QPainter& p, const QString& digit, bool withKey) {
    // Coordinates are fixed, not scaled, and reach x 30, so the icon's cell must be at least that
    // wide.
    p.setPen(QPen(QColor(0x44, 0x4C, 0x58), 1.2));
    p.setBrush(Vertical(8, 24, QColor(0xF2, 0xF4, 0xF7), QColor(0xB8, 0xC0, 0xCC)));
    p.drawRoundedRect(QRectF(8.5, 8.5, 15, 15), 2.5, 2.5);
    // Traffic enters on the left and leaves on the right.
    p.setPen(QPen(QColor(0x2E, 0x8B, 0x57), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(1.5, 16), QPointF(7, 16));
    p.drawLine(QPointF(25, 16), QPointF(30, 16));
    // These two short lines meet the end of the exit line at (30, 16) as an arrowhead.
    p.drawLine(QPointF(27.5, 13.5), QPointF(30, 16));
    p.drawLine(QPointF(27.5, 18.5), QPointF(30, 16));
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(11);
    f.setBold(true);
    p.setFont(f);
    p.setPen(QColor(0x1D, 0x3A, 0x66));
    p.drawText(QRectF(8.5, 8.5, 15, 15), Qt::AlignCenter, digit);
    if (withKey) {
        // A small padlock: this kind can ask for a user and password.
        p.setPen(QPen(QColor(0x8A, 0x6D, 0x10), 1.3));
        p.setBrush(Qt::NoBrush);
        // Qt measures arc angles in sixteenths of a degree, so 0 to 180*16 is the upper half of
        // the ellipse, which forms the shackle.
        p.drawArc(QRectF(21.5, 20, 6, 7), 0, 180 * 16);
        p.setBrush(QColor(0xF2, 0xC2, 0x2E));
        p.drawRect(QRectF(20.5, 24, 8, 6));
    }
}

void DrawSpeechBalloon(QPainter& p, const QColor& fill, const QColor& outline) {
    QPainterPath balloon;
    balloon.addRoundedRect(QRectF(2.5, 4.5, 27, 18), 6, 6);
    QPainterPath tail;
    tail.moveTo(9, 21);
    tail.lineTo(7, 29);
    tail.lineTo(16, 21.5);
    tail.closeSubpath();
    p.setPen(QPen(outline, 1.4));
    p.setBrush(fill);
    // The union is drawn as one outline, so no seam shows where the tail overlaps the body.
    p.drawPath(balloon.united(tail));
}

QImage BalloonIcon(bool on) {
    return Drawn(kButtonIconSize, kButtonIconSize, [on](QPainter& p) {
        DrawSpeechBalloon(p, on ? QColor(0xFF, 0xF6, 0xC8) : QColor(0xEE, 0xEE, 0xEE),
                          on ? QColor(0x9C, 0x7A, 0x12) : QColor(0x88, 0x88, 0x88));
        // The on state carries a green check, and the off state a red cross.
        if (on) {
            p.setPen(QPen(QColor(0x2E, 0x8B, 0x3E), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawPolyline(QPolygonF({QPointF(10, 13), QPointF(14.5, 17.5), QPointF(22, 9)}));
        } else {
            p.setPen(QPen(QColor(0xC6, 0x28, 0x28), 3, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(11, 9), QPointF(21, 18));
            p.drawLine(QPointF(21, 9), QPointF(11, 18));
        }
    });
}

QImage ProxyIcon(int id) {
    return Drawn(kButtonIconSize, kButtonIconSize, [id](QPainter& p) {
        // An id with no case leaves the canvas empty, which Drawn turns entirely magenta.
        switch (id) {
        case kBitmapUnknown: {
            p.setPen(QPen(QColor(0x6B, 0x4C, 0x9A), 1.5));
            p.setBrush(Vertical(3, 29, QColor(0xE9, 0xDD, 0xFA), QColor(0xB9, 0x9C, 0xE6)));
            p.drawEllipse(QRectF(3, 3, 26, 26));
            QFont f(QStringLiteral("DejaVu Sans"));
            f.setPixelSize(19);
            f.setBold(true);
            p.setFont(f);
            p.setPen(QColor(0x3E, 0x25, 0x66));
            p.drawText(QRectF(3, 3, 26, 26), Qt::AlignCenter, QStringLiteral("?"));
            break;
        }
        case kBitmapDirect:
            // The globe is shifted right to leave room for the arrow on the left.
            DrawGlobe(p, QPointF(21, 16), 9.5);
            p.setPen(
                QPen(QColor(0x2E, 0x8B, 0x57), 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            p.drawLine(QPointF(2, 16), QPointF(10, 16));
            p.drawPolyline(QPolygonF({QPointF(6.5, 12), QPointF(10.5, 16), QPointF(6.5, 20)}));
            break;
        case kBitmapHTTP: {
            DrawGlobe(p, QPointF(18, 14), 11);
            p.setPen(QPen(QColor(0x44, 0x4C, 0x58), 1));
            p.setBrush(QColor(0xFF, 0xFF, 0xFF));
            p.drawRoundedRect(QRectF(1.5, 19.5, 20, 10), 2, 2);
            QFont f(QStringLiteral("DejaVu Sans"));
            f.setPixelSize(7);
            f.setBold(true);
            p.setFont(f);
            p.setPen(QColor(0x1D, 0x3A, 0x66));
            p.drawText(QRectF(1.5, 19.5, 20, 10), Qt::AlignCenter, QStringLiteral("WWW"));
            break;
        }
        case kBitmapSOCKS4:
            DrawRelay(p, QStringLiteral("4"), false);
            break;
        case kBitmapSOCKS5:
            DrawRelay(p, QStringLiteral("5"), true);
            break;
        default:
            break;
        }
    });
}

// One client's picture in a 32 x 32 cell.
void DrawClient(QPainter& p, int imageBase) {
    // Draws a head of diameter 8*scale whose top centre is at "at", and a rounded body 14*scale
    // wide starting 9*scale below it; the outline is the fill colour darkened.
    auto person = [&p](const QPointF& at, double scale, const QColor& colour) {
        p.setPen(QPen(colour.darker(150), 1));
        p.setBrush(colour);
        p.drawEllipse(QRectF(at.x() - 4 * scale, at.y(), 8 * scale, 8 * scale));
        QPainterPath body;
        body.addRoundedRect(QRectF(at.x() - 7 * scale, at.y() + 9 * scale, 14 * scale, 10 * scale),
                            5 * scale, 5 * scale);
        p.drawPath(body);
    };
    // imageBase is the cell's index in the strip; only 0, 1, 5 and 11 have pictures of their own,
    // and all other indices share the question mark.
    switch (imageBase) {
    case 0: // a messenger's pair of buddies
        person(QPointF(20, 5), 1.0, QColor(0x3B, 0x9C, 0x3B));
        person(QPointF(12, 8), 1.05, QColor(0x2F, 0x77, 0xC8));
        break;
    case 1: // another messenger's pair
        person(QPointF(20, 5), 1.0, QColor(0xE0, 0x7B, 0x1F));
        person(QPointF(12, 8), 1.05, QColor(0x2F, 0x77, 0xC8));
        break;
    case 5: { // three rings
        p.setBrush(Qt::NoBrush);
        const QColor colours[] = {QColor(0x3C, 0x8D, 0xC9), QColor(0x5F, 0xB3, 0x4F),
                                  QColor(0xD9, 0x4F, 0x3B)};
        const QPointF centres[] = {QPointF(11, 12), QPointF(21, 12), QPointF(16, 21)};
        for (int i = 0; i < 3; ++i) {
            p.setPen(QPen(colours[i], 3));
            p.drawEllipse(centres[i], 7, 7);
        }
        break;
    }
    case 11: { // a face in a speech bubble
        DrawSpeechBalloon(p, QColor(0xE6, 0xF2, 0xD8), QColor(0x4E, 0x7A, 0x2A));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0x4E, 0x7A, 0x2A));
        p.drawEllipse(QPointF(11.5, 11.5), 1.8, 1.8);
        p.drawEllipse(QPointF(20.5, 11.5), 1.8, 1.8);
        p.setPen(QPen(QColor(0x4E, 0x7A, 0x2A), 1.6, Qt::SolidLine, Qt::RoundCap));
        p.setBrush(Qt::NoBrush);
        p.drawArc(QRectF(11, 10, 10, 8), 200 * 16, 140 * 16);
        break;
    }
    default: { // any other client: a plain bubble with a question mark
        DrawSpeechBalloon(p, QColor(0xF1, 0xF1, 0xF1), QColor(0x70, 0x70, 0x70));
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPixelSize(14);
        f.setBold(true);
        p.setFont(f);
        p.setPen(QColor(0x50, 0x50, 0x50));
        p.drawText(QRectF(2.5, 4.5, 27, 18), Qt::AlignCenter, QStringLiteral("?"));
        break;
    }
    }
}

// A strip of the 13 client images in one state: switched off clients are pale, switched on
// ones carry a green check, hot ones sit on a light blue tile.
QImage ClientStrip(bool hot, bool enabled) {
    // The strip is count cells of size pixels each, side by side, one per image index.
    const int count = CWizardIMClients::kImagesPerStrip;
    const int size = kClientImageSize;
    return Drawn(count * size, size, [&](QPainter& p) {
        for (int i = 0; i < count; ++i) {
            // save, translate and restore give each cell its own origin, so DrawClient draws in
            // cell coordinates.
            p.save();
            p.translate(i * size, 0);
            if (hot) {
                p.setPen(QPen(QColor(0x7D, 0xA7, 0xD9), 1));
                p.setBrush(QColor(0xDC, 0xEB, 0xFC));
                p.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), 5, 5);
            }
            // Only the client picture is faded; the hot tile and the check badge stay fully
            // opaque.
            p.setOpacity(enabled ? 1.0 : 0.45);
            DrawClient(p, i);
            p.setOpacity(1.0);
            if (enabled) {
                p.setPen(QPen(Qt::white, 1.2));
                p.setBrush(QColor(0x2E, 0x9B, 0x3E));
                // The check badge sits in the cell's lower right corner and reaches x and y 31.5.
                p.drawEllipse(QRectF(19.5, 19.5, 12, 12));
                p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
                p.drawPolyline(QPolygonF({QPointF(22.5, 25.5), QPointF(25, 28), QPointF(29, 23)}));
            }
            p.restore();
        }
    });
}

void DrawPadlock(QPainter& p, const QRectF& box, const QColor& body, const QColor& shackle) {
    // Every length is a fraction of the box, so the same shape serves the 16-pixel icon and the
    // large padlock on the band.
    const double w = box.width();
    const double h = box.height();
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(shackle, w * 0.12, Qt::SolidLine, Qt::FlatCap));
    // The shackle is the top half of an ellipse, with straight legs from 0.37 to 0.48 of the
    // height that run into the body, which starts at 0.46.
    p.drawArc(QRectF(box.left() + w * 0.22, box.top() + w * 0.06, w * 0.56, h * 0.62), 0, 180 * 16);
    p.drawLine(QPointF(box.left() + w * 0.22, box.top() + h * 0.37),
               QPointF(box.left() + w * 0.22, box.top() + h * 0.48));
    p.drawLine(QPointF(box.left() + w * 0.78, box.top() + h * 0.37),
               QPointF(box.left() + w * 0.78, box.top() + h * 0.48));
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRoundedRect(QRectF(box.left() + w * 0.08, box.top() + h * 0.46, w * 0.84, h * 0.52),
                      w * 0.1, w * 0.1);
    // The keyhole, a dot above a slot, uses the body colour darkened.
    p.setBrush(body.darker(170));
    p.drawEllipse(QPointF(box.center().x(), box.top() + h * 0.68), w * 0.07, w * 0.07);
    p.drawRect(QRectF(box.center().x() - w * 0.025, box.top() + h * 0.7, w * 0.05, h * 0.14));
}

// The band at the sheet's left edge: a gradient from deep blue to teal, a padlock, the
// product's name.
QImage SheetBand() {
    // The band is painted straight onto opaque RGB32 without Drawn, because it fills its whole
    // rectangle and needs no magenta key.
    QImage band(kSheetBandWidth, kSheetHeight, QImage::Format_RGB32);
    QPainter p(&band);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    CGradient gradient;
    gradient.SetColors({MakeColorRef(0x14, 0x2B, 0x52), MakeColorRef(0x1C, 0x52, 0x86),
                        MakeColorRef(0x25, 0x86, 0x98)});
    (void)gradient.SetBands({45, 55});
    gradient.SetDirection(CGradient::kTopToBottom);
    DrawGradient(p, gradient, band.rect());
    // A large faint padlock behind the lower half.
    p.setOpacity(0.13);
    DrawPadlock(p, QRectF(18, 190, 134, 160), Qt::white, Qt::white);
    p.setOpacity(1.0);
    DrawPadlock(p, QRectF(22, 34, 34, 40), QColor(0xF2, 0xC2, 0x2E), QColor(0xE6, 0xEC, 0xF2));
    QFont title(QStringLiteral("DejaVu Sans"));
    title.setPixelSize(30);
    title.setBold(true);
    p.setFont(title);
    p.setPen(Qt::white);
    p.drawText(QRectF(22, 84, 140, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Krel"));
    QFont subtitle(QStringLiteral("DejaVu Sans"));
    subtitle.setPixelSize(13);
    p.setFont(subtitle);
    p.setPen(QColor(0xCF, 0xE4, 0xF5));
    p.drawText(QRectF(23, 124, 140, 40), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
               QStringLiteral("configuration\nwizard"));
    return band;
}

} // namespace

void RegisterSetupGuideArtwork() {
    // call_once draws and registers the bitmaps only on the first call, even when calls come from
    // several threads; later calls return at once.
    static std::once_flag once;
    std::call_once(once, [] {
        auto put = [](int id, const QImage& image) {
            RegisterResourceBitmap(id, QPixmap::fromImage(image));
        };
        // Each button size gets a normal, a selected and a hover background.
        put(kBitmapProxyButton, ButtonBackground(kProxyButtonSize, kProxyButtonSize, kNormal));
        put(kBitmapProxyButtonSelected,
            ButtonBackground(kProxyButtonSize, kProxyButtonSize, kSelected));
        put(kBitmapProxyButtonHover, ButtonBackground(kProxyButtonSize, kProxyButtonSize, kHover));
        put(kBitmapBalloonButton,
            ButtonBackground(kBalloonButtonWidth, kBalloonButtonHeight, kNormal));
        put(kBitmapBalloonButtonSelected,
            ButtonBackground(kBalloonButtonWidth, kBalloonButtonHeight, kSelected));
        put(kBitmapBalloonButtonHover,
            ButtonBackground(kBalloonButtonWidth, kBalloonButtonHeight, kHover));
        // The four client strips cover every combination of hot and enabled.
        put(kBitmapClients, ClientStrip(false, false));
        put(kBitmapClientsHot, ClientStrip(true, false));
        put(kBitmapClientsEnabled, ClientStrip(false, true));
        put(kBitmapClientsHotEnabled, ClientStrip(true, true));
        put(kBitmapBalloonsOn, BalloonIcon(true));
        put(kBitmapBalloonsOff, BalloonIcon(false));
        for (const int id :
             {kBitmapUnknown, kBitmapDirect, kBitmapHTTP, kBitmapSOCKS4, kBitmapSOCKS5})
            put(id, ProxyIcon(id));
        put(kBitmapSheetBackground, SheetBand());
    });
}

QImage SetupGuideIconImage(int size) {
    // This image keeps its alpha instead of being flattened onto magenta.
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    DrawPadlock(p, QRectF(0, 0, size, size), QColor(0xF2, 0xC2, 0x2E), QColor(0x1C, 0x52, 0x86));
    return image;
}

QIcon SetupGuideIcon() {
    QIcon icon;
    // Three sizes let QIcon pick the nearest one instead of scaling a single image.
    for (const int size : {16, 32, 48})
        icon.addPixmap(QPixmap::fromImage(SetupGuideIconImage(size)));
    return icon;
}

} // namespace krel

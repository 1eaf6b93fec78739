/*
 * Draws the desktop interface's bitmaps in code and registers them, with the key and connection
 * context menus and their toolbars, under the ids of GuiIds.h. Small glyph painters draw a key,
 * padlock, person, shield, folder, cross or text mark into a given rectangle. Per-image painters
 * combine those glyphs by index, and Strip lays one painter's images side by side in a transparent
 * image. Register builds every resource, and RegisterGuiResources makes sure that happens once.
 */
#include "gui/shared/GuiResources.h"

#include "gui/shared/GuiIds.h"
#include "uikit/QtUi.h"
#include "uikit/Resources.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <functional>
#include <mutex>

namespace krel {

namespace {

using I = MenuResourceItem;

// Shared glyph colours; most glyphs draw their outline in a darker shade of the colour they are
// given.
const QColor kGold(0xD9, 0xA4, 0x1E);
const QColor kBlue(0x1E, 0x5F, 0xB4);
const QColor kGreen(0x2E, 0x8B, 0x3A);
const QColor kRed(0xC6, 0x28, 0x28);
const QColor kGrey(0x8A, 0x8A, 0x8A);

// ---- Glyphs, each drawn into a square ----

void DrawKey(QPainter& p, const QRectF& r, const QColor& c) {
    // Every size is scaled from the height, so the key keeps its shape in any square; in a
    // 14-pixel square the ring is about 6 pixels across (14 * 0.44).
    const qreal s = r.height();
    p.setPen(QPen(c.darker(150), 1));
    p.setBrush(c);
    const QRectF bow(r.left() + 0.5, r.top() + s * 0.28, s * 0.44, s * 0.44);
    QPainterPath key;
    key.addEllipse(bow);
    key.addRect(QRectF(bow.right() - 1, r.top() + s * 0.43, s * 0.56, s * 0.14));
    key.addRect(QRectF(r.left() + s * 0.74, r.top() + s * 0.55, s * 0.1, s * 0.18));
    key.addRect(QRectF(r.left() + s * 0.88, r.top() + s * 0.55, s * 0.1, s * 0.24));
    // simplified() merges the ring, shaft and two teeth into one outline, so the pen draws no
    // seams where they overlap.
    p.drawPath(key.simplified());
    p.setBrush(Qt::white);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(bow.left() + s * 0.12, bow.top() + s * 0.15, s * 0.14, s * 0.14));
}

void DrawPadlock(QPainter& p, const QRectF& r, const QColor& c, bool open) {
    const qreal w = r.width();
    const qreal h = r.height();
    const QRectF body(r.left() + w * 0.15, r.top() + h * 0.45, w * 0.7, h * 0.5);
    p.setBrush(Qt::NoBrush);
    // The shackle is a grey stroke at least 1.5 pixels wide, or 11% of the width if that is more.
    // It is drawn before the body so the body covers its lower ends.
    p.setPen(QPen(QColor(0x50, 0x50, 0x50), std::max<qreal>(1.5, w * 0.11)));
    const QRectF shackle(r.left() + w * 0.27, r.top() + h * 0.08, w * 0.46, h * 0.6);
    if (open) {
        QPainterPath path;
        path.moveTo(shackle.left(), shackle.top() + h * 0.28);
        // The open shackle is the same arc moved right and up, started from the top of the left
        // leg, so it stands lifted off the body.
        path.arcTo(shackle.translated(w * 0.22, -h * 0.06), 180, -180);
        p.drawPath(path);
    } else {
        // Qt arc angles are in sixteenths of a degree, so 0 to 180*16 is the upper half of the
        // ellipse; the two lines continue its sides down to the body's top.
        p.drawArc(shackle, 0, 180 * 16);
        p.drawLine(QPointF(shackle.left(), shackle.center().y()),
                   QPointF(shackle.left(), body.top()));
        p.drawLine(QPointF(shackle.right(), shackle.center().y()),
                   QPointF(shackle.right(), body.top()));
    }
    p.setPen(QPen(c.darker(150), 1));
    p.setBrush(c);
    p.drawRoundedRect(body, 1.5, 1.5);
    p.setBrush(c.darker(170));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(body.center().x() - w * 0.07, body.top() + h * 0.14, w * 0.14, h * 0.14));
}

void DrawPerson(QPainter& p, const QRectF& r, const QColor& c) {
    const qreal w = r.width();
    const qreal h = r.height();
    p.setPen(QPen(c.darker(160), 1));
    p.setBrush(c.lighter(115));
    // Head first, then the shoulders: a cubic from the bottom-left up to 45% of the height and
    // back down to the bottom-right, closed along the bottom edge.
    p.drawEllipse(QRectF(r.left() + w * 0.3, r.top() + h * 0.05, w * 0.4, h * 0.4));
    QPainterPath body;
    body.moveTo(r.left() + w * 0.1, r.bottom() - 0.5);
    body.cubicTo(r.left() + w * 0.1, r.top() + h * 0.45, r.right() - w * 0.1, r.top() + h * 0.45,
                 r.right() - w * 0.1, r.bottom() - 0.5);
    body.closeSubpath();
    p.setBrush(c);
    p.drawPath(body);
}

void DrawShield(QPainter& p, const QRectF& r, const QColor& c, bool check) {
    const qreal w = r.width();
    const qreal h = r.height();
    QPainterPath shield;
    // Half-pixel insets keep the one-pixel outline inside the rectangle. The outline runs from the
    // top centre to the upper right, curves to the bottom tip, and mirrors back up the left side.
    shield.moveTo(r.center().x(), r.top() + 0.5);
    shield.lineTo(r.right() - w * 0.08, r.top() + h * 0.18);
    shield.cubicTo(r.right() - w * 0.08, r.top() + h * 0.62, r.center().x() + w * 0.2,
                   r.bottom() - h * 0.12, r.center().x(), r.bottom() - 0.5);
    shield.cubicTo(r.center().x() - w * 0.2, r.bottom() - h * 0.12, r.left() + w * 0.08,
                   r.top() + h * 0.62, r.left() + w * 0.08, r.top() + h * 0.18);
    shield.closeSubpath();
    p.setPen(QPen(c.darker(160), 1));
    p.setBrush(c);
    p.drawPath(shield);
    if (check) {
        // The tick is at least 1.5 pixels wide, else 12% of the width, with round caps and joins.
        p.setPen(QPen(Qt::white, std::max<qreal>(1.5, w * 0.12), Qt::SolidLine, Qt::RoundCap,
                      Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        QPainterPath tick;
        tick.moveTo(r.left() + w * 0.3, r.top() + h * 0.5);
        tick.lineTo(r.left() + w * 0.45, r.top() + h * 0.66);
        tick.lineTo(r.left() + w * 0.72, r.top() + h * 0.34);
        p.drawPath(tick);
    }
}

void DrawFolder(QPainter& p, const QRectF& r, const QColor& badge) {
    const qreal w = r.width();
    const qreal h = r.height();
    const QColor folder(0xF2, 0xC9, 0x4C);
    p.setPen(QPen(folder.darker(150), 1));
    p.setBrush(folder.darker(110));
    // The tab is drawn first in a darker shade and partly hidden by the body; the badge circle
    // covers the lower right quarter.
    p.drawRoundedRect(QRectF(r.left() + 0.5, r.top() + h * 0.15, w * 0.45, h * 0.25), 1, 1);
    p.setBrush(folder);
    p.drawRoundedRect(QRectF(r.left() + 0.5, r.top() + h * 0.28, w - 1, h * 0.62), 1.5, 1.5);
    p.setPen(QPen(badge.darker(150), 1));
    p.setBrush(badge);
    p.drawEllipse(QRectF(r.left() + w * 0.45, r.top() + h * 0.45, w * 0.5, h * 0.5));
}

void DrawCross(QPainter& p, const QRectF& r, const QColor& c) {
    p.setPen(QPen(c, std::max<qreal>(1.6, r.width() * 0.14), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(r.topLeft() + QPointF(2, 2), r.bottomRight() - QPointF(2, 2));
    p.drawLine(r.topRight() + QPointF(-2, 2), r.bottomLeft() + QPointF(2, -2));
}

void DrawMark(QPainter& p, const QRectF& r, const QString& mark, const QColor& c) {
    QFont f = p.font();
    f.setBold(true);
    // The pixel size is 80% of the box height, truncated, so a 13-pixel box gives 10-pixel text.
    f.setPixelSize(static_cast<int>(r.height() * 0.8));
    p.setFont(f);
    p.setPen(c);
    p.drawText(r, Qt::AlignCenter, mark);
}

// A strip of count images of the size, on a transparent background.
QImage Strip(int count, int width, int height,
             const std::function<void(QPainter&, int, const QRectF&)>& paint) {
    // The image is count cells wide; 12 cells of 16 by 16 give 192 by 16, with cell i starting at
    // x = i * width.
    QImage strip(count * width, height, QImage::Format_ARGB32_Premultiplied);
    strip.fill(Qt::transparent);
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < count; ++i) {
        // save/restore around each cell keeps one cell's pen, brush and font changes from leaking
        // into the next.
        p.save();
        paint(p, i, QRectF(i * width, 0, width, height));
        p.restore();
    }
    return strip;
}

// ---- The bitmaps ----

// Key list rows: own keys in gold, peers' keys in blue, a padlock for the open state, a shield
// for the sealed store.
void PaintKeyImage(QPainter& p, int index, const QRectF& cell) {
    // Cells 0 to 4 are the base images, and cells 5 to 9 repeat them with a small shield at the
    // left. Index 7, for one, gives kind 2: a gold key with a closed grey padlock, plus that
    // shield.
    const int kind = index % 5;
    // Cells are 20 wide and 16 high. The key takes a 14-pixel square at the left, and the badge a
    // 10-pixel square at the lower right.
    const QRectF key(cell.left(), cell.top() + 1, 14, 14);
    const QRectF badge(cell.left() + 10, cell.top() + 6, 10, 10);
    switch (kind) {
    case 0:
        DrawKey(p, key, kBlue);
        break;
    case 1:
        DrawKey(p, key, kGrey);
        DrawCross(p, QRectF(cell.left() + 9, cell.top() + 5, 11, 11), kRed);
        break;
    case 2:
        DrawKey(p, key, kGold);
        DrawPadlock(p, badge, kGrey, false);
        break;
    case 3:
        DrawKey(p, key, kGold);
        DrawPadlock(p, badge, kGreen, true);
        break;
    default:
        DrawKey(p, key, kGold);
        DrawShield(p, QRectF(cell.left() + 11, cell.top() + 6, 9, 10), kGreen, false);
        break;
    }
    if (index >= 5)
        DrawShield(p, QRectF(cell.left(), cell.top() + 8, 7, 8), QColor(0x6A, 0x1B, 0x9A), false);
}

// Connections window: states, roots, participants.
void PaintConnectionImage(QPainter& p, int index, const QRectF& cell) {
    // Images come in threes per colour: a state glyph, a folder and a person. Green covers 0 to 2,
    // red 3 to 5 (the person in its own shade) and blue 6 to 8. Any higher index gets a grey
    // person, narrowed by 3 pixels, beside a question mark.
    const QRectF r = cell.adjusted(0.5, 0.5, -0.5, -0.5);
    switch (index) {
    case 0:
        DrawShield(p, r, kGreen, true);
        break;
    case 1:
        DrawFolder(p, r, kGreen);
        break;
    case 2:
        DrawPerson(p, r, kGreen);
        break;
    case 3:
        DrawPadlock(p, r, kRed, true);
        break;
    case 4:
        DrawFolder(p, r, kRed);
        break;
    case 5:
        DrawPerson(p, r, QColor(0xD8, 0x43, 0x15));
        break;
    case 6:
        DrawPadlock(p, r, kBlue, false);
        break;
    case 7:
        DrawFolder(p, r, kBlue);
        break;
    case 8:
        DrawPerson(p, r, kBlue);
        break;
    default:
        DrawPerson(p, r.adjusted(0, 0, -3, 0), kGrey);
        DrawMark(p, QRectF(cell.left() + 7, cell.top() + 3, 10, 13), "?", QColor(0x30, 0x30, 0x30));
        break;
    }
}

// The connections window's background logo.
QImage ConnectionLogo() {
    // Transparent background; only a key glyph and two lines of text are drawn, all in one colour.
    QImage logo(150, 80, QImage::Format_ARGB32_Premultiplied);
    logo.fill(Qt::transparent);
    QPainter p(&logo);
    p.setRenderHint(QPainter::Antialiasing);
    DrawKey(p, QRectF(6, 14, 52, 52), QColor(0xB8, 0xC8, 0xDC));
    QFont f("DejaVu Sans");
    f.setBold(true);
    f.setPixelSize(30);
    p.setFont(f);
    p.setPen(QColor(0xB8, 0xC8, 0xDC));
    p.drawText(QRectF(62, 12, 88, 40), Qt::AlignLeft | Qt::AlignVCenter, "Krel");
    f.setBold(false);
    f.setPixelSize(13);
    p.setFont(f);
    p.drawText(QRectF(64, 48, 88, 20), Qt::AlignLeft | Qt::AlignVCenter, "Lite-MSN");
    return logo;
}

// The picture at the side of the password prompt.
QImage PasswordPicture() {
    // No fill is needed before painting: the vertical gradient below covers every pixel of the
    // opaque image.
    QImage picture(96, 200, QImage::Format_RGB32);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fill(0, 0, 0, 200);
    fill.setColorAt(0, QColor(0x1A, 0x3E, 0x72));
    fill.setColorAt(1, QColor(0x4F, 0x86, 0xC6));
    p.fillRect(picture.rect(), fill);
    DrawPadlock(p, QRectF(22, 34, 52, 58), kGold, false);
    QFont f("DejaVu Sans");
    f.setBold(true);
    f.setPixelSize(22);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRectF(0, 120, 96, 30), Qt::AlignCenter, "Krel");
    f.setBold(false);
    f.setPixelSize(12);
    p.setFont(f);
    p.drawText(QRectF(0, 148, 96, 20), Qt::AlignCenter, "Lite-MSN");
    return picture;
}

// Menu images of the key commands, in the order of toolbar 550.
void PaintKeyCommand(QPainter& p, int index, const QRectF& cell) {
    // The case order follows keyCommands in Register, so the two lists must change together.
    const QRectF r = cell.adjusted(1, 1, -1, -1);
    switch (index) {
    case 0: // Load
        DrawPadlock(p, r, kGreen, true);
        break;
    case 1: // Unload
        DrawPadlock(p, r, kGrey, false);
        break;
    case 2: // Set as default
        DrawKey(p, r, kGold);
        DrawMark(p, QRectF(cell.left() + 7, cell.top(), 9, 9), "*", kRed);
        break;
    case 3: // Change password
        DrawPadlock(p, r, kGold, false);
        break;
    case 4: // Store
        DrawShield(p, r, kBlue, false);
        break;
    case 5: // Enable
        DrawShield(p, r, kGreen, true);
        break;
    case 6: // Disable
        DrawKey(p, r, kGrey);
        DrawCross(p, QRectF(cell.left() + 6, cell.top() + 6, 10, 10), kRed);
        break;
    case 7: // Export
        DrawKey(p, r, kBlue);
        DrawMark(p, QRectF(cell.left() + 7, cell.top() + 6, 10, 10), QString::fromUtf8("→"),
                 kGreen);
        break;
    case 8: // Remove
        DrawCross(p, r, kRed);
        break;
    case 9: // Trusted
        DrawShield(p, r, kGreen, true);
        break;
    case 10: // Untrusted
        DrawShield(p, r, kRed, false);
        break;
    default: // Properties
        p.setPen(QPen(kBlue.darker(140), 1));
        p.setBrush(Qt::white);
        p.drawRect(r.adjusted(2, 0, -2, 0));
        p.setPen(kBlue);
        for (int y = 4; y < 13; y += 3)
            p.drawLine(QPointF(r.left() + 4, r.top() + y), QPointF(r.right() - 4, r.top() + y));
        break;
    }
}

void Register() {
    RegisterResourceBitmap(kBitmapKeyImages, QPixmap::fromImage(Strip(10, 20, 16, PaintKeyImage)));
    const QImage connections = Strip(10, 16, 16, PaintConnectionImage);
    RegisterResourceBitmap(kBitmapConnectionImages, QPixmap::fromImage(connections));
    // The connection images are registered twice. The second copy is 8-bit indexed, converted with
    // threshold dithering, which takes the nearest palette colour without dithering.
    RegisterResourceBitmap(kBitmapConnectionImages8,
                           QPixmap::fromImage(connections.convertToFormat(QImage::Format_Indexed8,
                                                                          Qt::ThresholdDither)));
    RegisterResourceBitmap(kBitmapConnectionLogo, QPixmap::fromImage(ConnectionLogo()));
    RegisterResourceBitmap(kBitmapPasswordLogo, QPixmap::fromImage(PasswordPicture()));

    const std::vector<int> keyCommands = {
        kCmdLoadKey,   kCmdUnloadKey,       kCmdSetDefaultKey,    kCmdChangePassword,
        kCmdStoreKey,  kCmdEnablePublicKey, kCmdDisablePublicKey, kCmdExportSingleKey,
        kCmdRemoveKey, kCmdSetTrusted,      kCmdSetUntrusted,     kCmdKeyProperties};
    // The toolbar and its bitmap share one id: 12 listed commands and a strip of 12 cells of 16 by
    // 16.
    RegisterToolbarResource(kToolbarKeyContext, {16, 16, keyCommands});
    RegisterResourceBitmap(kToolbarKeyContext,
                           QPixmap::fromImage(Strip(12, 16, 16, PaintKeyCommand)));
    RegisterToolbarResource(kToolbarConnectionContext, {16, 16, {kCmdCloseSession}});
    RegisterResourceBitmap(
        kToolbarConnectionContext,
        QPixmap::fromImage(Strip(1, 16, 16, [](QPainter& p, int, const QRectF& r) {
            DrawPerson(p, r.adjusted(0, 0, -4, 0), kBlue);
            DrawCross(p, QRectF(r.left() + 6, r.top() + 6, 10, 10), kRed);
        })));

    // Separators split the menu into the key's state commands, its per-key actions, the trust
    // settings and Properties.
    RegisterMenuResource(
        kMenuKeyContext,
        {{I::Command(kCmdLoadKey, "&Load..."), I::Command(kCmdUnloadKey, "&Unload"),
          I::Command(kCmdSetDefaultKey, "Set as &default"),
          I::Command(kCmdChangePassword, "&Change password..."), I::Separator(),
          I::Command(kCmdStoreKey, "&Store"),
          I::Command(kCmdEnablePublicKey, "&Enable this public key"),
          I::Command(kCmdDisablePublicKey, "D&isable this public key"),
          I::Command(kCmdExportSingleKey, "Single key e&xport..."),
          I::Command(kCmdRemoveKey, "&Remove"), I::Separator(),
          I::Command(kCmdSetTrusted, "Set as &trusted"),
          I::Command(kCmdSetUntrusted, "Set as u&ntrusted"), I::Separator(),
          I::Command(kCmdKeyProperties, "&Properties...")}});
    RegisterMenuResource(kMenuConnectionContext,
                         {{I::Command(kCmdCloseSession, "&Close session")}});
}

} // namespace

void RegisterGuiResources() {
    // std::call_once runs Register once even when several threads call this. If Register throws,
    // the flag stays unset and the next call tries again.
    static std::once_flag once;
    std::call_once(once, Register);
}

} // namespace krel

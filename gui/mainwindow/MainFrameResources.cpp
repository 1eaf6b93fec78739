/*
 * Draws the main window's pictures in code with QPainter and registers them, with the main menu,
 * the toolbar layout and the accelerator table, under fixed resource ids. Strip lays equal square
 * cells side by side and hands each cell to a painter. PaintToolbarImage and PaintBalloonIcon are
 * such painters, built from the shared Key, Padlock and Arrow shapes. PaintTrayPicture draws in a
 * 32-unit square. That square is painted as is for the 32-pixel tray icons and scaled for the
 * program icon at any size. RegisterMainFrameResources does all its registering once per process.
 */
#include "gui/mainwindow/MainFrameResources.h"

#include "uikit/BCGKeyHelper.h"
#include "uikit/QtUi.h"
#include "uikit/Resources.h"

#include <QPainter>
#include <QPainterPath>
#include <functional>
#include <mutex>

namespace krel {

namespace {

using I = MenuResourceItem;

// The pixmap is count*size wide, so cell i starts at x = i*size. For example, 12 cells of 16 make
// a 192x16 strip. Each call to paint is wrapped in save/restore, so a pen, brush or font set for
// one cell does not carry into the next.
QPixmap Strip(int count, int size, QColor background,
              const std::function<void(QPainter&, int, const QRectF&)>& paint) {
    QPixmap strip(count * size, size);
    strip.fill(background);
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < count; ++i) {
        p.save();
        paint(p, i, QRectF(i * size, 0, size, size));
        p.restore();
    }
    return strip;
}

// Every proportion is taken from the height s, and the shape is anchored at r.left(). A ring
// 0.42*s wide is joined by a shaft reaching 0.95*s and two teeth. simplified() merges the
// overlapping subpaths into one outline, so no seams are stroked where the ring and shaft overlap.
void Key(QPainter& p, const QRectF& r, const QColor& c) {
    const qreal s = r.height();
    p.setPen(QPen(c.darker(150), 1));
    p.setBrush(c);
    QPainterPath key;
    key.addEllipse(QRectF(r.left() + s * 0.05, r.top() + s * 0.3, s * 0.42, s * 0.42));
    key.addRect(QRectF(r.left() + s * 0.4, r.top() + s * 0.44, s * 0.55, s * 0.13));
    key.addRect(QRectF(r.left() + s * 0.72, r.top() + s * 0.55, s * 0.1, s * 0.2));
    key.addRect(QRectF(r.left() + s * 0.86, r.top() + s * 0.55, s * 0.1, s * 0.25));
    p.drawPath(key.simplified());
}

// The shackle's pen is at least 1.4 wide and otherwise 10% of the width. In a 13-wide toolbar cell
// that gives 1.4, and in a 26-wide balloon cell 2.6. Qt arc angles are in 1/16 degree, so 0 to
// 180*16 is the upper half. An open lock moves the arc right by 0.2*w and up slightly and drops
// the left leg. The body is drawn last, over the legs' ends.
void Padlock(QPainter& p, const QRectF& r, const QColor& c, bool open) {
    const qreal w = r.width();
    const qreal h = r.height();
    p.setPen(QPen(QColor(0x55, 0x55, 0x55), std::max<qreal>(1.4, w * 0.1)));
    p.setBrush(Qt::NoBrush);
    const QRectF shackle(r.left() + w * 0.28, r.top() + h * 0.06, w * 0.44, h * 0.55);
    if (open)
        p.drawArc(shackle.translated(w * 0.2, -h * 0.04), 0, 180 * 16);
    else
        p.drawArc(shackle, 0, 180 * 16);
    p.drawLine(QPointF(shackle.right() + (open ? w * 0.2 : 0), shackle.center().y()),
               QPointF(shackle.right() + (open ? w * 0.2 : 0), r.top() + h * 0.45));
    if (!open)
        p.drawLine(QPointF(shackle.left(), shackle.center().y()),
                   QPointF(shackle.left(), r.top() + h * 0.45));
    p.setPen(QPen(c.darker(160), 1));
    p.setBrush(c);
    p.drawRoundedRect(QRectF(r.left() + w * 0.15, r.top() + h * 0.44, w * 0.7, h * 0.5), 2, 2);
}

// The apex sits at the top or bottom edge and the base at the vertical centre, so only the half of
// r toward the apex is filled.
void Arrow(QPainter& p, const QRectF& r, bool up, const QColor& c) {
    QPainterPath arrow;
    const qreal cx = r.center().x();
    if (up) {
        arrow.moveTo(cx, r.top());
        arrow.lineTo(r.right(), r.center().y());
        arrow.lineTo(r.left(), r.center().y());
    } else {
        arrow.moveTo(cx, r.bottom());
        arrow.lineTo(r.right(), r.center().y());
        arrow.lineTo(r.left(), r.center().y());
    }
    arrow.closeSubpath();
    p.setPen(QPen(c.darker(150), 1));
    p.setBrush(c);
    p.drawPath(arrow);
}

// The toolbar's 11 images, in the order of its buttons.
void PaintToolbarImage(QPainter& p, int index, const QRectF& cell) {
    // Insets 1.5 on every side, leaving 13x13 in a 16-pixel cell.
    const QRectF r = cell.adjusted(1.5, 1.5, -1.5, -1.5);
    const QColor gold(0xD9, 0xA4, 0x1E);
    const QColor blue(0x1E, 0x5F, 0xB4);
    const QColor green(0x2E, 0x8B, 0x3A);
    const QColor red(0xC6, 0x28, 0x28);
    switch (index) {
    case 0: // store key
        Key(p, r, gold);
        p.setPen(QPen(green, 2));
        p.drawLine(QPointF(r.left() + 2, r.bottom() - 1), QPointF(r.right(), r.bottom() - 1));
        break;
    case 1: // remove key
        Key(p, r, QColor(0x90, 0x90, 0x90));
        p.setPen(QPen(red, 2));
        p.drawLine(r.topLeft() + QPointF(6, 2), r.bottomRight() - QPointF(0, 4));
        p.drawLine(r.topRight() + QPointF(0, 2), r.bottomLeft() + QPointF(6, -4));
        break;
    case 2: // change password
        Padlock(p, r, gold, false);
        break;
    case 3: // properties
        p.setPen(QPen(blue.darker(140), 1));
        p.setBrush(Qt::white);
        p.drawRect(r.adjusted(1, 0, -1, 0));
        p.setPen(blue);
        // Draws three text lines, at 3, 6 and 9 below the top.
        for (int y = 3; y < 12; y += 3)
            p.drawLine(QPointF(r.left() + 3, r.top() + y), QPointF(r.right() - 3, r.top() + y));
        break;
    case 4: // import
        Key(p, r.adjusted(0, -3, 0, -3), blue);
        Arrow(p, QRectF(r.left() + 4, r.bottom() - 6, 6, 6), false, green);
        break;
    case 5: // export
        Key(p, r.adjusted(0, -3, 0, -3), blue);
        Arrow(p, QRectF(r.left() + 4, r.bottom() - 6, 6, 6), true, red);
        break;
    case 6: { // configure: a cog
        p.setPen(QPen(QColor(0x45, 0x5A, 0x64), 2.2));
        const QPointF c = r.center();
        // Eight spokes at 45° steps run from radius 3 to 6.2. The hub of radius 3.5 is drawn
        // afterwards, covering their inner ends.
        for (int i = 0; i < 8; ++i) {
            const qreal a = i * 3.14159265 / 4;
            p.drawLine(c + QPointF(std::cos(a) * 3, std::sin(a) * 3),
                       c + QPointF(std::cos(a) * 6.2, std::sin(a) * 6.2));
        }
        p.setBrush(QColor(0x78, 0x90, 0x9C));
        p.drawEllipse(c, 3.5, 3.5);
        break;
    }
    case 7: // connections window
        p.setPen(QPen(blue.darker(140), 1));
        p.setBrush(Qt::white);
        p.drawRect(r);
        p.setBrush(blue);
        p.drawRect(QRectF(r.left(), r.bottom() - 5, r.width(), 5));
        break;
    case 8: // stay on top
        p.setPen(QPen(QColor(0x60, 0x60, 0x60), 1));
        p.setBrush(QColor(0xE0, 0xE0, 0xE0));
        p.drawRect(QRectF(r.left(), r.top() + 5, 9, 8));
        p.setBrush(blue);
        p.drawRect(QRectF(r.left() + 4, r.top() + 1, 9, 8));
        break;
    case 9: { // balloons
        QPainterPath bubble;
        bubble.addRoundedRect(QRectF(r.left(), r.top() + 1, r.width(), r.height() - 5), 3, 3);
        p.setPen(QPen(QColor(0xA0, 0x80, 0x10), 1));
        p.setBrush(QColor(0xFF, 0xF3, 0xB0));
        p.drawPath(bubble);
        break;
    }
    default: // sounds / help
        // Index 10 draws the speaker. Every other index reaching the default, including 11, draws
        // the help question mark.
        if (index == 10) {
            p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1));
            p.setBrush(QColor(0x60, 0x60, 0x60));
            QPainterPath speaker;
            speaker.moveTo(r.left() + 1, r.top() + 5);
            speaker.lineTo(r.left() + 4, r.top() + 5);
            speaker.lineTo(r.left() + 8, r.top() + 1);
            speaker.lineTo(r.left() + 8, r.bottom() - 1);
            speaker.lineTo(r.left() + 4, r.bottom() - 5);
            speaker.lineTo(r.left() + 1, r.bottom() - 5);
            speaker.closeSubpath();
            p.drawPath(speaker);
            p.setBrush(Qt::NoBrush);
            p.drawArc(QRectF(r.left() + 6, r.top() + 3, 6, 7), -60 * 16, 120 * 16);
        } else {
            p.setPen(QPen(blue.darker(140), 1));
            p.setBrush(blue);
            p.drawEllipse(r);
            p.setPen(Qt::white);
            QFont f = p.font();
            f.setBold(true);
            f.setPixelSize(11);
            p.setFont(f);
            p.drawText(r, Qt::AlignCenter, QStringLiteral("?"));
        }
        break;
    }
}

// The balloons' icons by notice: 0 unencrypted, 1 encrypted, 2 authenticated, 3 error,
// 4 refused, 5 waiting, 6 new version of the peer, 7 information, 8 to 10 authenticated with
// a mark.
void PaintBalloonIcon(QPainter& p, int index, const QRectF& cell) {
    // Insets 3, leaving 26x26 in a 32-pixel cell.
    const QRectF r = cell.adjusted(3, 3, -3, -3);
    switch (index) {
    case 0:
        Padlock(p, r, QColor(0xD3, 0x2F, 0x2F), true);
        return;
    case 1:
        Padlock(p, r, QColor(0x1E, 0x88, 0xE5), false);
        return;
    case 2:
    case 8:
    case 9:
    case 10:
        Padlock(p, r, QColor(0x43, 0xA0, 0x47), false);
        // Kinds 8 to 10 get the same dark-green dot at the bottom right, so all three look alike.
        if (index >= 8) {
            p.setPen(Qt::NoPen);
            p.setBrush(QColor(0x1B, 0x5E, 0x20));
            p.drawEllipse(QRectF(r.right() - 9, r.bottom() - 9, 9, 9));
        }
        return;
    default:
        break;
    }
    const QColor colours[] = {QColor(0xD3, 0x2F, 0x2F), QColor(0xF5, 0x7C, 0x00),
                              QColor(0xFB, 0xC0, 0x2D), QColor(0x8E, 0x24, 0xAA),
                              QColor(0x1E, 0x88, 0xE5)};
    const char* marks[] = {"!", "x", "?", "+", "i"};
    // Maps indexes 3 to 7 onto the two parallel tables. For example, 3 gives red "!", 5 gives
    // yellow "?" and 7 gives blue "i". The strip registered below only asks for indexes 0 to 10.
    const int k = index - 3;
    p.setPen(QPen(colours[k].darker(140), 1));
    p.setBrush(colours[k]);
    p.drawEllipse(r);
    p.setPen(Qt::white);
    QFont f("DejaVu Sans");
    f.setBold(true);
    f.setPixelSize(16);
    p.setFont(f);
    p.drawText(r, Qt::AlignCenter, QString::fromLatin1(marks[k]));
}

// A tray picture, in a square of 32 units: a key with a badge telling the state.
void PaintTrayPicture(QPainter& p, int resource) {
    const QColor gold(0xE0, 0xA8, 0x20);
    // Resources from 513 upward draw a document with a padlock instead of a key. Up to 514 the
    // padlock is green and closed; above 514 it is red and open.
    const bool transfer = resource >= 513;
    if (transfer) {
        // A document with a padlock.
        p.setPen(QPen(QColor(0x50, 0x50, 0x50), 1.5));
        p.setBrush(Qt::white);
        p.drawRect(QRectF(5, 2, 18, 26));
        Padlock(p, QRectF(13, 13, 18, 18),
                resource <= 514 ? QColor(0x43, 0xA0, 0x47) : QColor(0xD3, 0x2F, 0x2F),
                resource > 514);
        return;
    }
    // Only 501 and 502 get a grey key; every other key resource is gold.
    Key(p, QRectF(1, 2, 30, 30),
        resource == 501 || resource == 502 ? QColor(0x9E, 0x9E, 0x9E) : gold);
    const QRectF badge(18, 0, 14, 14);
    // The badge goes in the top-right 14x14 corner. 503/504 show an up and a down arrow side by
    // side, 505/506 only up, 507/508 only down, 509/510 a green dot and 511/512 a red cross. 501,
    // 502 and any other value draw no badge.
    switch (resource) {
    case 503:
    case 504:
        Arrow(p, QRectF(17, 0, 7, 12), true, QColor(0x43, 0xA0, 0x47));
        Arrow(p, QRectF(25, 0, 7, 12), false, QColor(0x1E, 0x88, 0xE5));
        break;
    case 505:
    case 506:
        Arrow(p, badge, true, QColor(0x43, 0xA0, 0x47));
        break;
    case 507:
    case 508:
        Arrow(p, badge, false, QColor(0x1E, 0x88, 0xE5));
        break;
    case 511:
    case 512:
        p.setPen(QPen(QColor(0xD3, 0x2F, 0x2F), 3));
        p.drawLine(QPointF(19, 2), QPointF(30, 13));
        p.drawLine(QPointF(30, 2), QPointF(19, 13));
        break;
    case 509:
    case 510:
        p.setPen(QPen(QColor(0x1B, 0x5E, 0x20), 1));
        p.setBrush(QColor(0x43, 0xA0, 0x47));
        p.drawEllipse(badge.adjusted(2, 2, -2, -2));
        break;
    default:
        break;
    }
}

QPixmap TrayPicture(int resource) {
    QPixmap picture(32, 32);
    // The transparent fill leaves everything outside the drawn shapes see-through.
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    PaintTrayPicture(p, resource);
    return picture;
}

} // namespace

void RegisterMainFrameResources() {
    static std::once_flag once;
    // std::call_once makes concurrent first calls wait for a single run. If the lambda throws, the
    // flag stays unset and a later call runs it again.
    std::call_once(once, [] {
        // The View popup must stay third in the bar and "Columns" eighth in it, counting
        // separators. This matches kViewMenuIndex 2 and kColumnsMenuIndex 7. Help stays last, the
        // entry that plug-in menus are inserted before.
        RegisterMenuResource(
            kMainMenu,
            {{I::Popup("&File",
                       {I::Command(32781, "Log &in..."), I::Command(32782, "Log &out"),
                        I::Separator(), I::Command(32787, "&Load keys..."),
                        I::Command(32772, "&Save keys..."), I::Command(32814, "Wipe all keys"),
                        I::Separator(), I::Command(32768, "&Configure..."), I::Separator(),
                        I::Command(32783, "Clos&e")}),
              I::Popup("&Keys", {I::Command(32770, "&Store key"), I::Command(32771, "&Remove key"),
                                 I::Command(32773, "&Change password..."),
                                 I::Command(32775, "&Properties..."), I::Separator(),
                                 I::Command(32774, "&Generate key pair...")}),
              I::Popup("&View",
                       {I::Command(59392, "&Toolbar"), I::Command(59393, "&State bar"),
                        I::Command(32776, "&Connections window"), I::Separator(),
                        I::Command(32777, "St&ay on top"), I::Command(32779, "&Balloon messages"),
                        I::Separator(),
                        // Filled by the key list with its column toggles.
                        I::Popup("Colu&mns", {I::Command(kColumnsPlaceholderId, "(none)")})}),
              I::Popup("&Help",
                       {I::Command(32784, "&Help"), I::Command(32786, "&Check for updates"),
                        I::Separator(), I::Command(57664, "&About Krel")})}});
        // The 16,16 pair equals the cell size of the strip registered next. The button list holds
        // 12 non-zero ids, one for each of the strip's 12 images.
        RegisterToolbarResource(kMainToolbar, {16,
                                               16,
                                               {32770, 32771, 32773, 32775, 0, 32787, 32772, 32768,
                                                0, 32776, 32777, 32779, 32780, 0, 32784}});
        RegisterResourceBitmap(
            kMainToolbar,
            Strip(12, 16, ToQColor(kMagenta), [](QPainter& p, int i, const QRectF& r) {
                // For cells 0 to 11 this expression yields i itself, so cell 11 gets the help
                // image from the default branch.
                PaintToolbarImage(p, i < 10 ? i : (i == 10 ? 10 : 11), r);
            }));
        RegisterAcceleratorTable(kMainAccelerators,
                                 {{kAccelVirtualKey | kAccelControl, 'Q', 57665},
                                  {kAccelVirtualKey, kVkTab, 32793},
                                  {kAccelVirtualKey | kAccelShift, kVkTab, 32795},
                                  {kAccelVirtualKey, kVkApps, 32796},
                                  {kAccelVirtualKey, kVkDelete, 32815}});
        RegisterResourceBitmap(kBalloonIcons,
                               Strip(kBalloonIconCount, 32, Qt::white, PaintBalloonIcon));
        RegisterResourceBitmap(kStatusBitmap,
                               Strip(1, 14, Qt::transparent, [](QPainter& p, int, const QRectF& r) {
                                   // Shrinks the key by 1 at top and bottom, to height 12 in the
                                   // 14-pixel cell.
                                   Key(p, r.adjusted(0, 1, 0, -1), QColor(0xE0, 0xA8, 0x20));
                               }));
    });
}

QIcon TrayIconImage(int resource) {
    // Always a 32x32 picture, whatever size the icon is later shown at.
    return QIcon(TrayPicture(resource));
}

QImage ProgramIconImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Scaling by size/32 maps the 32-unit drawing onto the whole image. At size 64, for example,
    // the 14-unit badge covers 28 pixels.
    p.scale(size / 32.0, size / 32.0);
    PaintTrayPicture(p, kProgramIconResource);
    return image;
}

} // namespace krel

/*
 * Draws the toolbar logo in one of two modes: a still bitmap loaded from the setting, or a short
 * built-in animation painted frame by frame. The constructor picks the mode once. A bitmap that
 * loads sets m_still; otherwise Play runs at once, and a replay timer calls it again every
 * kReplayInterval. Play resets the frame and starts a frame timer that calls Step every
 * kFrameInterval, and Step stops that timer at the last frame. paintEvent draws the bitmap or
 * hands m_frame to the static PaintLogoFrame.
 */
#include "uikit/AnimatedToolBar.h"

#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "uikit/QtUi.h"

#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace krel {

CAnimatedToolBar::CAnimatedToolBar(const std::string& logoName, QWidget* parent, UiClock& clock)
    : QWidget(parent), m_clock(clock) {
    setCursor(Qt::PointingHandCursor);
    const LogoChoice choice = ChooseLogo(logoName);
    if (choice.kind == LogoChoice::Kind::Bitmap) {
        QPixmap bitmap;
        if (LoadBitmapFromLocation(bitmap, choice.name)) {
            m_image = WithTransparentColor(bitmap, kMagenta);
            m_still = true;
        }
    }
    // Animations named by the setting cannot be played here; the built-in one stands in.
    if (!m_still) {
        Play();
        m_replayTimer = m_clock.StartTimer(kReplayInterval, [this] { Play(); });
    }
}

CAnimatedToolBar::~CAnimatedToolBar() = default;

QSize CAnimatedToolBar::sizeHint() const {
    // The animated logo asks for a fixed 96 x 26; a still logo asks for its bitmap's own size.
    return m_still ? m_image.size() : QSize(96, 26);
}

void CAnimatedToolBar::Play() {
    m_frame = 0;
    m_playing = true;
    // Assigning the new timer destroys the frame timer of any earlier run, and the run restarts
    // from frame 0.
    m_frameTimer = m_clock.StartTimer(kFrameInterval, [this] { Step(); });
    update();
}

void CAnimatedToolBar::Step() {
    // Frames run from 0 to 23. The 23rd Step lands on the last frame, about 1.6 s (23 x 70 ms)
    // after Play; the frame then stays there, m_playing turns false and the timer is dropped until
    // the next replay.
    if (++m_frame >= kFrameCount - 1) {
        m_frame = kFrameCount - 1;
        m_playing = false;
        m_frameTimer.reset();
    }
    update();
}

void CAnimatedToolBar::mouseReleaseEvent(QMouseEvent* event) {
    // Acts only when the left button is released inside the widget, so a press dragged off the
    // logo does nothing; the site opens before clicked is emitted.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        OpenURL(Text(kTextProductSite));
        emit clicked();
    }
}

void CAnimatedToolBar::PaintLogoFrame(QPainter& p, const QRect& rect, int frame) {
    // The painter belongs to the caller; save and restore keep the hint, pen, brush, font and clip
    // set here from leaking out.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // A padlock whose shackle closes over the first frames, then a light sweeps the word.
    const qreal t = std::clamp(frame / qreal(kFrameCount - 1), 0.0, 1.0);
    const qreal h = rect.height() - 6;
    const QRectF lock(rect.left() + 4, rect.top() + 3, h * 0.8, h);
    // lift is h / 4 at frame 0 (5 pixels for a 26-pixel rect, where h = 20) and reaches 0 once t
    // hits 1/3, from frame 8 on.
    const qreal lift = (1 - std::min(t * 3, 1.0)) * h * 0.25;
    QPen shackle(ToQColor(0x6E5A4A), std::max<qreal>(2, h * 0.13));
    shackle.setCapStyle(Qt::FlatCap);
    p.setPen(shackle);
    p.setBrush(Qt::NoBrush);
    const QRectF arc(lock.left() + lock.width() * 0.2, lock.top() - lift, lock.width() * 0.6,
                     h * 0.55);
    // Angles are in sixteenths of a degree, so 0 to 180 degrees draws the upper half of the
    // ellipse, the shackle's bow.
    p.drawArc(arc, 0, 180 * 16);
    p.drawLine(QPointF(arc.left(), arc.center().y()), QPointF(arc.left(), lock.top() + h * 0.45));
    // The left leg always reaches into the body, but the right leg's end is raised by lift, so the
    // shackle stands open until lift is 0.
    p.drawLine(QPointF(arc.right(), arc.center().y()),
               QPointF(arc.right(), lock.top() + h * 0.45 - lift));
    QLinearGradient body(lock.topLeft(), lock.bottomLeft());
    body.setColorAt(0, ToQColor(0x3CA0E6));
    body.setColorAt(1, ToQColor(0x1460B4));
    p.setPen(Qt::NoPen);
    p.setBrush(body);
    p.drawRoundedRect(QRectF(lock.left(), lock.top() + h * 0.42, lock.width(), h * 0.58), 2, 2);

    QFont font = p.font();
    font.setBold(true);
    // The text height follows the lock but never drops below 9 pixels (15 for h = 20).
    font.setPixelSize(std::max(9, int(h * 0.75)));
    p.setFont(font);
    const QRectF word(lock.right() + 5, rect.top(), rect.right() - lock.right() - 5, rect.height());
    p.setPen(ToQColor(0x6E4A1E));
    p.drawText(word, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Krel"));
    // The sweep shows only on frames 7 to 22; the band's centre moves from the word's left edge at
    // t = 0.3 to its right edge at t = 1.
    if (t > 0.3 && t < 1) {
        // The sweep: a light band moving across the word.
        const qreal x = word.left() + (t - 0.3) / 0.7 * word.width();
        QLinearGradient light(x - 10, 0, x + 10, 0);
        light.setColorAt(0, QColor(255, 255, 255, 0));
        light.setColorAt(0.5, QColor(255, 255, 255, 170));
        light.setColorAt(1, QColor(255, 255, 255, 0));
        p.setClipRect(word);
        p.fillRect(QRectF(x - 10, word.top(), 20, word.height()), light);
    }
    p.restore();
}

void CAnimatedToolBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    if (m_still) {
        // At the bottom-right corner, cut to the bar.
        p.drawPixmap(width() - m_image.width(), height() - m_image.height(), m_image);
        return;
    }
    PaintLogoFrame(p, rect(), m_frame);
}

} // namespace krel

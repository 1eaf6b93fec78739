/*
 * Adds a title caption to the gripper bar. The constructor picks the caption font, and the focus
 * and title signals repaint the caption whenever its active state or text may have changed.
 * PaintCaption draws the gradient and title that BarCaption asks for. The destructor cuts the
 * application-wide connection before the widget parts go away.
 */
#include "uikit/SizingControlBarCF.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>

namespace krel {

CSizingControlBarCF::CSizingControlBarCF(const QString& title, int controlId, QWidget* parent)
    : CSizingControlBarG(title, controlId, parent) {
    m_font = QFont(QFontDatabase::hasFamily(QStringLiteral("Tahoma")) ? QStringLiteral("Tahoma")
                                                                      : QStringLiteral("Arial"));
    m_font.setStyleHint(QFont::SansSerif);
    // 8.5 points at 96 dots per inch.
    m_font.setPixelSize(qRound(8.5 * 96 / 72));
    // The active colours depend on where the keyboard focus is, so any focus change in the
    // application repaints the caption.
    connect(qApp, &QApplication::focusChanged, this, [this] {
        if (QWidget* caption = titleBarWidget())
            caption->update();
    });
    connect(this, &QDockWidget::windowTitleChanged, this, [this] {
        if (QWidget* caption = titleBarWidget())
            caption->update();
    });
}

// The application's focus signal outlives the dock widget's own parts: a bar destroyed while it
// has a window of its own (floating) hides that window from QWidget's destructor, after
// QDockWidget's has run, and the focus change it causes must not reach the caption any more.
CSizingControlBarCF::~CSizingControlBarCF() {
    disconnect(qApp, nullptr, this, nullptr);
}

int CSizingControlBarCF::CaptionThickness() const {
    // Two pixels above the font's line height; BarCaption adds 4 more for its size hint.
    return QFontMetrics(m_font).height() + 2;
}

bool CSizingControlBarCF::IsActive() const {
    const QWidget* focus = QApplication::focusWidget();
    // Active when the focused widget is the bar itself or any widget inside it.
    return focus && (focus == this || isAncestorOf(focus));
}

void CSizingControlBarCF::PaintCaption(QPainter& p, const QRect& rect, bool vertical) const {
    const QPalette& pal = palette();
    const bool active = IsActive();
    const QColor caption = active ? pal.color(QPalette::Active, QPalette::Highlight)
                                  : pal.color(QPalette::Inactive, QPalette::Mid);
    const QColor gradientEnd = active ? caption.lighter(160) : pal.color(QPalette::Midlight);
    const QColor text = active ? pal.color(QPalette::Active, QPalette::HighlightedText)
                               : pal.color(QPalette::Inactive, QPalette::WindowText);
    // A horizontal caption shades from left to right. A vertical one is reset below to shade from
    // bottom to top, so the darker caption colour sits where the upward text starts.
    QLinearGradient fill(rect.topLeft(), vertical ? rect.topLeft() : rect.topRight());
    if (vertical) {
        fill.setStart(rect.bottomLeft());
        fill.setFinalStop(rect.topLeft());
    }
    fill.setColorAt(0, caption);
    fill.setColorAt(1, gradientEnd);
    p.fillRect(rect, fill);
    p.setFont(m_font);
    p.setPen(text);
    const QString title = windowTitle();
    if (vertical) {
        p.save();
        // After the move to the bottom-left corner (bottom() + 1 is the edge below the last row)
        // and a -90° turn, x runs upwards and y runs right. The text box is therefore the
        // caption's height long and its width deep, less 4 pixels at each end.
        p.translate(rect.left(), rect.bottom() + 1);
        p.rotate(-90);
        p.drawText(QRect(4, 0, rect.height() - 8, rect.width()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
        p.restore();
    } else {
        p.drawText(rect.adjusted(4, 0, -4, 0),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
    }
}

} // namespace krel

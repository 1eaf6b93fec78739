/*
 * Gives the sizing bar a painted caption with a close button. BarCaption is installed as the dock
 * widget's title bar widget. It sizes itself from the bar's CaptionThickness and hands its
 * painting back to the bar's virtual PaintCaption, so subclasses change only the drawing. The dock
 * location and floating signals drive UpdateCaptionDirection, which sets the vertical title bar
 * feature that BarCaption reads for its layout.
 */
#include "uikit/SizingControlBarG.h"

#include <QMainWindow>
#include <QPainter>
#include <QToolButton>

namespace krel {

namespace {

// The caption widget: the bar paints it; a close button sits at its far end.
class BarCaption : public QWidget {
public:
    explicit BarCaption(CSizingControlBarG* bar) : QWidget(bar), m_bar(bar) {
        m_close = new QToolButton(this);
        m_close->setAutoRaise(true);
        m_close->setFocusPolicy(Qt::NoFocus);
        m_close->setToolTip(QStringLiteral("Close"));
        m_close->setIcon(CloseGlyph());
        m_close->setIconSize(QSize(8, 8));
        // The close button calls close() on the bar, not on the caption.
        connect(m_close, &QToolButton::clicked, bar, [bar] { bar->close(); });
    }
    QSize sizeHint() const override {
        // The thickness runs across the caption and 40 along it; a vertical caption swaps the two.
        const int t = m_bar->CaptionThickness() + 4;
        return m_bar->IsCaptionVertical() ? QSize(t, 40) : QSize(40, t);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void resizeEvent(QResizeEvent*) override {
        // The close button is a square 2 pixels smaller than the caption's thickness. For example,
        // a horizontal 200 × 18 caption puts a 16 × 16 button at (183, 1).
        const int s = std::min(width(), height()) - 2;
        if (m_bar->IsCaptionVertical())
            m_close->setGeometry(1, 1, s, s);
        else
            m_close->setGeometry(width() - s - 1, 1, s, s);
    }
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        const int s = std::min(width(), height());
        // The square at the button's end is left out of the painted area; in the 200 × 18 example
        // the bar paints the left 182 pixels.
        const QRect area =
            m_bar->IsCaptionVertical() ? rect().adjusted(0, s, 0, 0) : rect().adjusted(0, 0, -s, 0);
        m_bar->PaintCaption(p, area, m_bar->IsCaptionVertical());
    }

private:
    // The close glyph: a small cross.
    static QIcon CloseGlyph() {
        QPixmap glyph(8, 8);
        glyph.fill(Qt::transparent);
        QPainter p(&glyph);
        p.setPen(QPen(Qt::black, 1.5));
        p.setRenderHint(QPainter::Antialiasing);
        // The half-pixel offsets centre the 1.5-pixel antialiased strokes on the pixel grid of the
        // 8 × 8 glyph.
        p.drawLine(QPointF(0.5, 0.5), QPointF(7.5, 7.5));
        p.drawLine(QPointF(7.5, 0.5), QPointF(0.5, 7.5));
        return QIcon(glyph);
    }

    CSizingControlBarG* m_bar;
    QToolButton* m_close;
};

} // namespace

CSizingControlBarG::CSizingControlBarG(const QString& title, int controlId, QWidget* parent)
    : CSizingControlBar(title, controlId, parent) {
    setTitleBarWidget(new BarCaption(this));
    connect(this, &QDockWidget::dockLocationChanged, this, [this] { UpdateCaptionDirection(); });
    connect(this, &QDockWidget::topLevelChanged, this, [this] { UpdateCaptionDirection(); });
}

bool CSizingControlBarG::IsCaptionVertical() const {
    return features() & QDockWidget::DockWidgetVerticalTitleBar;
}

void CSizingControlBarG::UpdateCaptionDirection() {
    // A floating bar always gets a horizontal caption, even if it last stood on a vertical side.
    const bool vertical = !isFloating() && IsDockedVertically();
    QDockWidget::DockWidgetFeatures f = features();
    f.setFlag(QDockWidget::DockWidgetVerticalTitleBar, vertical);
    setFeatures(f);
    if (QWidget* caption = titleBarWidget()) {
        // updateGeometry makes the dock widget read BarCaption's swapped size hint again; update
        // repaints it in the new direction.
        caption->updateGeometry();
        caption->update();
    }
}

void CSizingControlBarG::PaintCaption(QPainter& p, const QRect& rect, bool vertical) const {
    // Two etched lines along the caption.
    const QColor dark = palette().color(QPalette::Mid);
    const QColor light = palette().color(QPalette::Light);
    for (int i = 0; i < 2; ++i) {
        if (vertical) {
            // Each groove is a light line with a dark line one pixel after it. The two grooves
            // start at centre - 3 and centre + 1 and stop 4 pixels short of each end.
            const int x = rect.center().x() - 3 + i * 4;
            p.setPen(light);
            p.drawLine(x, rect.top() + 4, x, rect.bottom() - 4);
            p.setPen(dark);
            p.drawLine(x + 1, rect.top() + 4, x + 1, rect.bottom() - 4);
        } else {
            const int y = rect.center().y() - 3 + i * 4;
            p.setPen(light);
            p.drawLine(rect.left() + 4, y, rect.right() - 4, y);
            p.setPen(dark);
            p.drawLine(rect.left() + 4, y + 1, rect.right() - 4, y + 1);
        }
    }
}

} // namespace krel

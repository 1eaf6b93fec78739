/*
 * Draws a white button with a two-pixel bevelled frame that inverts while pressed and a rectangle
 * in one fixed colour while hovered. The caption is drawn in a chosen colour, or grey when
 * disabled. SetColor keeps only the low 24 bits and counts the repaints it triggers.
 */
#include "uikit/ColorButton.h"

#include "uikit/QtUi.h"

#include <QPainter>

namespace krel {

CColorButton::CColorButton(const QString& caption, QWidget* parent) : QAbstractButton(parent) {
    setText(caption);
    setAttribute(Qt::WA_Hover);
}

void CColorButton::SetColor(ColorRef color) {
    // The comparison uses the masked value, so a colour that differs only in its top byte counts
    // as unchanged: no repaint and no count.
    if ((color & 0xFFFFFF) == m_color)
        return;
    m_color = color & 0xFFFFFF;
    ++m_repaints;
    update();
}

QSize CColorButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // The 24 pixels of width and 12 of height around the caption leave room for both frames.
    return {metrics.horizontalAdvance(text()) + 24, metrics.height() + 12};
}

void CColorButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, Qt::white);
    // Outer 3-D frame white / black, inner frame grey and light.
    const bool down = isDown();
    p.setPen(down ? Qt::black : Qt::white);
    p.drawLine(r.topLeft(), r.topRight());
    p.drawLine(r.topLeft(), r.bottomLeft());
    p.setPen(down ? Qt::white : Qt::black);
    p.drawLine(r.bottomLeft(), r.bottomRight());
    p.drawLine(r.topRight(), r.bottomRight());
    const QRect inner = r.adjusted(1, 1, -1, -1);
    p.setPen(ToQColor(0x909090));
    p.drawLine(inner.topLeft(), inner.topRight());
    p.drawLine(inner.topLeft(), inner.bottomLeft());
    p.setPen(ToQColor(0xE0E0E0));
    p.drawLine(inner.bottomLeft(), inner.bottomRight());
    p.drawLine(inner.topRight(), inner.bottomRight());
    if (underMouse()) {
        p.setPen(ToQColor(0x4646FA));
        p.drawRect(r.adjusted(0, 0, -1, -1));
    }
    p.setPen(ToQColor(isEnabled() ? m_color : 0x5A5A5A));
    p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine | Qt::TextShowMnemonic, text());
}

} // namespace krel

/*
 * Draws word-wrapped black text itself rather than through a label. Flags serves both measuring
 * and drawing, so TextRect reports the same place paintEvent uses. Vertical centring moves the
 * whole widget rectangle down by half the spare height.
 */
#include "setupguide/MyStatic.h"

#include "uikit/QtUi.h"

#include <QPainter>

namespace krel {

QString StaticText(const std::string& text) {
    QString out = ToQString(text);
    // CR LF is folded before tabs are replaced; a lone CR stays as it is.
    out.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    out.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return out;
}

CMyStatic::CMyStatic(const QString& text, QWidget* parent) : QWidget(parent), m_text(text) {
    setFont(ToolkitFont(QStringLiteral("Arial"), 10));
}

void CMyStatic::SetText(const QString& text) {
    m_text = text;
    // Unlike StaticText, this replaces tabs but leaves CR LF unchanged.
    m_text.replace(QLatin1Char('\t'), QLatin1Char(' '));
    update();
}

void CMyStatic::SetAlignment(int alignment) {
    // Any value other than centre falls back to left, so 2 gives left.
    m_alignment = alignment == kAlignCentre ? kAlignCentre : kAlignLeft;
    update();
}

void CMyStatic::SetVerticalCentring(bool on) {
    m_verticalCentring = on;
    update();
}

int CMyStatic::Flags() const {
    return Qt::TextWordWrap | Qt::AlignTop |
           (m_alignment == kAlignCentre ? Qt::AlignHCenter : Qt::AlignLeft);
}

QRect CMyStatic::TextRect() const {
    const QRect measured = fontMetrics().boundingRect(rect(), Flags(), m_text);
    QRect r = rect();
    // For a widget 60 high and text 20 high, the rectangle moves down 20. Text as tall as the
    // widget or taller leaves it unmoved.
    if (m_verticalCentring && measured.height() < r.height())
        r.translate(0, (r.height() - measured.height()) / 2);
    return r;
}

void CMyStatic::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(font());
    p.setPen(Qt::black);
    p.drawText(TextRect(), Flags(), m_text);
}

} // namespace krel

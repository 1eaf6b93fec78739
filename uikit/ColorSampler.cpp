/*
 * Paints a row of numbered white cells, each number drawn in a colour derived from one base
 * colour. The cell rectangles come from ColorSamplerCells and the colour of cell i from
 * ColorSamplerCellColor.
 */
#include "uikit/ColorSampler.h"

#include "uikit/QtUi.h"
#include "uikit/SmallControlsLogic.h"

#include <QPainter>

namespace krel {

CColorSampler::CColorSampler(QWidget* parent) : QWidget(parent) {}

void CColorSampler::SetColor(ColorRef base) {
    m_base = base & 0xFFFFFF;
    update();
}

void CColorSampler::SetCellCount(int count) {
    // A negative count becomes 0, which paints nothing and gives a zero-width size hint.
    m_cells = std::max(count, 0);
    update();
}

QSize CColorSampler::sizeHint() const {
    return {m_cells * 24, QFontMetrics(font()).height() + 8};
}

void CColorSampler::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const std::vector<UiRect> cells = ColorSamplerCells(width(), height(), m_cells);
    for (size_t i = 0; i < cells.size(); ++i) {
        const QRect r = ToQRect(cells[i]);
        p.fillRect(r, Qt::white);
        p.setPen(ToQColor(0x909090));
        p.drawRect(r.adjusted(0, 0, -1, -1));
        p.setPen(
            ToQColor(isEnabled() ? ColorSamplerCellColor(m_base, static_cast<int>(i)) : 0x5A5A5A));
        p.drawText(r, Qt::AlignCenter, QString::number(i + 1));
    }
}

} // namespace krel

/*
 * Redirects one paint into a transparent pixmap, at least 1 by 1 pixels, translated so that
 * callers draw in the target's coordinates; the destructor copies it onto the target.
 */
#include "uikit/MemDC.h"

namespace krel {

CMemDC::CMemDC(QPainter& target, const QRect& rect)
    : m_target(target), m_rect(rect), m_bitmap(rect.size().expandedTo(QSize(1, 1))) {
    m_bitmap.fill(Qt::transparent);
    m_painter.begin(&m_bitmap);
    m_painter.translate(-rect.topLeft());
}

CMemDC::~CMemDC() {
    m_painter.end();
    m_target.drawPixmap(m_rect.topLeft(), m_bitmap);
}

} // namespace krel

#pragma once

#include <QPainter>
#include <QPixmap>
#include <QRect>

namespace krel {

// An off-screen drawing context for one paint: drawing goes to a bitmap of the rectangle's
// size, in the target's coordinates, and is copied onto the target over the rectangle when the
// object goes out of scope.
class CMemDC {
public:
    CMemDC(QPainter& target, const QRect& rect);
    ~CMemDC();
    CMemDC(const CMemDC&) = delete;
    CMemDC& operator=(const CMemDC&) = delete;
    [[nodiscard]] QPainter& Painter() { return m_painter; }

private:
    QPainter& m_target;
    QRect m_rect;
    QPixmap m_bitmap;
    QPainter m_painter;
};

} // namespace krel

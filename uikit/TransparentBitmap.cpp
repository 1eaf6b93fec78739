/*
 * Shows one picture, with one colour made transparent, at the widget's top-left. The picture comes
 * from the current resource module or is given directly, and sizeHint follows it so layouts resize
 * when it changes.
 */
#include "uikit/TransparentBitmap.h"

#include "uikit/QtUi.h"

#include <QPainter>

namespace krel {

CTransparentBitmap::CTransparentBitmap(QWidget* parent) : QWidget(parent) {}

bool CTransparentBitmap::SetBitmap(int bitmapId, ColorRef transparent) {
    const QPixmap bitmap = ResourceBitmap(CurrentResourceModule(), bitmapId);
    if (bitmap.isNull())
        return false;
    SetPixmap(bitmap, transparent);
    return true;
}

void CTransparentBitmap::SetPixmap(const QPixmap& pixmap, ColorRef transparent) {
    m_image = WithTransparentColor(pixmap, transparent);
    m_loaded = !m_image.isNull();
    updateGeometry();
    update();
}

QSize CTransparentBitmap::sizeHint() const {
    // Until a picture is loaded, the widget asks for 16 by 16 pixels and paints nothing.
    return m_loaded ? m_image.size() : QSize(16, 16);
}

void CTransparentBitmap::paintEvent(QPaintEvent*) {
    if (!m_loaded)
        return;
    QPainter p(this);
    p.drawPixmap(0, 0, m_image);
}

} // namespace krel

/*
 * Splits one bitmap strip into a normal and a hovered image, and paints whichever matches the
 * mouse's position. A left-button press reports the control id given at construction through
 * closeClicked.
 */
#include "uikit/CloseButton.h"

#include "uikit/QtUi.h"

#include <QMouseEvent>
#include <QPainter>

namespace krel {

CCloseButton::CCloseButton(int controlId, QWidget* parent)
    : QAbstractButton(parent), m_controlId(controlId) {
    const QPixmap strip =
        WithTransparentColor(ResourceBitmap(kProgramModule, kBitmapCloseButton), kMagenta);
    // The strip holds the two images side by side, so each is half its width. With an odd width,
    // the last column is dropped.
    const int width = strip.width() / 2;
    for (int i = 0; i < 2; ++i)
        m_images[i] = strip.copy(i * width, 0, width, strip.height());
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
}

QSize CCloseButton::sizeHint() const {
    return m_images[0].isNull() ? QSize(13, 13) : m_images[0].size();
}

void CCloseButton::mousePressEvent(QMouseEvent* event) {
    QAbstractButton::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        emit closeClicked(m_controlId);
}

void CCloseButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, m_images[underMouse() ? 1 : 0]);
}

} // namespace krel

/*
 * A button drawn from resource bitmaps. SetBackground loads the normal, selected, disabled and
 * hover images, and SetIcon loads an optional icon, each with one colour made transparent. The
 * hover flag comes from enter and leave events and the selected flag from SetSelected. paintEvent
 * passes these to ChooseButtonImage and PlaceButtonIcon and draws through a CMemDC painter. The
 * normal image fixes the button's size, and without it nothing is drawn.
 */
#include "setupguide/MyBitmapButton.h"

#include "setupguide/BitmapButtonLook.h"
#include "uikit/MemDC.h"
#include "uikit/QtUi.h"

#include <QPainter>

namespace krel {
namespace {

QPixmap LoadBitmap(int id, ColorRef transparent) {
    // Id 0 means no image: it yields a null pixmap, which the rest of the class treats as absent.
    return id != 0 ? WithTransparentColor(ResourceBitmap(CurrentResourceModule(), id), transparent)
                   : QPixmap();
}

} // namespace

CMyBitmapButton::CMyBitmapButton(int controlId, QWidget* parent)
    : QAbstractButton(parent), m_controlId(controlId) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
}

bool CMyBitmapButton::SetBackground(int normal, int selected, int disabled, int hover,
                                    ColorRef transparent) {
    m_normal = LoadBitmap(normal, transparent);
    m_selectedImage = LoadBitmap(selected, transparent);
    m_disabled = LoadBitmap(disabled, transparent);
    m_hover = LoadBitmap(hover, transparent);
    // Loading new images also clears the selected flag, so SetSelected must come after
    // SetBackground.
    m_selected = false;
    updateGeometry();
    update();
    // Success depends only on the normal image, because the other three may be missing.
    return !m_normal.isNull();
}

bool CMyBitmapButton::SetIcon(int bitmapId, ColorRef transparent) {
    m_icon = LoadBitmap(bitmapId, transparent);
    update();
    return !m_icon.isNull();
}

void CMyBitmapButton::SetSelected(bool selected) {
    m_selected = selected;
    update();
}

QSize CMyBitmapButton::sizeHint() const {
    // The hint stays 32x32 until a normal image is loaded; after that the image's own size is
    // used.
    return m_normal.isNull() ? QSize(32, 32) : m_normal.size();
}

void CMyBitmapButton::enterEvent(QEnterEvent* event) {
    m_hot = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CMyBitmapButton::leaveEvent(QEvent* event) {
    m_hot = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void CMyBitmapButton::paintEvent(QPaintEvent*) {
    if (m_normal.isNull())
        return;
    // A button placed at another size takes its images' size first and draws next time.
    if (size() != m_normal.size()) {
        resize(m_normal.size());
        return;
    }
    const ButtonImage which =
        ChooseButtonImage(m_selected && !m_selectedImage.isNull(), m_hot, isEnabled(),
                          !m_hover.isNull(), !m_disabled.isNull());
    const QPixmap& background = which == ButtonImage::Hover      ? m_hover
                                : which == ButtonImage::Disabled ? m_disabled
                                : which == ButtonImage::Selected ? m_selectedImage
                                                                 : m_normal;
    QPainter target(this);
    CMemDC dc(target, rect());
    QPainter& p = dc.Painter();
    p.drawPixmap(0, 0, background);
    if (!m_icon.isNull()) {
        const IconOrigin at = PlaceButtonIcon(width(), height(), m_icon.width(), m_icon.height(),
                                              which == ButtonImage::Selected);
        p.drawPixmap(at.x, at.y, m_icon);
    }
    if (hasFocus()) {
        p.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
        // The dotted focus frame is inset 3 pixels at the left and top and 4 at the right and
        // bottom.
        p.drawRect(rect().adjusted(3, 3, -4, -4));
    }
}

} // namespace krel

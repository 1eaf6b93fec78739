/*
 * Paints a caption-only button whose colour follows the pressed and hover state and whose
 * underline follows hover; its size comes from the same flags and text it draws with. A left click
 * released over it passes the URL and caption to LinkClickTarget, opens whatever that returns,
 * clears hover and emits linkClicked. Every hover change goes through SetHover, which also
 * repaints the parent under a transparent link.
 */
#include "uikit/HyperLinkButton.h"

#include "uikit/LinkTarget.h"
#include "uikit/QtUi.h"

#include <QMouseEvent>
#include <QPainter>

namespace krel {

CHyperLinkButton::CHyperLinkButton(const QString& caption, int controlId, QWidget* parent)
    : QAbstractButton(parent), m_controlId(controlId) {
    setText(caption);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::TabFocus);
}

void CHyperLinkButton::SetMultiLine(bool on) {
    m_multiLine = on;
    updateGeometry();
    update();
}

void CHyperLinkButton::SetNormalColor(ColorRef color) {
    m_normal = color;
    // Setting the normal colour resets the hover colour too, so SetHoverColor must be called after
    // it to take effect.
    m_hoverColor = color;
    update();
}

void CHyperLinkButton::SetHoverColor(ColorRef color) {
    m_hoverColor = color;
    update();
}

void CHyperLinkButton::SetTransparent(bool on) {
    m_opaque = !on;
    setAutoFillBackground(m_opaque);
    update();
}

void CHyperLinkButton::SetAlignment(int alignment) {
    // Values outside 0-2 fall back to centred alignment.
    m_alignment = alignment >= kAlignLeft && alignment <= kAlignRight ? alignment : kAlignCentre;
    update();
}

int CHyperLinkButton::TextFlags() const {
    const int horizontal = m_alignment == kAlignLeft    ? Qt::AlignLeft
                           : m_alignment == kAlignRight ? Qt::AlignRight
                                                        : Qt::AlignHCenter;
    return horizontal | Qt::AlignVCenter | (m_multiLine ? Qt::TextWordWrap : Qt::TextSingleLine);
}

QString CHyperLinkButton::DisplayText() const {
    // Word-wrapped lines break at blanks only: "Lite-MSN" or an address stays in one piece.
    return m_multiLine ? KeepHyphenatedWordsTogether(text()) : text();
}

QRect CHyperLinkButton::TextArea() const {
    if (focusPolicy() == Qt::NoFocus)
        return rect();
    return rect().adjusted(kFocusMargin, 1, -kFocusMargin, -1);
}

QSize CHyperLinkButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // A multi-line link wraps at 160 pixels, while a single line gets enough width never to be
    // cut.
    const QRect r = metrics.boundingRect(QRect(0, 0, m_multiLine ? 160 : 10000, 10000), TextFlags(),
                                         DisplayText());
    return r.size() + (focusPolicy() == Qt::NoFocus ? QSize(2, 2) : QSize(2 * kFocusMargin, 2));
}

void CHyperLinkButton::SetHover(bool on) {
    if (m_hover == on)
        return;
    m_hover = on;
    update();
    // A transparent link lets its parent's background show: that must be repainted too.
    if (!m_opaque && parentWidget())
        parentWidget()->update(geometry());
}

void CHyperLinkButton::enterEvent(QEnterEvent* event) {
    SetHover(true);
    QAbstractButton::enterEvent(event);
}

void CHyperLinkButton::leaveEvent(QEvent* event) {
    SetHover(false);
    QAbstractButton::leaveEvent(event);
}

void CHyperLinkButton::mouseReleaseEvent(QMouseEvent* event) {
    // This is read before the base handler runs, because that handler clears the down state.
    const bool clicked =
        event->button() == Qt::LeftButton && isDown() && hitButton(event->position().toPoint());
    QAbstractButton::mouseReleaseEvent(event);
    if (!clicked)
        return;
    // When LinkClickTarget yields nothing, nothing is opened, but hover is still cleared and the
    // signal is still emitted.
    if (const auto target = LinkClickTarget(m_url, ToStdString(text()), m_notifyOnly))
        OpenURL(*target);
    SetHover(false);
    emit linkClicked(m_controlId);
}

void CHyperLinkButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (m_opaque)
        p.fillRect(rect(), palette().window());
    QFont f = font();
    f.setUnderline(m_hover);
    p.setFont(f);
    p.setPen(ToQColor(isDown() ? m_pressed : m_hover ? m_hoverColor : m_normal));
    QRect drawn;
    p.drawText(TextArea(), TextFlags(), DisplayText(), &drawn);
    if (hasFocus()) {
        // Around the text, a pixel clear of it: the frame never runs through a letter.
        p.setPen(QPen(palette().color(QPalette::WindowText), 1, Qt::DotLine));
        // The frame is clipped to the widget so that it stays inside it at the edges.
        p.drawRect(drawn.adjusted(-2, -1, 1, 0).intersected(rect().adjusted(0, 0, -1, -1)));
    }
}

} // namespace krel

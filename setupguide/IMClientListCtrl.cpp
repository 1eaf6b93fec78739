/*
 * Turns a QListWidget into an icon grid that never selects anything. Mouse moves update the hot
 * row and emit hotTrack only when it changes. A left-button release emits itemActivate with the
 * row under the cursor. Leaving the viewport resets the hot row to -1. Presses and double clicks
 * are swallowed, so the base class never selects or drags.
 */
#include "setupguide/IMClientListCtrl.h"

#include <QMouseEvent>

namespace krel {

CIMClientListCtrl::CIMClientListCtrl(QWidget* parent) : QListWidget(parent) {
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setWrapping(true);
    setWordWrap(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setFocusPolicy(Qt::NoFocus);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setMouseTracking(true);
    // Tracking is also switched on for the viewport, which receives the mouse events, so moves
    // arrive without a pressed button.
    viewport()->setMouseTracking(true);
}

void CIMClientListCtrl::TrackAt(const QPoint& position) {
    const QListWidgetItem* item = itemAt(position);
    const int hot = item != nullptr ? row(item) : -1;
    if (hot == m_hotItem)
        return;
    m_hotItem = hot;
    emit hotTrack(hot);
}

void CIMClientListCtrl::mouseMoveEvent(QMouseEvent* event) {
    TrackAt(event->position().toPoint());
    event->accept();
}

void CIMClientListCtrl::mousePressEvent(QMouseEvent* event) {
    // No press selects or starts a drag.
    event->accept();
}

void CIMClientListCtrl::mouseDoubleClickEvent(QMouseEvent* event) {
    // Each click of a double click counts on its release; the double click adds nothing.
    event->accept();
}

void CIMClientListCtrl::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    // Tracking again at the release point keeps the reported row right even when no move came
    // before the click.
    TrackAt(event->position().toPoint());
    emit itemActivate(m_hotItem);
}

bool CIMClientListCtrl::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::Leave && m_hotItem != -1) {
        m_hotItem = -1;
        emit hotTrack(-1);
    }
    return QListWidget::viewportEvent(event);
}

} // namespace krel

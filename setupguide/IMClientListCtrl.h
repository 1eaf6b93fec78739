#pragma once

#include <QListWidget>

namespace krel {

// The wizard's list of IM clients, as icons: it reports the item under the mouse (hot
// tracking) and every click, with the item under the mouse or -1 beside every item. No item is
// ever shown selected: a click switches a client on or off instead.
class CIMClientListCtrl : public QListWidget {
    Q_OBJECT
public:
    static constexpr int kControlId = 1041;

    explicit CIMClientListCtrl(QWidget* parent = nullptr);

    [[nodiscard]] int HotItem() const { return m_hotItem; }

signals:
    // The item under the mouse changed (-1: none).
    void hotTrack(int item);
    // A click, on the item under the mouse or -1.
    void itemActivate(int item);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void TrackAt(const QPoint& position);

    int m_hotItem = -1;
};

} // namespace krel

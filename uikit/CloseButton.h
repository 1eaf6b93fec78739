#pragma once

#include <QAbstractButton>

namespace krel {

// The small close button of balloons: two images (normal and hovered) from the toolkit's
// bitmap 539. Pressing it emits closeClicked with its control id for the parent.
class CCloseButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CCloseButton(int controlId = 2, QWidget* parent = nullptr);
    [[nodiscard]] int ControlId() const { return m_controlId; }
    QSize sizeHint() const override;

signals:
    void closeClicked(int controlId);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int m_controlId;
    QPixmap m_images[2];
};

} // namespace krel

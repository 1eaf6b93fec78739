#pragma once

#include "foundation/HLSColor.h"

#include <QAbstractButton>
#include <QPixmap>

namespace krel {

// An image button of the wizard's pages: a background image per state (normal, selected,
// hover, disabled) with an icon on top. The page chooses normal or selected; the hover image
// shows while the mouse is over a normal button. The button takes the size of its images.
class CMyBitmapButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CMyBitmapButton(int controlId = 0, QWidget* parent = nullptr);

    // The background bitmaps by resource id (0: none), with the colour that is transparent in
    // them; the normal one becomes the chosen image. False when the normal bitmap is missing.
    bool SetBackground(int normal, int selected, int disabled, int hover, ColorRef transparent);
    // The icon drawn over the background. False when the bitmap is missing.
    bool SetIcon(int bitmapId, ColorRef transparent);
    // Shows the selected or the normal background.
    void SetSelected(bool selected);

    [[nodiscard]] bool IsSelected() const { return m_selected; }
    [[nodiscard]] bool IsHot() const { return m_hot; }
    [[nodiscard]] int ControlId() const { return m_controlId; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int m_controlId;
    QPixmap m_normal;
    QPixmap m_selectedImage;
    QPixmap m_disabled;
    QPixmap m_hover;
    QPixmap m_icon;
    bool m_selected = false;
    bool m_hot = false;
};

} // namespace krel

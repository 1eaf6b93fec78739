#pragma once

#include "uikit/SizingControlBar.h"

class QPainter;

namespace krel {

// A sizing bar with a gripper and a close button in its caption area; the close button hides
// the bar. The caption runs down the left side while the bar is docked on a vertical side.
class CSizingControlBarG : public CSizingControlBar {
    Q_OBJECT
public:
    CSizingControlBarG(const QString& title, int controlId, QWidget* parent = nullptr);

    // Whether the caption currently runs vertically.
    [[nodiscard]] bool IsCaptionVertical() const;
    // Paints the caption area (the rectangle beside or under the close button).
    virtual void PaintCaption(QPainter& painter, const QRect& rect, bool vertical) const;
    [[nodiscard]] virtual int CaptionThickness() const { return 14; }

protected:
    void UpdateCaptionDirection();
};

} // namespace krel

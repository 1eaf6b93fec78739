#pragma once

#include "uikit/SizingControlBarG.h"

#include <QFont>

namespace krel {

// A sizing bar whose caption shows its title: in "Tahoma" when that family is installed, else
// "Arial", at 8.5 points for 96 dots per inch, written upwards while the caption runs
// vertically, on the caption colour shading towards a lighter one, active while the bar holds
// the keyboard focus.
class CSizingControlBarCF : public CSizingControlBarG {
    Q_OBJECT
public:
    CSizingControlBarCF(const QString& title, int controlId, QWidget* parent = nullptr);
    ~CSizingControlBarCF() override;

    void PaintCaption(QPainter& painter, const QRect& rect, bool vertical) const override;
    int CaptionThickness() const override;
    [[nodiscard]] bool IsActive() const;
    [[nodiscard]] const QFont& CaptionFont() const { return m_font; }

private:
    QFont m_font;
};

} // namespace krel

#pragma once

#include "foundation/HLSColor.h"

#include <QAbstractButton>

namespace krel {

// A white button whose caption is written in a colour (the settings pages' colour choosers),
// with a coloured frame while the mouse is over it.
class CColorButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit CColorButton(const QString& caption = {}, QWidget* parent = nullptr);
    // Repaints only when the colour changes.
    void SetColor(ColorRef color);
    [[nodiscard]] ColorRef GetColor() const { return m_color; }
    [[nodiscard]] int RepaintCount() const { return m_repaints; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ColorRef m_color = 0;
    int m_repaints = 0;
};

} // namespace krel

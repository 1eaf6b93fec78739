#pragma once

#include "foundation/HLSColor.h"

#include <QWidget>

namespace krel {

// A strip of numbered cells showing a colour and its related colours (cell i in
// DeriveRelatedColor(base, i)), as multi-coloured messages will use them.
class CColorSampler : public QWidget {
    Q_OBJECT
public:
    explicit CColorSampler(QWidget* parent = nullptr);
    void SetColor(ColorRef base);
    [[nodiscard]] ColorRef GetColor() const { return m_base; }
    void SetCellCount(int count);
    [[nodiscard]] int CellCount() const { return m_cells; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ColorRef m_base = 0;
    int m_cells = 5;
};

} // namespace krel

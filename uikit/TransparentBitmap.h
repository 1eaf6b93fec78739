#pragma once

#include "foundation/HLSColor.h"
#include "foundation/ResourceSwitch.h"

#include <QPixmap>
#include <QWidget>

namespace krel {

// A picture with a transparent colour, painted at the top-left of its area.
class CTransparentBitmap : public QWidget {
    Q_OBJECT
public:
    explicit CTransparentBitmap(QWidget* parent = nullptr);
    // The bitmap id of the current resource module; false when it does not exist.
    bool SetBitmap(int bitmapId, ColorRef transparent);
    void SetPixmap(const QPixmap& pixmap, ColorRef transparent);
    [[nodiscard]] bool IsLoaded() const { return m_loaded; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPixmap m_image;
    bool m_loaded = false;
};

} // namespace krel

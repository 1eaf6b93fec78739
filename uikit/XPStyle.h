#pragma once

#include <QProxyStyle>

namespace krel {

// A combo box with this property set opens its list below the field with at most its
// maxVisibleItems rows (see FitComboDropHeight).
inline constexpr char kFitDropProperty[] = "krelFitDrop";

// The proxy style that gives the toolkit's menus, menu bar and toolbars their flat look: sizes
// of menu entries and menu-bar items from the toolkit's metrics, and the coloured frame under
// hot, checked and pressed toolbar buttons. Every other widget is left to the base style.
// Widgets of the toolkit install it on themselves (CXPStyle::Instance()).
class CXPStyle : public QProxyStyle {
    Q_OBJECT
public:
    static CXPStyle* Instance();

    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override;
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override;

private:
    CXPStyle();
};

} // namespace krel

/*
 * A proxy over a new instance of the application's current style that changes only the toolkit's
 * own widgets. CMenuXP and CMenuBarXP get their item sizes from those widgets, plus thin margins.
 * Buttons whose parent is a CToolBarXP get flat backgrounds from ToolButtonBackground and an
 * etched separator. Every other widget and case falls through to the base style. One shared
 * instance is made on demand.
 */
#include "uikit/XPStyle.h"

#include "uikit/MenuBarXP.h"
#include "uikit/MenuXP.h"
#include "uikit/QtUi.h"
#include "uikit/ToolBarXP.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOptionMenuItem>
#include <QToolButton>

namespace krel {

// A proxy owns the base style it is given, so a new style made by name is used rather than the
// application's own style object.
CXPStyle::CXPStyle() : QProxyStyle(QStyleFactory::create(QApplication::style()->name())) {}

CXPStyle* CXPStyle::Instance() {
    // Owned by the application object, so it goes with it.
    static QPointer<CXPStyle> style;
    // The QPointer becomes null if the application deletes the style, so a later call makes a new
    // one.
    if (!style) {
        style = new CXPStyle;
        style->setParent(qApp);
    }
    return style;
}

QSize CXPStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                 const QWidget* widget) const {
    // Widgets or option types that do not match fall through to the base style.
    if (type == CT_MenuItem) {
        if (const auto* menu = qobject_cast<const CMenuXP*>(widget))
            if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option))
                return menu->EntrySize(*item);
    }
    if (type == CT_MenuBarItem) {
        if (const auto* bar = qobject_cast<const CMenuBarXP*>(widget))
            if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option))
                return bar->ItemSize(*item);
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

int CXPStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                          const QWidget* widget) const {
    if (qobject_cast<const CMenuXP*>(widget)) {
        switch (metric) {
        case PM_MenuPanelWidth:
            return 1;
        case PM_MenuHMargin:
        case PM_MenuVMargin:
            return 1;
        case PM_SubMenuOverlap:
            return 0;
        default:
            break;
        }
    }
    if (qobject_cast<const CMenuBarXP*>(widget)) {
        switch (metric) {
        case PM_MenuBarItemSpacing:
            return 0;
        case PM_MenuBarHMargin:
        case PM_MenuBarVMargin:
        case PM_MenuBarPanelWidth:
            return 1;
        default:
            break;
        }
    }
    // With the alternate pressed look, a pressed toolbar button's icon does not shift.
    if ((metric == PM_ButtonShiftHorizontal || metric == PM_ButtonShiftVertical) && widget)
        if (const auto* bar = qobject_cast<const CToolBarXP*>(widget->parentWidget()))
            if (bar->AlternatePressed())
                return 0;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

void CXPStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                             QPainter* painter, const QWidget* widget) const {
    if (element == PE_IndicatorToolBarSeparator && widget &&
        qobject_cast<const CToolBarXP*>(widget->parentWidget())) {
        const QRect r = option->rect;
        const int x = r.center().x();
        painter->save();
        painter->setPen(option->palette.color(QPalette::Mid));
        // A Mid line with a Light line one pixel to its right gives the etched look, inset 3
        // pixels at each end.
        painter->drawLine(x, r.top() + 3, x, r.bottom() - 3);
        painter->setPen(option->palette.color(QPalette::Light));
        painter->drawLine(x + 1, r.top() + 3, x + 1, r.bottom() - 3);
        painter->restore();
        return;
    }
    if (element == PE_PanelButtonTool || element == PE_FrameButtonTool) {
        const auto* bar =
            widget ? qobject_cast<const CToolBarXP*>(widget->parentWidget()) : nullptr;
        if (bar) {
            // The panel draws the frame as well, so the frame element draws nothing.
            if (element == PE_FrameButtonTool)
                return;
            // Hover and pressed count only for enabled buttons, while checked shows even when
            // disabled.
            const bool enabled = option->state & State_Enabled;
            const ToolButtonPaint paint = ToolButtonBackground(
                bar->Colors(), enabled && (option->state & State_MouseOver),
                option->state & State_On, enabled && (option->state & State_Sunken),
                bar->AlternatePressed());
            if (paint.paint) {
                painter->save();
                painter->setPen(ToQColor(paint.frame));
                painter->setBrush(ToQColor(paint.fill));
                // Shrinking by one pixel keeps the pen's right and bottom lines inside the button
                // rectangle.
                painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
                painter->restore();
            }
            return;
        }
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

int CXPStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                        QStyleHintReturn* returnData) const {
    if (hint == SH_Menu_MouseTracking || hint == SH_MenuBar_MouseTracking)
        return 1;
    // Combo boxes with the fit-drop property have the style's popup-menu look turned off.
    if (hint == SH_ComboBox_Popup && widget && widget->property(kFitDropProperty).toBool())
        return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

} // namespace krel

/*
 * Keeps one docking bar's three remembered sizes in step with where the bar stands. ApplySizes
 * pushes the size of the current place into the widget or the main window's dock layout, and
 * resizeEvent records user resizes back into the same slot. The m_applying flag keeps the two from
 * feeding each other. LoadState and SaveState move the sizes to and from the profile, with
 * screen-based clamping on load.
 */
#include "uikit/SizingControlBar.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QResizeEvent>
#include <QScreen>

namespace krel {

CSizingControlBar::CSizingControlBar(const QString& title, int controlId, QWidget* parent)
    : QDockWidget(title, parent), m_controlId(controlId) {
    setObjectName(QStringLiteral("SCBar-%1").arg(controlId));
    setMinimumSize(SizingBarSizes::kMinHorz.cx, SizingBarSizes::kMinHorz.cy);
    // Switching to floating applies the floating size at once, so the bar does not keep the size
    // of the side it left.
    connect(this, &QDockWidget::topLevelChanged, this, [this](bool floating) {
        if (floating && !FloatingSizeSetElsewhere())
            ApplySizes();
    });
}

QMainWindow* CSizingControlBar::Frame() const {
    return qobject_cast<QMainWindow*>(parentWidget());
}

BarSize CSizingControlBar::ScreenSize() const {
    // Falls back to the primary screen while the bar has none of its own; with no screen at all
    // the size is 0 by 0.
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    return s ? BarSize{s->geometry().width(), s->geometry().height()} : BarSize{0, 0};
}

bool CSizingControlBar::IsDockedVertically() const {
    const QMainWindow* frame = Frame();
    if (!frame)
        return false;
    // dockWidgetArea takes a non-const pointer, hence the const_cast; nothing is changed through
    // it.
    const Qt::DockWidgetArea area = frame->dockWidgetArea(const_cast<CSizingControlBar*>(this));
    return area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea;
}

void CSizingControlBar::SetSizes(const SizingBarSizes& sizes) {
    m_sizes = sizes;
    ApplySizes();
}

void CSizingControlBar::ApplySizes() {
    m_applying = true;
    if (isFloating()) {
        resize(m_sizes.floating.cx, m_sizes.floating.cy);
    } else if (QMainWindow* frame = Frame()) {
        // Only the dimension across the dock side is set: the width on a left or right side, the
        // height on a top or bottom side.
        if (IsDockedVertically())
            frame->resizeDocks({this}, {m_sizes.vert.cx}, Qt::Horizontal);
        else
            frame->resizeDocks({this}, {m_sizes.horz.cy}, Qt::Vertical);
    }
    m_applying = false;
}

void CSizingControlBar::resizeEvent(QResizeEvent* event) {
    QDockWidget::resizeEvent(event);
    // Skips sizes caused by ApplySizes itself and sizes of a hidden bar, so only user resizes are
    // recorded.
    if (m_applying || !isVisible())
        return;
    const BarSize now{event->size().width(), event->size().height()};
    if (isFloating()) {
        if (!FloatingSizeSetElsewhere())
            m_sizes.floating = now;
    } else if (IsDockedVertically())
        m_sizes.vert = now;
    else if (Frame())
        m_sizes.horz = now;
}

void CSizingControlBar::LoadState(std::string_view prefix) {
    m_sizes = LoadBarSizes(prefix, m_controlId, ScreenSize());
    ApplySizes();
}

void CSizingControlBar::SaveState(std::string_view prefix) const {
    SaveBarSizes(prefix, m_controlId, m_sizes);
}

void CSizingControlBar::LoadAllStates(QMainWindow* frame, std::string_view prefix) {
    if (!frame)
        return;
    // findChildren searches all descendants, not only direct children.
    for (CSizingControlBar* bar : frame->findChildren<CSizingControlBar*>())
        bar->LoadState(prefix);
}

void CSizingControlBar::SaveAllStates(const QMainWindow* frame, std::string_view prefix) {
    if (!frame)
        return;
    for (const CSizingControlBar* bar : frame->findChildren<CSizingControlBar*>())
        bar->SaveState(prefix);
}

} // namespace krel

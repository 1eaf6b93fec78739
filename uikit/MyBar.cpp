#include "uikit/MyBar.h"

#include "platform/ScreenStrut.h"
#include "uikit/QtUi.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <map>

namespace krel {

namespace {

struct Reservation {
    int edge;
    int reserved;
    UiRect frame; // where the bar stands
};
std::map<const CMyBar*, Reservation>& Reservations() {
    static std::map<const CMyBar*, Reservation> reservations;
    return reservations;
}

UiRect ScreenAvailable() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? ToUiRect(screen->availableGeometry()) : UiRect{};
}

// A maximised window that was fitted by hand may no longer say it is maximised: it keeps
// this mark and is fitted as maximised again.
constexpr char kFittedMaximised[] = "krelFittedMaximised";

// Fits the program's own top-level windows into the work area.
void FitOwnWindows(const QWidget* except) {
    const UiRect work = DesktopWorkArea();
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w == except || !w->isVisible() || w->isMinimized())
            continue;
        const Qt::WindowType type = w->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Tool ||
            type == Qt::SplashScreen || w->isAncestorOf(except))
            continue;
        // Sizable windows with a caption, and dialogs, keep their size.
        const bool sizable =
            w->minimumSize() != w->maximumSize() && !(w->windowFlags() & Qt::FramelessWindowHint);
        const bool keepsSize = sizable || type == Qt::Dialog;
        const bool maximised = w->isMaximized() || w->property(kFittedMaximised).toBool();
        const UiRect fitted =
            FitWindowToWorkArea(ToUiRect(w->geometry()), work, maximised, keepsSize);
        if (fitted != ToUiRect(w->geometry())) {
            w->setGeometry(ToQRect(fitted));
            w->setProperty(kFittedMaximised, maximised);
        }
    }
}

} // namespace

UiRect DesktopRect() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? ToUiRect(screen->geometry()) : UiRect{};
}

namespace {

// The work area without one bar's reservation (none: with all of them). The screen's available
// area already lacks the strips whose struts the window manager honours; those are given back
// first, so that every reservation is taken once.
UiRect WorkAreaOutside(const CMyBar* except) {
    UiRect work = ScreenAvailable();
    for (const auto& [bar, r] : Reservations())
        work = GiveBackOwnStrip(work, r.frame, r.edge);
    const UiRect desktop = DesktopRect();
    for (const auto& [bar, r] : Reservations())
        if (bar != except)
            work =
                DockToDesktopEdge(work, desktop, {0, 0, r.reserved, r.reserved}, r.edge).workArea;
    return work;
}

} // namespace

UiRect DesktopWorkArea() {
    return WorkAreaOutside(nullptr);
}

CMyBar::CMyBar(const QString& title, int controlId, QWidget* parent)
    : CSizingControlBarCF(title, controlId, parent) {
    connect(this, &QDockWidget::topLevelChanged, this, [this](bool floating) {
        if (!floating && m_desktopState != 0)
            DockToDesktop(0); // docked back into the main window
        ApplyTopmost();
    });
    if (QScreen* screen = QGuiApplication::primaryScreen())
        connect(screen, &QScreen::availableGeometryChanged, this, [this] {
            // The desktop changed (or the window manager took the bar's strip out of its work
            // area): measure again, and refit when the bar's place is no longer the same.
            if (m_desktopState == kDesktopNone || !m_reserving)
                return;
            const DesktopDockResult dock = DockToDesktopEdge(WorkAreaOutside(this), DesktopRect(),
                                                             ToUiRect(geometry()), m_desktopState);
            if (dock.frame != ToUiRect(geometry()))
                DockToDesktop(m_desktopState);
        });
}

CMyBar::~CMyBar() {
    // As the caption's focus signal (CSizingControlBarCF): no screen signal reaches a bar whose
    // dock widget is already gone.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        disconnect(screen, nullptr, this, nullptr);
    Reservations().erase(this);
}

bool CMyBar::IsTopmost() const {
    return windowFlags() & Qt::WindowStaysOnTopHint;
}

void CMyBar::SetAlwaysOnTop(bool on) {
    m_alwaysOnTop = on;
    ApplyTopmost();
}

void CMyBar::ApplyTopmost() {
    if (!isFloating())
        return;
    const bool topmost = m_alwaysOnTop || m_desktopState != 0;
    if (IsTopmost() == topmost)
        return;
    const QRect keep = geometry();
    const bool wasVisible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
    setGeometry(keep);
    if (wasVisible)
        show();
}

bool CMyBar::DockToDesktop(int edge) {
    if (edge < kDesktopNone || edge > kDesktopBottom)
        return false;
    if (edge == kDesktopNone) {
        if (m_desktopState == kDesktopNone)
            return true;
        Release();
        m_desktopState = kDesktopNone;
        if (isFloating() && m_frameBeforeDock.isValid())
            setGeometry(m_frameBeforeDock);
        ApplyTopmost();
        return true;
    }
    // Measured while the bar's own strip still counts as its own.
    const UiRect workArea = WorkAreaOutside(this);
    Reservations().erase(this);
    m_reserving = false;
    if (!isFloating())
        setFloating(true);
    if (m_desktopState == kDesktopNone)
        m_frameBeforeDock = geometry();
    const DesktopDockResult dock =
        DockToDesktopEdge(workArea, DesktopRect(), ToUiRect(geometry()), edge);
    m_desktopState = edge;
    setGeometry(ToQRect(dock.frame));
    // The strip is reserved while the frame shows (a hidden bar reserves it when it shows).
    if (isVisible()) {
        Reservations()[this] = {edge, dock.reserved, dock.frame};
        m_reserving = true;
        FitOwnWindows(this);
    }
    ApplyTopmost();
    UpdateStrut();
    return true;
}

void CMyBar::Reserve() {
    if (m_desktopState == kDesktopNone || m_reserving)
        return;
    DockToDesktop(m_desktopState);
}

void CMyBar::Release() {
    if (!m_reserving)
        return;
    Reservations().erase(this);
    m_reserving = false;
    UpdateStrut();
    FitOwnWindows(this);
}

void CMyBar::UpdateStrut() {
    // On an X11 desktop the window manager keeps every application out of the strip.
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr)
        return;
    const bool reserve = m_reserving && isFloating() && isVisible();
    if (!reserve && !m_strutSet)
        return;
    ScreenStrut strut;
    if (reserve) {
        // In the screen's own pixels.
        const qreal ratio = devicePixelRatioF();
        const auto native = [ratio](const QRect& r) {
            return ToUiRect(QRect(qRound(r.x() * ratio), qRound(r.y() * ratio),
                                  qRound(r.width() * ratio), qRound(r.height() * ratio)));
        };
        const QScreen* s = screen() != nullptr ? screen() : QGuiApplication::primaryScreen();
        const auto reservation = Reservations().find(this);
        if (s == nullptr || reservation == Reservations().end())
            return;
        // The strip as it was reserved: the frame's geometry as read back may still be where
        // the window manager first put a new native window of the frame.
        strut = DesktopEdgeStrut(m_desktopState, native(ToQRect(reservation->second.frame)),
                                 native(s->virtualGeometry()));
    }
    // The native window as it is now: the platform may have made a new one for the frame (when
    // its flags changed) without the widget's own id knowing.
    (void)winId();
    const QWindow* window = windowHandle();
    if (window == nullptr)
        return;
    if (SetWindowStrut(x11->connection(), static_cast<uint32_t>(window->winId()), strut))
        m_strutSet = !strut.IsEmpty();
}

void CMyBar::hideEvent(QHideEvent* event) {
    // The reservation exists only while the frame is visible.
    Release();
    CSizingControlBarCF::hideEvent(event);
}

void CMyBar::showEvent(QShowEvent* event) {
    CSizingControlBarCF::showEvent(event);
    if (isFloating())
        Reserve();
    UpdateStrut();
}

bool CMyBar::event(QEvent* event) {
    // A new native window (floating, or its flags changed) has no strut yet.
    if (event->type() == QEvent::WinIdChange) {
        m_strutSet = false;
        UpdateStrut();
    }
    // (Before the dock widget's own handling, which may float the bar on this press.)
    if (event->type() == QEvent::MouseButtonPress ||
        event->type() == QEvent::NonClientAreaMouseButtonPress)
        OnPress();
    const bool handled = CSizingControlBarCF::event(event);
    if (event->type() == QEvent::MouseButtonRelease ||
        event->type() == QEvent::NonClientAreaMouseButtonRelease)
        OnRelease(static_cast<QMouseEvent*>(event)->globalPosition().toPoint());
    return handled;
}

void CMyBar::OnPress() {
    m_pressed = true;
    m_pressedAt = isFloating() ? std::optional(geometry()) : std::nullopt;
}

void CMyBar::OnRelease(const QPoint& pointer) {
    if (!m_pressed)
        return;
    m_pressed = false;
    const bool tornOff = isFloating() && !m_pressedAt;
    // Only a move docks the frame: neither a click on its caption at an edge nor a resize does.
    const bool dragged = tornOff || (isFloating() && m_pressedAt->topLeft() != pos() &&
                                     m_pressedAt->size() == size());
    m_pressedAt.reset();
    if (!dragged || m_desktopState != kDesktopNone)
        return;
    if (tornOff)
        TakeFloatingSizeAround(pointer);
    // Where the user let go, not how far the frame reaches: a wide frame dropped in the middle
    // of the screen floats there.
    const int edge =
        DesktopEdgeForDrop({pointer.x(), pointer.y()}, DesktopWorkArea(), kSnapDistance);
    if (edge != kDesktopNone)
        DockToDesktop(edge);
}

void CMyBar::TakeFloatingSizeAround(const QPoint& pointer) {
    const QRect torn = geometry();
    const BarSize size = Sizes().floating;
    // The pointer keeps its share of the caption's length.
    const int offset = torn.width() > 0 ? (pointer.x() - torn.x()) * size.cx / torn.width() : 0;
    setGeometry(pointer.x() - std::clamp(offset, 0, size.cx - 1), torn.y(), size.cx, size.cy);
}

bool CMyBar::FloatingSizeSetElsewhere() const {
    const bool tearingOff = m_pressed && !m_pressedAt;
    return m_desktopState != kDesktopNone || tearingOff;
}

void CMyBar::LoadState(std::string_view prefix) {
    CSizingControlBarCF::LoadState(prefix);
    const int state = LoadDesktopDockState(prefix, ControlId());
    if (state != kDesktopNone)
        DockToDesktop(state);
    else if (isFloating())
        setGeometry(ToQRect(ToUiRect(geometry()).KeptInside(DesktopWorkArea())));
}

void CMyBar::SaveState(std::string_view prefix) const {
    CSizingControlBarCF::SaveState(prefix);
    SaveDesktopDockState(prefix, ControlId(), m_desktopState);
}

} // namespace krel

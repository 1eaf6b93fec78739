#include "uikit/MyBar.h"

#include "uikit/QtUi.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <map>

namespace krel {

namespace {

struct Reservation {
    int edge;
    int reserved;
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

UiRect DesktopWorkArea() {
    UiRect work = ScreenAvailable();
    const UiRect desktop = DesktopRect();
    for (const auto& [bar, r] : Reservations()) {
        const UiRect strip =
            DockToDesktopEdge(work, desktop, {0, 0, r.reserved, r.reserved}, r.edge).workArea;
        work = strip;
    }
    return work;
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
            // The desktop changed: measure again and refit.
            if (m_desktopState != 0) {
                const int edge = m_desktopState;
                Release();
                m_desktopState = edge;
                DockToDesktop(edge);
            }
        });
}

CMyBar::~CMyBar() {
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
    Release();
    if (!isFloating())
        setFloating(true);
    if (m_desktopState == kDesktopNone)
        m_frameBeforeDock = geometry();
    const DesktopDockResult dock =
        DockToDesktopEdge(DesktopWorkArea(), DesktopRect(), ToUiRect(geometry()), edge);
    m_desktopState = edge;
    setGeometry(ToQRect(dock.frame));
    Reservations()[this] = {edge, dock.reserved};
    m_reserving = true;
    FitOwnWindows(this);
    ApplyTopmost();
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
    FitOwnWindows(this);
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
}

bool CMyBar::event(QEvent* event) {
    const bool handled = CSizingControlBarCF::event(event);
    // A floating frame let go against a screen edge docks there.
    if ((event->type() == QEvent::MouseButtonRelease ||
         event->type() == QEvent::NonClientAreaMouseButtonRelease) &&
        isFloating() && m_desktopState == kDesktopNone) {
        const int edge =
            DesktopEdgeForDrop(ToUiRect(frameGeometry()), DesktopWorkArea(), kSnapDistance);
        if (edge != kDesktopNone)
            DockToDesktop(edge);
    }
    return handled;
}

void CMyBar::LoadState(std::string_view prefix) {
    CSizingControlBarCF::LoadState(prefix);
    const int state = LoadDesktopDockState(prefix, ControlId());
    if (state != kDesktopNone)
        DockToDesktop(state);
}

void CMyBar::SaveState(std::string_view prefix) const {
    CSizingControlBarCF::SaveState(prefix);
    SaveDesktopDockState(prefix, ControlId(), m_desktopState);
}

} // namespace krel

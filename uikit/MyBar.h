#pragma once

#include "uikit/SizingControlBarCF.h"
#include "uikit/UiGeometry.h"

#include <optional>

namespace krel {

// The program's docking bar (the connections window lives in one). Besides docking to the main
// window it can stand at an edge of the desktop as a floating frame that stays on top and
// reserves a strip of the work area for itself: the program's own windows keep out of the
// strip (a maximised one ends at the bar), balloons rise above it, on an X11 desktop the window
// manager keeps every other application out of it too (the frame's strut), and closing or
// undocking the bar gives the strip back. It is docked there when the user drags its frame and
// lets go with the pointer at a screen edge, or by DockToDesktop; let go anywhere else, it floats
// where it was left.
class CMyBar : public CSizingControlBarCF {
    Q_OBJECT
public:
    CMyBar(const QString& title, int controlId, QWidget* parent = nullptr);
    ~CMyBar() override;

    // Stores the flag; a floating frame is topmost while the flag is set or while it stands at
    // a desktop edge, else not (position and size stay).
    void SetAlwaysOnTop(bool on);
    [[nodiscard]] bool IsAlwaysOnTop() const { return m_alwaysOnTop; }
    [[nodiscard]] bool IsTopmost() const;

    // 0 (not at the desktop), 1 left, 2 right, 3 top, 4 bottom.
    [[nodiscard]] int DesktopDockState() const { return m_desktopState; }
    // Floats the bar and stands it at the edge, reserving its strip; 0 gives the strip back
    // and restores the frame's size from before. False for an edge outside 0-4.
    bool DockToDesktop(int edge);

    // The sizes and "desktopDockState"; a floating bar is then kept on the screen as it is now
    // (which may be smaller than when the bar was left).
    void LoadState(std::string_view prefix) override;
    void SaveState(std::string_view prefix) const override;

    // Snap distance for dropping a floating frame against an edge.
    static constexpr int kSnapDistance = 8;

protected:
    bool event(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // At a desktop edge, and while the user tears the bar out of the window.
    [[nodiscard]] bool FloatingSizeSetElsewhere() const override;

private:
    // A press on the bar's caption, and the release that may end a drag of it.
    void OnPress();
    void OnRelease(const QPoint& pointer);
    // A bar torn out of the window floats at the size of the side it left while it is dragged;
    // let go, it takes its own floating size, with the pointer still over its caption.
    void TakeFloatingSizeAround(const QPoint& pointer);
    void Reserve();
    void Release();
    void ApplyTopmost();
    // The window manager's strut of the floating frame: the reserved strip while there is one
    // and the frame shows, none otherwise.
    void UpdateStrut();

    int m_desktopState = 0;
    bool m_alwaysOnTop = false;
    bool m_reserving = false;
    bool m_strutSet = false;
    QRect m_frameBeforeDock;
    bool m_pressed = false;
    // Where the floating frame stood when the mouse was pressed on it (none: it was docked).
    std::optional<QRect> m_pressedAt;
};

// The desktop work area as the program sees it: the primary screen's available area minus the
// strips that docked bars reserve.
[[nodiscard]] UiRect DesktopWorkArea();
// The whole primary screen.
[[nodiscard]] UiRect DesktopRect();

} // namespace krel

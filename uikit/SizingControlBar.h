#pragma once

#include "uikit/SizingBarState.h"

#include <QDockWidget>
#include <string_view>

class QMainWindow;

namespace krel {

// A resizable docking bar of the main window. It remembers three sizes - docked along a
// horizontal side, along a vertical side, and floating - as the user resizes it in each place,
// and keeps them in the profile section "<prefix>-SCBar-<control id>".
class CSizingControlBar : public QDockWidget {
    Q_OBJECT
public:
    CSizingControlBar(const QString& title, int controlId, QWidget* parent = nullptr);

    [[nodiscard]] int ControlId() const { return m_controlId; }
    [[nodiscard]] const SizingBarSizes& Sizes() const { return m_sizes; }
    // Takes the sizes and applies the one of the bar's current place.
    void SetSizes(const SizingBarSizes& sizes);
    void ApplySizes();

    // Missing values keep the defaults; values are held between the minimums and the screen.
    virtual void LoadState(std::string_view prefix);
    virtual void SaveState(std::string_view prefix) const;
    // LoadState / SaveState of every sizing bar of the main window.
    static void LoadAllStates(QMainWindow* frame, std::string_view prefix);
    static void SaveAllStates(const QMainWindow* frame, std::string_view prefix);

protected:
    void resizeEvent(QResizeEvent* event) override;
    [[nodiscard]] QMainWindow* Frame() const;
    [[nodiscard]] BarSize ScreenSize() const;
    [[nodiscard]] bool IsDockedVertically() const;

private:
    int m_controlId;
    SizingBarSizes m_sizes;
    bool m_applying = false;
};

} // namespace krel

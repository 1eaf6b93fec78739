#pragma once

#include "uikit/SizingBarState.h"

#include <QDockWidget>
#include <string_view>

class QMainWindow;

namespace krel {

// A resizable docking bar of the main window. It remembers three sizes - docked along a
// horizontal side, along a vertical side, and floating - as the user resizes it in each place,
// and keeps them in the profile section "<prefix>-SCBar-<control id>". A bar taken out of the
// window floats at its floating size, not at the size of the side it left.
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
    // Whether something else sets the floating bar's size just now (where it stands, a drag
    // under way), so that its size is not taken nor kept as the bar's own floating size.
    [[nodiscard]] virtual bool FloatingSizeSetElsewhere() const { return false; }
    [[nodiscard]] QMainWindow* Frame() const;
    [[nodiscard]] BarSize ScreenSize() const;
    [[nodiscard]] bool IsDockedVertically() const;

private:
    int m_controlId;
    SizingBarSizes m_sizes;
    bool m_applying = false;
};

} // namespace krel

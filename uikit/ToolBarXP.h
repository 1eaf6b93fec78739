#pragma once

#include "foundation/ResourceSwitch.h"
#include "uikit/CommandTable.h"
#include "uikit/MenuXPModel.h"
#include "uikit/ToolBarLook.h"

#include <QToolBar>
#include <map>
#include <optional>
#include <vector>

namespace krel {

// A flat toolbar in the toolkit's colours: a light fill with a dark frame under the hot, the
// checked and the pressed button, no raised edges. Buttons come from a toolbar resource (ids
// mapped for plug-ins, images cut from the bitmap of the same id, magenta transparent).
class CToolBarXP : public QToolBar {
    Q_OBJECT
public:
    explicit CToolBarXP(QWidget* parent = nullptr);

    // Builds the buttons of the toolbar resource (module, id); with a module, its resources are
    // current for the call and remembered as the buttons' module. Buttons are the image size
    // plus 7 pixels. False when the resource is missing or its bitmap does not hold an image
    // per button (nothing changes then).
    bool LoadToolBar(int resourceId, ResourceModule module = kProgramModule);
    // Button and image sizes, as the main window sets them.
    void SetSizes(QSize button, QSize image);
    // Gives a button the check-box style: it stays pressed while checked.
    void SetCheckStyle(int id, bool checkStyle = true);

    // Asks the target for every button's state; with a target set, it gets the clicks.
    void UpdateCmdUI(CommandTarget& target);
    void SetCommandTarget(CommandTarget* target);

    [[nodiscard]] QAction* ActionFor(int id) const;
    // The image of a button loaded from a resource (for the chevron's drop-down).
    [[nodiscard]] std::optional<IconRef> IconFor(int id) const;
    [[nodiscard]] int CommandOf(const QAction* action) const;
    [[nodiscard]] ResourceModule Module() const { return m_module; }

    [[nodiscard]] const ToolBarColors& Colors() const { return m_colors; }
    [[nodiscard]] ToolBarColors& Colors() { return m_colors; }
    [[nodiscard]] bool AlternatePressed() const { return m_alternatePressed; }
    void SetAlternatePressed(bool on) {
        m_alternatePressed = on;
        update();
    }

    // The buttons in order as the chevron sees them (separators with id 0), in this bar's
    // coordinates.
    [[nodiscard]] std::vector<ChevronButton> ChevronButtons() const;

signals:
    void commandTriggered(int id);

protected:
    void actionEvent(QActionEvent* event) override;

private:
    ToolBarColors m_colors;
    bool m_flat = true;
    bool m_alternatePressed = false;
    ResourceModule m_module = kProgramModule;
    CommandTarget* m_target = nullptr;
    QSize m_buttonSize;
    std::map<int, IconRef> m_icons;
};

} // namespace krel

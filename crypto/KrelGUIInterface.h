#pragma once

#include <optional>
#include <string_view>

class QDialog;
class QWidget;

namespace krel {

// The GUI service table that every GUIAddOn plug-in receives (CGUIAddOn::m_guiInterface). The
// desktop interface implements it with one object that lives as long as the program. The order
// of the operations is part of the plug-in interface.
class CKrelGUIInterface {
public:
    virtual ~CKrelGUIInterface() = default;

    // Asks the user on the interface's thread (the "PluginEvent" question of the glue) and waits
    // for the answer: 0 Accept, 1 Deny, 2 Other, 3 Other2, -1 failure (no interface, or the
    // program is shutting down). The four labels name the buttons Accept, Reject, Accept Once
    // and Reject permanently: no label hides its button, an empty one keeps the button's own
    // text. style 16, 32, 48 or 64 selects the error, question, warning or information icon.
    // timeLimit and buttonDelay are seconds: negative means none, 0 the box's default.
    virtual int ShowMessageBox(QWidget* parent, std::string_view text, std::string_view caption,
                               std::optional<std::string_view> acceptLabel,
                               std::optional<std::string_view> rejectLabel,
                               std::optional<std::string_view> acceptOnceLabel,
                               std::optional<std::string_view> rejectAlwaysLabel, int style,
                               int timeLimit, int buttonDelay) = 0;
    // Runs the window modally, with the main window's modal count raised meanwhile; returns
    // its result. A null window gives 0.
    virtual int RunModalWindow(QWidget* window) = 0;
    // The same for a dialog.
    virtual int RunModalDialog(QDialog* dialog) = 0;
};

} // namespace krel

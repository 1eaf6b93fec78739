#pragma once

// The GUI service table of the GUI add-on plug-ins (CKrelGUIInterface) on the desktop
// interface: a plug-in's question in the timed question box, and its own windows and dialogs
// run modally with the main window's modal count raised meanwhile. One object lives as long as
// the main window; the program hands it to the plug-ins with the window (CPlugins::SetMainWindow).

#include "crypto/KrelGUIInterface.h"

#include <functional>
#include <optional>
#include <string_view>

namespace krel {

class CKrelGUIImpl : public CKrelGUIInterface {
public:
    // modalCounter raises (true) and lowers (false) the main window's count of modal dialogs.
    explicit CKrelGUIImpl(std::function<void(bool open)> modalCounter)
        : m_modalCounter(std::move(modalCounter)) {}

    // On the interface's thread the box runs at once, modally; from another thread the question
    // goes through the glue (the "PluginEvent" question) and the caller waits for its answer.
    int ShowMessageBox(QWidget* parent, std::string_view text, std::string_view caption,
                       std::optional<std::string_view> acceptLabel,
                       std::optional<std::string_view> rejectLabel,
                       std::optional<std::string_view> acceptOnceLabel,
                       std::optional<std::string_view> rejectAlwaysLabel, int style, int timeLimit,
                       int buttonDelay) override;
    // Only on the interface's thread (elsewhere 0, and nothing is shown). A window that is not
    // a dialog runs until it is closed and gives 0.
    int RunModalWindow(QWidget* window) override;
    int RunModalDialog(QDialog* dialog) override;

    // The crypto service table's password policy check for a plug-in: on the interface's
    // thread the verdict's boxes over the window (a refused password is shown, an empty or
    // short one asked about); from another thread only a password the policy accepts outright
    // passes. The copy of the password is wiped.
    [[nodiscard]] static bool CheckPasswordPolicy(QWidget* window, std::string_view password);

private:
    void Modal(bool open) const {
        if (m_modalCounter)
            m_modalCounter(open);
    }
    std::function<void(bool)> m_modalCounter;
};

} // namespace krel

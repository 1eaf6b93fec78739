#pragma once

// The message boxes of the desktop interface as the screens' logic sees them: an interface
// that the Qt layer implements with real boxes (CQtMessageBoxes) and tests script. The screens'
// logic never shows a box itself.

#include <string>

namespace krel {

enum class BoxIcon { None, Error, Warning, Question, Information };
enum class BoxButtons { Ok, YesNo };
enum class BoxResult { Ok, Yes, No };

class CMessageBoxes {
public:
    virtual ~CMessageBoxes() = default;
    // Shows a box and waits for the answer. With YesNo, defaultNo makes No the default button.
    virtual BoxResult Show(const std::string& text, const std::string& caption, BoxIcon icon,
                           BoxButtons buttons, bool defaultNo) = 0;

    void ShowError(const std::string& text, const std::string& caption) {
        (void)Show(text, caption, BoxIcon::Error, BoxButtons::Ok, false);
    }
    void ShowWarning(const std::string& text, const std::string& caption) {
        (void)Show(text, caption, BoxIcon::Warning, BoxButtons::Ok, false);
    }
    void ShowInformation(const std::string& text, const std::string& caption) {
        (void)Show(text, caption, BoxIcon::Information, BoxButtons::Ok, false);
    }
    // A Yes/No question with the warning icon; true for Yes.
    bool AskYesNo(const std::string& text, const std::string& caption, bool defaultNo) {
        return Show(text, caption, BoxIcon::Warning, BoxButtons::YesNo, defaultNo) ==
               BoxResult::Yes;
    }
};

// The password policy of the settings on a password, shown: a refused password gets an error
// box (false); an empty or a short password is questioned (Yes: true); any other passes.
[[nodiscard]] bool CheckPasswordPolicy(CMessageBoxes& boxes, const std::string& password);

} // namespace krel

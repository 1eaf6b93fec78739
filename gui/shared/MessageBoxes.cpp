/*
 * Turns the settings' password policy verdict into message boxes and returns whether the password
 * may be used.
 */
#include "gui/shared/MessageBoxes.h"

#include "foundation/PasswordPolicy.h"

namespace krel {

bool CheckPasswordPolicy(CMessageBoxes& boxes, const std::string& password) {
    const PasswordVerdict verdict =
        EvaluatePasswordPolicy(password, PasswordPolicy::FromSettings());
    switch (verdict.kind) {
    case PasswordVerdict::Kind::Accepted:
        return true;
    case PasswordVerdict::Kind::Refused:
        boxes.ShowError(verdict.text, verdict.caption);
        return false;
    case PasswordVerdict::Kind::AskEmpty:
    case PasswordVerdict::Kind::AskShort:
        // Passing false keeps Yes as the default button.
        return boxes.AskYesNo(verdict.text, verdict.caption, false);
    }
    return false;
}

} // namespace krel

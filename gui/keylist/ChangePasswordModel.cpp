/*
 * Checks an OK press in a fixed order and maps the first failure to an outcome: a missing or
 * unchangeable key cancels, while mismatched or policy-rejected new passwords and a wrong current
 * password keep the dialog open.
 */
#include "gui/keylist/ChangePasswordModel.h"

#include "crypto/AbstractAsymKey.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "platform/SecureWipe.h"

namespace krel {

namespace {

// Wipes the three typed texts on every way out.
class TypedPasswords {
public:
    // Holds pointers to the caller's strings, so they must outlive the guard; here they are Ok's
    // parameters.
    TypedPasswords(std::string& a, std::string& b, std::string& c) : m_texts{&a, &b, &c} {}
    ~TypedPasswords() {
        for (std::string* text : m_texts)
            SecureWipeText(*text);
    }
    TypedPasswords(const TypedPasswords&) = delete;
    TypedPasswords& operator=(const TypedPasswords&) = delete;

private:
    std::string* m_texts[3];
};

} // namespace

CChangePasswordModel::Outcome CChangePasswordModel::Ok(std::string& current, std::string& fresh,
                                                       std::string& confirmation) {
    // Built first so every return below, the early Cancel included, wipes all three.
    const TypedPasswords wipe(current, fresh, confirmation);
    if (m_key == nullptr) {
        m_boxes.ShowError(Text(kTextKeyReadError), Text(kTextAppTitle));
        return Outcome::Cancel;
    }
    // A key that allows no change cancels without a box, unlike the missing key.
    if (!m_key->CanChangePassword())
        return Outcome::Cancel;
    if (fresh != confirmation) {
        m_boxes.ShowWarning(Text(kTextPasswordsDiffer), Text(kTextPasswordErrorCaption));
        return Outcome::StayOpen;
    }
    if (!CheckPasswordPolicy(m_boxes, fresh))
        return Outcome::StayOpen;
    if (!m_key->ChangePassword(current, fresh)) {
        m_boxes.ShowError(Text(kTextWrongPassword), Text(kTextAppTitle));
        return Outcome::StayOpen;
    }
    m_boxes.ShowInformation(Text(kTextPasswordChanged), Text(kTextAppTitle));
    return Outcome::Ok;
}

} // namespace krel

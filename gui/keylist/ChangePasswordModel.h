#pragma once

// The logic of the password change (CChangePassword): OK checks, in order, that there is a
// key that allows a change, that the new password was typed twice alike, that the password
// policy takes it, and that the current password opens the key; the key then carries the new
// password (the caller saves it). Every typed password is wiped.

#include "gui/shared/MessageBoxes.h"

#include <string>

namespace krel {

class CAbstractAsymKey;

class CChangePasswordModel {
public:
    enum class Outcome { StayOpen, Ok, Cancel };

    explicit CChangePasswordModel(CMessageBoxes& boxes) : m_boxes(boxes) {}

    // The key whose password changes (in place); null: "Key read error" on OK.
    void SetKey(CAbstractAsymKey* key) { m_key = key; }
    // OK pressed with the three typed texts; each is wiped before it returns.
    [[nodiscard]] Outcome Ok(std::string& current, std::string& fresh, std::string& confirmation);

private:
    CMessageBoxes& m_boxes;
    CAbstractAsymKey* m_key = nullptr;
};

} // namespace krel

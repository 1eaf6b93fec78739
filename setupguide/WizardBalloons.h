#pragma once

#include "setupguide/WizardUserChoice.h"

namespace krel {

// The page that turns the balloon notices on or off: two image buttons, the chosen one shown
// selected.
class CWizardBalloons : public CWizardUserChoice {
public:
    static constexpr const char* kIntroText =
        "Balloon boxes notify you of the security state of the conversation.";
    static constexpr const char* kEnableCaption = "Enable balloon boxes";
    static constexpr const char* kDisableCaption = "Disable balloon boxes";

    CWizardBalloons() : CWizardUserChoice(WizardPageClass::Balloons) {}

    [[nodiscard]] bool Enabled() const { return m_enabled; }
    void SetEnabled(bool enabled) { m_enabled = enabled; }

    // The enable and disable buttons.
    void OnEnableClicked() { m_enabled = true; }
    void OnDisableClicked() { m_enabled = false; }

private:
    bool m_enabled = true;
};

} // namespace krel

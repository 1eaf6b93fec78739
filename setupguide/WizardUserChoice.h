#pragma once

#include "setupguide/MyPropertyPage.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace krel {

// A page where the user chooses: Next jumps over the pages that do not apply, to the next page
// where the user chooses, and a choice can pull in pages that depend on it (the proxy settings
// for a proxy kind, the instructions for an unlisted client). Each pulled-in page goes back to
// the page before it in that chain and on to where this page goes.
class CWizardUserChoice : public CMyPropertyPage {
public:
    explicit CWizardUserChoice(WizardPageClass pageClass) : CMyPropertyPage(pageClass, true) {}

    [[nodiscard]] bool IsUserChoice() const override { return true; }

    // The user's current choice: one bit per option.
    [[nodiscard]] uint32_t Choice() const { return m_choice; }
    void SetChoice(uint32_t choice) { m_choice = choice; }

    // One entry per choice bit (bit 0 first): the class of the page that the bit pulls in, or
    // none. An empty table pulls in nothing.
    void SetDependentPages(std::vector<std::optional<WizardPageClass>> table) {
        m_dependents = std::move(table);
    }
    [[nodiscard]] const std::vector<std::optional<WizardPageClass>>& DependentPages() const {
        return m_dependents;
    }

    void OnWizardNext() override;
    void OnWizardBack() override;

protected:
    uint32_t m_choice = 0;

private:
    std::vector<std::optional<WizardPageClass>> m_dependents;
};

} // namespace krel

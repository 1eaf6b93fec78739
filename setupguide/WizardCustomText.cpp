#include "setupguide/WizardCustomText.h"

#include "foundation/Texts.h"

namespace krel {

// Gives the page's text from the text table, or empty for id 0.
std::string CWizardCustomText::PageText() const {
    return m_textId != 0 ? Text(m_textId) : std::string();
}

} // namespace krel

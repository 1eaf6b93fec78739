#include "setupguide/WizardTextView.h"

#include "setupguide/MyStatic.h"
#include "setupguide/WizardCustomText.h"

namespace krel {

CWizardTextView::CWizardTextView(CWizardCustomText& page, QWidget* parent)
    : CWizardPageView(parent), m_page(page), m_text(new CMyStatic({}, this)) {
    m_text->setGeometry(0, 0, kWidth, kHeight);
}

void CWizardTextView::Refresh() {
    // The text may have been chosen after the view was made.
    m_text->SetText(StaticText(m_page.PageText()));
    m_text->SetAlignment(m_page.Alignment());
    m_text->SetVerticalCentring(m_page.VerticalCentring());
}

} // namespace krel

#pragma once

#include "setupguide/WizardPageView.h"

namespace krel {

class CMyStatic;
class CWizardCustomText;

// The welcome and final pages: one text.
class CWizardTextView : public CWizardPageView {
    Q_OBJECT
public:
    CWizardTextView(CWizardCustomText& page, QWidget* parent);
    void Refresh() override;
    [[nodiscard]] CMyStatic* TextControl() const { return m_text; }

private:
    CWizardCustomText& m_page;
    CMyStatic* m_text;
};

} // namespace krel

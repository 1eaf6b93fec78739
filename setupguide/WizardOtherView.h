#pragma once

#include "setupguide/WizardPageView.h"

namespace krel {

class CHyperLinkButton;
class CMyStatic;
class CWizardOther;

// How to configure an unlisted client, with a link to the support page about it.
class CWizardOtherView : public CWizardPageView {
    Q_OBJECT
public:
    static constexpr int kLinkId = 1040;

    CWizardOtherView(CWizardOther& page, QWidget* parent);
    void Refresh() override;
    [[nodiscard]] CMyStatic* Information() const { return m_information; }
    [[nodiscard]] CHyperLinkButton* Link() const { return m_link; }

private:
    CWizardOther& m_page;
    CMyStatic* m_information;
    CHyperLinkButton* m_link;
};

} // namespace krel

#pragma once

#include "setupguide/WizardPageView.h"

namespace krel {

class CIMClientListCtrl;
class CWizardIMClients;

// The IM clients to configure, as a list of icons that a click switches on or off.
class CWizardIMClientsView : public CWizardPageView {
    Q_OBJECT
public:
    CWizardIMClientsView(CWizardIMClients& page, QWidget* parent);
    void Refresh() override;
    [[nodiscard]] CIMClientListCtrl* List() const { return m_list; }

private:
    void UpdateImages();

    CWizardIMClients& m_page;
    CIMClientListCtrl* m_list;
};

} // namespace krel

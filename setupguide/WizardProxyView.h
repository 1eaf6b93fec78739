#pragma once

#include "setupguide/WizardPageView.h"

#include <array>
#include <cstddef>

namespace krel {

class CMyBitmapButton;
class CWizardProxy;

// The kind of Internet connection: five image buttons, the chosen one shown selected.
class CWizardProxyView : public CWizardPageView {
    Q_OBJECT
public:
    CWizardProxyView(CWizardProxy& page, QWidget* parent);
    void Refresh() override;
    // The buttons in the order of CWizardProxy::kButtons.
    [[nodiscard]] CMyBitmapButton* Button(std::size_t index) const { return m_buttons.at(index); }

private:
    CWizardProxy& m_page;
    std::array<CMyBitmapButton*, 5> m_buttons{};
};

} // namespace krel

#pragma once

#include "setupguide/WizardPageView.h"

namespace krel {

class CMyBitmapButton;
class CWizardBalloons;

// Balloon notices on or off: two image buttons, the chosen one shown selected.
class CWizardBalloonsView : public CWizardPageView {
    Q_OBJECT
public:
    static constexpr int kEnableId = 1002;
    static constexpr int kDisableId = 1003;

    CWizardBalloonsView(CWizardBalloons& page, QWidget* parent);
    void Refresh() override;
    [[nodiscard]] CMyBitmapButton* EnableButton() const { return m_enable; }
    [[nodiscard]] CMyBitmapButton* DisableButton() const { return m_disable; }

private:
    CWizardBalloons& m_page;
    CMyBitmapButton* m_enable;
    CMyBitmapButton* m_disable;
};

} // namespace krel

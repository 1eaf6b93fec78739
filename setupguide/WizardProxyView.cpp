/*
 * View of the proxy page: one row of five image buttons built from CWizardProxy::kButtons. A click
 * hands that button's kind to the page and then marks the selected button again from the page's
 * choice.
 */
#include "setupguide/WizardProxyView.h"

#include "setupguide/MyBitmapButton.h"
#include "setupguide/MyStatic.h"
#include "setupguide/SetupGuideArt.h"
#include "setupguide/WizardProxy.h"
#include "uikit/QtUi.h"

namespace krel {

CWizardProxyView::CWizardProxyView(CWizardProxy& page, QWidget* parent)
    : CWizardPageView(parent), m_page(page) {
    auto* intro = new CMyStatic(QString::fromUtf8(CWizardProxy::kIntroText), this);
    intro->setGeometry(0, 8, kWidth, 64);

    // One row of buttons, each with its caption beneath.
    const int count = static_cast<int>(CWizardProxy::kButtons.size());
    // The spare width is split into four equal gaps: (378 − 5 × button size) / 4. Integer division
    // can leave up to 3 pixels unused at the right.
    const int gap = (kWidth - count * kProxyButtonSize) / (count - 1);
    for (int i = 0; i < count; ++i) {
        const CWizardProxy::Button& b = CWizardProxy::kButtons[i];
        auto* button = new CMyBitmapButton(b.controlId, this);
        button->SetBackground(kBitmapProxyButton, kBitmapProxyButtonSelected, 0,
                              kBitmapProxyButtonHover, kMagenta);
        button->SetIcon(b.iconBitmap, kMagenta);
        const int left = i * (kProxyButtonSize + gap);
        button->setGeometry(left, 100, kProxyButtonSize, kProxyButtonSize);
        button->setAccessibleName(QString::fromUtf8(b.caption));
        auto* caption = new CMyStatic(QString::fromUtf8(b.caption), this);
        caption->SetAlignment(CMyStatic::kAlignCentre);
        // Each caption spans its button plus half a gap on either side, so the centred text sits
        // under the button.
        caption->setGeometry(left - gap / 2, 100 + kProxyButtonSize + 8, kProxyButtonSize + gap,
                             24);
        // Copied so that each lambda captures its own kind by value.
        const ProxyChoice choice = b.choice;
        connect(button, &CMyBitmapButton::clicked, this, [this, choice] {
            m_page.OnChoiceClicked(choice);
            // The page holds the choice, so all buttons are marked again from it.
            Refresh();
        });
        m_buttons[i] = button;
    }
}

void CWizardProxyView::Refresh() {
    // A button is selected only when its kind equals the page's choice. A choice matching no entry
    // selects none.
    for (std::size_t i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->SetSelected(CWizardProxy::kButtons[i].choice == m_page.GetProxyChoice());
}

} // namespace krel

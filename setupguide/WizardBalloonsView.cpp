/*
 * Builds the balloon page's widgets and keeps them in step with CWizardBalloons. Each click first
 * sets the page's flag, then Refresh marks one of the two buttons selected from that flag.
 */
#include "setupguide/WizardBalloonsView.h"

#include "setupguide/MyBitmapButton.h"
#include "setupguide/MyStatic.h"
#include "setupguide/SetupGuideArt.h"
#include "setupguide/WizardBalloons.h"
#include "uikit/QtUi.h"

namespace krel {

CWizardBalloonsView::CWizardBalloonsView(CWizardBalloons& page, QWidget* parent)
    : CWizardPageView(parent), m_page(page), m_enable(new CMyBitmapButton(kEnableId, this)),
      m_disable(new CMyBitmapButton(kDisableId, this)) {
    auto* intro = new CMyStatic(QString::fromUtf8(CWizardBalloons::kIntroText), this);
    intro->setGeometry(0, 8, kWidth, 48);

    // One row per choice, so both buttons share backgrounds, size and caption layout. Only the
    // icon, caption and top differ: 84 and 172 leave 28 pixels between the 60-pixel buttons.
    const struct {
        CMyBitmapButton* button;
        int icon;
        const char* caption;
        int top;
    } rows[] = {
        {m_enable, kBitmapBalloonsOn, CWizardBalloons::kEnableCaption, 84},
        {m_disable, kBitmapBalloonsOff, CWizardBalloons::kDisableCaption, 172},
    };
    for (const auto& row : rows) {
        row.button->SetBackground(kBitmapBalloonButton, kBitmapBalloonButtonSelected, 0,
                                  kBitmapBalloonButtonHover, kMagenta);
        row.button->SetIcon(row.icon, kMagenta);
        row.button->setGeometry(24, row.top, kBalloonButtonWidth, kBalloonButtonHeight);
        row.button->setAccessibleName(QString::fromUtf8(row.caption));
        auto* caption = new CMyStatic(QString::fromUtf8(row.caption), this);
        caption->SetVerticalCentring(true);
        // The caption starts at 24 + 72 + 18 = 114. Its width of kWidth - 114 takes it to the
        // page's right edge, level with its button.
        caption->setGeometry(24 + kBalloonButtonWidth + 18, row.top,
                             kWidth - kBalloonButtonWidth - 42, kBalloonButtonHeight);
    }
    // Refresh runs after each click. A click on the button already chosen leaves the selection as
    // it was.
    connect(m_enable, &CMyBitmapButton::clicked, this, [this] {
        m_page.OnEnableClicked();
        Refresh();
    });
    connect(m_disable, &CMyBitmapButton::clicked, this, [this] {
        m_page.OnDisableClicked();
        Refresh();
    });
}

void CWizardBalloonsView::Refresh() {
    m_enable->SetSelected(m_page.Enabled());
    m_disable->SetSelected(!m_page.Enabled());
}

} // namespace krel

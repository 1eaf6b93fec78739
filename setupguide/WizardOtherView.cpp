/*
 * Lays out the unlisted client page: the fixed intro, the information text and a multi-line link
 * below it. The constructor leaves the text and link target empty. Refresh fills them from the
 * page each time it runs, so they always reflect the page's current text and URL.
 */
#include "setupguide/WizardOtherView.h"

#include "setupguide/MyStatic.h"
#include "setupguide/WizardOther.h"
#include "uikit/HyperLinkButton.h"
#include "uikit/QtUi.h"

namespace krel {

CWizardOtherView::CWizardOtherView(CWizardOther& page, QWidget* parent)
    : CWizardPageView(parent), m_page(page), m_information(new CMyStatic({}, this)),
      m_link(new CHyperLinkButton(QString::fromUtf8(CWizardOther::kLinkCaption), kLinkId, this)) {
    auto* intro = new CMyStatic(QString::fromUtf8(CWizardOther::kIntroText), this);
    intro->setGeometry(0, 8, kWidth, 44);
    m_information->setGeometry(16, 64, kWidth - 16, 170);
    m_link->SetTransparent();
    m_link->SetMultiLine(true);
    m_link->setFont(ToolkitFont(QStringLiteral("Arial"), 10));
    m_link->setGeometry(0, 250, kWidth, 44);
}

void CWizardOtherView::Refresh() {
    m_information->SetText(StaticText(m_page.InformationText()));
    m_link->SetURL(m_page.LinkURL());
}

} // namespace krel

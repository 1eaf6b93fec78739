/*
 * Base widget for the wizard's page views, plus a factory that picks the concrete view for a page
 * from the class the page reports. Each view gets the same white, fixed-size area and keeps a
 * reference to its page.
 */
#include "setupguide/WizardPageView.h"

#include "setupguide/WizardBalloons.h"
#include "setupguide/WizardBalloonsView.h"
#include "setupguide/WizardCustomText.h"
#include "setupguide/WizardIMClients.h"
#include "setupguide/WizardIMClientsView.h"
#include "setupguide/WizardOther.h"
#include "setupguide/WizardOtherView.h"
#include "setupguide/WizardProxy.h"
#include "setupguide/WizardProxySettings.h"
#include "setupguide/WizardProxySettingsView.h"
#include "setupguide/WizardProxyView.h"
#include "setupguide/WizardTextView.h"

namespace krel {

CWizardPageView::CWizardPageView(QWidget* parent) : QWidget(parent) {
    // Without auto-fill, Qt would not paint the Window colour set below, so the white palette
    // would have no effect.
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    // A fixed size lets every view fill exactly the area a page has in the sheet.
    setFixedSize(kWidth, kHeight);
}

// Each static_cast assumes that PageClass reports the page's real type. With a non-null parent,
// Qt's parent owns the new view; otherwise the caller does.
CWizardPageView* CreatePageView(CMyPropertyPage& page, QWidget* parent) {
    switch (page.PageClass()) {
    case WizardPageClass::CustomText:
        return new CWizardTextView(static_cast<CWizardCustomText&>(page), parent);
    case WizardPageClass::Balloons:
        return new CWizardBalloonsView(static_cast<CWizardBalloons&>(page), parent);
    case WizardPageClass::Proxy:
        return new CWizardProxyView(static_cast<CWizardProxy&>(page), parent);
    case WizardPageClass::ProxySettings:
        return new CWizardProxySettingsView(static_cast<CWizardProxySettings&>(page), parent);
    case WizardPageClass::IMClients:
        return new CWizardIMClientsView(static_cast<CWizardIMClients&>(page), parent);
    case WizardPageClass::OtherMSN:
        return new CWizardOtherView(static_cast<CWizardOther&>(page), parent);
    }
    // A page class with no case above gets no view, so callers must handle nullptr.
    return nullptr;
}

} // namespace krel

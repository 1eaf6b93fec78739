// Saves a PNG of every page of the setup wizard, in the states worth seeing, to the folder
// given as its argument (scripts/screenshots.sh runs it on the offscreen platform, in a
// KREL_HOME of its own).

#include "foundation/SettingsKeys.h"
#include "foundation/TextIds.h"
#include "platform/Registry.h"
#include "setupguide/IMClientListCtrl.h"
#include "setupguide/MyBitmapButton.h"
#include "setupguide/MyPropertySheetDialog.h"
#include "setupguide/SetupSettings.h"
#include "setupguide/WizardBalloons.h"
#include "setupguide/WizardBalloonsView.h"
#include "setupguide/WizardCustomText.h"
#include "setupguide/WizardIMClients.h"
#include "setupguide/WizardIMClientsView.h"
#include "setupguide/WizardOther.h"
#include "setupguide/WizardProxy.h"
#include "setupguide/WizardProxySettings.h"
#include "setupguide/WizardProxyView.h"
#include "uikit/gallery/Shots.h"

#include <QApplication>
#include <QEnterEvent>
#include <cstdio>

using namespace krel;

namespace {

void Hover(QWidget* widget) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(widget, &enter);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    gallery::UsePictureLook();
    const QString folder = QString::fromLocal8Bit(argv[1]);

    // Every page, as the program builds them with nothing stored yet but the unlisted client
    // switched off, which the pictures then show the user switching on.
    if (reg::SetValue(HKEY_CURRENT_USER, IMClientSettingsPath(kClientGenericMSN), kValueEnabled,
                      REG_DWORD, DwordBytes(0)) != RegStatus::Ok) {
        std::fprintf(stderr, "cannot store the unlisted client's setting\n");
        return 1;
    }
    CWizardCustomText2 welcome(kTextWizardWelcome);
    welcome.SetChain(true);
    CWizardBalloons balloons;
    CWizardProxy proxy;
    CWizardProxySettings settings;
    CWizardIMClients clients;
    CWizardOtherMSN other;
    CWizardCustomText final(kTextWizardFinal);
    CMyPropertySheet sheet;
    for (CMyPropertyPage* page : std::initializer_list<CMyPropertyPage*>{
             &welcome, &balloons, &proxy, &settings, &clients, &other, &final})
        sheet.AddPage(*page);
    sheet.Start();
    CMyPropertySheetDialog dialog(sheet);
    dialog.show();

    gallery::Shots shots(folder);
    shots.Save(&dialog, QStringLiteral("1-welcome"));
    (void)sheet.Next();
    shots.Save(&dialog, QStringLiteral("2-balloons"));
    auto* balloonsView = static_cast<CWizardBalloonsView*>(dialog.ActiveView());
    balloonsView->DisableButton()->click();
    Hover(balloonsView->EnableButton());
    shots.Save(&dialog, QStringLiteral("2-balloons-off-hover"));
    (void)sheet.Next();
    shots.Save(&dialog, QStringLiteral("3-proxy"));
    auto* proxyView = static_cast<CWizardProxyView*>(dialog.ActiveView());
    proxyView->Button(2)->click(); // HTTP
    Hover(proxyView->Button(4));
    shots.Save(&dialog, QStringLiteral("3-proxy-http"));
    (void)sheet.Next();
    shots.Save(&dialog, QStringLiteral("4-proxy-settings-http"));
    (void)sheet.Back();
    proxyView->Button(3)->click(); // SOCKS 4
    (void)sheet.Next();
    shots.Save(&dialog, QStringLiteral("4-proxy-settings-socks4"));
    (void)sheet.Next();
    shots.Save(&dialog, QStringLiteral("5-im-clients"));
    auto* clientsView = static_cast<CWizardIMClientsView*>(dialog.ActiveView());
    emit clientsView->List()->itemActivate(4); // the unlisted client on
    emit clientsView->List()->hotTrack(2);
    shots.Save(&dialog, QStringLiteral("5-im-clients-unlisted"));
    (void)sheet.Next();
    shots.Save(&dialog, QStringLiteral("6-unlisted-client"));
    // The final text page is never reached in a run; it is shown here all the same.
    sheet.SetActivePage(sheet.IndexOf(final));
    shots.Save(&dialog, QStringLiteral("7-final"));
    return shots.Failed() ? 1 : 0;
}

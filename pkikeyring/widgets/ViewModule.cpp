// The certificate view's dialog as a module of its own, the plug-in's only part that needs Qt.
// The plug-in carries this module's image inside itself (covered by its signature) and loads it
// the first time a certificate is shown, so a program without a display never maps the desktop
// libraries for it.

#include "crypto/PluginKinds.h"
#include "pkikeyring/widgets/CertificateViewDialog.h"

KREL_PLUGIN_EXPORT void KrelPki_ShowCertificateView(QWidget* parent,
                                                    const krel::pki::CCertificateView& view) {
    try {
        krel::pki::ShowCertificateViewDialog(parent, view);
    } catch (...) { // nothing thrown may cross into the plug-in's frames
    }
}

// The plug-in's two exports: PkiKeyring is a KeyManager.

#include "crypto/KeyManager.h"
#include "pkikeyring/CertKeyManager.h"
#include "pkikeyring/widgets/CertificateViewDialog.h"

KREL_PLUGIN_EXPORT float KeyManager_GetVersion() {
    return krel::kKeyManagerVersion;
}

KREL_PLUGIN_EXPORT krel::CKeyManager* KeyManager_CreateInstancePtr() {
    try {
        // The certificate keys' properties are the certificate's view.
        krel::pki::SetCertificateViewer(&krel::pki::ShowCertificateViewDialog);
        return new krel::pki::CCertKeyManager;
    } catch (...) {
        return nullptr;
    }
}

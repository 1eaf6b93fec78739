// The plug-in's two exports: PkiKeyring is a KeyManager.

#include "crypto/KeyManager.h"
#include "pkikeyring/CertKeyManager.h"
#include "pkikeyring/plugin/ViewImage.h"
#include "platform/SharedLibrary.h"

#include <memory>
#include <mutex>

namespace {

using ShowFunction = void(QWidget*, const krel::pki::CCertificateView&);

// Shows the view through the view module, loaded from the plug-in's own image the first time a
// certificate is shown: only then are the desktop libraries mapped. A module that cannot be
// loaded shows nothing, as in a process without a widget application.
void ShowCertificateView(QWidget* parent, const krel::pki::CCertificateView& view) {
    static std::once_flag once;
    static std::unique_ptr<krel::CSharedLibrary> module;
    static ShowFunction* show = nullptr;
    std::call_once(once, [] {
        module = krel::CSharedLibrary::LoadFromImage(krel::pki::CertificateViewModuleImage(),
                                                     "PkiKeyring-view.so");
        if (module)
            show = module->FindFunction<ShowFunction>("KrelPki_ShowCertificateView");
    });
    if (show != nullptr)
        show(parent, view);
}

} // namespace

KREL_PLUGIN_EXPORT float KeyManager_GetVersion() {
    return krel::kKeyManagerVersion;
}

KREL_PLUGIN_EXPORT krel::CKeyManager* KeyManager_CreateInstancePtr() {
    try {
        // The certificate keys' properties are the certificate's view.
        krel::pki::SetCertificateViewer(&ShowCertificateView);
        return new krel::pki::CCertKeyManager;
    } catch (...) {
        return nullptr;
    }
}

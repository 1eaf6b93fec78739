// The plug-in's two exports: PkiKeyring is a KeyManager.

#include "crypto/KeyManager.h"
#include "pkikeyring/CertKeyManager.h"

KREL_PLUGIN_EXPORT float KeyManager_GetVersion() {
    return krel::kKeyManagerVersion;
}

KREL_PLUGIN_EXPORT krel::CKeyManager* KeyManager_CreateInstancePtr() {
    try {
        return new krel::pki::CCertKeyManager;
    } catch (...) {
        return nullptr;
    }
}

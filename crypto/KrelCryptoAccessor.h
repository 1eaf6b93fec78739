#pragma once

#include "crypto/PluginKinds.h"

#include <string>

namespace krel {

class CKrelCryptoInterface;

// A user of the crypto service table (plug-in kind KrelCryptoAccessor, version 1.2): the host
// starts it, then hands it the table, which stays valid until the object is stopped. The order
// of the virtual operations is part of the plug-in interface and never changes.
class CKrelCryptoAccessor {
public:
    virtual ~CKrelCryptoAccessor() = default;

    // The crypto service table (CKrelCryptoInterface.h), handed over right after Start.
    virtual void SetCryptoInterface(CKrelCryptoInterface* table) = 0;
    // The plug-in's name: the disabled-plug-ins list and the duplicate check compare it.
    virtual std::string GetName() const = 0;
    // Called once after loading and once at exit. A start that fails (false) unloads the
    // object; it never receives the table then.
    virtual bool Start() = 0;
    virtual bool Stop() = 0;

protected:
    CKrelCryptoAccessor() = default;
};

} // namespace krel

KREL_PLUGIN_EXPORT float KrelCryptoAccessor_GetVersion();
KREL_PLUGIN_EXPORT krel::CKrelCryptoAccessor* KrelCryptoAccessor_CreateInstancePtr();

// A test key manager that links its own copy of the system's key classes, as a real key
// manager does: at start it makes two RSA key pairs and offers their public halves as keys of
// the manager "Store"; CreateEmptyKey gives an empty key of it. With PLUGIN_ENDLESS its walk of
// the keys never ends (the position never becomes null).

#include "crypto/AsymmetricCipherList.h"
#include "crypto/CryptoHelpers.h"
#include "crypto/KeyManager.h"
#include "crypto/KrelKey.h"

#include <vector>

#ifndef PLUGIN_ENDLESS
#define PLUGIN_ENDLESS 0
#endif

namespace {

using namespace krel;

constexpr const char* kName = PLUGIN_ENDLESS ? "Endless" : "Store";

std::unique_ptr<CKrelKey> NewKey() {
    auto key = std::make_unique<CKrelKey>();
    key->Properties().SetString(keyattr::kPluginName, kName);
    return key;
}

class KeyStore final : public CKeyManager {
public:
    std::string GetName() const override { return kName; }
    bool Start() override {
        const AsymmetricCipherList schemes;
        const BaseAsymCipherEntry* rsa = schemes.Find("RSA", 1024);
        const auto pool = CreateSeededPool();
        for (const char* email : {"ann@example.com", "bob@example.com"}) {
            std::string publicText;
            std::string privateText;
            if (rsa == nullptr || !rsa->GenerateKeyPair(publicText, privateText, *pool))
                return false;
            CKrelKey::Fields fields;
            fields.email = email;
            fields.publicKey = publicText;
            fields.name = email;
            fields.size = 1024;
            auto key = std::make_unique<CKrelKey>(fields);
            key->Properties().SetString(keyattr::kPluginName, kName);
            m_keys.push_back(std::move(key));
        }
        return true;
    }
    bool Stop() override {
        m_keys.clear();
        return true;
    }
    Position EnumerateKeys() override { return m_keys.empty() ? nullptr : &m_keys.front(); }
    const CAbstractAsymKey* GetNextKey(Position& position) override {
        auto* at = static_cast<std::unique_ptr<CKrelKey>*>(position);
        if (!PLUGIN_ENDLESS)
            position = at == &m_keys.back() ? nullptr : at + 1;
        return at->get();
    }
    bool OffersKeysToEveryPeer() const override { return true; }
    std::unique_ptr<CAbstractAsymKey> ImportPeerKey(std::string_view, std::string_view,
                                                    std::string_view, std::string_view,
                                                    std::string_view) override {
        return nullptr;
    }
    std::unique_ptr<CAbstractAsymKey> CreateEmptyKey() override { return NewKey(); }

private:
    std::vector<std::unique_ptr<CKrelKey>> m_keys;
};

} // namespace

KREL_PLUGIN_EXPORT float KeyManager_GetVersion() {
    return krel::kKeyManagerVersion;
}
KREL_PLUGIN_EXPORT krel::CKeyManager* KeyManager_CreateInstancePtr() {
    return new KeyStore;
}

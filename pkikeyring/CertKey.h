#pragma once

#include "crypto/AbstractAsymKey.h"
#include "pkikeyring/PKIStore.h"

#include <memory>
#include <string>

namespace krel::pki {

// The name of the plug-in's keys' provider ("pluginName") and of the key manager.
inline constexpr const char* kCertificateProvider = "Certificate";

// A key over one X.509 certificate of a store. Signatures and encryption are CMS/PKCS #7
// messages made with the certificate and the store that holds it. An own key is bound to the
// private store twice; a peer's key to the trusted and the untrusted store, and its current
// store is the untrusted one while "Disabled" is set: changing "Disabled" moves its
// certificate between them. The stores are shared with the manager, so a key outlives it
// safely.
class CCertKey : public CAbstractAsymKey {
public:
    CCertKey(std::shared_ptr<CPKIStore> trustedSide, std::shared_ptr<CPKIStore> untrustedSide,
             CertRef certificate, bool peer, bool disabled);
    CCertKey(const CCertKey& other);
    ~CCertKey() override;

    std::unique_ptr<CAbstractAsymKey> Clone() const override;
    bool IsEqual(const CAbstractAsymKey* other) const override;
    // Fills the attributes from the certificate. A key made empty (for a key file or a key
    // received in a negotiation) takes its certificate from "pubkey" first. False without a
    // certificate.
    bool CheckAndComplete() override;
    bool RemoveFromStorage() override;
    bool SaveToStorage() override;
    std::optional<std::string> Sign(std::string_view message,
                                    std::string_view schemeSuffix = {}) const override;
    std::optional<std::string> Encrypt(std::string_view message,
                                       std::string_view schemeSuffix = {}) const override;
    std::optional<std::string> Decrypt(std::string_view cipherText,
                                       std::string_view schemeSuffix = {}) const override;
    bool Verify(std::string_view message, std::string_view signature,
                std::string_view schemeSuffix = {}) const override;
    bool IsOpen() const override { return m_opened; }
    bool Open(std::string_view password) override;
    void Close() override { m_opened = false; }
    bool CanChangePassword() const override { return false; }
    bool OpensWithoutPassword() const override { return true; }
    bool ChangePassword(std::string_view, std::string_view) override { return false; }
    bool CanRemoveFromStorage() const override { return m_peer; }
    bool KeepsStorageWhenReplaced() const override { return true; }
    bool IsExportable() const override { return false; }
    // No certificate viewer here: certificate keys offer no properties view.
    int ShowProperties(int flag) override;
    bool HasPrivateKey() const override { return m_hasPrivateKey; }
    std::string GetIdText() const override { return m_identity; }

    bool IsPeer() const { return m_peer; }
    const CertRef& Certificate() const { return m_certificate; }
    std::shared_ptr<CPKIStore> CurrentStore() const;

private:
    void InstallHooks();
    int OnDisabledWrite(const std::string& value);
    int OnDefaultWrite(const std::string& value);

    std::shared_ptr<CPKIStore> m_trusted;
    std::shared_ptr<CPKIStore> m_untrusted;
    CertRef m_certificate;
    uint64_t m_instance = 0;
    bool m_peer = false;
    bool m_hasPrivateKey = false;
    bool m_opened = false;
    std::string m_identity;
};

} // namespace krel::pki

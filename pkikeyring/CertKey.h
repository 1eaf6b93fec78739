#pragma once

#include "crypto/AbstractAsymKey.h"
#include "crypto/MainWindowHandle.h"
#include "pkikeyring/PKIStore.h"

#include <memory>
#include <string>

class QWidget;

namespace krel::pki {

class CCertificateView;

// Shows a certificate's view modally over the parent window (null: the view's own window).
// The plug-in's interface layer installs it; without one, certificate keys offer no
// properties view.
using CertificateViewer = void (*)(QWidget* parent, const CCertificateView& view);
void SetCertificateViewer(CertificateViewer viewer);

// ShowProperties(0) of a key that shows its own view (not the key list's properties dialog).
inline constexpr int kOwnPropertiesView = 2;

// The name of the plug-in's keys' provider ("pluginName") and of the key manager.
inline constexpr const char* kCertificateProvider = "Certificate";

// The box a certificate key shows when something asks it to save itself in the keyring.
inline constexpr const char* kSaveCertificateKeyCaption = "ERROR";
inline constexpr const char* kSaveCertificateKeyText =
    "A certificate key was asked to save itself in the keyring. Certificate keys live in the "
    "certificate stores, so this is a fault of KrelLite-MSN: please report it to its "
    "developers, saying what you did just before this message.";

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
    // The certificate's view is the key's properties: flag 0 asks whether it has one
    // (kOwnPropertiesView when a viewer is installed and the key has a certificate, else 0);
    // any other flag shows it over the host's main window and answers 0 (nothing changed).
    int ShowProperties(int flag) override;
    bool HasPrivateKey() const override { return m_hasPrivateKey; }
    std::string GetIdText() const override { return m_identity; }

    // The program's main window as the manager knows it: where the key's messages go.
    void SetHost(const MainWindowHandle& host) { m_host = host; }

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
    MainWindowHandle m_host;
};

} // namespace krel::pki

#pragma once

#include "foundation/Attributes.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krel {

// Storage state of a key held permanently in the keyring; keys made for a received public key
// that is not (yet) kept carry another value given by their creator.
inline constexpr int kKeyStoredPermanently = 2;

// The identifier of a key whose identifier is not known yet.
inline constexpr uint64_t kUnknownKeyId = ~uint64_t{0};

// Attribute names of a key. Status attributes are computed and never stored; property
// attributes are the stored description of the key. Names compare without regard to case.
namespace keyattr {
// Status.
inline constexpr const char* kHash = "hash";
inline constexpr const char* kSignerSize = "signerSize";
inline constexpr const char* kEncrypterSize = "encrypterSize";
inline constexpr const char* kPasswordProtected = "passwordProtected";
inline constexpr const char* kSecureStorage = "secureStorage";
inline constexpr const char* kHash512 = "hash512";
// Properties.
inline constexpr const char* kName = "name";
inline constexpr const char* kEmail = "email";
inline constexpr const char* kCipher = "cipher";
inline constexpr const char* kService = "service";
inline constexpr const char* kPubKey = "pubkey";
inline constexpr const char* kPrvKey = "prvkey";
inline constexpr const char* kId = "id";
inline constexpr const char* kDefault = "default";
inline constexpr const char* kDisabled = "disabled";
inline constexpr const char* kTrust = "trust";
inline constexpr const char* kUsageCount = "usageCount";
inline constexpr const char* kCreationDate = "creationDate";
inline constexpr const char* kExpirationDate = "expirationDate";
inline constexpr const char* kPluginName = "pluginName";
} // namespace keyattr

// Every key the system knows (its own key pairs, public keys received from peers, keys of
// KeyManager plug-ins) is one of these. The keyring, the sessions and the plug-in service table
// handle keys only through this interface; the order of the virtual operations is part of the
// plug-in interface and never changes.
//
// A key carries two attribute maps: status (computed, never stored) and properties (stored),
// a usage share set by the keyring, and a storage state (kKeyStoredPermanently for keys held in
// the keyring). Keys are owned by whoever made them; the keyring hands out clones.
class CAbstractAsymKey {
public:
    // pluginName: the KeyManager plug-in that supplies the key, empty for the system's own.
    explicit CAbstractAsymKey(std::string_view pluginName = {});
    virtual ~CAbstractAsymKey();
    CAbstractAsymKey& operator=(const CAbstractAsymKey&) = delete;

    // ---- Operations each kind of key implements ----

    // A new key equal in every field.
    [[nodiscard]] virtual std::unique_ptr<CAbstractAsymKey> Clone() const = 0;
    [[nodiscard]] virtual bool IsEqual(const CAbstractAsymKey* other) const = 0;
    // Fills the computed attributes; false when the key is not usable.
    virtual bool CheckAndComplete() = 0;
    virtual bool RemoveFromStorage() = 0;
    [[nodiscard]] virtual bool SaveToStorage() = 0;
    // The scheme suffix, when given, is appended to the key's scheme name with a "/" (a
    // padding name, for instance). Empty results (nullopt, false) on any failure: a closed
    // key, a scheme that cannot be built, a bad ciphertext.
    [[nodiscard]] virtual std::optional<std::string>
    Sign(std::string_view message, std::string_view schemeSuffix = {}) const = 0;
    [[nodiscard]] virtual std::optional<std::string>
    Encrypt(std::string_view message, std::string_view schemeSuffix = {}) const = 0;
    [[nodiscard]] virtual std::optional<std::string>
    Decrypt(std::string_view cipherText, std::string_view schemeSuffix = {}) const = 0;
    [[nodiscard]] virtual bool Verify(std::string_view message, std::string_view signature,
                                      std::string_view schemeSuffix = {}) const = 0;
    virtual bool IsOpen() const = 0;
    [[nodiscard]] virtual bool Open(std::string_view password) = 0;
    virtual void Close() = 0;
    virtual bool CanChangePassword() const = 0;
    virtual bool OpensWithoutPassword() const = 0;
    [[nodiscard]] virtual bool ChangePassword(std::string_view oldPassword,
                                              std::string_view newPassword) = 0;
    virtual bool CanRemoveFromStorage() const = 0;
    virtual bool KeepsStorageWhenReplaced() const = 0;
    virtual bool IsExportable() const = 0;

    // ---- Operations shared by every kind of key ----

    // Asked with 0, how the key's properties are shown: 0 not at all, 1 in the key list's
    // properties dialog, any other value in the key's own view (a plug-in's key), which a
    // call with a non-zero flag opens over the main window. The base answers 1 to 0, else 0.
    virtual int ShowProperties(int flag);
    // Adds one to "UsageCount".
    virtual bool IncrementUsageCount();
    virtual bool HasPrivateKey() const;
    // The name, then " <email>" when the email is neither empty nor "*".
    virtual std::string GetDisplayName() const;
    virtual int GetStorageState() const;
    virtual void SetStorageState(int state);
    virtual float GetUsageShare() const;
    virtual void SetUsageShare(float share);
    // "ExpirationDate" is set and lies before now.
    virtual bool IsExpired() const;
    // "2048/1024" (encrypter/signer bits) with a signer, else "2048"; "Size" for an unknown size.
    virtual std::string GetSizeText() const;
    // "Id" as 16 lower-case hexadecimal digits.
    virtual std::string GetIdText() const;

    // ---- Attributes ----

    CAttributes& Status() { return m_status; }
    const CAttributes& Status() const { return m_status; }
    CAttributes& Properties() { return m_properties; }
    const CAttributes& Properties() const { return m_properties; }

    std::string GetHash() const;
    uint32_t GetSize() const;
    std::string GetCipher() const;
    std::string GetService() const;
    std::string GetEmail() const;
    bool IsPasswordProtected() const;
    std::string GetPubKey() const;
    uint32_t GetUsageCount() const;
    std::string GetPluginName() const;
    bool IsDefault() const;
    bool IsDisabled() const;
    std::string GetName() const;
    void SetName(std::string_view name);
    uint64_t GetId() const;
    uint64_t GetCreationDate() const;
    uint32_t GetTrust() const;

    // A service that is absent, empty or "*" is a wildcard, on either side. Not strict: a
    // wildcard request matches every key, a named one matches wildcard keys and keys of that
    // service (case ignored). Strict: a wildcard request matches only wildcard keys (or a key
    // whose service text equals it); a named one only keys of that service.
    bool MatchesService(std::optional<std::string_view> service, bool strict) const;
    // False without an account; true when "Email" equals it (case ignored), or when one item
    // other than "*" of the account's list equals one of the key's (lists separated by ";" and
    // ",", items trimmed, case ignored).
    bool MatchesAccount(std::optional<std::string_view> account) const;
    // True for an empty pattern; "RSA*" tests the prefix (case counts), anything else equality
    // without regard to case.
    bool MatchesCipher(std::string_view pattern) const;

protected:
    CAbstractAsymKey(const CAbstractAsymKey&) = default;
    // A key whose attribute maps start as copies of these (names, types, values and hooks): a
    // kind of key that registers the same names in every key copies them from one made once.
    CAbstractAsymKey(const CAttributes& status, const CAttributes& properties);

private:
    void ReserveNames();

    CAttributes m_status;
    CAttributes m_properties;
    float m_usageShare = 0.0F;
    int m_storageState = kKeyStoredPermanently;
};

// The names an account is known by: the whole text, and each item of its list (separated by ";"
// and ",", trimmed, without "*"), lower-cased, each once. Two accounts match
// (CAbstractAsymKey::MatchesAccount) exactly when they share one of these names, so that keys
// can be indexed by them.
[[nodiscard]] std::vector<std::string> AccountNames(std::string_view account);
// The name a service is known by: "*" for a wildcard (empty or "*"), else the name lower-cased.
// A key matches a service strictly (CAbstractAsymKey::MatchesService) exactly when the key's
// service has the same name.
[[nodiscard]] std::string ServiceName(std::string_view service);

} // namespace krel

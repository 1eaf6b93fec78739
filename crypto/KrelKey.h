#pragma once

#include "crypto/AbstractAsymKey.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace krel {

class BaseAsymCipherEntry;

// The two forms of a stored key's registry value name.
enum class StoredNameForm : int {
    Old = 1,     // "0x<all ones>;<email>": written before the identifier was known
    Current = 2, // "0x<id>;<email>"
};

// Where and how a key is kept in the registry keyring.
struct KeyStorageItem {
    std::string path;      // the secret or the public keyring
    std::string valueName; // "0x%016llx;%s" (identifier, email)
    std::string text;      // the key's XML item, sealed when asked and possible
    bool secured = false;
};

// The system's own key: a pair of key texts of one scheme of the scheme list, the private text
// kept encrypted under the user's password, stored in the registry keyring as one XML item.
//
// Properties beyond the base: "count" and "size" (bits of the encryption key); "PGPFlags" and
// "signerCreationDate" may be set. Status beyond the base, computed when read:
// "PGPEncrypterId", "PGPEncrypterHash", "PGPSignerId", "PGPSignerHash" (the OpenPGP version 4
// identity of the encryption and the signature key) and "ElGamalModulusSize".
//
// The private key is protected as stored keys require it, so this must not change: the
// password's first 32 bytes, zero-filled to 32, key Twofish directly (no hash, no iteration);
// the hexadecimal private text is encrypted in place block by block without chaining, and when
// longer than a block its last 16 bytes once more; the result is stored as unpadded Base64.
class CKrelKey : public CAbstractAsymKey {
public:
    // An empty key: created now, cipher "RSA", size 2048, identifier unknown, trust 0, count 0,
    // service "MSN", other texts empty.
    CKrelKey();
    // A key from its texts (the private text already encrypted, or none).
    CKrelKey(std::string_view email, std::string_view publicKey,
             std::optional<std::string_view> encryptedPrivateKey, uint64_t creationTime,
             int storageState);
    struct Fields {
        std::string email;
        std::string publicKey;
        std::optional<std::string> encryptedPrivateKey;
        uint64_t creationTime = 0;
        int storageState = kKeyStoredPermanently;
        std::string name;
        std::string cipher = "RSA";
        uint32_t size = 2048;
        uint64_t id = kUnknownKeyId;
        uint32_t trust = 0;
        uint32_t count = 0;
        std::string service = "MSN";
    };
    explicit CKrelKey(const Fields& fields);
    CKrelKey(const CKrelKey& other);
    // Wipes the open private key.
    ~CKrelKey() override;

    [[nodiscard]] std::unique_ptr<CAbstractAsymKey> Clone() const override;
    // False unless the other is a CKrelKey and both or neither hold a private key. Secret keys:
    // the same key material and identifier. Public keys: services equal (or one a wildcard),
    // and the same email, key material and identifier. Key material is compared decoded, so
    // the one-line and the 72-column text of one key are equal.
    [[nodiscard]] bool IsEqual(const CAbstractAsymKey* other) const override;
    bool CheckAndComplete() override;
    // CheckAndComplete for a key the keyring reads from its own store: the cheap checks now,
    // the sizes and fingerprints (the scheme decoding the key) when one of them is first read or
    // the key is cloned. A key whose identifier is not known yet is completed at once.
    bool CheckAndCompleteLater();
    bool RemoveFromStorage() override;
    [[nodiscard]] bool SaveToStorage() override;
    [[nodiscard]] std::optional<std::string>
    Sign(std::string_view message, std::string_view schemeSuffix = {}) const override;
    [[nodiscard]] std::optional<std::string>
    Encrypt(std::string_view message, std::string_view schemeSuffix = {}) const override;
    [[nodiscard]] std::optional<std::string>
    Decrypt(std::string_view cipherText, std::string_view schemeSuffix = {}) const override;
    [[nodiscard]] bool Verify(std::string_view message, std::string_view signature,
                              std::string_view schemeSuffix = {}) const override;
    bool IsOpen() const override;
    // Decrypts the private key; true when the scheme accepts the result (a wrong password is
    // seen only there). True at once for an open key.
    [[nodiscard]] bool Open(std::string_view password) override;
    void Close() override;
    bool CanChangePassword() const override { return true; }
    bool OpensWithoutPassword() const override { return false; }
    // Re-encrypts the private key under the new password; the caller saves the key.
    [[nodiscard]] bool ChangePassword(std::string_view oldPassword,
                                      std::string_view newPassword) override;
    bool CanRemoveFromStorage() const override { return true; }
    bool KeepsStorageWhenReplaced() const override { return false; }
    bool IsExportable() const override { return true; }

    // Encrypts the clear private text under the password and stores it as "prvkey"; with
    // keepOpen the key is open afterwards.
    [[nodiscard]] bool SetPrivateKey(std::string_view clearText, std::string_view password,
                                     bool keepOpen);

    StoredNameForm GetStoredNameForm() const { return m_storedNameForm; }
    void SetStoredNameForm(StoredNameForm form) { m_storedNameForm = form; }
    // The registry item of the key under its current name; sealed when secure is set and
    // sealing works (status "SecureStorage" says which). When sealing fails the item is written
    // plain and GetStorageError() tells why.
    [[nodiscard]] KeyStorageItem MakeStorageItem(bool secure);
    // The value name of the given form.
    std::string StorageValueName(StoredNameForm form) const;
    // Stored under the old name: removes that value and stores the key under the current
    // name, in one registry transaction.
    [[nodiscard]] bool RenameStoredValue();
    // Why the last save wrote a plain item although a sealed one was asked for; empty when it
    // did not.
    const std::string& GetStorageError() const { return m_storageError; }

private:
    static const CKrelKey& Blank();
    void Initialize(const Fields& fields);
    void InstallComputedAttributes();
    // The hooks of the key's attributes act on this key (its attributes may be copies).
    void PointHooksHere();
    // The completion that CheckAndCompleteLater put off, once.
    void CompleteIfPending() const;
    const BaseAsymCipherEntry* Scheme(std::string_view suffix) const;
    // The decrypted private text for the password, when the scheme accepts it.
    std::optional<std::string> DecryptPrivateText(std::string_view password) const;

    std::string m_openPrivateKey;
    StoredNameForm m_storedNameForm = StoredNameForm::Current;
    // Set by CheckAndCompleteLater until the completion runs (on a read, from a const method).
    mutable bool m_completionPending = false;
    std::string m_storageError;
};

// The protection of stored private texts (see CKrelKey): ProtectPrivateText gives the unpadded
// Base64 text of the encrypted bytes; UnprotectPrivateText gives the decrypted bytes (nullopt
// only when the text does not decode), which are right only for the right password.
[[nodiscard]] std::string ProtectPrivateText(std::string_view clearText, std::string_view password);
[[nodiscard]] std::optional<std::string> UnprotectPrivateText(std::string_view storedText,
                                                              std::string_view password);

// Key material of a public key text (its DER bytes), whichever line form the text has.
[[nodiscard]] std::string PublicKeyMaterial(std::string_view publicText);

} // namespace krel

/*
 * Helpers for the registry keyring. They pick the keyring path for a key, read stored XML items
 * back into keys, and migrate version 1.x keys. They also build lists of registry edits that the
 * caller applies through an ApplyStoredEdits callback; each list is meant to be one transaction,
 * so the order of edits inside a list matters. Readers use CXMLKeyReader in deferred-completion
 * mode, so own keys are checked with CheckAndCompleteLater.
 */
#include "crypto/StoredKeys.h"

#include "crypto/AbstractAsymKey.h"
#include "crypto/XMLKeyReader.h"
#include "foundation/Base64.h"
#include "foundation/ConfigManager.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "foundation/Utilities.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <utility>

namespace krel {
namespace {

using Kind = reg::RegistryEdit::Kind;

// Whole seconds since the epoch; used as the creation time of keys made during migration.
uint64_t Now() {
    return static_cast<uint64_t>(std::time(nullptr));
}

} // namespace

bool SecureKeyStorageOn() {
    // Any non-zero value of the setting turns sealing on.
    return GetIntSetting(SecureKeyStorage) != 0;
}

bool WasSealed(const CAbstractAsymKey& key) {
    // Starts at 0, so a key whose status gives no such value reads as not sealed.
    uint32_t sealed = 0;
    key.Status().GetUInt(keyattr::kSecureStorage, sealed);
    return sealed != 0;
}

const char* KeyringPathOf(const CAbstractAsymKey& key) {
    return key.HasPrivateKey() ? kSecretKeyringPath : kPublicKeyringPath;
}

std::vector<std::string> StoredKeyringPaths() {
    // Secret keyring first, then the public keyring, then each service subkey found under the
    // public keyring at call time.
    std::vector<std::string> paths = {kSecretKeyringPath, kPublicKeyringPath};
    for (const std::string& service : reg::SubKeyNames(HKEY_CURRENT_USER, kPublicKeyringPath))
        paths.push_back(std::string(kPublicKeyringPath) + "\\" + service);
    return paths;
}

std::unique_ptr<CAbstractAsymKey> ReadPlainStoredItem(std::string_view text) {
    CXMLKeyReader reader; // no key managers: a plug-in's key is not read here
    // Makes ReadFields call CheckAndCompleteLater instead of CheckAndComplete for the system's own
    // keys.
    reader.CompleteKeysLater();
    return reader.ReadItemText(text);
}

std::unique_ptr<CAbstractAsymKey>
ReadStoredItem(std::string_view text, CKeyManagerSource* keyManagers, std::string& error) {
    error.clear();
    // Empty text gives null with `error` left empty, so callers see no reason to show.
    if (text.empty())
        return nullptr;
    CXMLKeyReader reader(keyManagers);
    reader.CompleteKeysLater();
    // A parse failure also leaves `error` empty; only a failed key read copies the reader's last
    // error, such as a secure storage message.
    if (reader.Parse(text, true, false) != kXMLOk)
        return nullptr;
    std::unique_ptr<CAbstractAsymKey> key = reader.ReadKey();
    if (!key)
        error = reader.GetLastErrorText();
    return key;
}

bool IsStoredInPlace(const CKrelKey& key, std::string_view path, std::string_view name) {
    // Both paths are canonicalised, so two spellings of the same registry key still match.
    return reg::CanonicalKeyPath(path) == reg::CanonicalKeyPath(KeyringPathOf(key)) &&
           NamesEqual(name, key.StorageValueName(StoredNameForm::Current));
}

reg::RegistryEdit StoreItemEdit(const KeyStorageItem& item) {
    std::vector<uint8_t> bytes(item.text.begin(), item.text.end());
    bytes.push_back(0); // a REG_SZ value holds its terminating NUL
    return {Kind::SetValue, item.path, item.valueName, {REG_SZ, std::move(bytes)}};
}

std::vector<reg::RegistryEdit> MoveItemEdits(std::string_view path, std::string_view name,
                                             const KeyStorageItem& item) {
    // Delete comes before set: when the old and new value names coincide (the registry ignores
    // case), the write wins; the reverse order would erase the item just stored.
    return {{Kind::DeleteValue, std::string(path), std::string(name), {}}, StoreItemEdit(item)};
}

std::vector<reg::RegistryEdit> ReplaceItemEdits(const CKrelKey& old, const KeyStorageItem& item) {
    // The old value name is built in the form the old key was stored under, not the current form.
    return MoveItemEdits(KeyringPathOf(old), old.StorageValueName(old.GetStoredNameForm()), item);
}

std::vector<reg::RegistryEdit> EmptyKeyringEdits() {
    // DeleteTree also removes the per-service subkeys of the public keyring.
    return {{Kind::DeleteTree, kSecretKeyringPath, {}, {}},
            {Kind::DeleteTree, kPublicKeyringPath, {}, {}}};
}

bool MigrateOldKeys(const ApplyStoredEdits& apply) {
    // Read once, so every migrated key is sealed or plain alike.
    const bool secure = SecureKeyStorageOn();
    // Peers' keys of version 1.x, value by value from a list taken first: a value that cannot
    // be moved stops the migration and stays where it is, with everything after it.
    for (const std::string& name : reg::ValueNames(HKEY_CURRENT_USER, kOldKeysPath)) {
        std::vector<reg::RegistryEdit> edits;
        // An empty public key still gets its old value deleted, without storing anything.
        const std::string publicKey = RegistryGetString(kOldKeysPath, name);
        if (!publicKey.empty()) {
            CKrelKey key(name, publicKey, std::nullopt, Now(), kKeyStoredPermanently);
            key.SetStoredNameForm(StoredNameForm::Current);
            edits.push_back(StoreItemEdit(key.MakeStorageItem(secure)));
            // The matching date value of the same name goes in the same transaction.
            edits.push_back({Kind::DeleteValue, kOldKeysDatePath, name, {}});
        }
        edits.push_back({Kind::DeleteValue, kOldKeysPath, name, {}});
        // One transaction per value; on failure this value and all later ones stay for the next
        // start.
        if (!apply(edits))
            return false;
    }
    // The tree goes only once every value has moved, and only if it still exists, so a start with
    // nothing left applies nothing here.
    if (reg::KeyExists(HKEY_CURRENT_USER, kOldKeysPath) &&
        !apply({{Kind::DeleteTree, kOldKeysPath, {}, {}}}))
        return false;

    // The own key pair of version 1.x.
    std::vector<reg::RegistryEdit> edits;
    const auto privateKey = RegistryGetBinary(kSettingsPath, "Private Key");
    if (privateKey && !privateKey->empty()) {
        // Drops the last byte of the binary value; an empty value is skipped before this.
        const std::string stored(privateKey->begin(), privateKey->end() - 1);
        CKrelKey::Fields fields;
        fields.email = "*";
        fields.publicKey = RegistryGetString(kSettingsPath, "Public Key");
        fields.encryptedPrivateKey = Base64Encode(stored);
        fields.creationTime = Now();
        fields.name = FormatText(kTextOldKeyName, "RSA Krel 1.x");
        fields.trust = 2;
        fields.service = "*";
        CKrelKey key(fields);
        key.SetStoredNameForm(StoredNameForm::Current);
        edits.push_back(StoreItemEdit(key.MakeStorageItem(secure)));
    }
    // Only existing values are deleted, so a start with nothing to migrate gives an empty list and
    // no transaction.
    for (const char* value : {"Private Key", "Public Key", "Date"})
        if (reg::ValueExists(HKEY_CURRENT_USER, kSettingsPath, value))
            edits.push_back({Kind::DeleteValue, kSettingsPath, value, {}});
    return edits.empty() || apply(edits);
}

} // namespace krel

#pragma once

// The registry layout of the stored keyring. Each key of the system's own kind is one string
// value, its XML item, under the secret keyring (a key with a private key) or the public
// keyring, named "0x" + its identifier in 16 hexadecimal digits + ";" + its e-mail; the
// registry compares value names without regard to case. Earlier versions also kept keys under
// an old value name and in per-service subkeys of the public keyring; a key found there moves to
// its place when the keyring loads. Changes of several values go in one registry transaction.
// The keys of version 1.x are moved into the keyring once.

#include "crypto/KrelKey.h"
#include "platform/Registry.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace krel {

class CAbstractAsymKey;
class CKeyManagerSource;

// Applies edits in one registry transaction; false when nothing was written.
using ApplyStoredEdits = std::function<bool(const std::vector<reg::RegistryEdit>&)>;

// Whether items are stored sealed (the setting SecureKeyStorage).
[[nodiscard]] bool SecureKeyStorageOn();
// Whether the key was read from a sealed item: it stays sealed when it is stored again.
[[nodiscard]] bool WasSealed(const CAbstractAsymKey& key);
// The secret keyring for a key with a private key, else the public keyring.
[[nodiscard]] const char* KeyringPathOf(const CAbstractAsymKey& key);
// The registry keys the keyring is read from, in order: the secret keyring, the public keyring,
// then the per-service subkeys of the public keyring that earlier versions wrote.
[[nodiscard]] std::vector<std::string> StoredKeyringPaths();

// The key of a stored item of the system's own kind in plain text (on any thread: no key
// managers, no secure store); null for any other item, which ReadStoredItem reads.
[[nodiscard]] std::unique_ptr<CAbstractAsymKey> ReadPlainStoredItem(std::string_view text);
// The key of any stored item: a sealed one through the secure store, a plug-in's through its
// key manager. Null when it does not read, with the reason to show (if any) in `error`.
[[nodiscard]] std::unique_ptr<CAbstractAsymKey>
ReadStoredItem(std::string_view text, CKeyManagerSource* keyManagers, std::string& error);

// Whether a key of ours read from the value `name` under `path` is in its place: in its keyring,
// under its current name.
[[nodiscard]] bool IsStoredInPlace(const CKrelKey& key, std::string_view path,
                                   std::string_view name);

// The edit that stores an item under its name.
[[nodiscard]] reg::RegistryEdit StoreItemEdit(const KeyStorageItem& item);
// The edits that move a stored value (the value `name` under `path`) to its place as the item.
[[nodiscard]] std::vector<reg::RegistryEdit>
MoveItemEdits(std::string_view path, std::string_view name, const KeyStorageItem& item);
// The edits that put the item in the place of the stored value of the old key: the old value
// goes only when the item is written.
[[nodiscard]] std::vector<reg::RegistryEdit> ReplaceItemEdits(const CKrelKey& old,
                                                              const KeyStorageItem& item);
// The edits that empty the stored keyring: both keyrings, with their subkeys.
[[nodiscard]] std::vector<reg::RegistryEdit> EmptyKeyringEdits();

// Moves the keys of version 1.x (peers' keys under "Keys", the own key pair among the settings)
// into the keyring, each step in one transaction through `apply`: a step that is not written
// stops the migration, and it and everything after it stay where they are for the next start.
// False then.
[[nodiscard]] bool MigrateOldKeys(const ApplyStoredEdits& apply);

} // namespace krel

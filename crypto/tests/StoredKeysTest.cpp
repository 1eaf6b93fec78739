// The registry layout of stored keys on its own: where each key belongs and under which name
// (compared without regard to case, as the registry compares value names), what counts as in its
// place, the edits that store, move, replace and empty, and the migration of version 1.x keys
// step by step.

#include "crypto/StoredKeys.h"

#include "KeyringTestSupport.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

using test::MakePublicKey;
using test::MakeSecretKey;

class StoredKeys : public test::KeyringTest {
protected:
    static bool Apply(const std::vector<reg::RegistryEdit>& edits) {
        return reg::ApplyEdits(HKEY_CURRENT_USER, edits) == RegStatus::Ok;
    }
    static std::vector<std::string> Names(const char* path) {
        return reg::ValueNames(HKEY_CURRENT_USER, path);
    }
};

// A key of ours read from a value is in its place only in its own keyring and under its current
// name, the name's letter case and the path's aside.
TEST_F(StoredKeys, AKeyIsInItsPlaceOnlyUnderItsNameInItsKeyring) {
    auto secret = MakeSecretKey("rsa1024", "RSA", "me@example.org", "");
    secret->Properties().SetInt64(keyattr::kId, 0x5EED);
    auto peer = MakePublicKey("ecp256", "ECP", "peer@example.org");
    peer->Properties().SetInt64(keyattr::kId, 0xB0B);
    const std::string perService = std::string(kPublicKeyringPath) + "\\MSN";
    const struct {
        const CKrelKey* key;
        std::string path;
        std::string name;
        bool inPlace;
    } rows[] = {
        {secret.get(), kSecretKeyringPath, "0x0000000000005eed;me@example.org", true},
        {secret.get(), kSecretKeyringPath, "0X0000000000005EED;ME@EXAMPLE.ORG", true},
        {secret.get(), "software\\velmar\\krel\\keyring\\secret",
         "0x0000000000005eed;me@example.org", true},
        {secret.get(), kPublicKeyringPath, "0x0000000000005eed;me@example.org", false},
        {secret.get(), kSecretKeyringPath, "0xffffffffffffffff;me@example.org", false},
        {peer.get(), kPublicKeyringPath, "0x0000000000000b0b;peer@example.org", true},
        {peer.get(), kPublicKeyringPath, "0x0000000000000b0b;PEER@example.org", true},
        {peer.get(), perService, "0x0000000000000b0b;peer@example.org", false},
        {peer.get(), kSecretKeyringPath, "0x0000000000000b0b;peer@example.org", false},
        {peer.get(), kPublicKeyringPath, "anything", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(IsStoredInPlace(*row.key, row.path, row.name), row.inPlace)
            << row.path << " " << row.name;
    EXPECT_STREQ(KeyringPathOf(*secret), kSecretKeyringPath);
    EXPECT_STREQ(KeyringPathOf(*peer), kPublicKeyringPath);
}

// The keyring is read from both keyrings, then from the per-service subkeys of earlier versions.
TEST_F(StoredKeys, TheKeyringIsReadFromBothKeyringsThenTheServicesSubkeys) {
    const std::string msn = std::string(kPublicKeyringPath) + "\\MSN";
    const std::string icq = std::string(kPublicKeyringPath) + "\\ICQ";
    EXPECT_EQ(StoredKeyringPaths(),
              (std::vector<std::string>{kSecretKeyringPath, kPublicKeyringPath}));
    ASSERT_EQ(RegistryWriteString("x", "a", msn), 0);
    ASSERT_EQ(RegistryWriteString("x", "a", icq), 0);
    const auto paths = StoredKeyringPaths();
    ASSERT_EQ(paths.size(), 4u);
    EXPECT_EQ(paths[0], kSecretKeyringPath);
    EXPECT_EQ(paths[1], kPublicKeyringPath);
    EXPECT_TRUE((paths[2] == msn && paths[3] == icq) || (paths[2] == icq && paths[3] == msn));
}

// Stored, moved and replaced in one step each; emptied with the subkeys, the settings left.
TEST_F(StoredKeys, TheEditsStoreMoveReplaceAndEmpty) {
    auto peer = MakePublicKey("ecp256", "ECP", "peer@example.org");
    peer->Properties().SetInt64(keyattr::kId, 0xB0B);
    peer->SetStoredNameForm(StoredNameForm::Current);
    const KeyStorageItem item = peer->MakeStorageItem(false);
    const reg::RegistryEdit store = StoreItemEdit(item);
    EXPECT_EQ(store.value.type, static_cast<uint32_t>(REG_SZ));
    ASSERT_FALSE(store.value.data.empty());
    EXPECT_EQ(store.value.data.back(), 0u); // the terminating NUL of a string value
    ASSERT_TRUE(Apply({store}));
    EXPECT_EQ(Names(kPublicKeyringPath),
              std::vector<std::string>{"0x0000000000000b0b;peer@example.org"});
    EXPECT_EQ(RegistryGetString(kPublicKeyringPath, item.valueName), item.text);

    // Moved from a value elsewhere: the old value goes with the same step.
    const std::string msn = std::string(kPublicKeyringPath) + "\\MSN";
    ASSERT_EQ(RegistryWriteString(item.text, "anything", msn), 0);
    ASSERT_TRUE(Apply(MoveItemEdits(msn, "anything", item)));
    EXPECT_TRUE(Names(msn.c_str()).empty());

    // The stored key replaced by a copy under its e-mail in capitals: one value, the copy's.
    auto shouted = MakePublicKey("ecp256", "ECP", "PEER@EXAMPLE.ORG");
    shouted->Properties().SetInt64(keyattr::kId, 0xB0B);
    shouted->SetName("Shouted");
    shouted->SetStoredNameForm(StoredNameForm::Current);
    const KeyStorageItem replacement = shouted->MakeStorageItem(false);
    ASSERT_TRUE(Apply(ReplaceItemEdits(*peer, replacement)));
    const auto names = Names(kPublicKeyringPath);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(RegistryGetString(kPublicKeyringPath, names[0]), replacement.text);

    // Emptied: both keyrings and their subkeys, nothing else.
    ASSERT_EQ(RegistryWriteString("x", "a", kSecretKeyringPath), 0);
    ASSERT_EQ(RegistryWriteString("x", "a", msn), 0);
    ASSERT_EQ(RegistryWriteString("kept", "Other", kSettingsPath), 0);
    ASSERT_TRUE(Apply(EmptyKeyringEdits()));
    EXPECT_FALSE(reg::KeyExists(HKEY_CURRENT_USER, kSecretKeyringPath));
    EXPECT_FALSE(reg::KeyExists(HKEY_CURRENT_USER, kPublicKeyringPath));
    EXPECT_EQ(RegistryGetString(kSettingsPath, "Other"), "kept");
}

// Version 1.x keys move one step at a time: each peer's value, the emptied old key, then the
// own key pair. A step that is not written stops the migration there; the steps before it stay
// done, and the next migration finishes the work.
TEST_F(StoredKeys, OldKeysMigrateStepByStep) {
    test::StoreOldKeys();

    std::vector<size_t> steps; // the edits of each step asked for
    const auto failSecond = [&](const std::vector<reg::RegistryEdit>& edits) {
        steps.push_back(edits.size());
        return steps.size() != 2 && Apply(edits);
    };
    EXPECT_FALSE(MigrateOldKeys(failSecond));
    EXPECT_EQ(steps.size(), 2u);
    EXPECT_EQ(Names(kPublicKeyringPath).size(), 1u);
    EXPECT_EQ(Names(kOldKeysPath),
              (std::vector<std::string>{"empty@example.org", "peer2@example.org"}));
    EXPECT_TRUE(Names(kSecretKeyringPath).empty());

    const auto record = [&](const std::vector<reg::RegistryEdit>& edits) {
        steps.push_back(edits.size());
        return Apply(edits);
    };
    steps.clear();
    EXPECT_TRUE(MigrateOldKeys(record));
    // The empty value (it goes), the second peer's key (stored, its date and its old value
    // gone), the old key itself, the own key pair (stored, its three old values gone).
    EXPECT_EQ(steps, (std::vector<size_t>{1, 3, 1, 4}));
    EXPECT_EQ(Names(kPublicKeyringPath).size(), 2u);
    EXPECT_EQ(Names(kSecretKeyringPath).size(), 1u);
    EXPECT_FALSE(reg::KeyExists(HKEY_CURRENT_USER, kOldKeysPath));
    EXPECT_FALSE(reg::ValueExists(HKEY_CURRENT_USER, kSettingsPath, "Private Key"));
    // Nothing is left to move.
    steps.clear();
    EXPECT_TRUE(MigrateOldKeys(record));
    EXPECT_TRUE(steps.empty());
}

} // namespace
} // namespace krel

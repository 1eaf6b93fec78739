#include "crypto/SecureStorage.h"

#include "CryptoTestSupport.h"
#include "PrivateSecretService.h"
#include "foundation/Base64.h"
#include "platform/SecretService.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace krel {
namespace {

using testsupport::NoSessionBus;
using testsupport::PrivateSecretService;

// Without a session bus: the key lives in the file.
class SecureStorageTest : public test::CryptoTest {
protected:
    const NoSessionBus m_noBus;
};

// With or without the user's Secret Service, as each test sets it up.
class SecretServiceStorageTest : public test::CryptoTest {};

// The service's item that holds the sealing key of a key file, as its Base64 text.
SecretLookup ServiceItem(const std::string& keyFile, std::string& text) {
    return LookupSecret("org.krel.SecureStorage", {{"key-file", keyFile}}, text);
}

// With the user's Secret Service (gnome-keyring-daemon on a private bus): the key is made
// there and never written to a file; every storage of that data folder opens what another
// sealed; a copy of the folder alone opens nothing.
TEST_F(SecretServiceStorageTest, TheSealingKeyLivesInTheSecretServiceWhenOneRuns) {
    const std::string keyFile = CSecureStorage::DefaultKeyFilePath();
    std::string sealed = "<item>secret</item>";
    const PrivateSecretService& service = PrivateSecretService::Shared();
    {
        const auto reach = service.Use();
        CSecureStorage storage;
        ASSERT_TRUE(storage.ProtectString(sealed)) << storage.GetLastErrorText() << service.Log();
        EXPECT_EQ(storage.LastKeyLocation(), CSecureStorage::KeyLocation::SecretService);
        EXPECT_FALSE(std::filesystem::exists(keyFile));
        std::string item;
        ASSERT_EQ(ServiceItem(keyFile, item), SecretLookup::Found);
        EXPECT_EQ(Base64Decode(item).size(), 32u);

        CSecureStorage another;
        std::string text = sealed;
        ASSERT_TRUE(another.UnprotectString(text)) << another.GetLastErrorText();
        EXPECT_EQ(text, "<item>secret</item>");
        EXPECT_FALSE(std::filesystem::exists(keyFile));
    }
    // The data folder without the user's keyring: nothing opens, and nothing is made.
    const NoSessionBus noBus;
    CSecureStorage copy;
    std::string text = sealed;
    EXPECT_FALSE(copy.UnprotectString(text));
    EXPECT_EQ(copy.GetLastErrorText(), "Decryption error 0x00000002");
    EXPECT_FALSE(std::filesystem::exists(keyFile));
}

// Without a service the file holds the key; items sealed so stay readable once a service runs,
// and the key moves into it on first use (stored, then the file removed). A key file made
// while the service could not be reached stays beside its key and still opens its items.
TEST_F(SecretServiceStorageTest, ItemsSealedBeforeOpenAndTheKeyMovesIntoTheService) {
    const std::string keyFile = CSecureStorage::DefaultKeyFilePath();
    std::string before = "sealed before";
    std::string fileKey;
    {
        const NoSessionBus noBus;
        CSecureStorage storage;
        ASSERT_TRUE(storage.ProtectString(before)) << storage.GetLastErrorText();
        EXPECT_EQ(storage.LastKeyLocation(), CSecureStorage::KeyLocation::File);
        ASSERT_TRUE(std::filesystem::exists(keyFile));
        fileKey = test::ReadFile(keyFile);
    }
    const PrivateSecretService& service = PrivateSecretService::Shared();
    const auto reach = service.Use();
    std::string item;
    ASSERT_EQ(ServiceItem(keyFile, item), SecretLookup::Missing) << service.Log();
    CSecureStorage storage;
    std::string text = before;
    ASSERT_TRUE(storage.UnprotectString(text)) << storage.GetLastErrorText();
    EXPECT_EQ(text, "sealed before");
    EXPECT_EQ(storage.LastKeyLocation(), CSecureStorage::KeyLocation::SecretService);
    EXPECT_FALSE(std::filesystem::exists(keyFile));
    ASSERT_EQ(ServiceItem(keyFile, item), SecretLookup::Found);
    EXPECT_EQ(Base64Decode(item), fileKey);
    // New items are sealed under the same key.
    std::string after = "sealed after";
    ASSERT_TRUE(storage.ProtectString(after));
    EXPECT_EQ(Base64Decode(after).substr(4, 8), Base64Decode(before).substr(4, 8));

    // While the service cannot be reached a key file is made again...
    std::string offline = "sealed offline";
    {
        const NoSessionBus noBus;
        CSecureStorage away;
        ASSERT_TRUE(away.ProtectString(offline)) << away.GetLastErrorText();
        EXPECT_EQ(away.LastKeyLocation(), CSecureStorage::KeyLocation::File);
    }
    // ...and once it can, every item opens; the file, holding another key, stays.
    for (const auto& [sealed, clear] :
         {std::pair{before, "sealed before"}, std::pair{after, "sealed after"},
          std::pair{offline, "sealed offline"}}) {
        std::string opened = sealed;
        ASSERT_TRUE(storage.UnprotectString(opened)) << clear << storage.GetLastErrorText();
        EXPECT_EQ(opened, clear);
    }
    EXPECT_TRUE(std::filesystem::exists(keyFile));
}

TEST_F(SecureStorageTest, SealedTextsOpenAgain) {
    CSecureStorage storage;
    ASSERT_TRUE(storage.IsAvailable());
    for (const std::string& clear :
         {std::string(), std::string("<item><name>Me</name></item>"), std::string(100000, 'x')}) {
        std::string text = clear;
        ASSERT_TRUE(storage.ProtectString(text)) << storage.GetLastErrorText();
        EXPECT_NE(text, clear);
        EXPECT_EQ(text.find('='), std::string::npos); // unpadded Base64
        // The blob seals the text and one zero byte: magic, key name, nonce, data, tag.
        const std::string blob = Base64Decode(text);
        EXPECT_TRUE(blob.starts_with("KSS1"));
        EXPECT_EQ(blob.size(), 4 + 8 + 12 + clear.size() + 1 + 16);
        ASSERT_TRUE(storage.UnprotectString(text)) << storage.GetLastErrorText();
        EXPECT_EQ(text, clear);
        EXPECT_TRUE(storage.GetLastErrorText().empty());
    }
    // The key file was made on first use, the user's own with mode 0600.
    struct stat st {};
    ASSERT_EQ(::stat(CSecureStorage::DefaultKeyFilePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_size, 32);
}

// Each failure leaves the text alone and names its cause.
TEST_F(SecureStorageTest, Failures) {
    CSecureStorage storage;
    std::string sealed = "secret";
    ASSERT_TRUE(storage.ProtectString(sealed));

    // Sealed under another user's key.
    CSecureStorage otherUser(m_home + "/other-user.key");
    std::string theirs = "theirs";
    ASSERT_TRUE(otherUser.ProtectString(theirs));
    std::string text = theirs;
    EXPECT_FALSE(storage.UnprotectString(text));
    EXPECT_EQ(storage.GetLastErrorText(), "Decryption error 0x00010004");
    EXPECT_EQ(text, theirs);

    // Tampered, not sealed at all, or without the final zero byte.
    std::string blob = Base64Decode(sealed);
    blob[30] ^= 1;
    text = Base64Encode(blob);
    EXPECT_FALSE(storage.UnprotectString(text));
    EXPECT_EQ(storage.GetLastErrorText(), "Decryption error 0x00010005");
    text = "bm90IHNlYWxlZA";
    EXPECT_FALSE(storage.UnprotectString(text));
    EXPECT_EQ(storage.GetLastErrorText(), "Decryption error 0x00010003");
    std::string raw;
    ASSERT_TRUE(storage.Protect("no zero", raw));
    text = Base64Encode(raw);
    EXPECT_FALSE(storage.UnprotectString(text));
    EXPECT_EQ(storage.GetLastErrorText(), "Decryption error 0x00010003");

    // A key file that others may read is refused both ways.
    const std::string keyFile = CSecureStorage::DefaultKeyFilePath();
    ASSERT_EQ(::chmod(keyFile.c_str(), 0644), 0);
    text = sealed;
    EXPECT_FALSE(storage.UnprotectString(text));
    EXPECT_EQ(storage.GetLastErrorText(), "Decryption error 0x00010001");
    text = "new";
    EXPECT_FALSE(storage.ProtectString(text));
    EXPECT_EQ(storage.GetLastErrorText(), "Encryption error 0x00010001");
    EXPECT_EQ(text, "new");
    ASSERT_EQ(::chmod(keyFile.c_str(), 0600), 0);
    text = sealed;
    EXPECT_TRUE(storage.UnprotectString(text));

    // No key file: nothing sealed here can be opened.
    CSecureStorage fresh(m_home + "/none.key");
    text = sealed;
    EXPECT_FALSE(fresh.UnprotectString(text));
    EXPECT_EQ(fresh.GetLastErrorText(), "Decryption error 0x00000002");
}

// Processes (here threads) that seal at the same time for the first time agree on one key.
TEST_F(SecureStorageTest, FirstUseRaceMakesOneKey) {
    std::vector<std::string> texts(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < texts.size(); ++i)
        threads.emplace_back([&texts, i] {
            CSecureStorage storage;
            texts[i] = "text " + std::to_string(i);
            EXPECT_TRUE(storage.ProtectString(texts[i])) << storage.GetLastErrorText();
        });
    for (auto& t : threads)
        t.join();
    CSecureStorage storage;
    for (size_t i = 0; i < texts.size(); ++i) {
        ASSERT_TRUE(storage.UnprotectString(texts[i])) << storage.GetLastErrorText();
        EXPECT_EQ(texts[i], "text " + std::to_string(i));
    }
}

} // namespace
} // namespace krel

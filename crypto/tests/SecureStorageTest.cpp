#include "crypto/SecureStorage.h"

#include "CryptoTestSupport.h"
#include "foundation/Base64.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace krel {
namespace {

class SecureStorageTest : public test::CryptoTest {};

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

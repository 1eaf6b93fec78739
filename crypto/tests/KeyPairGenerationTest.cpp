/*
 * Tests key-pair generation that mixes caller-supplied bytes into its randomness. Identical input
 * bytes must still yield two different RSA 1024 pairs with distinct, known identifiers, and empty
 * input must yield a complete pair. A cipher entry without a key size must fail and clear whatever
 * the output held. The fingerprint of a generated ECP public key must equal the hash a CKrelKey
 * reports for that key, and it follows a fixed hex layout.
 */
#include "crypto/KeyPairGeneration.h"

#include "crypto/AbstractAsymKey.h"
#include "crypto/AsymmetricCipherList.h"
#include "crypto/KrelKey.h"

#include <gtest/gtest.h>
#include <string>

namespace krel {
namespace {

// 512 bytes of the same "mouse" data for every generation.
std::string FixedEntropy() {
    std::string bytes(512, '\0');
    // Byte i is i * 7 + 3 truncated to a char, so it starts 3, 10, 17; the result is the same on
    // every call.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7 + 3);
    return bytes;
}

TEST(KeyPairGeneration, TheOperatingSystemSeedsEveryPairAndTheUserDataOnlyAddsToIt) {
    // The test relies on entry 1 of the cipher list being a 1024-bit scheme and asserts that
    // before using it.
    const BaseAsymCipherEntry* rsa1024 = GetAsymmetricCipherList().GetEntry(1);
    ASSERT_EQ(rsa1024->KeyBits(), 1024);
    const std::string entropy = FixedEntropy();
    GeneratedKeyPair first;
    GeneratedKeyPair second;
    ASSERT_TRUE(GenerateKeyPairWithEntropy(*rsa1024, entropy, first));
    ASSERT_TRUE(GenerateKeyPairWithEntropy(*rsa1024, entropy, second));
    // The same mouse data twice still gives two different keys and identifiers.
    EXPECT_NE(first.publicText, second.publicText);
    EXPECT_NE(first.privateText, second.privateText);
    EXPECT_NE(first.id, second.id);
    // Each pair must report 1024 bits from its public text and must build both a signer and a
    // verifier.
    for (const GeneratedKeyPair* pair : {&first, &second}) {
        EXPECT_NE(pair->id, kUnknownKeyId);
        EXPECT_EQ(rsa1024->GetKeyBits(pair->publicText), 1024);
        EXPECT_NE(rsa1024->CreateSigner(pair->privateText), nullptr);
        EXPECT_NE(rsa1024->CreateVerifier(pair->publicText), nullptr);
    }
    // Without any user data the pair comes from the operating system alone.
    GeneratedKeyPair plain;
    ASSERT_TRUE(GenerateKeyPairWithEntropy(*rsa1024, {}, plain));
    EXPECT_TRUE(plain.Complete());
}

TEST(KeyPairGeneration, ASchemeThatCannotGenerateLeavesNothing) {
    // "RSA/RSA" has no key size of its own.
    const BaseAsymCipherEntry* twoKeyRsa = GetAsymmetricCipherList().GetEntry(2);
    ASSERT_EQ(twoKeyRsa->KeyBits(), 0);
    GeneratedKeyPair out;
    // The output is filled beforehand so the checks below can see that a failed generation empties
    // it.
    out.publicText = "left over";
    out.privateText = "LEFTOVER";
    out.id = 5;
    EXPECT_FALSE(GenerateKeyPairWithEntropy(*twoKeyRsa, FixedEntropy(), out));
    EXPECT_TRUE(out.publicText.empty());
    EXPECT_TRUE(out.privateText.empty());
    EXPECT_EQ(out.id, 0u);
}

TEST(KeyPairGeneration, TheFingerprintIsTheKeysOwnHash) {
    const BaseAsymCipherEntry* ecp = GetAsymmetricCipherList().Find("ECP", 0);
    ASSERT_NE(ecp, nullptr);
    GeneratedKeyPair pair;
    ASSERT_TRUE(GenerateKeyPairWithEntropy(*ecp, FixedEntropy(), pair));
    CKrelKey::Fields fields;
    fields.email = "me@example.org";
    fields.publicKey = pair.publicText;
    fields.cipher = "ECP";
    fields.id = pair.id;
    const CKrelKey key(fields);
    const std::string fingerprint = PublicKeyFingerprint(pair.publicText);
    EXPECT_EQ(fingerprint, key.GetHash());
    // 20 bytes: ten groups of four digits, each followed by a blank.
    ASSERT_EQ(fingerprint.size(), 50u);
    for (size_t i = 0; i < fingerprint.size(); ++i) {
        const char c = fingerprint[i];
        // The blanks fall at positions 4, 9, 14 and so on up to 49; every other position must be a
        // lowercase hex digit.
        if (i % 5 == 4)
            EXPECT_EQ(c, ' ');
        else
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << fingerprint;
    }
    // An empty public key text gives an empty fingerprint.
    EXPECT_EQ(PublicKeyFingerprint(""), "");
}

} // namespace
} // namespace krel

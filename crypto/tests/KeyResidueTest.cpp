// Private key material must not stay behind in freed memory. This program's allocation
// functions are replaced so that a test can look at every block freed while it watches.

#include "FreedMemoryWatch.h"
#include "KeyTestSupport.h"
#include "crypto/AsymmetricCipherList.h"

#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <gtest/gtest.h>
#include <string_view>

namespace krel {
namespace {

TEST(KeyResidue, GeneratedPrivateKeyLeavesNoCopyInFreedMemory) {
    testsupport::FreedMemoryWatch watch(64u << 20);
    ASSERT_TRUE(watch.Ready());
    const AsymmetricCipherList list;
    CryptoPP::AutoSeededRandomPool rng;
    std::string publicText, privateText;
    watch.Start();
    const bool generated =
        list.GetEntry(1)->GenerateKeyPair(publicText, privateText, rng, nullptr, 1024, 0);
    watch.Stop();
    ASSERT_TRUE(generated);

    // The private exponent as it appears in the key's DER form.
    const std::string der = DecodePrivateKeyText(privateText);
    CryptoPP::InvertibleRSAFunction key;
    CryptoPP::StringSource source(der, true);
    key.BERDecode(source);
    const CryptoPP::Integer& d = key.GetPrivateExponent();
    std::string exponent(d.MinEncodedSize(), '\0');
    d.Encode(reinterpret_cast<CryptoPP::byte*>(exponent.data()), exponent.size());
    const std::string_view needle = std::string_view(exponent).substr(0, 32);

    EXPECT_FALSE(watch.Saw(needle))
        << "the private exponent was found in memory freed during key generation";
}

// Opening a key, using it and closing it leaves neither the clear private text nor the
// password in freed memory.
TEST(KeyResidue, OpenedKeyLeavesNoClearTextInFreedMemory) {
    testsupport::FreedMemoryWatch watch(64u << 20);
    ASSERT_TRUE(watch.Ready());
    const test::KeyTexts texts = test::FixtureKey("rsa1024");
    const std::string password = "correct horse battery staple";
    auto key = test::MakeSecretKey("rsa1024", "RSA", "me@example.org", password);
    watch.Start();
    const bool opened = key->Open(password);
    const auto signature = key->Sign("message");
    const auto clear = key->Decrypt(*key->Encrypt("message"));
    key->Close();
    key.reset();
    watch.Stop();
    ASSERT_TRUE(opened && signature && clear);
    // A stretch from the middle of the private text (the private exponent's digits).
    EXPECT_FALSE(watch.Saw(std::string_view(texts.privateText).substr(400, 64)))
        << "the clear private text was found in freed memory";
    EXPECT_FALSE(watch.Saw(password)) << "the password was found in freed memory";
}

} // namespace
} // namespace krel

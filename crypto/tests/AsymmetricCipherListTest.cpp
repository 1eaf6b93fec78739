#include "crypto/AsymmetricCipherList.h"

#include "CryptoTestSupport.h"
#include "crypto/CryptoHelpers.h"
#include "crypto/ElGamal_PKCS1.h"
#include "crypto/FixedGroup.h"
#include "foundation/Base64.h"

#include <cryptopp/dsa.h>
#include <cryptopp/osrng.h>
#include <gtest/gtest.h>
#include <latch>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace krel {
namespace {

struct KeyTexts {
    std::string publicText, privateText;
};

// Keys are generated once per test program: big keys are slow to make.
class AsymmetricKeys : public test::CryptoTest {
protected:
    static void SetUpTestSuite() {
        s_list = new AsymmetricCipherList;
        s_keys = new std::map<int, KeyTexts>;
        CryptoPP::AutoSeededRandomPool rng;
        const struct {
            int index, bits, signatureBits;
        } sizes[] = {{0, 0, 0}, {1, 0, 0}, {2, 1024, 1024}, {3, 1024, 1024}, {4, 1024, 0},
                     {5, 0, 0}, {6, 0, 0}, {7, 0, 1024},    {8, 0, 1024},    {9, 0, 0}};
        for (const auto& s : sizes) {
            KeyTexts k;
            ASSERT_TRUE(s_list->GetEntry(s.index)->GenerateKeyPair(
                k.publicText, k.privateText, rng, nullptr, s.bits, s.signatureBits))
                << s.index;
            (*s_keys)[s.index] = k;
        }
    }
    static void TearDownTestSuite() {
        delete s_keys;
        delete s_list;
    }

    static const BaseAsymCipherEntry& Entry(int index) { return *s_list->GetEntry(index); }
    static const KeyTexts& Key(int index) { return s_keys->at(index); }

    // What fails when a scheme's keys encrypt, decrypt, sign and verify (and refuse the
    // signature of another message); empty when all of it works.
    static std::string RoundTripFault(int index, const std::string& message) {
        const auto& e = Entry(index);
        const auto& k = Key(index);
        const auto enc = e.CreateEncryptor(k.publicText);
        const auto dec = e.CreateDecryptor(k.privateText);
        const auto signer = e.CreateSigner(k.privateText);
        const auto verifier = e.CreateVerifier(k.publicText);
        if (!enc || !dec || !signer || !verifier)
            return "an object is missing";
        const auto cipherText = PublicKeyEncrypt(*enc, message);
        if (!cipherText || PrivateKeyDecrypt(*dec, *cipherText) != message)
            return "no round trip through encryption";
        const auto signature = SignMessage(*signer, message);
        if (!signature || !VerifyMessage(*verifier, message, *signature))
            return "no valid signature";
        if (VerifyMessage(*verifier, message + "x", *signature))
            return "the signature fits another message";
        return {};
    }

    static AsymmetricCipherList* s_list;
    static std::map<int, KeyTexts>* s_keys;
};
AsymmetricCipherList* AsymmetricKeys::s_list = nullptr;
std::map<int, KeyTexts>* AsymmetricKeys::s_keys = nullptr;

TEST(AsymmetricCipherList, EntriesNamesAndLookups) {
    const AsymmetricCipherList list;
    ASSERT_EQ(list.GetCount(), 10);
    const char* names[] = {"RSA",       "RSA", "RSA/RSA",           "RSA/RSA/PKCS1", "RSA/PKCS1",
                           "ECP/PKCS1", "ECP", "ElGamal/DSA/PKCS1", "ElGamal/DSA",   "EC2N"};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(list.GetEntry(i)->GetFullName(), names[i]) << i;
    EXPECT_EQ(list.Find("rsa", 0), list.GetEntry(0));
    EXPECT_EQ(list.Find("RSA", 1024), list.GetEntry(1));
    EXPECT_EQ(list.Find("RSA/RSA", 2048), nullptr);
    EXPECT_EQ(list.Find("elgamal/dsa", 0), list.GetEntry(8));
    EXPECT_EQ(list.Find("DSA", 0), nullptr);
    EXPECT_EQ(list.GetEntry(25), list.GetEntry(0));
    EXPECT_EQ(list.GetEntry(-1), list.GetEntry(0));
    EXPECT_EQ(list.GetEntry(0)->GetDescription(), "RSA - 2048 bits");
    EXPECT_EQ(list.GetEntry(1)->GetDescription(), "RSA - 1024 bits");
    EXPECT_EQ(list.GetEntry(2)->GetDescription(), "RSA/RSA - 0/0 bits");
    EXPECT_EQ(list.GetEntry(6)->GetDescription(), "Elliptic Curve over GF(p) - 0 bits");
    EXPECT_EQ(list.GetEntry(9)->GetDescription(), "Elliptic Curve over GF(2^n) - 0 bits");
    EXPECT_EQ(list.GetEntry(7)->GetDescription(), "ElGamal/DSA/PKCS1 - 0/0 bits");
}

TEST(AsymmetricCipherList, GenerationNeedsTheSizesTheSchemeUses) {
    const AsymmetricCipherList list;
    CryptoPP::AutoSeededRandomPool rng;
    std::string pub, priv;
    EXPECT_FALSE(list.GetEntry(2)->GenerateKeyPair(pub, priv, rng)); // no key bits
    EXPECT_FALSE(list.GetEntry(8)->GenerateKeyPair(pub, priv, rng)); // no DSA key bits
    EXPECT_TRUE(pub.empty());
    EXPECT_TRUE(priv.empty());
}

// Every scheme: encrypt, decrypt, sign and verify with the keys it generated.
TEST_F(AsymmetricKeys, EverySchemeRoundTrips) {
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(RoundTripFault(i, "0123456789abcdef"), "") << i;
        // Key texts of the wrong kind give no object.
        const auto& e = Entry(i);
        EXPECT_EQ(e.CreateEncryptor(Key(i).privateText), nullptr) << i;
        EXPECT_EQ(e.CreateDecryptor("00"), nullptr) << i;
        EXPECT_EQ(e.CreateSigner(""), nullptr) << i;
    }
}

// The library makes each scheme's helpers (encodings, key agreement, signature algorithms) on
// first use; threads that use the schemes for the first time at once must not race on them
// (shown under ThreadSanitizer: each test runs in a process of its own, so this is the first
// use, the key generation above never making a scheme object).
TEST_F(AsymmetricKeys, EverySchemeFirstUsedFromSeveralThreadsAtOnce) {
    constexpr int kThreads = 4;
    std::latch start(kThreads);
    std::mutex lock;
    std::vector<std::string> faults;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int i = 0; i < 10; ++i)
                if (std::string fault = RoundTripFault(i, "text"); !fault.empty()) {
                    std::lock_guard guard(lock);
                    faults.push_back(std::to_string(i) + ": " + fault);
                }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(faults.empty()) << faults.front();
}

TEST_F(AsymmetricKeys, KeyTextForms) {
    auto onlyOf = [](const std::string& text, std::string_view allowed) {
        return !text.empty() && text.find_first_not_of(allowed) == std::string::npos;
    };
    for (int i = 0; i < 10; ++i) {
        const auto& k = Key(i);
        EXPECT_TRUE(onlyOf(k.privateText, "0123456789ABCDEF")) << i;
        // Base64 with padding, lines of 72 characters, each ending with a line feed.
        ASSERT_FALSE(k.publicText.empty());
        EXPECT_EQ(k.publicText.back(), '\n');
        size_t start = 0, total = 0;
        while (start < k.publicText.size()) {
            const size_t end = k.publicText.find('\n', start);
            ASSERT_NE(end, std::string::npos);
            const size_t length = end - start;
            total += length;
            if (end + 1 < k.publicText.size())
                EXPECT_EQ(length, 72u) << i;
            else
                EXPECT_LE(length, 72u) << i;
            start = end + 1;
        }
        EXPECT_EQ(total % 4, 0u) << i;
        EXPECT_TRUE(onlyOf(k.publicText,
                           "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\n"))
            << i;
        // Lower-case hexadecimal reads as well.
        std::string lower = k.privateText;
        for (char& c : lower)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_NE(Entry(i).CreateSigner(lower), nullptr) << i;
    }
    // 54 bytes fill exactly one line; a 55th starts a padded second line.
    const std::string line = EncodePublicKeyText(std::string(54, 'x'));
    EXPECT_EQ(line.size(), 73u);
    EXPECT_EQ(EncodePublicKeyText(std::string(55, 'x')), line + "eA==\n");
    EXPECT_EQ(EncodePublicKeyText("ab"), "YWI=\n");
    EXPECT_EQ(DecodePublicKeyText("YWJj\nYW\r\nI=\n"), "abcab");
    // Hexadecimal texts: digits of either case, anything else skipped, an odd digit dropped.
    const struct {
        const char* text;
        std::string bytes;
    } hex[] = {
        {"0A1b", "\x0a\x1b"},
        {"0A 1b", "\x0a\x1b"},
        {"0A\n1b\n", "\x0a\x1b"},
        {"zz0A1b", "\x0a\x1b"},
        {"0A1", "\x0a"},
        {"", ""},
        {"0g", ""},
    };
    for (const auto& c : hex)
        EXPECT_EQ(DecodePrivateKeyText(c.text), c.bytes) << c.text;
}

TEST_F(AsymmetricKeys, KeySizes) {
    EXPECT_EQ(Entry(0).GetKeyBits(Key(0).publicText), 2048);
    EXPECT_EQ(Entry(1).GetKeyBits(Key(1).publicText), 1024);
    EXPECT_EQ(Entry(0).GetSignatureKeyBits(Key(0).publicText), 0);
    EXPECT_EQ(Entry(8).GetKeyBits(Key(8).publicText), 2048);
    EXPECT_EQ(Entry(8).GetSignatureKeyBits(Key(8).publicText), 1024);
    EXPECT_EQ(Entry(6).GetKeyBits(Key(6).publicText), 256);
    EXPECT_EQ(Entry(2).GetSignatureKeyBits(Key(2).publicText), 1024);
    // Undecodable texts: the entry's own bits, and 0 for the signature key.
    EXPECT_EQ(Entry(1).GetKeyBits("garbage"), 1024);
    EXPECT_EQ(Entry(8).GetSignatureKeyBits("garbage"), 0);
    // Both sizes in one pass; nothing for a text without a key.
    const auto twoKeys = Entry(8).ReadPublicKeyBits(Key(8).publicText);
    ASSERT_TRUE(twoKeys);
    EXPECT_EQ(twoKeys->encryption, 2048);
    EXPECT_EQ(twoKeys->signature, 1024);
    EXPECT_FALSE(Entry(1).ReadPublicKeyBits("garbage"));
}

// The elliptic-curve entries read a named curve's key against parameters kept per curve: the
// sizes and the refusals are those of the full decoding (the encryptor a text gives), for a
// whole key and for each damaged byte of one.
TEST_F(AsymmetricKeys, EllipticKeySizesAreThoseOfTheFullDecoding) {
    const auto fullBits = [](const BaseAsymCipherEntry& entry, const std::string& der) {
        const auto encryptor = entry.CreateEncryptor(EncodePublicKeyText(der));
        CryptoPP::Integer value;
        if (!encryptor)
            return -1;
        const CryptoPP::CryptoMaterial& material = encryptor->GetMaterial();
        if (material.GetValue("Modulus", value) || material.GetValue("SubgroupOrder", value))
            return static_cast<int>(value.BitCount());
        return -2;
    };
    for (const int index : {5, 6, 9}) {
        const std::string der = DecodePublicKeyText(Key(index).publicText);
        const auto bits = Entry(index).ReadPublicKeyBitsOfDer(der);
        ASSERT_TRUE(bits) << index;
        EXPECT_EQ(bits->encryption, fullBits(Entry(index), der)) << index;
        EXPECT_EQ(bits->signature, 0);
        for (size_t at = 0; at < der.size(); ++at) {
            std::string damaged = der;
            damaged[at] = static_cast<char>(damaged[at] ^ 0x41);
            const auto read = Entry(index).ReadPublicKeyBitsOfDer(damaged);
            const int full = fullBits(Entry(index), damaged);
            EXPECT_EQ(read ? read->encryption : -1, full) << index << " byte " << at;
        }
    }
}

TEST_F(AsymmetricKeys, TwoKeySchemesNeedBothKeys) {
    // A one-key text given to an entry with a signature scheme: no verifier, no signer.
    EXPECT_EQ(Entry(2).CreateVerifier(Key(1).publicText), nullptr);
    EXPECT_EQ(Entry(2).CreateSigner(Key(1).privateText), nullptr);
    EXPECT_NE(Entry(2).CreateEncryptor(Key(1).publicText), nullptr);
    // The signature key of a two-key text is the second one: the first key's signer (built
    // by a one-key entry) does not verify with it.
    const auto oneKeySigner = Entry(1).CreateSigner(Key(2).privateText);
    const auto twoKeyVerifier = Entry(2).CreateVerifier(Key(2).publicText);
    ASSERT_TRUE(oneKeySigner && twoKeyVerifier);
    const auto signature = SignMessage(*oneKeySigner, "m");
    ASSERT_TRUE(signature);
    EXPECT_FALSE(VerifyMessage(*twoKeyVerifier, "m", *signature));
}

TEST_F(AsymmetricKeys, EncodeKeyMaterial) {
    const auto verifier = Entry(1).CreateVerifier(Key(1).publicText);
    ASSERT_NE(verifier, nullptr);
    const auto& key = dynamic_cast<const CryptoPP::ASN1Object&>(verifier->GetPublicKey());
    EXPECT_EQ(EncodeKeyMaterial(&key, nullptr), Key(1).publicText);
    EXPECT_EQ(EncodeKeyMaterial(&key, nullptr, "Base32"), Key(1).publicText);
    EXPECT_EQ(EncodeKeyMaterial(&key, nullptr, "hex"),
              EncodePrivateKeyText(DecodePublicKeyText(Key(1).publicText)));
    EXPECT_EQ(EncodeKeyMaterial(&key, nullptr, "PEM"), "");
    EXPECT_EQ(EncodeKeyMaterial(nullptr, nullptr), "");
    const std::string twice = EncodeKeyMaterial(&key, &key, "HEX");
    EXPECT_EQ(twice, EncodePrivateKeyText(DecodePublicKeyText(Key(1).publicText)) +
                         EncodePrivateKeyText(DecodePublicKeyText(Key(1).publicText)));
}

TEST_F(AsymmetricKeys, VerifyBase64Signature) {
    const auto signer = Entry(1).CreateSigner(Key(1).privateText);
    const auto verifier = Entry(1).CreateVerifier(Key(1).publicText);
    const auto signature = SignMessage(*signer, "file part digest");
    ASSERT_TRUE(signature);
    const std::string encoded = Base64Encode(*signature);
    const std::string message = "file part digest";
    EXPECT_TRUE(VerifyBase64Signature(message.data(), message.size(), encoded, *verifier));
    EXPECT_FALSE(VerifyBase64Signature(message.data(), message.size() - 1, encoded, *verifier));
    EXPECT_FALSE(
        VerifyBase64Signature(message.data(), message.size(), encoded.substr(4), *verifier));
}

// ---- ElGamal with PKCS #1 v1.5 padding and the old key format ----

TEST_F(AsymmetricKeys, ElGamalPkcs1Lengths) {
    const auto enc = Entry(7).CreateEncryptor(Key(7).publicText);
    const auto dec = Entry(7).CreateDecryptor(Key(7).privateText);
    ASSERT_TRUE(enc && dec);
    EXPECT_EQ(enc->AlgorithmName(), "ElgamalEnc/PKCS1 Padding");
    const std::string message(16, 'k');
    const auto cipherText = PublicKeyEncrypt(*enc, message);
    ASSERT_TRUE(cipherText);
    EXPECT_EQ(cipherText->size(), 512u);
    EXPECT_EQ(dec->MaxPlaintextLength(512), 256u);
    EXPECT_EQ(PrivateKeyDecrypt(*dec, *cipherText), message);
    // One byte short: invalid.
    EXPECT_EQ(PrivateKeyDecrypt(*dec, cipherText->substr(0, 511)), std::nullopt);
    // The longest message is b - 11 bytes; a longer one is refused, not mangled.
    const std::string longest(245, 'm');
    const auto c2 = PublicKeyEncrypt(*enc, longest);
    ASSERT_TRUE(c2);
    EXPECT_EQ(PrivateKeyDecrypt(*dec, *c2), longest);
    EXPECT_EQ(PublicKeyEncrypt(*enc, std::string(246, 'm')), std::nullopt);
    EXPECT_EQ(PublicKeyEncrypt(*enc, std::string(256, 'm')), std::nullopt);
    const std::string empty;
    const auto c3 = PublicKeyEncrypt(*enc, empty);
    ASSERT_TRUE(c3);
    EXPECT_EQ(PrivateKeyDecrypt(*dec, *c3), empty);
}

TEST_F(AsymmetricKeys, ElGamalWrongKeyGivesInvalidNotWrongBytes) {
    CryptoPP::AutoSeededRandomPool rng;
    std::string otherPublic, otherPrivate;
    ASSERT_TRUE(Entry(7).GenerateKeyPair(otherPublic, otherPrivate, rng, nullptr, 0, 1024));
    const auto enc = Entry(7).CreateEncryptor(Key(7).publicText);
    const auto wrong = Entry(7).CreateDecryptor(otherPrivate);
    ASSERT_TRUE(enc && wrong);
    for (int i = 0; i < 5; ++i) {
        const auto c = PublicKeyEncrypt(*enc, "session key 1234");
        ASSERT_TRUE(c);
        EXPECT_EQ(PrivateKeyDecrypt(*wrong, *c), std::nullopt);
    }
    // The other ElGamal scheme (the library's own encoding) does not read PKCS #1 blocks.
    const auto plain = Entry(8).CreateDecryptor(Key(7).privateText);
    ASSERT_NE(plain, nullptr);
    const auto c = PublicKeyEncrypt(*enc, "abc");
    ASSERT_TRUE(c);
    EXPECT_NE(PrivateKeyDecrypt(*plain, *c), std::optional<std::string>("abc"));
}

TEST_F(AsymmetricKeys, ElGamalKeysUseTheOldFormatInTheFixedGroup) {
    // Public: SEQUENCE { p, g, y } then the DSA key; private: SEQUENCE { p, g, y, x }.
    const std::string pub = DecodePublicKeyText(Key(8).publicText);
    const std::string priv = DecodePrivateKeyText(Key(8).privateText);
    test::WriteFile(File("pub.der"), pub);
    test::WriteFile(File("priv.der"), priv);
    auto integers = [&](const std::string& dump) {
        int count = 0;
        std::istringstream lines(dump);
        for (std::string line; std::getline(lines, line);) {
            if (line.find("d=0") != std::string::npos && count > 0)
                break; // the next key
            if (line.find("d=1") != std::string::npos && line.find("INTEGER") != std::string::npos)
                ++count;
        }
        return count;
    };
    const std::string pubDump = OpenSsl("asn1parse -inform DER -in " + File("pub.der").string());
    EXPECT_EQ(integers(pubDump), 3) << pubDump;
    EXPECT_NE(pubDump.find(std::string(kFixedGroupPrimeHex)), std::string::npos);
    const std::string privDump = OpenSsl("asn1parse -inform DER -in " + File("priv.der").string());
    EXPECT_EQ(integers(privDump), 4) << privDump;
    EXPECT_NE(pubDump.find(":03\n"), std::string::npos) << pubDump;
}

// A key of a group whose subgroup order is not (p - 1) / 2 keeps q in its encoding.
TEST(ElGamalOldFormat, GroupWithSubgroupOrderRoundTrips) {
    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::DSA::PrivateKey dsa;
    dsa.GenerateRandomWithKeySize(rng, 1024);
    const auto& g = dsa.GetGroupParameters();
    ElGamalOldFormatKeys::PrivateKey key;
    key.Initialize(rng, g.GetModulus(), g.GetSubgroupOrder(), g.GetGenerator());
    ElGamalOldFormatKeys::PublicKey pub;
    key.MakePublicKey(pub);
    std::string der;
    CryptoPP::StringSink sink(der);
    pub.DEREncode(sink);
    ElGamal_PKCS1::Encryptor enc;
    CryptoPP::StringSource source(der, true);
    enc.AccessKey().BERDecode(source);
    EXPECT_EQ(enc.GetKey().GetGroupParameters().GetSubgroupOrder(), g.GetSubgroupOrder());
    EXPECT_EQ(enc.GetKey().GetPublicElement(), pub.GetPublicElement());
}

// A private key is read in both forms: with q (kept, and x as it is), and without q in the fixed
// group, where an old key may hold x >= q and x mod q is taken. Written back, each keeps its form.
TEST(ElGamalOldFormat, PrivateKeysInBothForms) {
    auto der = [](const CryptoPP::ASN1Object& key) {
        std::string out;
        CryptoPP::StringSink sink(out);
        key.DEREncode(sink);
        return out;
    };
    auto read = [](const std::string& bytes) {
        ElGamalOldFormatKeys::PrivateKey key;
        CryptoPP::StringSource source(bytes, true);
        key.BERDecode(source);
        return key;
    };

    CryptoPP::AutoSeededRandomPool rng;
    CryptoPP::DSA::PrivateKey dsa;
    dsa.GenerateRandomWithKeySize(rng, 1024);
    const auto& g = dsa.GetGroupParameters();
    ElGamalOldFormatKeys::PrivateKey withOrder;
    withOrder.Initialize(rng, g.GetModulus(), g.GetSubgroupOrder(), g.GetGenerator());
    const ElGamalOldFormatKeys::PrivateKey back = read(der(withOrder));
    EXPECT_EQ(back.GetGroupParameters().GetSubgroupOrder(), g.GetSubgroupOrder());
    EXPECT_EQ(back.GetPrivateExponent(), withOrder.GetPrivateExponent());
    EXPECT_EQ(der(back), der(withOrder));

    const CryptoPP::Integer p = FixedGroupPrime();
    const CryptoPP::Integer q = FixedGroupSubgroupOrder();
    const CryptoPP::Integer generator = FixedGroupGenerator();
    const CryptoPP::Integer x(rng, CryptoPP::Integer::One(), q - 1);
    const CryptoPP::Integer y = a_exp_b_mod_c(generator, x, p);
    auto sequence = [&](const CryptoPP::Integer& exponent) {
        std::string out;
        CryptoPP::StringSink sink(out);
        CryptoPP::DERSequenceEncoder seq(sink);
        for (const CryptoPP::Integer* number : {&p, &generator, &y, &exponent})
            number->DEREncode(seq);
        seq.MessageEnd();
        return out;
    };
    const ElGamalOldFormatKeys::PrivateKey old = read(sequence(x + q));
    EXPECT_EQ(old.GetGroupParameters().GetSubgroupOrder(), q);
    EXPECT_EQ(old.GetPrivateExponent(), x);
    EXPECT_EQ(der(old), sequence(x));
}

// A public key text may come from a file or a peer. An ElGamal key with a modulus of a few
// bytes leaves no room for the message encoding (the library's own padding would then write
// far outside its block): such a key yields no encryptor or no ciphertext, never a crash.
TEST(ElGamalOldFormat, TinyModulusPublicKeyIsRefused) {
    const AsymmetricCipherList list;
    for (const long modulus : {23L, 1019L, 65063L}) {
        std::string der;
        {
            CryptoPP::StringSink sink(der);
            CryptoPP::DERSequenceEncoder seq(sink);
            CryptoPP::Integer(modulus).DEREncode(seq);
            CryptoPP::Integer(2L).DEREncode(seq); // generator
            CryptoPP::Integer(4L).DEREncode(seq); // public element
            seq.MessageEnd();
        }
        for (const int index : {7, 8}) {
            const auto encryptor = list.GetEntry(index)->CreateEncryptor(EncodePublicKeyText(der));
            if (encryptor) {
                EXPECT_FALSE(PublicKeyEncrypt(*encryptor, "k")) << modulus << " " << index;
            }
        }
    }
}

} // namespace
} // namespace krel

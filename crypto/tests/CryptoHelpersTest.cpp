#include "crypto/CryptoHelpers.h"

#include "CryptoTestSupport.h"
#include "crypto/FixedGroup.h"
#include "foundation/Base64.h"

#include <algorithm>
#include <cryptopp/integer.h>
#include <cryptopp/nbtheory.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>
#include <cstring>
#include <gtest/gtest.h>
#include <set>

namespace krel {
namespace {

using test::Hex;
using test::Unhex;

std::string Digest(CryptoPP::HashTransformation& h, std::string_view message) {
    std::string out(h.DigestSize(), '\0');
    h.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(out.data()),
                      reinterpret_cast<const CryptoPP::byte*>(message.data()), message.size());
    return Hex(out);
}

TEST(CryptoHelpers, BlockCipherByName) {
    const struct {
        const char* name;
        size_t keyLength;
        bool made;
        size_t usedLength; // the key length the object ends up with
        unsigned blockSize;
    } cases[] = {
        {"aes-128", 0, true, 16, 16},
        {"AES", 20, false, 0, 0},
        {"AES192", 0, true, 24, 16},
        {"AES-256", 0, true, 32, 16},
        {"aes", 32, true, 32, 16},
        {"AES-128", 24, true, 24, 16},
        {"cast", 0, true, 5, 8},
        {"CAST5", 16, true, 16, 8},
        {"CAST", 17, false, 0, 0},
        {"CAST", 4, false, 0, 0},
        {"3DES", 0, true, 24, 8},
        {"DES_EDE3", 16, false, 0, 0},
        {"IDEA", 0, true, 16, 8},
        {"IDEA", 8, false, 0, 0},
        {"SAFER", 0, true, 8, 8},
        {"SAFER", 16, true, 16, 8},
        {"SAFER", 12, false, 0, 0},
        {"Twofish", 0, true, 16, 16},
        {"Twofish-128", 32, true, 32, 16},
        {"Twofish", 33, false, 0, 0},
        {"BLOWFISH", 56, true, 56, 8},
        {"BLOWFISH", 4, true, 4, 8},
        // The default Blowfish length of 1 byte is below the library's minimum of 4.
        {"BLOWFISH", 0, false, 0, 0},
        {"DES", 0, false, 0, 0},
        {"", 0, false, 0, 0},
    };
    for (const auto& c : cases) {
        const auto cipher = CreateBlockCipherByName(c.name, true, nullptr, c.keyLength);
        ASSERT_EQ(cipher != nullptr, c.made) << c.name << " " << c.keyLength;
        if (!cipher)
            continue;
        EXPECT_EQ(cipher->BlockSize(), c.blockSize) << c.name;
        // The key was the all-zero key of the used length: the same object made explicitly
        // encrypts alike.
        const std::string zeroKey(c.usedLength, '\0');
        const auto same = CreateBlockCipherByName(
            c.name, true, reinterpret_cast<const uint8_t*>(zeroKey.data()), c.usedLength);
        ASSERT_NE(same, nullptr) << c.name;
        std::string a(c.blockSize, 'x'), b(c.blockSize, 'x');
        cipher->ProcessBlock(reinterpret_cast<CryptoPP::byte*>(a.data()));
        same->ProcessBlock(reinterpret_cast<CryptoPP::byte*>(b.data()));
        EXPECT_EQ(a, b) << c.name;
    }
    EXPECT_NE(CreateBlockCipherByName(kDefaultBlockCipherName, false, nullptr, 0), nullptr);
}

// Twofish with a key length of 0 used to be handed out unkeyed; it now means 16 bytes, and
// the object gives the published known answer of the all-zero 128-bit key.
TEST(CryptoHelpers, TwofishKnownAnswerWithDefaultLength) {
    const auto cipher = CreateBlockCipherByName("twofish", true, nullptr, 0);
    ASSERT_NE(cipher, nullptr);
    std::string block(16, '\0');
    cipher->ProcessBlock(reinterpret_cast<CryptoPP::byte*>(block.data()));
    EXPECT_EQ(Hex(block), "9F589F5CF6122C32B6BFEC2F2AE8C35A");
}

TEST(CryptoHelpers, KeyLengthByName) {
    EXPECT_EQ(CipherKeyLengthByName(), 16u);
    EXPECT_EQ(CipherKeyLengthByName("DES"), 0u);
    EXPECT_EQ(CipherKeyLengthByName("3-des"), 24u);
    EXPECT_EQ(CipherKeyLengthByName("aes192"), 24u);
    EXPECT_EQ(CipherKeyLengthByName("AES-256"), 32u);
    for (const char* name : {"SAFER", "CAST", "BLOWFISH", "IDEA", "twofish", "AES"})
        EXPECT_EQ(CipherKeyLengthByName(name), 16u) << name;
}

// Digests of "abc" (and CRC-32 of "123456789") by name, against the published values.
TEST(CryptoHelpers, HashByNamePublishedVectors) {
    const struct {
        const char* name;
        const char* message;
        const char* digest;
    } cases[] = {
        {"sha1", "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"SHA", "abc", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"SHA256", "abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
        {"SHA384", "abc",
         "CB00753F45A35E8BB5A03D699AC65007272C32AB0EDED1631A8B605A43FF5BED8086072BA1E7CC2358BAEC"
         "A134C825A7"},
        {"SHA512", "abc",
         "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A2192992A274FC1A836BA3C"
         "23A3FEEBBD454D4423643CE80E2A9AC94FA54CA49F"},
        {"MD5", "abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"MD2", "abc", "DA853B0D3F88D99B30283A69E6DED6BB"},
        {"RIPEMD160", "abc", "8EB208F7E05D987A9B044A8E98C6B087F15A0BFC"},
        {"TIGER", "abc", "2AAB1484E8C158F2BFB8C5FF41B57A525129131C957B5F93"},
        // CBF43926, stored least significant byte first.
        {"CRC32", "123456789", "2639F4CB"},
        {"HAVAL5", "", "BE417BB4DD5CFB76C7126F4F8EEB1553A449039307B1A3CD451DBFDC0FBBE330"},
        {"HAVAL-5-160", "", "BE417BB4DD5CFB76C7126F4F8EEB1553A449039307B1A3CD451DBFDC0FBBE330"},
    };
    for (const auto& c : cases) {
        const auto h = CreateHashByName(c.name);
        ASSERT_NE(h, nullptr) << c.name;
        EXPECT_EQ(Digest(*h, c.message), c.digest) << c.name;
    }
    const auto byDefault = CreateHashByName();
    ASSERT_NE(byDefault, nullptr);
    EXPECT_EQ(byDefault->DigestSize(), 20u);
    EXPECT_EQ(CreateHashByName("SHA-1"), nullptr);
    EXPECT_EQ(CreateHashByName("HAVAL"), nullptr);
}

std::string Sha1(std::string_view data) {
    CryptoPP::SHA1 h;
    return Unhex(Digest(h, data));
}

TEST(CryptoHelpers, StringToKeyFeedsSaltThenPassphrase) {
    const std::string salt = "\x01\x02";
    const std::string pass = "abc";
    const std::string sp = salt + pass;
    auto s2k = [&](size_t outLength, size_t count) {
        std::string out(outLength, '\0');
        EXPECT_TRUE(DeriveKeyFromPassphrase(
            reinterpret_cast<uint8_t*>(out.data()), outLength, "SHA1", pass,
            reinterpret_cast<const uint8_t*>(salt.data()), salt.size(), count));
        return out;
    };
    // A count of 4 is raised to 5: one salt-and-passphrase per chunk; chunk 1 starts with a
    // zero byte.
    EXPECT_EQ(s2k(40, 4), Sha1(sp) + Sha1(std::string(1, '\0') + sp));
    // 12 bytes: twice the pair, then two more from the start (both from the salt).
    EXPECT_EQ(s2k(20, 12), Sha1(sp + sp + salt));
    // 14 bytes: twice the pair, the salt, then two bytes of the passphrase.
    EXPECT_EQ(s2k(16, 14), Sha1(sp + sp + salt + "ab").substr(0, 16));
    EXPECT_EQ(s2k(45, 5).substr(40), Sha1(std::string(2, '\0') + sp).substr(0, 5));
}

TEST(CryptoHelpers, StringToKeyRefusals) {
    uint8_t out[16];
    const uint8_t salt[2] = {1, 2};
    // Empty salt and empty passphrase: nothing to repeat (this used to loop forever).
    EXPECT_FALSE(DeriveKeyFromPassphrase(out, sizeof out, "SHA", "", nullptr, 0, 65536));
    EXPECT_FALSE(DeriveKeyFromPassphrase(out, sizeof out, "SHA", "", salt, 0, 10));
    EXPECT_FALSE(DeriveKeyFromPassphrase(out, sizeof out, "SHA", "x", nullptr, 2, 10));
    EXPECT_FALSE(DeriveKeyFromPassphrase(out, sizeof out, "nohash", "x", salt, 2, 10));
    EXPECT_FALSE(DeriveKeyFromPassphrase(nullptr, 16, "SHA", "x", salt, 2, 10));
    EXPECT_TRUE(DeriveKeyFromPassphrase(out, sizeof out, "SHA", "", salt, 2, 10));
    EXPECT_TRUE(DeriveKeyFromPassphrase(out, sizeof out, "HAVAL5", "x", nullptr, 0, 10));
}

TEST(CryptoHelpers, HexToUInt64) {
    const struct {
        const char* text;
        uint64_t value;
    } cases[] = {
        {"ff", 255},
        {"0x1F", 31},
        {"", 0},
        {"FFFFFFFFFFFFFFFF", ~uint64_t{0}},
        {"1123456789abcdef0", 0x123456789abcdef0},
        {"a1b2c3d4e5f60789", 0xa1b2c3d4e5f60789},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HexToUInt64(c.text), c.value) << c.text;
}

TEST(CryptoHelpers, BufferBlocksEncryptTheLastWindowTwice) {
    const auto enc = CreateBlockCipherByName("AES", true, nullptr, 0);
    const auto dec = CreateBlockCipherByName("AES", false, nullptr, 0);
    CryptoPP::AutoSeededRandomPool rng;
    for (size_t n = 0; n <= 50; ++n) {
        std::string data(n, '\0');
        rng.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(data.data()), n);
        std::string work = data;
        EncryptBufferBlocks(enc.get(), work.data(), n);
        if (n < 16)
            EXPECT_EQ(work, data);
        else
            EXPECT_NE(work, data);
        if (n == 32) {
            // Both blocks on their own, then the last one again.
            std::string expected = data;
            auto* p = reinterpret_cast<CryptoPP::byte*>(expected.data());
            enc->ProcessBlock(p);
            enc->ProcessBlock(p + 16);
            enc->ProcessBlock(p + 16);
            EXPECT_EQ(work, expected);
        }
        DecryptBufferBlocks(dec.get(), work.data(), n);
        EXPECT_EQ(work, data) << n;
    }
    EncryptBufferBlocks(nullptr, nullptr, 10); // nothing happens
}

TEST(CryptoHelpers, PasswordRecord) {
    const std::string key(16, '\x42');
    const auto* k = reinterpret_cast<const uint8_t*>(key.data());
    const auto enc = CreateBlockCipherByName("AES", true, k, 16);
    const auto dec = CreateBlockCipherByName("AES", false, k, 16);
    const std::string record = MakePasswordRecord(enc.get(), "secret");
    EXPECT_EQ(record.size(), 43u); // 2 blocks of 16 bytes
    EXPECT_TRUE(CheckPasswordRecord(dec.get(), record, "secret"));
    EXPECT_FALSE(CheckPasswordRecord(dec.get(), record, "secret2"));
    EXPECT_FALSE(CheckPasswordRecord(dec.get(), record.substr(0, 30), "secret"));
    EXPECT_FALSE(CheckPasswordRecord(dec.get(), "", "secret"));
    EXPECT_FALSE(CheckPasswordRecord(nullptr, record, "secret"));
    const std::string other(16, '\x43');
    const auto otherDec =
        CreateBlockCipherByName("AES", false, reinterpret_cast<const uint8_t*>(other.data()), 16);
    EXPECT_FALSE(CheckPasswordRecord(otherDec.get(), record, "secret"));
    // Fresh salt every time.
    EXPECT_NE(MakePasswordRecord(enc.get(), "secret"), record);
    EXPECT_EQ(MakePasswordRecord(nullptr, "secret"), "");

    const auto cast = CreateBlockCipherByName("CAST", true, k, 16);
    const auto castDec = CreateBlockCipherByName("CAST", false, k, 16);
    const std::string castRecord = MakePasswordRecord(cast.get(), "");
    EXPECT_EQ(castRecord.size(), 54u); // 5 blocks of 8 bytes
    EXPECT_TRUE(CheckPasswordRecord(castDec.get(), castRecord, ""));
}

TEST(CryptoHelpers, RandomValues) {
    EXPECT_NE(RandomNonZero64(), 0u);
    EXPECT_NE(RandomNonZero64(), RandomNonZero64());
    std::string a(32, '\0'), b(32, '\0');
    FillRandomBytes(a.data(), a.size());
    FillRandomBytes(b.data(), b.size());
    EXPECT_NE(a, b);
    EXPECT_NE(a, std::string(32, '\0'));
    // The buffered session pool: independent instances differ, consecutive draws differ,
    // and mixing in entropy changes what follows.
    BufferedRandomPool session1, session2;
    std::string s1(5000, '\0'), s2(5000, '\0');
    session1.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(s1.data()), s1.size());
    session2.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(s2.data()), s2.size());
    EXPECT_NE(s1, s2);
    EXPECT_NE(s1.substr(0, 2500), s1.substr(2500));
    const CryptoPP::byte mouse[4] = {1, 2, 3, 4};
    session1.IncorporateEntropy(mouse, sizeof mouse);
    std::string after(64, '\0');
    session1.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(after.data()), after.size());
    EXPECT_NE(after, std::string(64, '\0'));
    EXPECT_EQ(std::set<char>(s1.begin(), s1.end()).size(), 256u); // every byte value turns up
    // Two pools seeded from the operating system produce different streams.
    const auto p1 = CreateSeededPool();
    const auto p2 = CreateSeededPool();
    EXPECT_NE(p1->GenerateWord32(), p2->GenerateWord32());
}

// Sources of seed bytes for the buffered pool: every call fills with a byte of its own (the
// call's number plus a base), and the calls are counted; from call failFrom on a call throws.
struct SeedSource {
    static inline int calls = 0;
    static inline int failFrom = 1000;
    static inline uint8_t base = 0;
    static void Reset(uint8_t newBase, int newFailFrom = 1000) {
        calls = 0;
        base = newBase;
        failFrom = newFailFrom;
    }
    static void Fill(uint8_t* buffer, size_t length) {
        const int call = calls++;
        if (call >= failFrom)
            throw RandomSourceError("no source");
        // The first seed is the same for every base: pools differ only by their reseeds.
        std::memset(buffer, call == 0 ? 0x5A : base + call, length);
    }
};

std::string Draw(BufferedRandomPool& pool, size_t n) {
    std::string out(n, '\0');
    // In pieces of odd sizes, as packing draws them.
    for (size_t at = 0; at < n;) {
        const size_t piece = std::min<size_t>(n - at, 2 + (at % 997));
        pool.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(out.data() + at), piece);
        at += piece;
    }
    return out;
}

// The buffered pool is keyed once from its source and asks it again after every mebibyte of
// output: two pools whose first seeds are the same give the same bytes up to that point and
// different ones after it.
TEST(CryptoHelpers, BufferedPoolIsReseededFromTheSystemEveryMebibyte) {
    const size_t n = 2 * BufferedRandomPool::kReseedBytes;
    SeedSource::Reset(1);
    BufferedRandomPool first(&SeedSource::Fill);
    const std::string a = Draw(first, n);
    EXPECT_EQ(SeedSource::calls, 3); // the seed and two reseeds
    SeedSource::Reset(2);
    BufferedRandomPool second(&SeedSource::Fill);
    const std::string b = Draw(second, n);

    size_t same = 0;
    while (same < n && a[same] == b[same])
        ++same;
    // A mebibyte of refills, less the key material each keeps for itself.
    EXPECT_GT(same, BufferedRandomPool::kReseedBytes / 64 * 63);
    EXPECT_LE(same, BufferedRandomPool::kReseedBytes);
    // After the reseed the streams have nothing in common but chance.
    size_t equalAfter = 0;
    for (size_t i = same; i < n; ++i)
        equalAfter += a[i] == b[i] ? 1 : 0;
    EXPECT_LT(equalAfter, (n - same) / 128);

    // A source that fails after the first seed: the pool goes on with its own key and asks
    // again at every refill after the first mebibyte.
    SeedSource::Reset(3, 1);
    BufferedRandomPool failing(&SeedSource::Fill);
    std::string c;
    EXPECT_NO_THROW(c = Draw(failing, n));
    EXPECT_GT(SeedSource::calls, 200);
    EXPECT_EQ(c.substr(0, same), a.substr(0, same));
    EXPECT_NE(c.substr(same), a.substr(same));
    EXPECT_NE(c.substr(same), b.substr(same));
    EXPECT_EQ(std::set<char>(c.end() - 4096, c.end()).size(), 256u);

    // Without a first seed there is no pool.
    SeedSource::Reset(4, 0);
    EXPECT_THROW(BufferedRandomPool(&SeedSource::Fill), RandomSourceError);
}

// The fixed group is RFC 3526 group 14: the same prime OpenSSL knows as modp_2048, and a
// safe prime (the value printed in older documents was divisible by 3).
class FixedGroupTest : public test::CryptoTest {};

TEST_F(FixedGroupTest, IsTheSafePrimeGroupOpenSslKnows) {
    const CryptoPP::Integer p = FixedGroupPrime();
    const CryptoPP::Integer q = FixedGroupSubgroupOrder();
    EXPECT_EQ(p.BitCount(), 2048u);
    EXPECT_EQ(q, (p - 1) / 2);
    EXPECT_TRUE(CryptoPP::IsPrime(p));
    EXPECT_TRUE(CryptoPP::IsPrime(q));
    // 3 generates the subgroup of order q.
    EXPECT_EQ(a_exp_b_mod_c(FixedGroupGenerator(), q, p), CryptoPP::Integer::One());

    OpenSsl("genpkey -genparam -algorithm DH -pkeyopt group:modp_2048 -out " +
            File("dh.pem").string());
    const std::string dump = OpenSsl("asn1parse -in " + File("dh.pem").string());
    // The first INTEGER of the parameters is the prime.
    const size_t at = dump.find("INTEGER");
    ASSERT_NE(at, std::string::npos) << dump;
    const size_t colon = dump.find(':', at);
    const std::string hex = dump.substr(colon + 1, dump.find('\n', colon) - colon - 1);
    EXPECT_EQ(hex, kFixedGroupPrimeHex);
}

} // namespace
} // namespace krel

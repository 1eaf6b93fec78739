#include "CryptoTestSupport.h"
#include "crypto/CryptoHelpers.h"
#include "crypto/SymmetricCipherList.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"

#include <cryptopp/osrng.h>
#include <gtest/gtest.h>

namespace krel {
namespace {

using test::Hex;

const std::string kKey = "\x2b\x7e\x15\x16\x28\xae\xd2\xa6\xab\xf7\x15\x88\x09\xcf\x4f\x3c";

// Bitwise CRC-32 (reflected polynomial EDB88320), independent of the library's tables.
uint32_t ReferenceCrc32(std::string_view data) {
    uint32_t crc = 0xFFFFFFFF;
    for (const unsigned char c : data) {
        crc ^= c;
        for (int i = 0; i < 8; ++i)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

std::string RandomText(size_t n) {
    CryptoPP::AutoSeededRandomPool rng;
    std::string s(n, '\0');
    rng.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(s.data()), n);
    return s;
}

// Random bytes that are never zero, so that the filler after a payload cannot supply a
// terminator by chance.
class NonZeroRng : public CryptoPP::RandomNumberGenerator {
public:
    void GenerateBlock(CryptoPP::byte* output, size_t size) override {
        for (size_t i = 0; i < size; ++i)
            output[i] = static_cast<CryptoPP::byte>(0xA5 ^ (m_counter++ & 0x0F));
    }

private:
    unsigned m_counter = 0;
};

struct OpenSslCipher {
    int id;
    const char* name; // OpenSSL's cipher name without the mode
    const char* extra;
    size_t block;
};
const OpenSslCipher kOpenSslCiphers[] = {
    {kCipherAes128, "aes-128", "", 16},
    {kCipher3Des128, "des-ede", "", 8},
    {kCipherCast128, "cast5", "-provider legacy -provider default ", 8},
};

class BodyFormats : public test::CryptoTest {
protected:
    std::unique_ptr<CryptoPP::BlockCipher> Cipher(int id, bool encrypt) {
        return m_list.CreateCipher(id, encrypt, reinterpret_cast<const uint8_t*>(kKey.data()), 16);
    }

    // openssl enc in ECB or CBC (zero IV), without padding.
    std::string OpenSslEnc(const OpenSslCipher& c, bool encrypt, bool cbc, std::string_view in) {
        test::WriteFile(File("in.bin"), in);
        std::string args = std::string("enc ") + (encrypt ? "-e " : "-d ") + c.extra + "-" +
                           c.name + (cbc ? "-cbc" : "-ecb") + " -nopad -K " + Hex(kKey);
        if (cbc)
            args += " -iv " + std::string(2 * c.block, '0');
        args += " -in " + File("in.bin").string() + " -out " + File("out.bin").string();
        OpenSsl(args);
        return test::ReadFile(File("out.bin"));
    }

    SymmetricCipherList m_list;
    CryptoPP::AutoSeededRandomPool m_rng;
};

// The packed layout: 2 random bytes and B - 2 payload bytes per block, the CRC in the last 4
// bytes over everything before them but the byte just before the CRC, every block
// encrypted alone and the last one twice.
TEST_F(BodyFormats, PackedBodiesDecryptWithOpenSslEcb) {
    for (const auto& c : kOpenSslCiphers) {
        const auto enc = Cipher(c.id, true);
        // Past 256 blocks too: the random bytes are drawn for 256 blocks at a time.
        for (const size_t length : {1u, 10u, 11u, 14u, 100u, 1000u, 1537u, 3585u}) {
            for (const bool withCrc : {true, false}) {
                const std::string text = RandomText(length);
                std::string body = text;
                ASSERT_TRUE(PackCipherBlocks(enc.get(), m_rng, body, withCrc));
                const size_t b = c.block;
                const size_t blocks = (length + (withCrc ? 4 : 0) + b - 3) / (b - 2);
                ASSERT_EQ(body.size(), blocks * b) << c.name << " " << length;
                // Undo the second encryption of the last block, then every block.
                if (blocks > 1)
                    body.replace(body.size() - b, b,
                                 OpenSslEnc(c, false, false, body.substr(body.size() - b)));
                const std::string plain = OpenSslEnc(c, false, false, body);
                ASSERT_EQ(plain.size(), body.size());
                std::string payload;
                for (size_t k = 0; k < blocks; ++k)
                    payload += plain.substr(k * b + 2, b - 2);
                EXPECT_EQ(payload.substr(0, length), text) << c.name << " " << length;
                if (withCrc) {
                    const uint32_t crc = ReferenceCrc32(plain.substr(0, plain.size() - 5));
                    const std::string stored = plain.substr(plain.size() - 4);
                    EXPECT_EQ(
                        stored,
                        std::string({static_cast<char>(crc), static_cast<char>(crc >> 8),
                                     static_cast<char>(crc >> 16), static_cast<char>(crc >> 24)}))
                        << c.name << " " << length;
                }
            }
        }
    }
}

TEST_F(BodyFormats, BodiesPackedByOpenSslUnpack) {
    for (const auto& c : kOpenSslCiphers) {
        const auto dec = Cipher(c.id, false);
        const size_t b = c.block;
        const std::string text = "Hello from the other side" + std::string(1, '\0');
        // Lay the blocks out by hand, with the CRC.
        const size_t blocks = (text.size() + 4 + b - 3) / (b - 2);
        std::string plain = RandomText(blocks * b);
        for (size_t k = 0; k * (b - 2) < text.size(); ++k)
            plain.replace(k * b + 2, std::min(b - 2, text.size() - k * (b - 2)),
                          text.substr(k * (b - 2), b - 2));
        const uint32_t crc = ReferenceCrc32(plain.substr(0, plain.size() - 5));
        for (int i = 0; i < 4; ++i)
            plain[plain.size() - 4 + i] = static_cast<char>(crc >> (8 * i));
        std::string body = OpenSslEnc(c, true, false, plain);
        body.replace(body.size() - b, b, OpenSslEnc(c, true, false, body.substr(body.size() - b)));
        ASSERT_TRUE(UnpackCipherBlocks(dec.get(), body, true, TextMode::CutAtZero)) << body;
        EXPECT_EQ(body, "Hello from the other side");
    }
}

TEST_F(BodyFormats, ChainedBodiesMatchOpenSslCbcWithZeroIv) {
    for (const auto& c : kOpenSslCiphers) {
        const auto enc = Cipher(c.id, true);
        const auto dec = Cipher(c.id, false);
        const size_t b = c.block;
        for (const size_t length : {b, 4 * b, 4 * b + 3, b - 3, size_t{1}}) {
            const std::string data = RandomText(length);
            std::string work = data;
            EncryptBufferChained(enc.get(), work.data(), work.size(), true);
            std::string expected;
            if (length % b == 0) {
                expected = OpenSslEnc(c, true, true, data);
            } else if (length > b) {
                // CBC over the whole blocks, then the last B bytes once more without chaining.
                const size_t whole = length / b * b;
                expected = OpenSslEnc(c, true, true, data.substr(0, whole)) + data.substr(whole);
                expected.replace(length - b, b,
                                 OpenSslEnc(c, true, false, expected.substr(length - b)));
            } else {
                // XOR with the encryption of a block of bytes equal to the length.
                const std::string pad =
                    OpenSslEnc(c, true, false, std::string(b, static_cast<char>(length)));
                expected = data;
                for (size_t i = 0; i < length; ++i)
                    expected[i] = static_cast<char>(expected[i] ^ pad[i]);
            }
            EXPECT_EQ(Hex(work), Hex(expected)) << c.name << " " << length;
            DecryptBufferChained(dec.get(), work.data(), work.size(), enc.get());
            EXPECT_EQ(work, data) << c.name << " " << length;
        }
    }
}

TEST_F(BodyFormats, PackedBlockCounts) {
    const auto aes = Cipher(kCipherAes128, true);
    const auto cast = Cipher(kCipherCast128, true);
    const struct {
        const CryptoPP::BlockCipher* cipher;
        size_t length;
        bool withCrc;
        size_t size;
    } cases[] = {
        {aes.get(), 10, true, 16},  {aes.get(), 11, true, 32},   {aes.get(), 14, false, 16},
        {aes.get(), 15, false, 32}, {cast.get(), 14, false, 24}, {cast.get(), 2, true, 8},
        {cast.get(), 3, true, 16},
    };
    for (const auto& c : cases) {
        std::string body(c.length, 'a');
        ASSERT_TRUE(PackCipherBlocks(c.cipher, m_rng, body, c.withCrc));
        EXPECT_EQ(body.size(), c.size) << c.length;
    }
    std::string empty;
    EXPECT_FALSE(PackCipherBlocks(aes.get(), m_rng, empty, true));
    std::string text = "abc";
    EXPECT_FALSE(PackCipherBlocks(nullptr, m_rng, text, true));
    EXPECT_EQ(text, "abc");
}

TEST_F(BodyFormats, RoundTripsForEveryCipher) {
    for (const int id : {700, 1300, 800, 900, 950}) {
        const auto enc = Cipher(id, true);
        const auto dec = Cipher(id, false);
        for (size_t n = 1; n < 70; ++n) {
            for (const bool withCrc : {true, false}) {
                std::string text = RandomText(n);
                text.back() = '\0';
                std::string body = text;
                ASSERT_TRUE(PackCipherBlocks(enc.get(), m_rng, body, withCrc));
                ASSERT_TRUE(UnpackCipherBlocks(dec.get(), body, withCrc, TextMode::None));
                EXPECT_EQ(body.substr(0, n), text) << id << " " << n;
                // Two packings of the same text differ (random bytes in every block).
                std::string again = text, other = text;
                ASSERT_TRUE(PackCipherBlocks(enc.get(), m_rng, again, withCrc));
                ASSERT_TRUE(PackCipherBlocks(enc.get(), m_rng, other, withCrc));
                EXPECT_NE(again, other);
            }
            std::string binary = RandomText(n);
            std::string work = binary;
            EncryptBufferChained(enc.get(), work.data(), n, true);
            DecryptBufferChained(dec.get(), work.data(), n, enc.get());
            EXPECT_EQ(work, binary) << id << " " << n;
            EncryptBufferChained(enc.get(), work.data(), n, false);
            DecryptBufferChained(dec.get(), work.data(), n, nullptr);
            EXPECT_EQ(work, binary) << id << " " << n;
        }
    }
}

// Packing into a buffer of the caller's is the same packing (same random bytes, same layout),
// leaves the input as it is, and takes PackedLength bytes; unpacking in place gives the payload
// back and refuses a body that was tampered with or is too short.
TEST_F(BodyFormats, BulkPackingIntoACallersBufferIsTheSamePacking) {
    for (const int id : {kCipherAes128, kCipher3Des128, kCipherCast128}) {
        const auto enc = Cipher(id, true);
        const auto dec = Cipher(id, false);
        for (const size_t n : {1u, 5u, 13u, 14u, 15u, 100u, 1537u, 2048u, 3584u, 3585u, 32000u}) {
            SCOPED_TRACE(std::to_string(id) + " " + std::to_string(n));
            const std::string text = RandomText(n);
            NonZeroRng first;
            NonZeroRng second;
            std::string packed = text;
            ASSERT_TRUE(PackCipherBlocks(enc.get(), first, packed, true));
            std::string out(PackedLength(enc->BlockSize(), n, true), '\0');
            std::string input = text;
            PackCipherBlocksTo(*enc, second, input.data(), n, true, out.data());
            EXPECT_EQ(input, text);
            EXPECT_TRUE(out == packed);

            const auto kept = UnpackCipherBlocksInPlace(*dec, out.data(), out.size(), true);
            ASSERT_TRUE(kept.has_value());
            ASSERT_GE(*kept, n);
            EXPECT_TRUE(out.substr(0, n) == text);

            std::string tampered = packed;
            tampered[tampered.size() / 2] ^= 0x10;
            EXPECT_FALSE(UnpackCipherBlocksInPlace(*dec, tampered.data(), tampered.size(), true));
        }
        std::string tiny = "abc";
        EXPECT_FALSE(UnpackCipherBlocksInPlace(*dec, tiny.data(), tiny.size(), true));
    }
}

TEST_F(BodyFormats, TamperingIsReportedInPlaceOfTheMessage) {
    const auto enc = Cipher(kCipherAes128, true);
    const auto dec = Cipher(kCipherAes128, false);
    const std::string text("secret text", 12); // with its zero byte

    // A damaged CRC: message 194 quoting the decrypted text up to its zero byte.
    std::string body = text;
    ASSERT_TRUE(PackCipherBlocks(enc.get(), m_rng, body, true));
    std::string plain = body;
    DecryptBufferBlocks(dec.get(), plain.data(), plain.size());
    plain[3] ^= 1; // a payload byte
    EncryptBufferBlocks(enc.get(), plain.data(), plain.size());
    EXPECT_FALSE(UnpackCipherBlocks(dec.get(), plain, true, TextMode::CutAtZero));
    EXPECT_EQ(plain, Text(kTextIgnoreFollowingMessage) + "\r\n\t\"sdcret text\"");

    // No terminator: message 171, which takes precedence over a CRC mismatch.
    NonZeroRng nonZero;
    std::string unterminated = "no zero byte here";
    ASSERT_TRUE(PackCipherBlocks(enc.get(), nonZero, unterminated, false));
    EXPECT_FALSE(UnpackCipherBlocks(dec.get(), unterminated, false, TextMode::CutAtZero));
    EXPECT_EQ(unterminated, "--[ WARNING! possible takeover attempt, message not valid. ]--");

    // Too short to hold a CRC.
    std::string tiny = "abc";
    EXPECT_FALSE(UnpackCipherBlocks(dec.get(), tiny, true, TextMode::None));
    EXPECT_EQ(tiny, Text(kTextMessageNotValid));

    // A CRC mismatch on a text without any zero byte quotes no further than the text.
    std::string noZero(30, 'z');
    ASSERT_TRUE(PackCipherBlocks(enc.get(), m_rng, noZero, true));
    noZero[0] ^= 1;
    EXPECT_FALSE(UnpackCipherBlocks(dec.get(), noZero, true, TextMode::None));
    EXPECT_TRUE(noZero.starts_with(Text(kTextIgnoreFollowingMessage) + "\r\n\t\"")) << noZero;
    EXPECT_LE(noZero.size(), Text(kTextIgnoreFollowingMessage).size() + 4 + 42 + 1);

    std::string kept = "abc";
    EXPECT_FALSE(UnpackCipherBlocks(nullptr, kept, true, TextMode::None));
    EXPECT_EQ(kept, "abc");
}

// A body shorter than one block never went through the cipher: its bytes must not pass for a
// decrypted text, even when its CRC and terminator are right (anyone can compute those).
TEST_F(BodyFormats, BodyShorterThanABlockIsNotTakenAsDecrypted) {
    for (const int id : {kCipherAes128, kCipher3Des128}) {
        const auto dec = Cipher(id, false);
        // Two filler bytes, the text (its zero byte is the one the CRC leaves out), the CRC.
        const std::string text = id == kCipherAes128 ? std::string("Hi", 3) : std::string(1, '\0');
        std::string forged = "xx" + text;
        const uint32_t crc = ReferenceCrc32(forged.substr(0, forged.size() - 1));
        for (int i = 0; i < 4; ++i)
            forged += static_cast<char>(crc >> (8 * i));
        ASSERT_LT(forged.size(), dec->BlockSize());
        EXPECT_FALSE(UnpackCipherBlocks(dec.get(), forged, true, TextMode::CutAtZero)) << id;
        EXPECT_EQ(forged, Text(kTextMessageNotValid));

        std::string clear = "xxHi";
        clear += '\0';
        EXPECT_FALSE(UnpackCipherBlocks(dec.get(), clear, false, TextMode::CutAtZero)) << id;
        EXPECT_EQ(clear, Text(kTextMessageNotValid));
    }
}

// UTF-16 text ends at a pair of zero bytes at an even offset; "a" followed by U+0100 holds
// the bytes 61 00 00 01, whose zero pair at offset 1 must not cut the text.
TEST_F(BodyFormats, Utf16TextIsCutAtAnEvenZeroPair) {
    const auto enc = Cipher(kCipherSerpent128, true);
    const auto dec = Cipher(kCipherSerpent128, false);
    const std::string utf16("a\0\0\x01"
                            "b\0\0\0",
                            8);
    std::string body = utf16;
    ASSERT_TRUE(PackCipherBlocks(enc.get(), m_rng, body, true));
    ASSERT_TRUE(UnpackCipherBlocks(dec.get(), body, true, TextMode::CutAtDoubleZero));
    EXPECT_EQ(body, std::string("a\0\0\x01"
                                "b\0",
                                6));

    // Older peers may put the pair at an odd offset: still accepted.
    const std::string odd("ab\0\0", 4);
    body = odd;
    ASSERT_TRUE(PackCipherBlocks(enc.get(), m_rng, body, true));
    ASSERT_TRUE(UnpackCipherBlocks(dec.get(), body, true, TextMode::CutAtDoubleZero));
    EXPECT_EQ(body, "ab");

    // Mode 3 requires the pair but keeps everything.
    body = utf16;
    ASSERT_TRUE(PackCipherBlocks(enc.get(), m_rng, body, false));
    ASSERT_TRUE(UnpackCipherBlocks(dec.get(), body, false, TextMode::RequireDoubleZero));
    EXPECT_EQ(body.substr(0, 8), utf16);

    NonZeroRng nonZero;
    std::string single("a\0b\0", 4);
    ASSERT_TRUE(PackCipherBlocks(enc.get(), nonZero, single, false));
    EXPECT_FALSE(UnpackCipherBlocks(dec.get(), single, false, TextMode::CutAtDoubleZero));
    EXPECT_EQ(single, Text(kTextMessageNotValid));
}

} // namespace
} // namespace krel

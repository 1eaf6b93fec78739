/*
 * Tests unpadded Base64 encoding against fixed cases and against Crypto++'s encoder on random
 * inputs of every length from 0 to 299, and checks that decoding stops at the first character
 * outside the alphabet.
 */
#include "foundation/Base64.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>
#include <cryptopp/osrng.h>
#include <gtest/gtest.h>

namespace krel {
namespace {

// Encodes with Crypto++ without line breaks and strips its "=" padding, so the output compares
// directly with Base64Encode.
std::string LibraryBase64(const std::string& bytes) {
    std::string out;
    CryptoPP::StringSource(bytes, true,
                           new CryptoPP::Base64Encoder(new CryptoPP::StringSink(out), false));
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    return out;
}

TEST(Base64, EncodesWithoutPadding) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"a", "YQ"},
        {"ab", "YWI"},
        {"abc", "YWJj"},
        {"ab@", "YWJA"},
        {"foobar", "Zm9vYmFy"},
        {"\xff\x80", "/4A"},
        {std::string("\0\0\0", 3), "AAAA"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Base64Encode(c.in), c.out) << c.in;
}

TEST(Base64, AgreesWithTheLibraryCodecOnEveryLength) {
    CryptoPP::AutoSeededRandomPool rng;
    // Lengths 0 to 299 cover every remainder modulo 3 many times, and each text must also decode
    // back to its bytes.
    for (size_t n = 0; n < 300; ++n) {
        std::string bytes(n, '\0');
        rng.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(bytes.data()), n);
        const std::string text = Base64Encode(bytes);
        ASSERT_EQ(text, LibraryBase64(bytes)) << n;
        ASSERT_EQ(Base64Decode(text), bytes) << n;
    }
}

TEST(Base64, DecodingStopsAtTheFirstCharacterOutsideTheAlphabet) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"YWJj", "abc"},
        {"YWI=", "ab"},    // padding stops it
        {"YQ==YWJj", "a"}, // nothing after the padding counts
        {"YWJjYWJj\nYWJj", "abcabc"},
        {"YWJ!YWJj", "ab"}, // inside a group
        {"YWJjY", "abc"},   // a lone last character carries no whole byte
        {"Y", ""},
        {"", ""},
        {"\x80YWJj", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Base64Decode(c.in), c.out) << c.in;
}

TEST(Base64, LineDecoderSkipsLineBreaks) {
    // CR and LF between lines are skipped here, unlike in Base64Decode, where a newline ends the
    // input.
    EXPECT_EQ(Base64DecodeLines("YWJj\nYWJj\r\nYQ==\n"), "abcabca");
    EXPECT_EQ(Base64DecodeLines("YWJj"), "abc");
}

} // namespace
} // namespace krel

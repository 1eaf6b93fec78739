/*
 * Checks the Haval hash against published digests for 3 passes with 128 bits and 5 passes with 256
 * bits. It also shows that input fed in pieces gives the same digest as one call, and that
 * unsupported shapes throw. Digest builds a hash of the given shape, sizes its output from
 * DigestSize and returns it as upper-case hex.
 */
#include "crypto/Haval.h"

#include "CryptoTestSupport.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

using test::Hex;

std::string Digest(unsigned passes, unsigned bits, const std::string& message) {
    Haval h(passes, bits);
    std::string out(h.DigestSize(), '\0');
    h.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(out.data()),
                      reinterpret_cast<const CryptoPP::byte*>(message.data()), message.size());
    return Hex(out);
}

// Published test values of HAVAL.
TEST(Haval, PublishedVectors) {
    const struct {
        unsigned passes, bits;
        std::string message, digest;
    } cases[] = {
        {3, 128, "", "C68F39913F901F3DDF44C707357A7D70"},
        {3, 128, "a", "0CD40739683E15F01CA5DBCEEF4059F1"},
        {3, 128, "The quick brown fox jumps over the lazy dog", "713502673D67E5FA557629A71D331945"},
        {5, 256, "", "BE417BB4DD5CFB76C7126F4F8EEB1553A449039307B1A3CD451DBFDC0FBBE330"},
        {5, 256, "The quick brown fox jumps over the lazy dog",
         "B89C551CDFE2E06DBD4CEA2BE1BC7D557416C58EBB4D07CBC94E49F710C55BE4"},
        {5, 256, "The quick brown fox jumps over the lazy cog",
         "60983BB8C8F49AD3BEA29899B78CD741F4C96E911BBC272E5550A4F195A4077E"},
        {5, 256, "abcdefghijklmnopqrstuvwxyz",
         "C9C7D8AFA159FD9E965CB83FF5EE6F58AEDA352C0EFF005548153A61551C38EE"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Digest(c.passes, c.bits, c.message), c.digest)
            << c.passes << "/" << c.bits << " '" << c.message << "'";
}

TEST(Haval, PiecewiseInputAcrossBlocksGivesTheSameDigest) {
    std::string message;
    // Bytes of i * 7 wrap around as char, giving 1000 varied bytes across several 128-byte blocks.
    for (int i = 0; i < 1000; ++i)
        message += static_cast<char>(i * 7);
    const std::string whole = Digest(5, 256, message);
    // Step 1 buffers byte by byte; 127, 128 and 129 fall just short of, on and just past a block
    // boundary.
    for (const size_t step : {1, 3, 127, 128, 129, 500}) {
        // The default object must be 5 passes and 256 bits, since its 32 bytes are compared with
        // that digest.
        Haval h;
        for (size_t at = 0; at < message.size(); at += step)
            h.Update(reinterpret_cast<const CryptoPP::byte*>(message.data()) + at,
                     std::min(step, message.size() - at));
        std::string out(32, '\0');
        h.Final(reinterpret_cast<CryptoPP::byte*>(out.data()));
        EXPECT_EQ(Hex(out), whole) << step;
    }
    // Lengths around the padding boundary (118 bytes in a block) differ from each other.
    EXPECT_NE(Digest(5, 256, std::string(117, 'x')), Digest(5, 256, std::string(118, 'x')));
}

TEST(Haval, RefusesUnsupportedShapes) {
    EXPECT_THROW(Haval(2, 256), std::invalid_argument);
    EXPECT_THROW(Haval(5, 200), std::invalid_argument);
}

} // namespace
} // namespace krel

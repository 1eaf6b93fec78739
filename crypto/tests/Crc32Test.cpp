#include "crypto/Crc32.h"

#include <cryptopp/crc.h>
#include <cryptopp/osrng.h>
#include <gtest/gtest.h>

namespace krel {
namespace {

uint32_t LibraryCrc(const std::string& data) {
    CryptoPP::CRC32 crc;
    crc.Update(reinterpret_cast<const CryptoPP::byte*>(data.data()), data.size());
    CryptoPP::byte d[4];
    crc.Final(d);
    return uint32_t{d[0]} | uint32_t{d[1]} << 8 | uint32_t{d[2]} << 16 | uint32_t{d[3]} << 24;
}

TEST(Crc32, CheckValue) {
    EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32("", 0), 0u);
}

// Every length from 0 to 600 and a few large ones, against the library's CRC-32: covers the
// table path, the folding path and their seams.
TEST(Crc32, AgreesWithTheLibrary) {
    CryptoPP::AutoSeededRandomPool rng;
    std::string data(70000, '\0');
    rng.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(data.data()), data.size());
    for (size_t n = 0; n <= 600; ++n) {
        const std::string part = data.substr(n % 7, n);
        ASSERT_EQ(Crc32(part.data(), part.size()), LibraryCrc(part)) << n;
    }
    for (const size_t n : {4096u, 10240u, 11712u, 65536u, 69999u}) {
        const std::string part = data.substr(1, n);
        ASSERT_EQ(Crc32(part.data(), part.size()), LibraryCrc(part)) << n;
    }
}

} // namespace
} // namespace krel

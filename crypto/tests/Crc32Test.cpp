#include "crypto/Crc32.h"

#include <cryptopp/crc.h>
#include <cryptopp/osrng.h>
#include <cstring>
#include <gtest/gtest.h>
#include <string_view>
#include <vector>

namespace krel {
namespace {

uint32_t LibraryCrc(std::string_view data) {
    CryptoPP::CRC32 crc;
    crc.Update(reinterpret_cast<const CryptoPP::byte*>(data.data()), data.size());
    CryptoPP::byte d[4];
    crc.Final(d);
    return uint32_t{d[0]} | uint32_t{d[1]} << 8 | uint32_t{d[2]} << 16 | uint32_t{d[3]} << 24;
}

// Bit at a time, straight from the definition (reflected polynomial EDB88320, register preset
// to all ones, inverted at the end).
uint32_t BitwiseCrc(std::string_view data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (const unsigned char c : data) {
        crc ^= c;
        for (int i = 0; i < 8; ++i)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

TEST(Crc32, CheckValue) {
    struct Case {
        std::string_view data;
        uint32_t crc;
    };
    const Case cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"abc", 0x352441C2u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Crc32(c.data.data(), c.data.size()), c.crc) << c.data;
    // The check value at every offset of a buffer.
    alignas(64) char shifted[64 + 9] = {};
    for (size_t offset = 0; offset < 64; ++offset) {
        std::memcpy(shifted + offset, "123456789", 9);
        ASSERT_EQ(Crc32(shifted + offset, 9), 0xCBF43926u) << offset;
    }
}

// Every length up to 600 at every alignment from 0 to 15 (the table path, the folding path from
// 64 bytes on and their seams) and large odd lengths at odd alignments, against the
// bit-at-a-time definition and the library's CRC-32.
TEST(Crc32, AgreesWithTheLibrary) {
    CryptoPP::AutoSeededRandomPool rng;
    // The allocation is 16-byte aligned: the offsets give every alignment the folding sees.
    std::vector<char> buffer(70016);
    rng.GenerateBlock(reinterpret_cast<CryptoPP::byte*>(buffer.data()), buffer.size());
    const char* data = buffer.data();
    for (size_t align = 0; align < 16; ++align)
        for (size_t n = 0; n <= 600; ++n) {
            const std::string_view part(data + align, n);
            const uint32_t crc = Crc32(part.data(), part.size());
            ASSERT_EQ(crc, BitwiseCrc(part)) << align << " " << n;
            ASSERT_EQ(crc, LibraryCrc(part)) << align << " " << n;
        }
    for (const size_t n : {1023u, 2045u, 2347u, 4097u, 11713u, 65537u, 69999u})
        for (const size_t align : {1u, 3u, 8u, 13u}) {
            const std::string_view part(data + align, n);
            ASSERT_EQ(Crc32(part.data(), part.size()), LibraryCrc(part)) << align << " " << n;
        }
}

} // namespace
} // namespace krel

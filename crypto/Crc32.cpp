/*
 * Computes the standard CRC-32 in two stages that share one raw register. Inputs of 64 bytes or
 * more, on a processor with carry-less multiplication, first have their largest multiple of 16
 * bytes folded by UpdateClmul. The remaining bytes, or all of them otherwise, go through
 * UpdateTables. Neither stage presets or inverts the register, so Crc32 sets it to all ones before
 * the first stage and inverts it only after the last. The eight lookup tables are built at compile
 * time.
 */
#include "crypto/Crc32.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <cryptopp/cpu.h>
#include <immintrin.h>
#define KREL_CRC_CLMUL 1
#endif

namespace krel {
namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;

struct Tables {
    std::array<std::array<uint32_t, 256>, 8> t{};
    constexpr Tables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ (kPolynomial & (0u - (c & 1)));
            t[0][i] = c;
        }
        // t[s][i] is the register for byte i followed by s zero bytes, so one step can combine
        // eight bytes with eight independent lookups.
        for (uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s)
                t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
};
constexpr Tables kTables;

// Register in, register out (no pre- or post-inversion).
uint32_t UpdateTables(uint32_t crc, const uint8_t* p, size_t n) {
    const auto& t = kTables.t;
    while (n >= 8) {
        uint32_t lo, hi;
        std::memcpy(&lo, p, 4);
        std::memcpy(&hi, p + 4, 4);
        // The words are read as little-endian so that the low byte of lo is the first byte of the
        // block, which the lookups below assume.
        if constexpr (std::endian::native == std::endian::big) {
            lo = __builtin_bswap32(lo);
            hi = __builtin_bswap32(hi);
        }
        // The register covers only the first four bytes. Each byte indexes the table for the
        // number of bytes after it: the first uses t[7], the last t[0].
        lo ^= crc;
        crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
              t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    // The 0 to 7 bytes left over are taken one at a time.
    while (n--)
        crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
    return crc;
}

#ifdef KREL_CRC_CLMUL
// Folding with carry-less multiplication (the method of Intel's paper on CRC computation
// with PCLMULQDQ, constants for the reflected polynomial), for 64 bytes or more. Register in,
// register out; handles a multiple of 16 bytes.
__attribute__((target("pclmul,sse4.1"))) uint32_t UpdateClmul(uint32_t crc, const uint8_t* buf,
                                                              size_t len) {
    alignas(16) static const uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
    alignas(16) static const uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
    alignas(16) static const uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
    alignas(16) static const uint64_t poly[] = {0x01db710641, 0x01f7011641};

    __m128i x0, x1, x2, x3, x4, x5, x6, x7, x8, y5, y6, y7, y8;
    x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00));
    x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10));
    x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20));
    x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30));
    // The incoming register is XORed into the first four bytes, as the table path does with lo.
    // The caller must pass at least 64 bytes, a multiple of 16, because four 16-byte lanes are
    // loaded before any length check.
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
    buf += 64;
    len -= 64;

    // Each of the four lanes is carried forward 64 bytes by multiplying with k1k2, and the next 64
    // bytes are XORed in.
    while (len >= 64) {
        x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
        x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
        x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
        x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
        x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
        y5 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x00));
        y6 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x10));
        y7 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x20));
        y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 0x30));
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), y5);
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), y6);
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), y7);
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), y8);
        buf += 64;
        len -= 64;
    }

    // Fold the four lanes into one.
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
    for (const __m128i next : {x2, x3, x4}) {
        x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, next), x5);
    }
    while (len >= 16) {
        x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf));
        x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
        x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x2), x5);
        buf += 16;
        len -= 16;
    }

    // 128 bits to 64, then Barrett reduction to 32.
    x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
    x3 = _mm_setr_epi32(~0, 0, ~0, 0);
    x1 = _mm_srli_si128(x1, 8);
    x1 = _mm_xor_si128(x1, x2);
    x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
    x2 = _mm_srli_si128(x1, 4);
    x1 = _mm_and_si128(x1, x3);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
    x2 = _mm_and_si128(x1, x3);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
    x2 = _mm_and_si128(x2, x3);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
    x1 = _mm_xor_si128(x1, x2);
    return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

// Asked of Crypto++, which looks at the processor once for its own code anyway: the compiler's
// __builtin_cpu_supports would link the compiler's own look, which runs at every start of the
// program whether a CRC is ever taken or not.
bool HasClmul() {
    // This static is initialised once, on the first call, and the language makes that
    // initialisation thread-safe.
    static const bool has = CryptoPP::HasCLMUL() && CryptoPP::HasSSE41();
    return has;
}
#endif

} // namespace

uint32_t Crc32(const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    uint32_t crc = 0xFFFFFFFFu;
#ifdef KREL_CRC_CLMUL
    if (length >= 64 && HasClmul()) {
        // The length is rounded down to a multiple of 16. For example, 100 bytes gives 96 folded
        // bytes, and 4 bytes are left for the tables.
        const size_t folded = length & ~size_t{15};
        crc = UpdateClmul(crc, p, folded);
        p += folded;
        length -= folded;
    }
#endif
    // With the preset above, an empty input returns ~0xFFFFFFFF, which is 0.
    return ~UpdateTables(crc, p, length);
}

} // namespace krel

/*
 * Computes SipHash-1-3 with the four state words held in a local struct. The key seeds the state,
 * each whole 8-byte little-endian word of input is compressed with one round, a final word carries
 * the remaining bytes and the length, and three rounds finish the digest.
 */
#include "crypto/SipHash.h"

#include <bit>
#include <cstring>

namespace krel {
namespace {

uint64_t LittleEndianWord(const char* bytes) {
    uint64_t word = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&word, bytes, sizeof word);
    } else {
        // On big-endian hosts the word is built from the last byte down, so the result matches the
        // memcpy path.
        for (int i = 7; i >= 0; --i)
            word = word << 8 | static_cast<uint8_t>(bytes[i]);
    }
    return word;
}

struct State {
    uint64_t v0, v1, v2, v3;

    void Round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }

    void Compress(uint64_t word) {
        v3 ^= word;
        Round();
        v0 ^= word;
    }
};

} // namespace

uint64_t SipHash13(const SipHashKey& key, std::string_view bytes) {
    const auto* k = reinterpret_cast<const char*>(key.data());
    const uint64_t k0 = LittleEndianWord(k);
    const uint64_t k1 = LittleEndianWord(k + 8);
    State s{k0 ^ 0x736f6d6570736575ull, k1 ^ 0x646f72616e646f6dull, k0 ^ 0x6c7967656e657261ull,
            k1 ^ 0x7465646279746573ull};
    // Rounds the length down to a multiple of 8: 13 bytes give 8 whole bytes, leaving 5 for the
    // last word.
    const size_t whole = bytes.size() / 8 * 8;
    for (size_t i = 0; i < whole; i += 8)
        s.Compress(LittleEndianWord(bytes.data() + i));
    // The last word: the remaining bytes, and the length's low byte at the top.
    uint64_t last = static_cast<uint64_t>(bytes.size()) << 56;
    for (size_t i = whole; i < bytes.size(); ++i)
        last |= static_cast<uint64_t>(static_cast<uint8_t>(bytes[i])) << (8 * (i - whole));
    s.Compress(last);
    // SipHash's finalization step, which sets the final rounds apart from the compression rounds.
    s.v2 ^= 0xff;
    for (int i = 0; i < 3; ++i)
        s.Round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

} // namespace krel

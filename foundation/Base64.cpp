#include "foundation/Base64.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace krel {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit value: one lookup per half of a three-byte group.
struct PairTable {
    std::array<char, 2 * 4096> chars{};
    constexpr PairTable() {
        for (int v = 0; v < 4096; ++v) {
            chars[2 * v] = kAlphabet[v >> 6];
            chars[2 * v + 1] = kAlphabet[v & 63];
        }
    }
};
constexpr PairTable kPairs;

// Decoding tables, one per position in a group, holding the 6-bit value already shifted to
// its place in the 24-bit group. A character outside the alphabet sets kInvalid.
constexpr uint32_t kInvalid = 0x80000000u;
struct DecodeTables {
    std::array<uint32_t, 256> pos[4]{};
    constexpr DecodeTables() {
        for (auto& table : pos)
            for (auto& v : table)
                v = kInvalid;
        for (uint32_t i = 0; i < 64; ++i) {
            const auto c = static_cast<uint8_t>(kAlphabet[i]);
            pos[0][c] = i << 18;
            pos[1][c] = i << 12;
            pos[2][c] = i << 6;
            pos[3][c] = i;
        }
    }
};
constexpr DecodeTables kDecode;

inline uint32_t Value(char c, int position) {
    return kDecode.pos[position][static_cast<uint8_t>(c)];
}

} // namespace

namespace {

// Writes the unpadded encoding of the bytes to o, which has room for it.
inline void EncodeInto(const uint8_t* in, size_t length, char* o) {
    const size_t whole = length / 3;
    const size_t rest = length % 3;
    for (size_t g = 0; g < whole; ++g, in += 3, o += 4) {
        const uint32_t v = uint32_t{in[0]} << 16 | uint32_t{in[1]} << 8 | in[2];
        std::memcpy(o, &kPairs.chars[2 * (v >> 12)], 2);
        std::memcpy(o + 2, &kPairs.chars[2 * (v & 0xFFF)], 2);
    }
    if (rest == 1) {
        o[0] = kAlphabet[in[0] >> 2];
        o[1] = kAlphabet[(in[0] & 3) << 4];
    } else if (rest == 2) {
        const uint32_t v = uint32_t{in[0]} << 8 | in[1];
        o[0] = kAlphabet[v >> 10];
        o[1] = kAlphabet[(v >> 4) & 63];
        o[2] = kAlphabet[(v & 15) << 2];
    }
}

} // namespace

std::string Base64Encode(const void* data, size_t length) {
    const size_t rest = length % 3;
    std::string out(length / 3 * 4 + (rest ? rest + 1 : 0), '\0');
    EncodeInto(static_cast<const uint8_t*>(data), length, out.data());
    return out;
}

std::string Base64EncodePadded(std::string_view bytes) {
    std::string out((bytes.size() + 2) / 3 * 4, '=');
    EncodeInto(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out.data());
    return out;
}

std::string Base64Encode(std::string_view bytes) {
    return Base64Encode(bytes.data(), bytes.size());
}

std::string Base64Decode(std::string_view text) {
    const char* in = text.data();
    const size_t n = text.size();
    std::string out((n + 3) / 4 * 3, '\0');
    {
        char* o = out.data();
        char* const start = o;
        size_t i = 0;
        // Whole groups of four alphabet characters.
        for (; i + 4 <= n; i += 4) {
            const uint32_t v =
                Value(in[i], 0) | Value(in[i + 1], 1) | Value(in[i + 2], 2) | Value(in[i + 3], 3);
            if (v & kInvalid)
                break;
            o[0] = static_cast<char>(v >> 16);
            o[1] = static_cast<char>(v >> 8);
            o[2] = static_cast<char>(v);
            o += 3;
        }
        // The last, short group: the characters before the first one outside the alphabet.
        uint32_t v = 0;
        int counted = 0;
        for (; i < n && counted < 4; ++i, ++counted) {
            const uint32_t d = Value(in[i], counted);
            if (d & kInvalid)
                break;
            v |= d;
        }
        if (counted >= 2)
            *o++ = static_cast<char>(v >> 16);
        if (counted >= 3)
            *o++ = static_cast<char>(v >> 8);
        out.resize(static_cast<size_t>(o - start));
    }
    return out;
}

std::string Base64DecodeLines(std::string_view text) {
    if (text.find_first_of("\r\n") == std::string_view::npos)
        return Base64Decode(text);
    std::string joined;
    joined.reserve(text.size());
    for (const char c : text)
        if (c != '\n' && c != '\r')
            joined += c;
    return Base64Decode(joined);
}

} // namespace krel

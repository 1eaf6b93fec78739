/*
 * Converts text to and from standard padded Base64 and frames proxy passwords for storage. A
 * compile-time table maps each byte to its index in the alphabet, or to 64 for a byte outside it;
 * the decoder and the validity check both read it. Encoding goes through Base64EncodePadded after
 * cutting the text at its first NUL, and the stored-password functions add and check one trailing
 * NUL around that text.
 */
#include "foundation/PaddedBase64.h"

#include "foundation/Base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace krel {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<uint8_t, 256> MakeDecodeTable() {
    std::array<uint8_t, 256> table{};
    // Valid indexes run from 0 to 63, so 64 marks every byte outside the alphabet.
    for (auto& v : table)
        v = 64;
    for (int i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<uint8_t>(i);
    return table;
}
constexpr auto kDecode = MakeDecodeTable();

} // namespace

std::string Base64EncodeText(std::string_view text) {
    // With no NUL, find returns npos and substr keeps the whole text.
    return Base64EncodePadded(text.substr(0, text.find('\0')));
}

std::string Base64DecodeText(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t g = 0; g + 4 <= text.size(); g += 4) {
        unsigned v[4] = {0, 0, 0, 0};
        int counted = 0;
        // Counting stops at the group's first '=', so a group ending in "==" counts two characters
        // and yields one byte.
        while (counted < 4 && text[g + counted] != '=') {
            v[counted] = kDecode[static_cast<uint8_t>(text[g + counted])];
            ++counted;
        }
        if (counted >= 2)
            out += static_cast<char>((v[0] << 2 | v[1] >> 4) & 0xFF);
        if (counted >= 3)
            out += static_cast<char>((v[1] << 4 | v[2] >> 2) & 0xFF);
        if (counted >= 4)
            out += static_cast<char>((v[2] << 6 | v[3]) & 0xFF);
    }
    return out;
}

bool IsPaddedBase64(std::string_view text) {
    if (text.size() % 4 != 0)
        return false;
    // With no '=', data is npos and the substr below covers the whole text.
    const std::size_t data = text.find('=');
    if (data != std::string_view::npos) {
        // Padding only closes the last group, and leaves at least two characters of it.
        const std::size_t padding = text.size() - data;
        // With 8 characters, '=' first at index 6 leaves 2 of padding and passes, at index 5
        // leaves 3 and fails; any character after the first '=' fails too.
        if (padding > 2 || text.find_first_not_of('=', data) != std::string_view::npos)
            return false;
    }
    const std::string_view characters = text.substr(0, data);
    return std::all_of(characters.begin(), characters.end(),
                       [](char c) { return kDecode[static_cast<uint8_t>(c)] < 64; });
}

std::vector<uint8_t> StoredPasswordBytes(std::string_view password) {
    std::string text = Base64EncodeText(password);
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() + 1);
    bytes.assign(text.begin(), text.end());
    bytes.push_back(0);
    // The encoded copy is overwritten before it is destroyed, so the returned vector holds the
    // only copy of the text.
    std::fill(text.begin(), text.end(), '\0');
    return bytes;
}

std::optional<std::string_view> StoredPasswordText(std::span<const uint8_t> bytes) {
    if (bytes.empty() || bytes.back() != 0)
        return std::nullopt;
    // The view points into the caller's bytes and stays valid only while they do.
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size() - 1);
}

} // namespace krel

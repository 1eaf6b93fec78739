/*
 * Hashes a byte range with SHA-1 or SHA-512 through Crypto++ and spells the digest as lower-case
 * hex, optionally grouped by two bytes. HashStringToHex feeds a text's bytes in unchanged.
 */
#include "crypto/HashToHex.h"

#include <array>
#include <cryptopp/sha.h>

namespace krel {

std::string HashToHex(const uint8_t* bytes, std::size_t length, char separator, bool useSha512) {
    std::array<uint8_t, CryptoPP::SHA512::DIGESTSIZE> digest{};
    std::size_t size = 0;
    try {
        if (useSha512) {
            CryptoPP::SHA512 hash;
            // A null pointer hashes as empty input, whatever length says.
            hash.CalculateDigest(digest.data(), bytes, bytes != nullptr ? length : 0);
            size = CryptoPP::SHA512::DIGESTSIZE;
        } else {
            CryptoPP::SHA1 hash;
            hash.CalculateDigest(digest.data(), bytes, bytes != nullptr ? length : 0);
            size = CryptoPP::SHA1::DIGESTSIZE;
        }
    } catch (const CryptoPP::Exception&) {
        return {};
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    // Room for two digits per byte plus one separator per pair: 50 characters for SHA-1's 20
    // bytes.
    out.reserve(size * 2 + size / 2 + 1);
    for (std::size_t i = 0; i < size; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
        if (separator != '\0' && (i % 2) == 1)
            out += separator;
    }
    return out;
}

std::string HashStringToHex(std::string_view text, char separator, bool useSha512) {
    return HashToHex(reinterpret_cast<const uint8_t*>(text.data()), text.size(), separator,
                     useSha512);
}

} // namespace krel

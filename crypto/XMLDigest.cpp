/*
 * Computes the canonical digest of an XML tree with any Crypto++ hash.
 */
#include "crypto/XMLDigest.h"

namespace krel {

std::string DigestXMLTree(const CXMLItem& root, CryptoPP::HashTransformation& hash) {
    // Discards any earlier input, so a reused hash yields this tree's digest alone.
    hash.Restart();
    root.UpdateHash([&](std::string_view part) {
        hash.Update(reinterpret_cast<const CryptoPP::byte*>(part.data()), part.size());
    });
    std::string digest(hash.DigestSize(), '\0');
    hash.Final(reinterpret_cast<CryptoPP::byte*>(digest.data()));
    return digest;
}

} // namespace krel

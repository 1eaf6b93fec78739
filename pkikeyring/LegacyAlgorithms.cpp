/*
 * Maps a legacy content-cipher identifier, compared as raw OID content bytes, to its content
 * cipher; any other identifier gives nothing.
 */
#include "pkikeyring/LegacyAlgorithms.h"

namespace krel::pki::legacy {

namespace {
// 1.2.840.113549.3.4, RC4.
constexpr std::string_view kRc4Oid{"\x2A\x86\x48\x86\xF7\x0D\x03\x04", 8};
} // namespace

std::optional<ContentCipher> ContentCipherFor(std::string_view oid) {
    if (oid == kRc4Oid)
        return ContentCipher::Rc4;
    return std::nullopt;
}

} // namespace krel::pki::legacy

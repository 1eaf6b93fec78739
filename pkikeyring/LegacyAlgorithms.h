#pragma once

// Compatibility with data of older peers: the broken algorithms that their enveloped data and
// signatures used (RC4 content encryption, MD2 and MD5 signature digests). They are accepted
// only when reading what was stored or received; nothing the plug-in writes uses them. This is
// the one place that names them.

#include "pkikeyring/shim/X509Certificate.h"

#include <optional>
#include <string_view>

namespace krel::pki::legacy {

// The content cipher of a legacy algorithm identifier (the OID's content bytes), or nothing.
std::optional<ContentCipher> ContentCipherFor(std::string_view oid);

// Whether received signatures made with a broken digest are still checked (the old peers'
// signatures used MD2).
inline constexpr bool kAcceptBrokenSignatureDigests = true;

} // namespace krel::pki::legacy

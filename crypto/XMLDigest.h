#pragma once

#include "foundation/XMLItem.h"

#include <cryptopp/cryptlib.h>
#include <string>

namespace krel {

// The canonical digest of an XML tree (CXMLItem::UpdateHash): the hash is restarted, fed the
// tree and finished; the digest bytes are returned. The language packs' signature covers the
// SHA-1 digest of their document.
[[nodiscard]] std::string DigestXMLTree(const CXMLItem& root, CryptoPP::HashTransformation& hash);

} // namespace krel

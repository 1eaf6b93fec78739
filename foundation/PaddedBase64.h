#pragma once

#include <string>
#include <string_view>

namespace krel {

// Standard Base64 with '=' padding: the form of the stored proxy passwords, which the setup
// wizard writes too. The encoder reads the input as a zero-terminated text (it stops at the
// first NUL); every byte is taken as unsigned.
std::string Base64EncodeText(std::string_view text);

// Reads whole groups of four characters (a trailing incomplete group is ignored); within a
// group, characters up to the first '=' count, and k counted characters give k - 1 bytes.
// Characters outside the alphabet are not rejected: they count as the value 64 and are cut
// to 8 bits like any other, so that stored values written by older versions still read.
std::string Base64DecodeText(std::string_view text);

} // namespace krel

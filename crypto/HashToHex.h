#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace krel {

// The SHA-1 (or SHA-512) digest of the bytes as lower-case two-digit hexadecimal. When the
// separator is not NUL it follows every second byte, the last pair included.
std::string HashToHex(const uint8_t* bytes, std::size_t length, char separator = '\0',
                      bool useSha512 = false);
// The same over the bytes of a text.
std::string HashStringToHex(std::string_view text, char separator = '\0', bool useSha512 = false);

} // namespace krel

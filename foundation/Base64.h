#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace krel {

// Standard Base64 (alphabet "A"-"Z", "a"-"z", "0"-"9", "+", "/") without padding: the text
// form of keys, signatures, encrypted message bodies and binary settings. Both directions
// are table driven, since every encrypted chat text passes through them.

// Groups of three bytes give four characters; a final single byte gives two characters and
// a final pair three. No "=" is written.
[[nodiscard]] std::string Base64Encode(std::string_view bytes);
[[nodiscard]] std::string Base64Encode(const void* data, size_t length);
// The same, padded with "=" to whole groups of four characters. The text is made at its final
// size, so no shorter copy of it is left behind in freed memory.
[[nodiscard]] std::string Base64EncodePadded(std::string_view bytes);

// Reads the characters before the first one outside the alphabet ("=", a line break or the
// end of the text stop it). Groups of four characters give three bytes, a final group of
// two one byte and of three two bytes. A final lone character carries fewer than eight bits
// and is dropped.
[[nodiscard]] std::string Base64Decode(std::string_view text);

// Like Base64Decode, but skips line feeds and carriage returns (the public key texts are
// written in lines).
[[nodiscard]] std::string Base64DecodeLines(std::string_view text);

} // namespace krel

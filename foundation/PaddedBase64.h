#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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

// True when the text is well-formed padded Base64: whole groups of four alphabet characters,
// the last group ending in at most two "=" (and nothing after them), no other character.
[[nodiscard]] bool IsPaddedBase64(std::string_view text);

// A proxy password as it is stored (a binary value beside the settings): its padded Base64 text
// followed by one NUL, so an empty password is the single NUL byte.
[[nodiscard]] std::vector<uint8_t> StoredPasswordBytes(std::string_view password);
// The Base64 text of a stored password value: its bytes before the final NUL. nullopt for a
// value that is empty or does not end in NUL (no password is stored then).
[[nodiscard]] std::optional<std::string_view> StoredPasswordText(std::span<const uint8_t> bytes);

} // namespace krel

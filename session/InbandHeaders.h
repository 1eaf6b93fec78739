#pragma once

// Small text helpers of the in-band protocol on top of the shared header-line helpers.

#include <cstdint>
#include <string>
#include <string_view>

namespace krel::inband {

// True when the header is present in the block (even with an empty value).
[[nodiscard]] bool HasHeader(std::string_view text, std::string_view name);

// Adds a header line (or several, joined by "\r\n") at the end of the header block. A block
// without any header line ("\r\n\r\n...") receives the line at its very start, so that the
// receiver, which stops at the first blank line, still sees it.
bool AppendHeader(std::string& text, std::string_view line);

// Trims the blank characters (by default blanks and tabs) at both ends.
[[nodiscard]] std::string Trim(std::string_view text, std::string_view blanks = " \t");

// A key number as it travels: lower-case hexadecimal without leading zeros.
[[nodiscard]] std::string KeyNumberText(uint64_t number);
// The same, added to the end of a text.
void AppendKeyNumber(std::string& text, uint64_t number);

// Text cut at its first ';' and trimmed.
[[nodiscard]] std::string FirstListItem(std::string_view text);

} // namespace krel::inband

/*
 * Thin wrappers over the shared header-line helpers: presence checks, appending a header line, key
 * numbers as hexadecimal text, and trimming.
 */
#include "session/InbandHeaders.h"

#include "foundation/HeaderLines.h"

#include <charconv>

namespace krel::inband {

bool HasHeader(std::string_view text, std::string_view name) {
    return FindHeaderValue(text, name) >= 0;
}

bool AppendHeader(std::string& text, std::string_view line) {
    // A block that starts with the empty line has no header line to append after.
    if (text.starts_with("\r\n\r\n")) {
        text.insert(0, std::string(line) + "\r\n");
        return true;
    }
    return AddHeaderLine(text, line) != 0;
}

std::string KeyNumberText(uint64_t number) {
    std::string text;
    AppendKeyNumber(text, number);
    return text;
}

void AppendKeyNumber(std::string& text, uint64_t number) {
    // Sixteen characters hold any 64-bit value in hexadecimal: 255 gives "ff", and 0 gives "0".
    char digits[16];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, number, 16).ptr);
}

std::string Trim(std::string_view text, std::string_view blanks) {
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(blanks);
    return std::string(text.substr(first, last - first + 1));
}

std::string FirstListItem(std::string_view text) {
    // Without a ';' the whole text is trimmed.
    return Trim(text.substr(0, text.find(';')));
}

} // namespace krel::inband

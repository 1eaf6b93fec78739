#pragma once

// ASCII letter case, as names, key paths and protocol words compare: only "A"-"Z" and "a"-"z"
// change, every other byte (those of UTF-8 sequences included) stays as it is, whatever the
// locale of the process.

#include <string>
#include <string_view>

namespace krel {

constexpr char AsciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char AsciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

inline std::string AsciiLowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = AsciiLower(c);
    return out;
}

inline std::string AsciiUppered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = AsciiUpper(c);
    return out;
}

} // namespace krel

#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace krel {

// Every text the system shows is addressed by a numeric id. The built-in table lives in
// foundation/texts/*.inc, one file per library; the program's language pack (I18N.h) replaces
// texts when one is loaded.

// The built-in text of an id, or nullptr when the table has none.
const char* BuiltinText(unsigned id);
// Every id of the built-in table, in the table's order.
std::vector<unsigned> BuiltinTextIds();

// The text shown for an id (the current plug-in module's, else the loaded language pack's,
// else the built-in one). Returns false and leaves out empty when none has it.
bool LoadText(unsigned id, std::string& out);
// The same, returning an empty text when the id is unknown.
std::string Text(unsigned id);
// The text of an id to be used as a printf format: a language pack's text only when it takes
// the same arguments as the built-in text. False when there is none.
bool LoadFormatText(unsigned id, std::string& out);

// Most bytes of one formatted text; a longer one is cut there (at a character's start).
inline constexpr size_t kMaxFormattedText = 256 * 1024;

// printf-style formatting of a format text, at most kMaxFormattedText bytes.
template <typename... Args>
std::string FormatWith(const std::string& format, Args... args) {
    if (format.empty())
        return {};
    const int n = std::snprintf(nullptr, 0, format.c_str(), args...);
    if (n <= 0)
        return n == 0 ? std::string{} : format;
    const size_t full = static_cast<size_t>(n);
    std::string out(std::min(full, kMaxFormattedText) + 1, '\0');
    std::snprintf(out.data(), out.size(), format.c_str(), args...);
    size_t size = out.size() - 1;
    if (size < full) {
        // A cut text ends before the UTF-8 character that the cut fell into.
        size_t lead = size;
        while (lead > 0 && size - lead < 4 &&
               (static_cast<unsigned char>(out[lead - 1]) & 0xC0) == 0x80)
            --lead;
        if (lead > 0) {
            const auto first = static_cast<unsigned char>(out[lead - 1]);
            const size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
            if (lead - 1 + length > size)
                size = lead - 1;
        }
    }
    out.resize(size);
    return out;
}

// printf-style formatting of a text by id; empty when the id is unknown.
template <typename... Args>
std::string FormatText(unsigned id, Args... args) {
    std::string format;
    if (!LoadFormatText(id, format))
        return {};
    return FormatWith(format, args...);
}

} // namespace krel

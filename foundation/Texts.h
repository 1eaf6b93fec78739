#pragma once

#include <cstdio>
#include <string>

namespace krel {

// Every text the system shows is addressed by a numeric id. The built-in table lives in
// foundation/texts/*.inc, one file per library; a language pack may replace texts later.

// The built-in text of an id, or nullptr when the table has none.
const char* BuiltinText(unsigned id);

// The text shown for an id (a loaded language pack's text first, else the built-in one).
// Returns false and leaves out empty when neither has it.
bool LoadText(unsigned id, std::string& out);
// The same, returning an empty text when the id is unknown.
std::string Text(unsigned id);

// printf-style formatting of a text by id; empty when the id is unknown.
template <typename... Args>
std::string FormatText(unsigned id, Args... args) {
    const std::string format = Text(id);
    if (format.empty())
        return {};
    const int n = std::snprintf(nullptr, 0, format.c_str(), args...);
    if (n <= 0)
        return n == 0 ? std::string{} : format;
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format.c_str(), args...);
    out.resize(static_cast<size_t>(n));
    return out;
}

} // namespace krel

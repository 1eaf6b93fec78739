#pragma once

#include <cstdio>
#include <string>

namespace krel {

// Every text the system shows is addressed by a numeric id. The built-in table lives in
// foundation/texts/*.inc, one file per library; the program's language pack (I18N.h) replaces
// texts when one is loaded.

// The built-in text of an id, or nullptr when the table has none.
const char* BuiltinText(unsigned id);

// The text shown for an id (the current plug-in module's, else the loaded language pack's,
// else the built-in one). Returns false and leaves out empty when none has it.
bool LoadText(unsigned id, std::string& out);
// The same, returning an empty text when the id is unknown.
std::string Text(unsigned id);
// The text of an id to be used as a printf format: a language pack's text only when it takes
// the same arguments as the built-in text. False when there is none.
bool LoadFormatText(unsigned id, std::string& out);

// printf-style formatting of a format text.
template <typename... Args>
std::string FormatWith(const std::string& format, Args... args) {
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

// printf-style formatting of a text by id; empty when the id is unknown.
template <typename... Args>
std::string FormatText(unsigned id, Args... args) {
    std::string format;
    if (!LoadFormatText(id, format))
        return {};
    return FormatWith(format, args...);
}

} // namespace krel

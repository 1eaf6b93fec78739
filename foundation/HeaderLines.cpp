#include "foundation/HeaderLines.h"

namespace krel {
namespace {

constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";

std::string MakeKey(std::string_view name) {
    std::string key(name);
    if (key.find(':') == std::string::npos)
        key += ':';
    return key;
}

// Finds the first occurrence of key at a line start at or after `from`; npos when none.
std::size_t FindAtLineStart(std::string_view text, std::string_view key, std::size_t from) {
    for (std::size_t p = text.find(key, from); p != std::string_view::npos;
         p = text.find(key, p + 1)) {
        if (p == 0 || text[p - 1] == '\n')
            return p;
    }
    return std::string_view::npos;
}

std::ptrdiff_t FindValueFrom(std::string_view text, std::string_view name, std::size_t from,
                             std::size_t* lineStart) {
    if (name.empty())
        return -1;
    const std::string key = MakeKey(name);
    // Only the header block is searched, never the body: a key starting after the blank line
    // does not count.
    const std::size_t blank = text.find(kBlankLine);
    const std::string_view headers =
        blank == std::string_view::npos ? text : text.substr(0, blank + key.size());
    const std::size_t p = FindAtLineStart(headers, key, from);
    if (p == std::string_view::npos)
        return -1;
    if (lineStart != nullptr)
        *lineStart = p;
    std::size_t value = p + key.size();
    if (value < text.size() && text[value] == ' ')
        ++value;
    return static_cast<std::ptrdiff_t>(value);
}

} // namespace

std::ptrdiff_t FindHeaderValue(std::string_view text, std::string_view name,
                               std::size_t* lineStart) {
    return FindValueFrom(text, name, 0, lineStart);
}

std::string GetHeaderValue(std::string_view message, std::string_view name, int index) {
    if (index < 0)
        return {};
    std::size_t from = 0;
    std::ptrdiff_t value = -1;
    for (int i = 0; i <= index; ++i) {
        value = FindValueFrom(message, name, from, nullptr);
        if (value < 0)
            return {};
        from = static_cast<std::size_t>(value) + 1;
    }
    const auto start = static_cast<std::size_t>(value);
    const std::size_t end = message.find(kLineEnd, start);
    return std::string(message.substr(start, end == std::string_view::npos ? end : end - start));
}

int SetHeaderValue(std::string& message, std::string_view name, std::string_view value) {
    const std::ptrdiff_t p = FindHeaderValue(message, name);
    if (p < 0)
        return 0;
    const auto start = static_cast<std::size_t>(p);
    const std::size_t end = message.find(kLineEnd, start);
    if (end == std::string::npos)
        return 0;
    message.replace(start, end - start, value);
    return 1;
}

void RemoveHeader(std::string& message, std::string_view name) {
    std::size_t line = 0;
    const std::ptrdiff_t p = FindHeaderValue(message, name, &line);
    if (p < 0)
        return;
    const std::size_t end = message.find(kLineEnd, static_cast<std::size_t>(p));
    if (end == std::string::npos)
        return;
    message.erase(line, end + kLineEnd.size() - line);
}

int AddHeaderLine(std::string& message, std::string_view line) {
    const std::size_t blank = message.find(kBlankLine);
    if (blank == std::string::npos)
        return 0;
    std::string inserted(line);
    inserted += kLineEnd;
    message.insert(blank + kLineEnd.size(), inserted);
    return 1;
}

std::string GetMessageBody(std::string_view message) {
    const std::size_t blank = message.find(kBlankLine);
    if (blank == std::string_view::npos)
        return {};
    const std::string_view body = message.substr(blank + kBlankLine.size());
    if (body == kLineEnd)
        return {};
    return std::string(body);
}

int SetMessageBody(std::string& message, std::string_view body) {
    const std::size_t blank = message.find(kBlankLine);
    if (blank == std::string::npos)
        return 0;
    message.resize(blank + kBlankLine.size());
    message += body;
    return 1;
}

std::string GetHeaderParameter(std::string_view text, std::string_view name) {
    if (name.empty())
        return {};
    std::string key(name);
    key += '=';
    for (std::size_t p = text.find(key); p != std::string_view::npos; p = text.find(key, p + 1)) {
        // The parameter must begin the text or follow a ";" with only blanks between.
        std::size_t q = p;
        while (q > 0 && text[q - 1] == ' ')
            --q;
        if (!(p == 0 || (q > 0 && text[q - 1] == ';')))
            continue;
        const std::size_t start = p + key.size();
        std::size_t end = start;
        while (end < text.size() && text[end] != ' ' && text[end] != ';' && text[end] != '\r' &&
               text[end] != '\n')
            ++end;
        return std::string(text.substr(start, end - start));
    }
    return {};
}

} // namespace krel

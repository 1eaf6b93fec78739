#include "foundation/HeaderLines.h"

#include <algorithm>
#include <array>

namespace krel {
namespace {

constexpr std::string_view kBlankLine = "\r\n\r\n";
constexpr std::string_view kLineEnd = "\r\n";

// A name as the block holds it: the name and its colon, unless the name holds a colon already.
struct Key {
    Key() = default;
    explicit Key(std::string_view name)
        : name(name), withColon(name.find(':') == std::string_view::npos),
          size(name.size() + (withColon ? 1 : 0)) {}
    // Whether the text holds the key at p.
    bool At(std::string_view text, std::size_t p) const {
        return !name.empty() && text.size() - p >= size && text[p] == name[0] &&
               text.substr(p, name.size()) == name && (!withColon || text[p + name.size()] == ':');
    }
    std::string_view name;
    bool withColon = true;
    std::size_t size = 0;
};

// Calls visit(p) for each line start p of the header block at or after `from`, until it
// returns true. The block ends where the first "\r\n\r\n" starts, so the line that starts in
// its middle (right after a line that ended with "\r\n", itself empty) ends the walk, and
// nothing of the body is visited.
template <typename Visit>
void ForEachHeaderLine(std::string_view text, std::size_t from, Visit&& visit) {
    for (std::size_t p = 0; p < text.size();) {
        if (p >= 2 && text[p - 2] == '\r' && text.substr(p, 2) == kLineEnd)
            return;
        if (p >= from && visit(p))
            return;
        const std::size_t end = text.find('\n', p);
        if (end == std::string_view::npos)
            return;
        p = end + 1;
    }
}

// Where the value of a key of that length at p starts: one blank after the colon is skipped.
std::size_t ValueStart(std::string_view text, std::size_t p, std::size_t keySize) {
    std::size_t value = p + keySize;
    if (value < text.size() && text[value] == ' ')
        ++value;
    return value;
}

std::string_view ValueFrom(std::string_view text, std::size_t start) {
    const std::size_t end = text.find(kLineEnd, start);
    return text.substr(start, end == std::string_view::npos ? end : end - start);
}

std::ptrdiff_t FindValueFrom(std::string_view text, std::string_view name, std::size_t from,
                             std::size_t* lineStart) {
    const Key key(name);
    std::ptrdiff_t found = -1;
    ForEachHeaderLine(text, from, [&](std::size_t p) {
        if (!key.At(text, p))
            return false;
        if (lineStart != nullptr)
            *lineStart = p;
        found = static_cast<std::ptrdiff_t>(ValueStart(text, p, key.size));
        return true;
    });
    return found;
}

} // namespace

std::ptrdiff_t FindHeaderValue(std::string_view text, std::string_view name,
                               std::size_t* lineStart) {
    return FindValueFrom(text, name, 0, lineStart);
}

std::string_view HeaderValueView(std::string_view message, std::string_view name) {
    const std::ptrdiff_t value = FindValueFrom(message, name, 0, nullptr);
    return value < 0 ? std::string_view() : ValueFrom(message, static_cast<std::size_t>(value));
}

void HeaderValueViews(std::string_view message, std::span<const std::string_view> names,
                      std::span<std::string_view> values) {
    std::fill(values.begin(), values.end(), std::string_view());
    // A few names at a time: each reads its key once.
    constexpr std::size_t kAtOnce = 8;
    if (names.size() > kAtOnce) {
        HeaderValueViews(message, names.first(kAtOnce), values.first(kAtOnce));
        HeaderValueViews(message, names.subspan(kAtOnce), values.subspan(kAtOnce));
        return;
    }
    std::array<Key, kAtOnce> keys;
    for (std::size_t i = 0; i < names.size(); ++i)
        keys[i] = Key(names[i]);
    unsigned missing = (1u << names.size()) - 1;
    ForEachHeaderLine(message, 0, [&](std::size_t p) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if ((missing >> i & 1) == 0 || !keys[i].At(message, p))
                continue;
            values[i] = ValueFrom(message, ValueStart(message, p, keys[i].size));
            missing &= ~(1u << i);
        }
        return missing == 0;
    });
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
    // Built in one new buffer: the line may be a view into the message itself.
    const std::size_t at = blank + kLineEnd.size();
    std::string joined;
    joined.reserve(message.size() + line.size() + kLineEnd.size());
    joined.append(message, 0, at).append(line).append(kLineEnd).append(message, at);
    message.swap(joined);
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

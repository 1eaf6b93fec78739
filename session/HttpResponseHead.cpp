/*
 * Builds one CHttpResponseHead from lines. AddLine takes the status line, header lines and folded
 * continuations one at a time, and reports the empty line that ends the head. Parse feeds it every
 * line of a whole block. ReadHttpResponseHead feeds it lines pulled through a reader, joining
 * pieces and capping the total size. All, First and HasToken then look headers up by name, in the
 * order they arrived.
 */
#include "session/HttpResponseHead.h"

#include "crypto/CryptoListManager.h"
#include "session/InbandHeaders.h"

#include <algorithm>

namespace krel {
namespace {

std::string TrimAll(std::string_view s) {
    return inband::Trim(s, " \t\r\n");
}

} // namespace

std::vector<std::string> CHttpResponseHead::All(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [n, v] : headers) {
        if (NamesEqual(n, name))
            values.push_back(v);
    }
    return values;
}

std::string CHttpResponseHead::First(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (NamesEqual(n, name))
            return v;
    }
    return {};
}

bool CHttpResponseHead::HasToken(std::string_view name, std::string_view token) const {
    for (const auto& value : All(name)) {
        const std::string_view list(value);
        size_t start = 0;
        // Running while start equals the size also checks the empty item after a trailing comma,
        // or of an empty value. For "close, Upgrade" the items are "close" and "Upgrade", each
        // trimmed before the case-blind compare.
        while (start <= list.size()) {
            size_t end = list.find(',', start);
            if (end == std::string_view::npos)
                end = list.size();
            if (NamesEqual(TrimAll(list.substr(start, end - start)), token))
                return true;
            start = end + 1;
        }
    }
    return false;
}

bool CHttpResponseHead::AddLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    if (line.empty())
        return !statusLine.empty(); // blank lines before the status line are skipped
    if (statusLine.empty()) {
        statusLine = std::string(line);
        // For "HTTP/1.1 200 OK" the blanks sit at 8 and 12, so the code is "200". Without a second
        // blank, the rest of the line is taken. Only one to three digits count; otherwise status
        // stays -1.
        const size_t blank = line.find(' ');
        if (blank != std::string_view::npos) {
            const size_t end = line.find(' ', blank + 1);
            const std::string_view code =
                line.substr(blank + 1, end == std::string_view::npos ? std::string_view::npos
                                                                     : end - blank - 1);
            if (!code.empty() && code.size() <= 3 &&
                std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
                status = std::stoi(std::string(code));
        }
        return false;
    }
    // A continuation before any header only sets folded, and its text is dropped.
    if (line[0] == ' ' || line[0] == '\t') {
        folded = true;
        if (!headers.empty())
            headers.back().second += " " + TrimAll(line);
        return false;
    }
    const size_t colon = line.find(':');
    // Lines without a colon are ignored.
    if (colon != std::string_view::npos)
        headers.emplace_back(TrimAll(line.substr(0, colon)), TrimAll(line.substr(colon + 1)));
    return false;
}

CHttpResponseHead CHttpResponseHead::Parse(std::string_view raw) {
    CHttpResponseHead head;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\n', start);
        if (end == std::string_view::npos)
            end = raw.size();
        if (head.AddLine(raw.substr(start, end - start)))
            break;
        start = end + 1;
    }
    return head;
}

bool ReadHttpResponseHead(const HttpLineReader& readLine, CHttpResponseHead& head, size_t maxBytes,
                          std::string& error) {
    size_t total = 0;
    std::string pending; // a line longer than one read comes in pieces
    for (;;) {
        std::string piece;
        if (readLine(piece) != 1) {
            error = "closed the connection before the end of its answer";
            return false;
        }
        // The cap counts every byte read, line ends and the final empty line included. A cap of
        // 65536 bytes is reported as 64 KiB.
        total += piece.size();
        if (total > maxBytes) {
            error =
                "answered with more than " + std::to_string(maxBytes / 1024) + " KiB of headers";
            return false;
        }
        pending += piece;
        // Only a piece ending in a line feed completes a line; AddLine strips its CR LF.
        if (pending.empty() || pending.back() != '\n')
            continue;
        const bool end = head.AddLine(pending);
        pending.clear();
        if (end)
            return true;
    }
}

std::string PrintableStatus(std::string_view line) {
    std::string out;
    // Control bytes and DEL become '?'; bytes from 0x80 up pass unchanged.
    for (char c : line.substr(0, 120))
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    return out;
}

} // namespace krel

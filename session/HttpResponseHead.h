#pragma once

// The status line and header lines of one HTTP response, as the HTTP transports read them from
// a proxy or a gateway: from the remote side of a transport line by line, or from the raw header
// block that the platform's HTTP layer returns. Header names compare without regard to case.

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace krel {

struct CHttpResponseHead {
    // The number after the first blank of the status line; -1 when there is none.
    int status = -1;
    std::string statusLine;
    std::vector<std::pair<std::string, std::string>> headers; // trimmed name and value
    // A header line continued the one before it (obsolete line folding); the continuation was
    // joined to that header's value with a blank. The MSN gateway transport refuses such
    // answers.
    bool folded = false;

    // Values of every header of that name, in order.
    std::vector<std::string> All(std::string_view name) const;
    // The first value of that name; empty when absent.
    std::string First(std::string_view name) const;
    // True when a header of that name holds the token in its comma-separated list.
    bool HasToken(std::string_view name, std::string_view token) const;

    // Takes one line (line end removed). Blank lines before the status line are skipped; a line
    // starting with a blank or tab continues the previous header (and sets folded). True when
    // the line was the empty line that ends the head.
    bool AddLine(std::string_view line);
    // A whole raw block (lines ended by CR LF or LF).
    static CHttpResponseHead Parse(std::string_view raw);
};

// Reads one line (up to and including its line feed, or a piece of a longer line) into the
// text; 1 on success, 0 when the connection failed.
using HttpLineReader = std::function<int(std::string& line)>;

// Reads one response head line by line up to the empty line; at most maxBytes in all. False
// with the reason in error (a phrase that follows the name of the peer) when a read fails or the
// cap is passed (the caller closes the connection).
bool ReadHttpResponseHead(const HttpLineReader& readLine, CHttpResponseHead& head, size_t maxBytes,
                          std::string& error);

// The status line for a message: printable characters only, at most 120 of them.
std::string PrintableStatus(std::string_view line);

} // namespace krel

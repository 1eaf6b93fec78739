#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace krel {

// Blocks of header lines, the form of every protocol message the proxy handles and of its
// own control messages: lines "Name: value" each ended by CR LF, then an empty line (the first
// CR LF CR LF ends the block), then the body. Names match exactly (letter case counts) and
// only at the start of the text or right after a line feed.

// Position of the value of the first matching header, or -1. The key is the name with ":"
// appended unless the name already holds a colon; one blank after the colon is skipped.
// A header that lies after the blank line is not seen. lineStart (optional) receives the
// position of the matching line.
std::ptrdiff_t FindHeaderValue(std::string_view text, std::string_view name,
                               std::size_t* lineStart = nullptr);

// The value of the index-th occurrence (0 = first) up to the next CR LF or the end; empty when
// absent.
std::string GetHeaderValue(std::string_view message, std::string_view name, int index = 0);
// The value of the first occurrence, as GetHeaderValue gives it, in the message's own bytes.
std::string_view HeaderValueView(std::string_view message, std::string_view name);
// The same for several names, in one pass over the block: values[i] for names[i].
void HeaderValueViews(std::string_view message, std::span<const std::string_view> names,
                      std::span<std::string_view> values);
template <std::size_t N>
std::array<std::string_view, N> HeaderValueViews(std::string_view message,
                                                 const std::array<std::string_view, N>& names) {
    std::array<std::string_view, N> values;
    HeaderValueViews(message, names, values);
    return values;
}

// Replaces the value of the first matching header; name, colon and blank stay. 0 when the
// header is absent or its line has no CR LF.
int SetHeaderValue(std::string& message, std::string_view name, std::string_view value);

// Deletes the first matching line with its CR LF; nothing when absent or unterminated.
void RemoveHeader(std::string& message, std::string_view name);

// Inserts the line and CR LF after the last header line, before the blank line. 0 when the
// text has no blank line.
int AddHeaderLine(std::string& message, std::string_view line);

// The text after the first CR LF CR LF; empty when there is none or when it is exactly CR LF.
std::string GetMessageBody(std::string_view message);

// Replaces everything after the blank line. 0 when the text has no blank line.
int SetMessageBody(std::string& message, std::string_view body);

// The value of the parameter "name=" that begins the text or follows a ";" (blanks allowed
// after the ";"), up to the first CR LF, blank or ";" (or the end); empty when absent.
std::string GetHeaderParameter(std::string_view text, std::string_view name);

} // namespace krel

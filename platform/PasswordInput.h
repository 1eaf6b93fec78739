#pragma once

// A password typed by the user for a command-line action: one line of standard input. On a
// terminal the prompt goes to standard error and the typed characters are not echoed; from a
// pipe or a file the line is read as it is, without a prompt.

#include <string>

namespace krel {

// The line without its line end (at most 4096 bytes; the rest of a longer line is dropped). An
// input that ends before a line end gives what came before it, possibly nothing. False only
// when standard input cannot be read.
[[nodiscard]] bool ReadPasswordLine(const std::string& prompt, std::string& out);

} // namespace krel

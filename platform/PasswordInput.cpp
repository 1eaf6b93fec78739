/*
 * Reads one line of standard input a byte at a time into out, which is wiped first. On a terminal,
 * echo is turned off for the read and restored afterwards.
 */
#include "platform/PasswordInput.h"

#include "platform/SecureWipe.h"

#include <cerrno>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

namespace krel {
namespace {

constexpr std::size_t kMaxPasswordLine = 4096;

} // namespace

bool ReadPasswordLine(const std::string& prompt, std::string& out) {
    SecureWipeText(out);
    out.reserve(kMaxPasswordLine); // never moved while it grows: no copy is left behind
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    bool echoOff = false;
    if (terminal) {
        (void)!::write(STDERR_FILENO, prompt.data(), prompt.size());
        if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
            termios quiet = saved;
            quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            // Echo is restored later only when turning it off worked.
            echoOff = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
        }
    }
    bool ok = true;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(STDIN_FILENO, &c, 1);
        // A signal interrupting the read does not end the line.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0 || c == '\n')
            break;
        // Bytes past the cap are still read but dropped, so the whole line is consumed.
        if (out.size() < kMaxPasswordLine)
            out += c;
        c = 0;
    }
    // One trailing carriage return is dropped, so a CRLF line gives the same password as an LF
    // line.
    if (!out.empty() && out.back() == '\r')
        out.pop_back();
    if (echoOff) {
        (void)::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        (void)!::write(STDERR_FILENO, "\n", 1);
    }
    return ok;
}

} // namespace krel

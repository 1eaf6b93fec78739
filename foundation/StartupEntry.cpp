/*
 * Builds, parses, writes and removes the autostart desktop entry that starts the program at login.
 * Writing escapes the program path twice: first as an Exec argument (quoting and doubling of %),
 * then as a desktop string value. Reading undoes both steps in reverse to recover the path.
 * WriteStartupEntry compares that recovered path with the wanted one and writes only when they
 * differ.
 */
#include "foundation/StartupEntry.h"

#include "platform/Files.h"
#include "platform/Paths.h"

#include <filesystem>
#include <system_error>

namespace krel {
namespace {

// The longest entry that is read back.
constexpr std::size_t kMaxEntrySize = 64 * 1024;

// The escapes of a desktop entry's string values.
std::string EscapeValue(std::string_view text) {
    std::string out;
    // Only backslash and three control characters are escaped. A space stays as it is, which
    // UnescapeValue also reads back unchanged.
    for (const char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

std::string UnescapeValue(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash as the last character has nothing to escape and is kept literally.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        // \s, \n, \t and \r become their characters, and any other escaped character stands for
        // itself: "\\" gives one backslash and "\x" gives "x".
        switch (text[++i]) {
        case 's':
            out += ' ';
            break;
        case 'n':
            out += '\n';
            break;
        case 't':
            out += '\t';
            break;
        case 'r':
            out += '\r';
            break;
        default:
            out += text[i];
        }
    }
    return out;
}

// The Exec value of the "[Desktop Entry]" group, unescaped.
std::optional<std::string> ExecValue(std::string_view entry) {
    // Only keys inside the [Desktop Entry] group count, and any later group header switches
    // matching off again.
    bool inMainGroup = false;
    while (!entry.empty()) {
        const size_t end = entry.find('\n');
        std::string_view line = entry.substr(0, end);
        entry = end == std::string_view::npos ? std::string_view() : entry.substr(end + 1);
        // Accepts files with CRLF line ends.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.starts_with('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inMainGroup || !line.starts_with("Exec"))
            continue;
        line.remove_prefix(4);
        while (!line.empty() && line.front() == ' ')
            line.remove_prefix(1);
        if (!line.starts_with('='))
            continue; // another key that begins with "Exec"
        line.remove_prefix(1);
        while (!line.empty() && line.front() == ' ')
            line.remove_prefix(1);
        // The first matching Exec wins. Spaces around "=" are skipped, so "Exec = a" gives "a".
        return UnescapeValue(line);
    }
    return std::nullopt;
}

} // namespace

std::string StartupEntryPath() {
    return AutostartFolder() + "/" + kStartupEntryFileName;
}

std::string DesktopExecArgument(std::string_view argument) {
    constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string exec;
    // Quoted when empty, so an empty argument survives as "", or when any reserved character such
    // as a space appears.
    const bool quoted = argument.empty() || argument.find_first_of(kReserved) != std::string::npos;
    if (quoted)
        exec += '"';
    for (const char c : argument) {
        // Backslash, quote, backtick and dollar are all reserved, so they only ever occur inside
        // quotes, where each gets a backslash.
        if (quoted && (c == '"' || c == '`' || c == '$' || c == '\\'))
            exec += '\\';
        exec += c;
        // Each % is doubled so it is not read as a field code: "50%" becomes "50%%".
        if (c == '%')
            exec += '%';
    }
    if (quoted)
        exec += '"';
    // The file-level escape comes second: the one backslash of /a\b becomes two inside the quotes
    // and four in the file.
    return EscapeValue(exec);
}

std::string StartupEntryText(std::string_view programPath) {
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=KrelLite-MSN\n"
                       "Comment=End-to-end encryption for MSN Messenger conversations\n"
                       "Exec=";
    text += DesktopExecArgument(programPath);
    text += "\n"
            "Icon=krel-lite-msn\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n";
    return text;
}

std::optional<std::string> StartupEntryProgram(std::string_view entryText) {
    const auto exec = ExecValue(entryText);
    if (!exec)
        return std::nullopt;
    std::string_view rest = *exec;
    // Only the first word of Exec is taken as the program; later arguments are ignored.
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t'))
        rest.remove_prefix(1);
    if (rest.empty())
        return std::nullopt;
    std::string word;
    // A quoted word ends at the first unescaped quote, and each backslash takes the next character
    // literally, undoing DesktopExecArgument's quoting.
    if (rest.front() == '"') {
        size_t i = 1;
        for (; i < rest.size() && rest[i] != '"'; ++i) {
            if (rest[i] == '\\' && i + 1 < rest.size())
                ++i;
            word += rest[i];
        }
        if (i == rest.size())
            return std::nullopt; // no closing quote
    } else {
        // An unquoted word runs to the first space or tab.
        word = std::string(rest.substr(0, rest.find_first_of(" \t")));
    }
    std::string program;
    for (size_t i = 0; i < word.size(); ++i) {
        program += word[i];
        // Collapses %% back to %, the last step of the reverse.
        if (word[i] == '%' && i + 1 < word.size() && word[i + 1] == '%')
            ++i;
    }
    return program;
}

bool WriteStartupEntry(const std::string& programPath) {
    const std::string path = StartupEntryPath();
    std::string existing;
    // An entry that already starts programPath is left alone, so repeated calls do not rewrite the
    // file. An entry that cannot be read is rewritten.
    if (ReadFileCapped(path, kMaxEntrySize, existing) == FileStatus::Ok &&
        StartupEntryProgram(existing) == programPath)
        return true;
    // A folder that cannot be created ends in false without writing.
    if (!MakeFolders(AutostartFolder()))
        return false;
    // The user's alone, like every file of the program; the desktop reads it as the user.
    return WriteFileAtomically(path, StartupEntryText(programPath), 0600) == FileStatus::Ok;
}

bool RemoveStartupEntry() {
    std::error_code error;
    // std::filesystem::remove does not set an error for a missing file, so removing an absent
    // entry returns true.
    std::filesystem::remove(StartupEntryPath(), error);
    return !error;
}

} // namespace krel

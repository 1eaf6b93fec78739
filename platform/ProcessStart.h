#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krel {

// Longest command line that is split and started.
inline constexpr std::size_t kMaxCommandLineLength = 8192;

// Splits a stored command line into the program and its arguments, the way such lines are
// written: blanks and tabs separate arguments; a pair of double quotes groups a stretch that
// may hold blanks (the quotes themselves are dropped); every other character, a backslash
// included, is taken as it is. nullopt for a line with no argument, an unclosed quote, or a
// line longer than kMaxCommandLineLength.
[[nodiscard]] std::optional<std::vector<std::string>> SplitCommandLine(std::string_view line);

// The argument as a command line holds it: in double quotes when it is empty or holds a blank
// or a tab. nullopt when it holds a double quote (no command line can carry it).
[[nodiscard]] std::optional<std::string> QuoteCommandArgument(std::string_view argument);

// The NUL-terminated array of argument pointers that exec wants, made before a fork (after it
// nothing may be allocated).
class ExecArguments {
public:
    explicit ExecArguments(std::vector<std::string> argv) : m_strings(std::move(argv)) {
        m_pointers.reserve(m_strings.size() + 1);
        for (auto& a : m_strings)
            m_pointers.push_back(a.data());
        m_pointers.push_back(nullptr);
    }
    ExecArguments(const ExecArguments&) = delete;
    ExecArguments& operator=(const ExecArguments&) = delete;
    char* const* Get() { return m_pointers.data(); }

private:
    std::vector<std::string> m_strings;
    std::vector<char*> m_pointers;
};

// Whether the program can be started: a name holding "/" is an executable file there, any
// other name one of the directories of PATH holds.
[[nodiscard]] bool ProgramExists(const std::string& program);

// Starts argv[0] with the arguments argv, directly (never through a shell) and detached: the
// program is not a child of this process, so nothing is left behind when it ends. A program
// name without "/" is looked up in PATH. Standard input reads from /dev/null; signal mask and
// signal handling start out at their defaults. True once the program runs; otherwise false
// with the reason in error.
[[nodiscard]] bool StartDetachedProcess(const std::vector<std::string>& argv, std::string& error);

// A program started detached whose end can be awaited without blocking: Fd() turns readable
// once it has ended, and ExitStatus() then gives its exit status (128 + the number of a signal
// that ended it). The program runs on when the object goes, and is never a child of this
// process.
class CWatchedProcess {
public:
    ~CWatchedProcess();
    CWatchedProcess(const CWatchedProcess&) = delete;
    CWatchedProcess& operator=(const CWatchedProcess&) = delete;

    // Readable once the program has ended; -1 once the status was read.
    [[nodiscard]] int Fd() const { return m_fd; }
    // nullopt while it runs, and when its status could not be learnt.
    [[nodiscard]] std::optional<int> ExitStatus();

private:
    friend std::unique_ptr<CWatchedProcess> StartWatchedProcess(const std::vector<std::string>&,
                                                                std::string&);
    explicit CWatchedProcess(int fd) : m_fd(fd) {}
    int m_fd;
    std::optional<int> m_status;
};

// StartDetachedProcess, watched. Null (with the reason in error) when it cannot start.
[[nodiscard]] std::unique_ptr<CWatchedProcess>
StartWatchedProcess(const std::vector<std::string>& argv, std::string& error);

// Hands a file or an address to the desktop's default application for it (xdg-open, found in
// PATH), detached. True once the handler runs; what it then does with the location is its own.
[[nodiscard]] bool OpenWithDesktop(const std::string& location);
// The same, watched: xdg-open's exit status says whether the desktop could show it (non-zero
// when, for example, no program for it is installed).
[[nodiscard]] std::unique_ptr<CWatchedProcess> OpenWithDesktopWatched(const std::string& location,
                                                                      std::string& error);

} // namespace krel

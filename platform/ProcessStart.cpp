#include "platform/ProcessStart.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace krel {
namespace {

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The program's path: as given when it holds a "/", else the first executable file of that
// name in PATH. Empty with the reason in error when there is none.
std::string ProgramPath(const std::string& program, std::string& error) {
    if (program.find('/') != std::string::npos) {
        if (IsExecutableFile(program))
            return program;
        error = program;
        error.append(": ").append(::access(program.c_str(), F_OK) == 0 ? std::strerror(EACCES)
                                                                       : std::strerror(ENOENT));
        return {};
    }
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
    while (true) {
        const std::size_t colon = dirs.find(':');
        std::string dir(dirs.substr(0, colon));
        if (dir.empty())
            dir = ".";
        std::string candidate = dir;
        candidate.append("/").append(program);
        if (IsExecutableFile(candidate))
            return candidate;
        if (colon == std::string_view::npos)
            break;
        dirs.remove_prefix(colon + 1);
    }
    error = program + ": not found in PATH";
    return {};
}

// In the started program, after the second fork: only async-signal-safe calls until exec.
[[noreturn]] void ExecInGrandchild(const char* program, char* const* args, int reportFd) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int s = 1; s < NSIG; ++s)
        sigaction(s, &defaults, nullptr); // fails harmlessly for SIGKILL, SIGSTOP and gaps
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0 && devNull != 0) {
        ::dup2(devNull, 0);
        ::close(devNull);
    }
    // Nothing of this process (sockets, databases) reaches the program.
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    ::execve(program, args, environ);
    const int e = errno;
    (void)!::write(reportFd, &e, sizeof e);
    ::_exit(127);
}

// With a status pipe, the process that would run the program starts it as a child of its own
// instead, waits for it, and writes its exit status (4 bytes; 128 + the signal that ended it)
// into the pipe. Only async-signal-safe calls.
[[noreturn]] void RunAndReportStatus(const char* program, char* const* args, int reportFd,
                                     int statusFd) {
    const pid_t child = ::fork();
    if (child < 0) {
        const int e = errno;
        (void)!::write(reportFd, &e, sizeof e);
        ::_exit(1);
    }
    if (child == 0) {
        ::close(statusFd);
        ExecInGrandchild(program, args, reportFd);
    }
    ::close(reportFd); // the program's copy alone tells whether it started
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const int code = WIFEXITED(status)     ? WEXITSTATUS(status)
                     : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                           : 1;
    (void)!::write(statusFd, &code, sizeof code);
    ::_exit(0);
}

// StartDetachedProcess, and with statusFd (else -1) the watched start.
bool StartDetached(const std::vector<std::string>& argv, int statusFd, std::string& error) {
    error.clear();
    if (argv.empty() || argv[0].empty()) {
        error = "no program to start";
        return false;
    }
    const std::string program = ProgramPath(argv[0], error);
    if (program.empty())
        return false;
    // Everything the children need is made before the fork: after it only async-signal-safe
    // calls are allowed.
    ExecArguments args(argv);

    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        ::close(report[0]);
        ::close(report[1]);
        return false;
    }
    if (child == 0) {
        // The intermediate child: a session of its own for the program, then a second fork so
        // that the program is collected by the system, not by us.
        ::close(report[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild < 0) {
            const int e = errno;
            (void)!::write(report[1], &e, sizeof e);
            ::_exit(1);
        }
        if (grandchild > 0)
            ::_exit(0);
        if (statusFd >= 0)
            RunAndReportStatus(program.c_str(), args.Get(), report[1], statusFd);
        ExecInGrandchild(program.c_str(), args.Get(), report[1]);
    }
    ::close(report[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // The write end closes on a successful exec: end of file then means the program runs.
    int code = 0;
    ssize_t n;
    do {
        n = ::read(report[0], &code, sizeof code);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n == static_cast<ssize_t>(sizeof code)) {
        error = program + ": " + std::strerror(code);
        return false;
    }
    return true;
}

} // namespace

CWatchedProcess::~CWatchedProcess() {
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<int> CWatchedProcess::ExitStatus() {
    if (m_status || m_fd < 0)
        return m_status;
    int code = 0;
    ssize_t n;
    do {
        n = ::read(m_fd, &code, sizeof code);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EAGAIN)
        return std::nullopt; // still running
    // Anything but a whole status (the watcher gone without a word) is no answer, and there
    // will be none later.
    ::close(m_fd);
    m_fd = -1;
    if (n == static_cast<ssize_t>(sizeof code))
        m_status = code;
    return m_status;
}

std::unique_ptr<CWatchedProcess> StartWatchedProcess(const std::vector<std::string>& argv,
                                                     std::string& error) {
    int status[2];
    if (::pipe2(status, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        return nullptr;
    }
    const bool started = StartDetached(argv, status[1], error);
    ::close(status[1]);
    if (!started) {
        ::close(status[0]);
        return nullptr;
    }
    return std::unique_ptr<CWatchedProcess>(new CWatchedProcess(status[0]));
}

bool ProgramExists(const std::string& program) {
    std::string error;
    return !ProgramPath(program, error).empty();
}

std::optional<std::vector<std::string>> SplitCommandLine(std::string_view line) {
    if (line.size() > kMaxCommandLineLength)
        return std::nullopt;
    std::vector<std::string> args;
    std::string current;
    bool inArgument = false;
    bool quoted = false;
    for (const char c : line) {
        if (c == '"') {
            quoted = !quoted;
            inArgument = true; // "" is an empty argument
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inArgument)
                args.push_back(std::move(current));
            current.clear();
            inArgument = false;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (quoted)
        return std::nullopt;
    if (inArgument)
        args.push_back(std::move(current));
    if (args.empty() || args[0].empty())
        return std::nullopt;
    return args;
}

std::optional<std::string> QuoteCommandArgument(std::string_view argument) {
    if (argument.find('"') != std::string_view::npos)
        return std::nullopt;
    if (!argument.empty() && argument.find_first_of(" \t") == std::string_view::npos)
        return std::string(argument);
    return "\"" + std::string(argument) + "\"";
}

bool StartDetachedProcess(const std::vector<std::string>& argv, std::string& error) {
    return StartDetached(argv, -1, error);
}

bool OpenWithDesktop(const std::string& location) {
    std::string error;
    return StartDetachedProcess({"xdg-open", location}, error);
}

std::unique_ptr<CWatchedProcess> OpenWithDesktopWatched(const std::string& location,
                                                        std::string& error) {
    return StartWatchedProcess({"xdg-open", location}, error);
}

} // namespace krel

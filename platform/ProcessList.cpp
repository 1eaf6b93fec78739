#include "platform/ProcessList.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace krel {
namespace {

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The bytes at the start of a file under /proc, read in one call; empty when it cannot be read.
std::string_view ReadStart(int directory, const char* path, char* buffer, std::size_t size) {
    const int fd = ::openat(directory, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return {};
    const ssize_t n = ::read(fd, buffer, size);
    ::close(fd);
    return n > 0 ? std::string_view(buffer, static_cast<std::size_t>(n)) : std::string_view();
}

std::string ReadArgv0(int directory, const std::string& pid) {
    char buffer[4096];
    // A process may write anything over its own argv: no more than a path is taken.
    const std::string_view cmdline =
        ReadStart(directory, (pid + "/cmdline").c_str(), buffer, sizeof buffer);
    return std::string(cmdline.substr(0, cmdline.find('\0')));
}

std::string ReadExeLink(int directory, const std::string& pid) {
    char buffer[4096];
    const ssize_t n = ::readlinkat(directory, (pid + "/exe").c_str(), buffer, sizeof buffer - 1);
    if (n <= 0)
        return {};
    std::string path(buffer, static_cast<std::size_t>(n));
    // An executable replaced on disk reads back with this suffix.
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() &&
        path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        path.resize(path.size() - kDeleted.size());
    return path;
}

// The value of a "Name:" line of /proc/PID/status, without the blanks before it; empty when
// absent.
std::string_view StatusField(std::string_view status, std::string_view name) {
    for (std::size_t line = 0; line < status.size();) {
        const std::size_t end = std::min(status.find('\n', line), status.size());
        std::string_view text = status.substr(line, end - line);
        if (text.size() > name.size() && text.starts_with(name) && text[name.size()] == ':') {
            text.remove_prefix(name.size() + 1);
            return text.substr(std::min(text.find_first_not_of(" \t"), text.size()));
        }
        line = end + 1;
    }
    return {};
}

// One process as the enumeration sees it.
struct ProcessEntry {
    std::string name; // base name of the executable
    std::string path; // full path, when the link could be read
};

bool NamesMatch(const std::string& a, const std::string& b) {
    return !b.empty() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// The entry of a live (not zombie, not dead) process of the current user whose executable's
// name is wanted; false otherwise. The name comes first (a link's target, or a short read), so
// that only a process of a wanted name has its status file made and read. Its owner is the real
// user id of the "Uid:" line and its state the "State:" line, both read at once. The owner of
// /proc/PID itself is no guide: a process that made itself non-dumpable shows root there
// whoever runs it.
template <typename Wanted>
bool ReadOwnLiveProcess(int directory, const std::string& pid, uid_t me, const Wanted& wanted,
                        ProcessEntry& entry) {
    entry.path = ReadExeLink(directory, pid);
    entry.name = BaseName(entry.path);
    if (entry.name.empty()) {
        entry.name = BaseName(ReadArgv0(directory, pid));
        entry.path.clear();
    }
    if (entry.name.empty() || !wanted(entry.name))
        return false;
    char buffer[4096];
    const std::string_view status =
        ReadStart(directory, (pid + "/status").c_str(), buffer, sizeof buffer);
    // The first of the user ids is the real one.
    const std::string_view uid = StatusField(status, "Uid");
    uid_t owner = 0;
    const auto read = std::from_chars(uid.data(), uid.data() + uid.size(), owner);
    if (read.ec != std::errc() || read.ptr == uid.data() || owner != me)
        return false;
    const std::string_view state = StatusField(status, "State");
    return !state.empty() && state[0] != 'Z' && state[0] != 'X' && state[0] != 'x';
}

// Calls visit(pid, entry) for every live process of the current user whose executable's name
// is wanted.
template <typename Wanted, typename Visit>
void ForEachOwnProcess(const Wanted& wanted, Visit&& visit) {
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return;
    const int directory = ::dirfd(proc.get());
    const uid_t me = ::getuid();
    while (const dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || end == entry->d_name || *end != '\0')
            continue;
        ProcessEntry process;
        if (ReadOwnLiveProcess(directory, entry->d_name, me, wanted, process))
            visit(static_cast<int>(pid), process);
    }
}

int SignalNumber(ProcessSignal signal) {
    return signal == ProcessSignal::Kill ? SIGKILL : SIGTERM;
}

} // namespace

std::string CurrentProgramArgument() {
    return ReadArgv0(AT_FDCWD, "/proc/self");
}

void FindRunningProcesses(std::vector<RunningProcessRecord>& records) {
    for (auto& r : records) {
        r.processId = 0;
        r.count = 0;
        r.fullPath.clear();
    }
    const auto wanted = [&](const std::string& name) {
        return std::any_of(records.begin(), records.end(), [&](const RunningProcessRecord& r) {
            return NamesMatch(name, r.executable);
        });
    };
    ForEachOwnProcess(wanted, [&](int pid, const ProcessEntry& process) {
        for (auto& r : records) {
            if (NamesMatch(process.name, r.executable)) {
                r.processId = pid;
                if (!process.path.empty())
                    r.fullPath = process.path;
                ++r.count;
            }
        }
    });
}

int SignalRunningProcesses(const std::string& executable, ProcessSignal signal) {
    const int self = static_cast<int>(::getpid());
    const uid_t me = ::getuid();
    const auto wanted = [&](const std::string& name) { return NamesMatch(name, executable); };
    std::vector<int> candidates;
    ForEachOwnProcess(wanted, [&](int pid, const ProcessEntry&) {
        if (pid != self)
            candidates.push_back(pid);
    });
    int signalled = 0;
    for (const int pid : candidates) {
        // The descriptor pins the process: once it is open, the number cannot name another
        // process, so the checks below are about the very process that is signalled.
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0)
            continue; // ended meanwhile
        ProcessEntry process;
        if (ReadOwnLiveProcess(AT_FDCWD, "/proc/" + std::to_string(pid), me, wanted, process) &&
            ::syscall(SYS_pidfd_send_signal, fd, SignalNumber(signal), nullptr, 0) == 0)
            ++signalled;
        ::close(fd);
    }
    return signalled;
}

} // namespace krel

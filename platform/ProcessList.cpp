#include "platform/ProcessList.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <strings.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace krel {
namespace {

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ReadArgv0(const std::string& dir) {
    std::ifstream in(dir + "/cmdline", std::ios::binary);
    std::string argv0;
    std::getline(in, argv0, '\0');
    // A process may write anything over its own argv: no more than a path is taken.
    if (argv0.size() > 4096)
        argv0.resize(4096);
    return argv0;
}

std::string ReadExeLink(const std::string& dir) {
    char buffer[4096];
    const ssize_t n = ::readlink((dir + "/exe").c_str(), buffer, sizeof buffer - 1);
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

// The state letter of /proc/PID/stat: the first field after the last ")" (the command name
// before it may itself hold blanks and parentheses). 0 when it cannot be read.
char ReadState(const std::string& dir) {
    std::ifstream in(dir + "/stat", std::ios::binary);
    char buffer[1024];
    in.read(buffer, sizeof buffer);
    const std::string stat(buffer, static_cast<std::size_t>(in.gcount()));
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return 0;
    return stat[close + 2];
}

// One process as the enumeration sees it.
struct ProcessEntry {
    std::string name; // base name of the executable
    std::string path; // full path, when the link could be read
};

// The real user id from the "Uid:" line of /proc/PID/status; nullopt when it cannot be read.
// The owner of /proc/PID itself is no guide: a process that made itself non-dumpable shows
// root there whoever runs it.
std::optional<uid_t> ReadRealUid(const std::string& dir) {
    std::ifstream in(dir + "/status");
    std::string line;
    for (int lines = 0; lines < 64 && std::getline(in, line); ++lines) {
        if (line.compare(0, 4, "Uid:") != 0)
            continue;
        char* end = nullptr;
        const unsigned long uid = std::strtoul(line.c_str() + 4, &end, 10);
        if (end == line.c_str() + 4)
            return std::nullopt;
        return static_cast<uid_t>(uid);
    }
    return std::nullopt;
}

// The entry of a live (not zombie, not dead) process of the current user; false otherwise.
bool ReadOwnLiveProcess(const std::string& dir, uid_t me, ProcessEntry& entry) {
    const std::optional<uid_t> owner = ReadRealUid(dir);
    if (!owner || *owner != me)
        return false;
    const char state = ReadState(dir);
    if (state == 0 || state == 'Z' || state == 'X' || state == 'x')
        return false;
    entry.path = ReadExeLink(dir);
    entry.name = BaseName(entry.path);
    if (entry.name.empty()) {
        entry.name = BaseName(ReadArgv0(dir));
        entry.path.clear();
    }
    return !entry.name.empty();
}

bool NamesMatch(const std::string& a, const std::string& b) {
    return !b.empty() && ::strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Calls visit(pid, entry) for every live process of the current user.
template <typename Visit>
void ForEachOwnProcess(Visit&& visit) {
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return;
    const uid_t me = ::getuid();
    while (const dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || end == entry->d_name || *end != '\0')
            continue;
        ProcessEntry process;
        if (ReadOwnLiveProcess(std::string("/proc/") + entry->d_name, me, process))
            visit(static_cast<int>(pid), process);
    }
}

int SignalNumber(ProcessSignal signal) {
    return signal == ProcessSignal::Kill ? SIGKILL : SIGTERM;
}

} // namespace

std::string CurrentProgramArgument() {
    return ReadArgv0("/proc/self");
}

void FindRunningProcesses(std::vector<RunningProcessRecord>& records) {
    for (auto& r : records) {
        r.processId = 0;
        r.count = 0;
        r.fullPath.clear();
    }
    ForEachOwnProcess([&](int pid, const ProcessEntry& process) {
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
    std::vector<int> candidates;
    ForEachOwnProcess([&](int pid, const ProcessEntry& process) {
        if (pid != self && NamesMatch(process.name, executable))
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
        if (ReadOwnLiveProcess("/proc/" + std::to_string(pid), me, process) &&
            NamesMatch(process.name, executable) &&
            ::syscall(SYS_pidfd_send_signal, fd, SignalNumber(signal), nullptr, 0) == 0)
            ++signalled;
        ::close(fd);
    }
    return signalled;
}

} // namespace krel

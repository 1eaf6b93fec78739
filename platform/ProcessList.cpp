#include "platform/ProcessList.h"

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <memory>
#include <strings.h>
#include <sys/stat.h>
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
    std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
    if (!proc)
        return;
    const uid_t me = ::getuid();
    while (const dirent* entry = ::readdir(proc.get())) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || end == entry->d_name || *end != '\0')
            continue;
        const std::string dir = std::string("/proc/") + entry->d_name;
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0 || st.st_uid != me)
            continue;
        std::string path = ReadExeLink(dir);
        std::string name = BaseName(path);
        if (name.empty()) {
            name = BaseName(ReadArgv0(dir));
            path.clear();
        }
        if (name.empty())
            continue;
        for (auto& r : records) {
            if (!r.executable.empty() && ::strcasecmp(name.c_str(), r.executable.c_str()) == 0) {
                r.processId = static_cast<int>(pid);
                if (!path.empty())
                    r.fullPath = path;
                ++r.count;
            }
        }
    }
}

} // namespace krel

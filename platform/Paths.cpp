/*
 * Works out the program's folders from its own location and from the environment. KREL_HOME, when
 * set, puts data, config, logs, runtime and policy under one root; otherwise the XDG variables and
 * HOME decide. The functions ending in Path only compute a name. DataFolder and ConfigFolder also
 * create the folder, while LogFolder and RuntimeFolder check it and may create it. The
 * private-folder check makes a missing folder with mode 0700 and rejects links, non-folders and
 * folders of another owner.
 */
#include "platform/Paths.h"

#include "platform/ProgramLayout.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace krel {
namespace {

// Unset and empty variables both give an empty string.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// A lone "/" stays as it is; "/a//" becomes "/a".
std::string StripSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// $KREL_HOME/<sub> when KREL_HOME is set, else $<xdgVariable>/<xdgSub> (an XDG variable must hold
// an absolute path to count), else $HOME/<fallback>/<xdgSub>.
std::string Resolve(std::string_view sub, const char* xdgVariable, std::string_view fallback,
                    std::string_view xdgSub) {
    // With KREL_HOME=/k/ and sub "data" the result is "/k/data". A relative XDG value such as
    // "rel" is ignored in favour of $HOME/<fallback>/<xdgSub>.
    const std::string home = Env("KREL_HOME");
    if (!home.empty())
        return StripSlash(home) + "/" + std::string(sub);
    std::string base = Env(xdgVariable);
    if (base.empty() || base.front() != '/') {
        std::string user = Env("HOME");
        if (user.empty())
            user = "/tmp";
        base = StripSlash(user) + "/" + std::string(fallback);
    }
    return StripSlash(base) + "/" + std::string(xdgSub);
}

// The result of MakeFolders is ignored: the path is returned even when it could not be made.
std::string Made(std::string path) {
    MakeFolders(path);
    return path;
}

} // namespace

std::string ProgramPath() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    // A failed readlink gives an empty string; n is the length, since readlink writes no
    // terminator.
    if (n <= 0)
        return {};
    std::string self(path, static_cast<size_t>(n));
    // A program file replaced while it runs (a new build, an upgrade) is named "... (deleted)";
    // the name is still where the program lives.
    constexpr std::string_view kDeleted = " (deleted)";
    if (self.ends_with(kDeleted))
        self.resize(self.size() - kDeleted.size());
    return self;
}

// "/usr/bin/krel" gives "/usr/bin", "/krel" gives "/", and an empty program path gives ".".
std::string ProgramFolder() {
    const std::string self = ProgramPath();
    const auto slash = self.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : self.substr(0, slash);
}

namespace {
std::string FromProgram(std::string_view relative) {
    // lexically_normal folds "..": a folder "/opt/krel/bin" joined with "../lib" gives
    // "/opt/krel/lib".
    std::string path = (std::filesystem::path(ProgramFolder()) / relative).lexically_normal();
    return StripSlash(path);
}
} // namespace

std::string ProgramLibraryFolder() {
    return FromProgram(kLibraryFolderFromProgram);
}

std::string ProgramDataFolder() {
    return FromProgram(kDataFolderFromProgram);
}

// Unlike Resolve, an absolute XDG_CONFIG_HOME takes precedence over KREL_HOME here.
std::string AutostartFolder() {
    const std::string config = Env("XDG_CONFIG_HOME");
    if (!config.empty() && config.front() == '/')
        return StripSlash(config) + "/autostart";
    const std::string home = Env("KREL_HOME");
    if (!home.empty())
        return StripSlash(home) + "/autostart";
    std::string user = Env("HOME");
    if (user.empty())
        user = "/tmp";
    return StripSlash(user) + "/.config/autostart";
}

// Parents are made first by recursion, and their results are ignored; only the last mkdir decides.
// An existing entry that is not a folder gives false.
bool MakeFolders(const std::string& path, unsigned mode) {
    if (path.empty())
        return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0)
        return S_ISDIR(st.st_mode);
    const auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0)
        MakeFolders(path.substr(0, slash), mode);
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0)
        return true;
    // Another process may have made the folder in the meantime; that still counts when it is a
    // folder.
    return errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// PrivateFolderProblem's judgement, which leaves the folder's status in st.
std::string PrivateFolderProblem(const std::string& path, struct stat& st) {
    if (path.empty())
        return "no folder is named";
    // A missing folder is created with mode 0700 (the umask can only narrow it), its parents as
    // well. An EEXIST from a concurrent mkdir is accepted, and the lstat that follows decides.
    if (::lstat(path.c_str(), &st) != 0) {
        const auto slash = path.find_last_of('/');
        if (slash != std::string::npos && slash > 0)
            MakeFolders(path.substr(0, slash), 0700);
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return std::strerror(errno);
        if (::lstat(path.c_str(), &st) != 0)
            return std::strerror(errno);
    }
    // lstat does not follow links, so a link to a folder is caught here.
    if (S_ISLNK(st.st_mode))
        return "it is a symbolic link";
    if (!S_ISDIR(st.st_mode))
        return "it is not a folder";
    if (st.st_uid != ::getuid())
        return "it belongs to another user";
    return {};
}

} // namespace

std::string PrivateFolderProblem(const std::string& path) {
    struct stat st {};
    return PrivateFolderProblem(path, st);
}

std::string ClosedFolderProblem(const std::string& path) {
    struct stat st {};
    if (std::string why = PrivateFolderProblem(path, st); !why.empty())
        return why;
    // 022 covers the group and others write bits. Mode 0775 gives "it is writable by its group
    // (mode 0775)", and 0777 gives "it is writable by others (mode 0777)".
    if ((st.st_mode & 022) == 0)
        return {};
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string((st.st_mode & 002) != 0 ? "it is writable by others"
                                               : "it is writable by its group") +
           " (mode " + mode + ")";
}

std::string DataFolderPath() {
    return Resolve("data", "XDG_DATA_HOME", ".local/share", "krel");
}

std::string ConfigFolderPath() {
    return Resolve("config", "XDG_CONFIG_HOME", ".config", "krel");
}

std::string DataFolder() {
    return Made(DataFolderPath());
}

std::string ConfigFolder() {
    return Made(ConfigFolderPath());
}

std::string LogFolderPath() {
    return Resolve("logs", "XDG_STATE_HOME", ".local/state", "krel/KrelLogs");
}

std::string LogFolder() {
    std::string path = LogFolderPath();
    // Never written through a link that points elsewhere.
    if (!PrivateFolderProblem(path).empty())
        return {};
    return path;
}

std::string RuntimeFolderPath() {
    const std::string home = Env("KREL_HOME");
    if (!home.empty())
        return StripSlash(home) + "/run";
    const std::string runtime = Env("XDG_RUNTIME_DIR");
    if (!runtime.empty() && runtime.front() == '/')
        return StripSlash(runtime) + "/krel";
    // Per-user name, e.g. uid 1000 gives "/tmp/krel-1000".
    return "/tmp/krel-" + std::to_string(::getuid());
}

std::string RuntimeFolder() {
    std::string path = RuntimeFolderPath();
    // Sockets and locks in here decide who may talk to the program: the folder must be ours and
    // closed to everyone else.
    if (!PrivateFolderProblem(path).empty())
        return {};
    struct stat st {};
    // Any group or others bit is cleared by a chmod to 0700; if the chmod fails, no folder is
    // returned.
    if (::lstat(path.c_str(), &st) != 0 ||
        ((st.st_mode & 0077) != 0 && ::chmod(path.c_str(), 0700) != 0))
        return {};
    return path;
}

std::string PolicyDatabasePath() {
    const std::string home = Env("KREL_HOME");
    if (!home.empty())
        return StripSlash(home) + "/policy/policy.sqlite";
    // A system-wide path unless KREL_HOME is set.
    return "/etc/krel/policy.sqlite";
}

std::string UserDatabasePath() {
    // Named only: the registry asks for it at every access, and makes the folder itself when it
    // opens the database.
    return ConfigFolderPath() + "/registry.sqlite";
}

} // namespace krel

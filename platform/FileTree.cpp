/*
 * Removes a directory tree through descriptors. DeleteTreeNoFollow opens the top folder without
 * following links. EmptyDirectory recurses with openat and unlinkat, each relative to an open
 * folder, and the emptied top is then removed with rmdir.
 */
#include "platform/FileTree.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace krel {
namespace {

constexpr int kMaxDepth = 256;

// Empties the directory open as dirFd (which this function closes).
bool EmptyDirectory(int dirFd, int depth) {
    DIR* dir = ::fdopendir(dirFd);
    if (dir == nullptr) {
        ::close(dirFd);
        return false;
    }
    bool ok = true;
    std::vector<std::string> names;
    // All names are collected before anything is deleted, because removing entries while readdir
    // walks the folder leaves it unspecified which entries readdir still returns.
    while (const dirent* e = ::readdir(dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        names.emplace_back(e->d_name);
    }
    const int fd = ::dirfd(dir);
    for (const auto& name : names) {
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // An entry that is already gone counts as deleted; any other stat error marks the
            // result as failed.
            ok = ok && errno == ENOENT;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            // Folders deeper than kMaxDepth are left in place, which bounds both the recursion and
            // the number of open descriptors.
            if (depth >= kMaxDepth) {
                ok = false;
                continue;
            }
            const int child =
                ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0 || !EmptyDirectory(child, depth + 1)) {
                ok = false;
                continue;
            }
            if (::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0)
                ok = false;
        } else if (::unlinkat(fd, name.c_str(), 0) != 0 && errno != ENOENT) {
            ok = false;
        }
    }
    ::closedir(dir);
    return ok;
}

} // namespace

bool DeleteTreeNoFollow(const std::string& path) {
    if (path.empty())
        return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The result is not needed here: rmdir fails by itself when anything was left behind.
    EmptyDirectory(fd, 0);
    return ::rmdir(path.c_str()) == 0;
}

} // namespace krel

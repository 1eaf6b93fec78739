/*
 * Takes a per-user exclusive flock. The file is opened or created without following links and must
 * be a regular file owned by the effective user. Any failure leaves m_fd at -1, so IsHeld reports
 * false.
 */
#include "platform/FileLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace krel {

CFileLock::CFileLock(const std::string& path) {
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        return;
    }
    int result;
    // A signal that interrupts the wait starts it again.
    do {
        result = ::flock(fd, LOCK_EX);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

CFileLock::~CFileLock() {
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace krel

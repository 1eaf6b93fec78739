/*
 * Takes a startup lock with one nonblocking flock on a per-name lock file in RuntimeFolder(), and
 * keeps the open descriptor in m_fd for as long as the lock is held. Release closes that
 * descriptor, which drops the lock.
 */
#include "platform/StartupLock.h"

#include "platform/InstanceChannel.h"
#include "platform/Paths.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace krel {

LockAttempt CStartupLock::TryAcquire(std::string_view name) {
    if (IsHeld())
        return LockAttempt::Acquired;
    if (!IsValidServiceName(name))
        return LockAttempt::Unusable;
    const std::string folder = RuntimeFolder();
    if (folder.empty())
        return LockAttempt::Unusable;
    // For the name "svc" this gives folder + "/svc.lock".
    const std::string path = folder + "/" + std::string(name) + ".lock";
    // Never through a symbolic link, never a device or a pipe.
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0)
        return LockAttempt::Unusable;
    int result;
    // Only an interruption by a signal repeats the flock; any other failure ends the loop.
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    if (result != 0) {
        // errno is read before close, which may change it. EWOULDBLOCK means that another open
        // file holds the lock.
        const bool held = errno == EWOULDBLOCK;
        ::close(fd);
        return held ? LockAttempt::Held : LockAttempt::Unusable;
    }
    m_fd = fd;
    return LockAttempt::Acquired;
}

void CStartupLock::Release() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

} // namespace krel

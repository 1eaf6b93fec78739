#pragma once

// An exclusive lock between the user's processes over one piece of work (making a key that
// several processes could make at the same moment): a flock on a lock file of mode 0600, never
// opened through a symbolic link. The lock belongs to the open file, so it goes with the
// process however the process ends; the file itself stays.

#include <string>

namespace krel {

class CFileLock {
public:
    // Waits until the lock of the file (made when missing) is held; IsHeld tells whether it
    // could be taken.
    explicit CFileLock(const std::string& path);
    ~CFileLock();
    CFileLock(const CFileLock&) = delete;
    CFileLock& operator=(const CFileLock&) = delete;

    bool IsHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace krel

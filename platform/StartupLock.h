#pragma once

// The lock that lets only one instance of a program start at a time: an exclusive flock on a
// lock file in the user's runtime folder (RuntimeFolder(), mode 0700). The lock belongs to the
// open file, so it goes with the process however the process ends; the file itself stays.

#include <string>
#include <string_view>

namespace krel {

class CStartupLock {
public:
    CStartupLock() = default;
    ~CStartupLock() { Release(); }
    CStartupLock(const CStartupLock&) = delete;
    CStartupLock& operator=(const CStartupLock&) = delete;

    // One attempt, without waiting: true when this object now holds the lock of that name
    // (letters, digits, '_', '-' and '.'). False when another process holds it, or when the
    // runtime folder or the lock file is unusable.
    [[nodiscard]] bool TryAcquire(std::string_view name);
    void Release();
    bool IsHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace krel

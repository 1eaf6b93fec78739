#pragma once

// The lock that lets only one instance of a program start at a time: an exclusive flock on a
// lock file in the user's runtime folder (RuntimeFolder(), mode 0700). The lock belongs to the
// open file, so it goes with the process however the process ends; the file itself stays.

#include <string>
#include <string_view>

namespace krel {

enum class LockAttempt {
    Acquired,
    Held,     // another holder has it
    Unusable, // the name, the runtime folder or the lock file cannot be used
};

class CStartupLock {
public:
    CStartupLock() = default;
    ~CStartupLock() { Release(); }
    CStartupLock(const CStartupLock&) = delete;
    CStartupLock& operator=(const CStartupLock&) = delete;

    // One attempt, without waiting, at the lock of that name (letters, digits, '_', '-' and
    // '.'). Acquired when this object holds it now (also when it held it already).
    [[nodiscard]] LockAttempt TryAcquire(std::string_view name);
    void Release();
    bool IsHeld() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

} // namespace krel

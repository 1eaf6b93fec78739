#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace krel {

// Seconds since 1970, as the session core stamps its pending entries. Objects that expire
// things take one of these so that tests can move time forward.
using SecondsClock = std::function<int64_t()>;

inline int64_t SystemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Whether the clock is the real one. A clock that a test moves forward does not tell anybody
// that it moved: what waits for a time limit on it looks again every few milliseconds.
inline bool IsSystemSeconds(const SecondsClock& clock) {
    const auto* target = clock.target<int64_t (*)()>();
    return !clock || (target != nullptr && *target == &SystemSeconds);
}
inline constexpr std::chrono::milliseconds kMovedClockWaitLimit{20};

} // namespace krel

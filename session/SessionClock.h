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

} // namespace krel

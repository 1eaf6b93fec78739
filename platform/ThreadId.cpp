#include "platform/ThreadId.h"

#include <unistd.h>

namespace krel {

uint32_t CurrentThreadId() {
    // Thread ids are positive pid_t values, below the kernel's pid limit (at most 2^22).
    thread_local const uint32_t id = static_cast<uint32_t>(gettid());
    return id;
}

} // namespace krel

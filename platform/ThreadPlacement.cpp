/*
 * Moves a newly made thread off the caller's current processor by giving it the process's allowed
 * set without that processor.
 */
#include "platform/ThreadPlacement.h"

#include <pthread.h>
#include <sched.h>

namespace krel {

void RunOnOtherProcessors(std::thread& thread) {
    cpu_set_t allowed;
    if (!thread.joinable() || ::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return;
    const int current = ::sched_getcpu();
    // At least two allowed processors, the current one among them, are needed, so the set that is
    // left is never empty.
    if (current < 0 || CPU_COUNT(&allowed) < 2 || !CPU_ISSET(current, &allowed))
        return;
    CPU_CLR(current, &allowed);
    (void)::pthread_setaffinity_np(thread.native_handle(), sizeof allowed, &allowed);
}

} // namespace krel

/*
 * Keeps the installed service hooks in an atomic pointer; ServiceHooks returns them, or a
 * do-nothing default instance while none or null is installed.
 */
#include "session/SessionEnvironment.h"

#include <atomic>

namespace krel {
namespace {

CServiceHooks g_defaultServiceHooks;
std::atomic<CServiceHooks*> g_serviceHooks{nullptr};

} // namespace

void SetServiceHooks(CServiceHooks* hooks) {
    g_serviceHooks.store(hooks);
}

CServiceHooks& ServiceHooks() {
    CServiceHooks* hooks = g_serviceHooks.load();
    return hooks ? *hooks : g_defaultServiceHooks;
}

} // namespace krel

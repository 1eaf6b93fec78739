#include "session/SessionEnvironment.h"

#include <atomic>

namespace krel {
namespace {

CServiceHooks g_defaultServiceHooks;
CSessionEventSink g_defaultEventSink;
std::atomic<CServiceHooks*> g_serviceHooks{nullptr};
std::atomic<CSessionEventSink*> g_eventSink{nullptr};

} // namespace

void SetServiceHooks(CServiceHooks* hooks) {
    g_serviceHooks.store(hooks);
}

CServiceHooks& ServiceHooks() {
    CServiceHooks* hooks = g_serviceHooks.load();
    return hooks ? *hooks : g_defaultServiceHooks;
}

void SetSessionEventSink(CSessionEventSink* sink) {
    g_eventSink.store(sink);
}

CSessionEventSink& SessionEventSink() {
    CSessionEventSink* sink = g_eventSink.load();
    return sink ? *sink : g_defaultEventSink;
}

} // namespace krel

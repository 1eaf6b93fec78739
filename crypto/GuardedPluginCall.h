#pragma once

namespace krel {

// Calls into a plug-in: every call is guarded, so an exception from the plug-in counts as a
// failure of that call and gives the fallback.
template <typename Call, typename Result>
Result GuardedPluginCall(const Call& call, Result fallback) {
    try {
        return call();
    } catch (...) {
        return fallback;
    }
}

} // namespace krel

/*
 * Publishes the settings core through an atomic pointer, so any thread reads the last stored one,
 * or null before.
 */
#include "foundation/SettingsCore.h"

#include <atomic>

namespace krel {
namespace {
std::atomic<CSettingsCore*> g_settingsCore{nullptr};
} // namespace

void SetSettingsCore(CSettingsCore* core) {
    g_settingsCore.store(core);
}

CSettingsCore* GetSettingsCore() {
    return g_settingsCore.load();
}

} // namespace krel

/*
 * Reads a service's stored listener ports and an IM client section's listener choices from the
 * user's hive through RegistryGetInt, falling back to defaults when values are missing or out of
 * range.
 */
#include "foundation/ServicePorts.h"

#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"

namespace krel {

uint16_t StoredListenPort(std::string_view service, int kind, uint16_t defaultPort) {
    // Any kind other than kSocksListener reads the direct listener's value.
    const char* value =
        kind == kSocksListener ? "Socks4ServiceListenPort" : "DirectServiceListenPort";
    const int32_t port = RegistryGetInt(ServiceSettingsPath(service), value, defaultPort);
    // Ports are 16-bit; anything else stored there falls back to the default.
    return port >= 0 && port <= 65535 ? static_cast<uint16_t>(port) : defaultPort;
}

UnlistedClientListeners StoredUnlistedClientListeners(std::string_view section) {
    const std::string path = IMClientSettingsPath(section);
    UnlistedClientListeners listeners;
    // Any non-zero stored value counts as on. A missing value defaults to 1, so both listeners are
    // on.
    listeners.direct = RegistryGetInt(path, kValueUseDirect, 1) != 0;
    listeners.socks = RegistryGetInt(path, kValueUseSOCKS, 1) != 0;
    return listeners;
}

} // namespace krel

#include "setupguide/ServiceMigration.h"

#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "setupguide/SetupSettings.h"

#include <string>

namespace krel {

bool MigrateServiceSettings(std::string_view service, std::string_view defaultClient) {
    const std::string path = ServiceSettingsPath(service);
    if (RegistryGetInt(path, "SettingsVersion", 1) >= kServiceSettingsVersion)
        return true;
    // Only settings of version 1 hold these switches; without any of them there is nothing to
    // migrate (the main program of version 2 never writes "SettingsVersion"), and the IM
    // clients' settings stay as they are.
    if (!RegistryValueExists(path, "LaunchDirectServiceAtStartup") &&
        !RegistryValueExists(path, "LaunchSOCKS4ServiceAtStartup") &&
        !RegistryValueExists(path, "DefaultClientIntegration"))
        return true;
    // A switch that was never stored reads as -1, which counts as set.
    const bool launchDirect = RegistryGetInt(path, "LaunchDirectServiceAtStartup", -1) != 0;
    const bool launchSocks = RegistryGetInt(path, "LaunchSOCKS4ServiceAtStartup", -1) != 0;
    const int32_t integration = RegistryGetInt(path, "DefaultClientIntegration", -1);
    const bool launched = launchDirect || launchSocks;

    CSettingsEdits edits;
    edits.SetDword(path, "SettingsVersion", kServiceSettingsVersion);
    edits.SetDword(IMClientSettingsPath(defaultClient), kValueEnabled,
                   launched && integration != 0 ? 1 : 0);
    edits.SetDword(IMClientSettingsPath("Generic " + std::string(service) + " client"),
                   kValueEnabled, launched && integration == 0 ? 1 : 0);
    return edits.Apply();
}

bool MigrateAllServiceSettings() {
    bool all = true;
    for (const ServiceMigration& m : kServiceMigrations)
        all = MigrateServiceSettings(m.service, m.defaultClient) && all;
    return all;
}

} // namespace krel

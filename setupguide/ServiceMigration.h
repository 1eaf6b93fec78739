#pragma once

// Service settings of version 1 become version 2: the per-service switches of old (launch the
// listeners at start-up, integrate with the default client) become the Enabled values of the
// service's default IM client and of its generic ("unlisted") client.

#include <array>
#include <string_view>

namespace krel {

struct ServiceMigration {
    const char* service;
    const char* defaultClient; // the IM client section of the service's default client
};

// Every service whose settings are migrated, in order.
inline constexpr std::array<ServiceMigration, 4> kServiceMigrations{{
    {"MSN", "MSN Messenger"},
    {"Yahoo", "Yahoo Messenger"},
    {"ICQ", "ICQ 2005"},
    {"AIM", "AOL Instant Messenger"},
}};

// The settings version after the migration.
inline constexpr int kServiceSettingsVersion = 2;

// Migrates one service when its "SettingsVersion" is below 2 (absent counts as 1) and it holds
// a switch of version 1: writes "SettingsVersion" 2 and the Enabled values of the default
// client and of "Generic <service> client", in one transaction. Absent switches count as set.
// False when the settings could not be written (nothing was then).
bool MigrateServiceSettings(std::string_view service, std::string_view defaultClient);
// Every service of kServiceMigrations; false when one of them could not be written.
bool MigrateAllServiceSettings();

} // namespace krel

#pragma once

// Every registry key path of the program's own settings, named once. The layout in the user's
// hive:
//   Software\Velmar\Krel\Settings                    the settings table (CConfigManager)
//   Software\Velmar\Krel\Settings\Cipher\Symmetric   the symmetric cipher preference order
//   Software\Velmar\Krel\Settings\Cipher\Asymmetric  the negotiator preference order
//   Software\Velmar\Krel\Settings\Services\<name>    per-service settings (ServiceList)
//   Software\Velmar\Krel\Settings\IMClients\<name>   per-IM-client settings (configurators)
//   Software\Velmar\Krel\Names                       contacts' local display names
//   Software\Velmar\Krel\Keyring\Secret, \Public      the keyring (own key pairs, peers' keys)
//   Software\Velmar\Palisade\Rules                   the companion redirector's rules, one
//                                                    binary value per IM client (configurators)
//   Software\Velmar\Krel\<section>                   the application profile's sections
//                                                   (docking-bar sizes: "<prefix>-SCBar-<id>")
// and in the administrator's read-only policy hive (HKEY_LOCAL_MACHINE):
//   SOFTWARE\Policies\Velmar\Krel\Settings          settings fixed by the administrator, named
//                                                   as in the settings table

#include <string>
#include <string_view>

namespace krel {

// The maker's key, and the program's own key below it.
inline constexpr const char* kVendorPath = "Software\\Velmar";
inline constexpr const char* kProgramPath = "Software\\Velmar\\Krel";
inline constexpr const char* kSettingsPath = "Software\\Velmar\\Krel\\Settings";
// The settings that the administrator fixes (HKEY_LOCAL_MACHINE).
inline constexpr const char* kSettingsPolicyPath = "SOFTWARE\\Policies\\Velmar\\Krel\\Settings";
inline constexpr const char* kSymmetricCipherOrderPath =
    "Software\\Velmar\\Krel\\Settings\\Cipher\\Symmetric";
inline constexpr const char* kAsymmetricNegotiatorOrderPath =
    "Software\\Velmar\\Krel\\Settings\\Cipher\\Asymmetric";
inline constexpr const char* kContactNamesPath = "Software\\Velmar\\Krel\\Names";
// The keyring: one string value per key, named "0x<id>;<email>", holding the key's XML item.
// Public keys of earlier versions may also sit in per-service subkeys of the public keyring.
inline constexpr const char* kKeyringPath = "Software\\Velmar\\Krel\\Keyring";
inline constexpr const char* kSecretKeyringPath = "Software\\Velmar\\Krel\\Keyring\\Secret";
inline constexpr const char* kPublicKeyringPath = "Software\\Velmar\\Krel\\Keyring\\Public";
// Keys of version 1.x: peers' public keys by address, and their dates; read once by the
// migration and deleted. The own key pair of 1.x sits in values of the settings key.
inline constexpr const char* kOldKeysPath = "Software\\Velmar\\Krel\\Keys";
inline constexpr const char* kOldKeysDatePath = "Software\\Velmar\\Krel\\Keys\\Date";
inline constexpr const char* kRedirectRulesPath = "Software\\Velmar\\Palisade\\Rules";
inline constexpr const char* kProfilePath = "Software\\Velmar\\Krel";

// The key of one section of the application profile.
inline std::string ProfileSectionPath(std::string_view section) {
    return std::string(kProfilePath) + "\\" + std::string(section);
}

// The key of one service's settings ("MSN").
inline std::string ServiceSettingsPath(std::string_view service) {
    return std::string(kSettingsPath) + "\\Services\\" + std::string(service);
}

// The key of one IM client's settings, by its section name.
inline std::string IMClientSettingsPath(std::string_view section) {
    return std::string(kSettingsPath) + "\\IMClients\\" + std::string(section);
}
// An IM client section's "Enabled" when it holds none: the program sets the client up.
inline constexpr int kIMClientEnabledDefault = 1;

} // namespace krel

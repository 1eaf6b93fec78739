#pragma once

// The plug-in's settings in the registry: the names of its three stores (an administrator's
// policy first) and the "default" marks of own certificates.

#include <optional>
#include <string>
#include <string_view>

namespace krel::pki {

inline constexpr const char* kCertificateSettingsPath =
    "Software\\Velmar\\Krel\\Settings\\Plugins\\Certificate";
inline constexpr const char* kCertificatePolicyPath =
    "SOFTWARE\\Policies\\Velmar\\Krel\\Settings\\Plugins\\Certificate";
inline constexpr const char* kDefaultCertificatesPath =
    "Software\\Velmar\\Krel\\Settings\\Plugins\\Certificate\\DefaultCertificates";

inline constexpr const char* kDefaultPrivateStore = "My";
inline constexpr const char* kDefaultTrustedStore = "Krel Trusted";
inline constexpr const char* kDefaultUntrustedStore = "Krel Untrusted";

struct StoreNames {
    std::string privateStore;
    std::string trustedStore;
    std::string untrustedStore;
};

// The names as configured: each value from the policy key when it holds it, else from the
// user's key, else the default; then fixed so that the three are usable and distinct.
StoreNames ReadStoreNames();
// The fixing rules alone: a name that is empty, reserved for the system's own stores, or equal
// to another of the three, falls back to its default; when the defaults would still collide
// with a name kept, all three become the defaults.
StoreNames FixStoreNames(StoreNames names);

// The "default" mark of an own certificate (by its identity text): nothing when not recorded.
std::optional<bool> ReadDefaultMark(std::string_view identity);
// Records it (REG_DWORD 0 or 1). False on failure.
bool WriteDefaultMark(std::string_view identity, uint32_t value);

} // namespace krel::pki

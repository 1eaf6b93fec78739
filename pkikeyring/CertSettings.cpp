/*
 * Reads the plug-in's registry settings. Each of the three store names is taken from the machine
 * policy key, else from the user's key, else from a built-in default, and FixStoreNames then
 * replaces names that are empty, reserved or colliding. ReadDefaultMark and WriteDefaultMark keep
 * a per-certificate flag as a four-byte REG_DWORD under one key, with the identity text as the
 * value name.
 */
#include "pkikeyring/CertSettings.h"

#include "foundation/RegistryKey.h"
#include "foundation/Utilities.h"

#include <array>
#include <cstring>

namespace krel::pki {

namespace {

// A REG_SZ value of non-zero size at path under root, or nothing.
std::optional<std::string> ReadName(std::string_view path, std::string_view valueName, HKey root) {
    CRegistryKey key;
    // A result of 0 from Open ends the lookup with nothing, so a missing key lets the caller fall
    // through to the next source.
    if (key.Open(true, path, root) == 0)
        return std::nullopt;
    const auto value = key.QueryValue(valueName);
    // An empty REG_SZ, or a value of any other type, counts as unset, so a blank policy entry
    // never hides the user's name.
    if (!value || value->type != REG_SZ || value->data.empty())
        return std::nullopt;
    return key.GetString(valueName);
}

std::string ReadSetting(const char* valueName, const char* fallback) {
    // The administrator's policy is read on its own: it holds even when the user has no key.
    if (auto policy = ReadName(kCertificatePolicyPath, valueName, HKEY_LOCAL_MACHINE))
        return *policy;
    if (auto user = ReadName(kCertificateSettingsPath, valueName, HKEY_CURRENT_USER))
        return *user;
    return fallback;
}

bool AnyEqual(std::string_view name, std::initializer_list<std::string_view> names) {
    for (std::string_view other : names)
        if (NamesEqual(name, other))
            return true;
    return false;
}

} // namespace

// Order matters here. The untrusted name is checked against the other two as read, then the
// trusted name against the possibly reset untrusted one, then the private name against both.
// Example: all three read as "ca" each fall back in turn to their own default.
StoreNames FixStoreNames(StoreNames n) {
    if (n.untrustedStore.empty() ||
        AnyEqual(n.untrustedStore,
                 {"my", "trust", "ca", "Krel Trusted", "trustedPeople", "trustedPublisher", "root",
                  "authroot", "userDS", n.privateStore, n.trustedStore}))
        n.untrustedStore = kDefaultUntrustedStore;
    if (n.trustedStore.empty() ||
        AnyEqual(n.trustedStore, {"ca", "root", "authroot", n.privateStore, n.untrustedStore}))
        n.trustedStore = kDefaultTrustedStore;
    if (n.privateStore.empty() ||
        AnyEqual(n.privateStore, {"ca", "root", "authroot", n.trustedStore, n.untrustedStore}))
        n.privateStore = kDefaultPrivateStore;
    // A name fixed to its default may meet a name that was kept: never two stores of one name.
    if (NamesEqual(n.privateStore, n.trustedStore) ||
        NamesEqual(n.privateStore, n.untrustedStore) ||
        NamesEqual(n.trustedStore, n.untrustedStore))
        n = {kDefaultPrivateStore, kDefaultTrustedStore, kDefaultUntrustedStore};
    return n;
}

StoreNames ReadStoreNames() {
    StoreNames names;
    names.privateStore = ReadSetting("PrivateStore", kDefaultPrivateStore);
    names.trustedStore = ReadSetting("TrustedStore", kDefaultTrustedStore);
    names.untrustedStore = ReadSetting("UntrustedStore", kDefaultUntrustedStore);
    return FixStoreNames(std::move(names));
}

std::optional<bool> ReadDefaultMark(std::string_view identity) {
    const auto value = RegistryReadValue(identity, kDefaultCertificatesPath);
    // Anything other than a REG_DWORD of exactly four bytes reads as not recorded, and any
    // non-zero number counts as marked.
    if (!value || value->type != REG_DWORD || value->data.size() != 4)
        return std::nullopt;
    uint32_t number = 0;
    // The bytes are copied rather than reinterpreted, so the buffer's alignment does not matter.
    std::memcpy(&number, value->data.data(), 4);
    return number != 0;
}

bool WriteDefaultMark(std::string_view identity, uint32_t value) {
    CRegistryKey key;
    if (key.Open(false, kDefaultCertificatesPath) == 0)
        return false;
    std::array<uint8_t, 4> bytes{};
    std::memcpy(bytes.data(), &value, 4);
    // Success means SetValue returned 1. The number is stored as its four raw bytes, whatever its
    // value.
    return key.SetValue(identity, REG_DWORD, bytes) == 1;
}

} // namespace krel::pki

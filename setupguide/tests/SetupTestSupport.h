#pragma once

// Helpers of the setup wizard's tests: a readable snapshot of stored values.

#include "platform/Registry.h"

#include <algorithm>
#include <string>
#include <vector>

namespace krel::test {

// A user who has switched the unlisted MSN client off (a client without a stored "Enabled" is
// on, as for the main program): the wizard's routes then end on the client page. True, so
// that a fixture can do it in a member's initialiser, before its pages read the settings.
inline bool StoreUnlistedClientOff() {
    return reg::SetValue(HKEY_CURRENT_USER,
                         "Software\\Velmar\\Krel\\Settings\\IMClients\\Generic MSN client",
                         "Enabled", REG_DWORD, DwordBytes(0)) == RegStatus::Ok;
}

// One value as a test reads it: a number for a 4-byte REG_DWORD, the text of a REG_SZ without
// its NUL, else "bin:" and the bytes with a NUL shown as "\0".
inline std::string ShowValue(const RegistryValue& value) {
    if (value.type == REG_DWORD && value.data.size() == 4)
        return std::to_string(DwordFromBytes(value.data));
    std::string text;
    for (const uint8_t b : value.data)
        text += b == 0 ? std::string("\\0") : std::string(1, static_cast<char>(b));
    if (value.type == REG_SZ && text.ends_with("\\0"))
        return text.substr(0, text.size() - 2);
    return "bin:" + text;
}

// The values of one key, "name=value" sorted by name and joined by blanks; the key's subkeys
// are not included.
inline std::string KeySnapshot(const std::string& path) {
    std::vector<std::string> entries;
    for (const std::string& name : reg::ValueNames(HKEY_CURRENT_USER, path))
        if (const auto value = reg::QueryValue(HKEY_CURRENT_USER, path, name))
            entries.push_back(name + "=" + ShowValue(*value));
    std::sort(entries.begin(), entries.end());
    std::string out;
    for (const std::string& e : entries)
        out += (out.empty() ? "" : " ") + e;
    return out;
}

// Every value below a key, subkeys included, as "subpath\name=value" lines in sorted order.
inline std::vector<std::string> TreeSnapshot(const std::string& path,
                                             const std::string& prefix = {}) {
    std::vector<std::string> out;
    for (const std::string& name : reg::ValueNames(HKEY_CURRENT_USER, path))
        if (const auto value = reg::QueryValue(HKEY_CURRENT_USER, path, name))
            out.push_back(prefix + name + "=" + ShowValue(*value));
    for (const std::string& sub : reg::SubKeyNames(HKEY_CURRENT_USER, path)) {
        auto below = TreeSnapshot(path + "\\" + sub, prefix + sub + "\\");
        out.insert(out.end(), below.begin(), below.end());
    }
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace krel::test

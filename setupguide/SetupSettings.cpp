/*
 * Moves data between the setup wizard and the main program's stored settings. Passwords go to and
 * from their stored Base64 form, and integer settings fall back to the main program's table
 * defaults. CSettingsEdits gathers value writes through its Set methods. Apply then hands them in
 * one call to reg::ApplyEdits under HKEY_CURRENT_USER.
 */
#include "setupguide/SetupSettings.h"

#include "foundation/ConfigManager.h"
#include "foundation/PaddedBase64.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"

#include <algorithm>

namespace krel {

std::vector<uint8_t> EncodePasswordText(std::string_view password) {
    return StoredPasswordBytes(password);
}

std::string DecodePasswordText(std::span<const uint8_t> stored) {
    // A missing text or one that fails the padded Base64 check returns empty, so the decoder only
    // ever sees well-formed text.
    const std::optional<std::string_view> text = StoredPasswordText(stored);
    if (!text || !IsPaddedBase64(*text))
        return {};
    return Base64DecodeText(*text);
}

int32_t MainProgramDefault(std::string_view settingName) {
    // Scans the integer settings table in order and skips entries with no name. The first name
    // that matches wins; an unknown name gives 0.
    for (int n = 0; n < IntSettingCount; ++n) {
        const IntSettingInfo& info = IntSettingTable(n);
        if (info.name != nullptr && settingName == info.name)
            return info.defaultValue;
    }
    return 0;
}

int ReadStoredPort(std::string_view settingName) {
    const int32_t defaultPort = MainProgramDefault(settingName);
    const int32_t port = RegistryGetInt(kSettingsPath, settingName, defaultPort);
    // Example: a stored 70000 or -1 gives the default, while 0 and 65535 are kept.
    return port >= 0 && port <= 65535 ? port : defaultPort;
}

CSettingsEdits::~CSettingsEdits() {
    // Zeroes the bytes of every binary value, whether or not Apply ran.
    for (reg::RegistryEdit& edit : m_edits)
        if (edit.value.type == REG_BINARY)
            std::fill(edit.value.data.begin(), edit.value.data.end(), uint8_t{0});
}

void CSettingsEdits::SetDword(std::string_view path, std::string_view name, int32_t value) {
    m_edits.push_back({reg::RegistryEdit::Kind::SetValue, std::string(path), std::string(name),
                       DwordValue(value)});
}

void CSettingsEdits::SetString(std::string_view path, std::string_view name,
                               std::string_view text) {
    m_edits.push_back({reg::RegistryEdit::Kind::SetValue, std::string(path), std::string(name),
                       StringValue(text)});
}

void CSettingsEdits::SetBinary(std::string_view path, std::string_view name,
                               std::vector<uint8_t> bytes) {
    m_edits.push_back({reg::RegistryEdit::Kind::SetValue, std::string(path), std::string(name),
                       RegistryValue{REG_BINARY, std::move(bytes)}});
}

bool CSettingsEdits::Apply() {
    // An empty batch counts as success without calling ApplyEdits.
    return m_edits.empty() || reg::ApplyEdits(HKEY_CURRENT_USER, m_edits) == RegStatus::Ok;
}

} // namespace krel

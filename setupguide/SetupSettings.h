#pragma once

// What the setup wizard reads and writes in the main program's settings: the names of the IM
// client sections and their values, the proxy passwords' stored form, and a batch of writes
// applied in one transaction.

#include "platform/Registry.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace krel {

// The IM client sections the wizard knows, in the order of its client table.
inline constexpr const char* kClientMSNMessenger = "MSN Messenger";
inline constexpr const char* kClientWindowsMessenger = "Windows Messenger";
inline constexpr const char* kClientTrillian = "Trillian";
inline constexpr const char* kClientGaim = "Gaim";
inline constexpr const char* kClientMiranda = "Miranda";
inline constexpr const char* kClientGenericMSN = "Generic MSN client";

// Values of an IM client section.
inline constexpr const char* kValueEnabled = "Enabled";
inline constexpr const char* kValueClientStartedByKrel = "ClientStartedByKrel";
inline constexpr const char* kValueUseAutoConfigurator = "UseAutoConfigurator";

// The stored form of a proxy password: its padded Base64 text and one NUL.
[[nodiscard]] std::vector<uint8_t> EncodePasswordText(std::string_view password);
// The password of a stored value: empty when the value is empty, lacks its final NUL, or is
// not well-formed Base64 (a damaged value gives no password rather than a wrong one).
[[nodiscard]] std::string DecodePasswordText(std::span<const uint8_t> stored);

// The program-wide settings' own defaults (the settings table of the main program) for a
// setting name, so that "keep" writes back what the main program would use.
[[nodiscard]] int32_t MainProgramDefault(std::string_view settingName);
// A port from the settings: the stored number when it is from 0 to 65535, else the main
// program's default (a larger or negative number counts as no value).
[[nodiscard]] int ReadStoredPort(std::string_view settingName);

// Writes collected and applied together: all of them or none. Binary values (passwords) are
// overwritten when the batch goes.
class CSettingsEdits {
public:
    CSettingsEdits() = default;
    ~CSettingsEdits();
    CSettingsEdits(const CSettingsEdits&) = delete;
    CSettingsEdits& operator=(const CSettingsEdits&) = delete;

    void SetDword(std::string_view path, std::string_view name, int32_t value);
    void SetString(std::string_view path, std::string_view name, std::string_view text);
    void SetBinary(std::string_view path, std::string_view name, std::vector<uint8_t> bytes);

    [[nodiscard]] bool Empty() const { return m_edits.empty(); }
    [[nodiscard]] const std::vector<reg::RegistryEdit>& Edits() const { return m_edits; }
    // Applies the writes in one transaction in the user's settings. False (nothing written)
    // when the settings database fails; the reason is reg::LastError().
    [[nodiscard]] bool Apply();

private:
    std::vector<reg::RegistryEdit> m_edits;
};

} // namespace krel

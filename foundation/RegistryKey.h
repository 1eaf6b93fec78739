#pragma once

#include "platform/Registry.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace krel {

// One-call helpers over the registry. Paths are relative to the root (the user's hive unless
// given); one trailing "\" of a path is ignored. Results follow the registry habits of the rest
// of the system: 0 for success and -1 for failure where an int is returned.

// Name (at most 256 characters) of the index-th value or subkey; empty at the end or when the
// key does not exist.
std::string RegistryEnumValueName(uint32_t index, std::string_view path,
                                  HKey root = HKEY_CURRENT_USER);
std::string RegistryEnumSubKeyName(uint32_t index, std::string_view path,
                                   HKey root = HKEY_CURRENT_USER);

// Writes a value of any type, creating the key when missing. 0, or -1 on failure.
int RegistryWriteValue(std::span<const uint8_t> bytes, std::string_view valueName, uint32_t type,
                       std::string_view path, HKey root = HKEY_CURRENT_USER);
// REG_SZ holding the text and a terminating NUL.
int RegistryWriteString(std::string_view text, std::string_view valueName, std::string_view path,
                        HKey root = HKEY_CURRENT_USER);
int RegistrySetString(std::string_view path, std::string_view valueName, std::string_view text,
                      HKey root = HKEY_CURRENT_USER);
// REG_BINARY in the user's hive.
int RegistrySetBinary(std::string_view path, std::string_view valueName,
                      std::span<const uint8_t> bytes);
// A 4-byte little-endian value in the user's hive: REG_DWORD, or REG_BINARY when asBinary.
int RegistrySetInt(std::string_view path, std::string_view valueName, uint32_t value,
                   bool asBinary = false);

// The value with its type and bytes, or nullopt when key or value are missing.
[[nodiscard]] std::optional<RegistryValue>
RegistryReadValue(std::string_view valueName, std::string_view path, HKey root = HKEY_CURRENT_USER);
// The value when it is exactly 4 bytes long (of any type), else the default.
[[nodiscard]] int32_t RegistryGetInt(std::string_view path, std::string_view valueName,
                                     int32_t defaultValue, HKey root = HKEY_CURRENT_USER);
// The value's stored bytes as text, up to the first NUL (a value without a terminating NUL is
// read to its stored size and no further), or the default when it is missing.
[[nodiscard]] std::string RegistryGetString(std::string_view path, std::string_view valueName,
                                            std::string_view defaultValue = {},
                                            HKey root = HKEY_CURRENT_USER);
[[nodiscard]] std::optional<std::vector<uint8_t>>
RegistryGetBinary(std::string_view path, std::string_view valueName, HKey root = HKEY_CURRENT_USER);

[[nodiscard]] bool RegistryKeyExists(std::string_view path, HKey root = HKEY_CURRENT_USER);
[[nodiscard]] bool RegistryValueExists(std::string_view path, std::string_view valueName,
                                       HKey root = HKEY_CURRENT_USER);

// 0, or -1 when missing or on failure. A subkey that has subkeys of its own is not deleted.
int RegistryDeleteValue(std::string_view valueName, std::string_view path,
                        HKey root = HKEY_CURRENT_USER);
int RegistryDeleteSubKey(std::string_view subKey, std::string_view path,
                         HKey root = HKEY_CURRENT_USER);

// Copies one value with its type: 1 when copied. When the source value is missing and
// deleteWhenMissing is set, the target value is deleted. 0 otherwise.
int RegistryCopyValue(std::string_view sourcePath, std::string_view targetPath,
                      std::string_view valueName, HKey sourceRoot, HKey targetRoot,
                      bool deleteWhenMissing);

// Deletes parentPath\subKey with everything below it. 0, or -1 when the parent or the key is
// missing or the deletion failed (nothing is deleted then).
int RegistryDeleteKeyTree(std::string_view subKey, std::string_view parentPath,
                          HKey root = HKEY_CURRENT_USER);

// An open registry key that can consult a read-only administrator policy key (in
// HKEY_LOCAL_MACHINE) before itself: a value present in the policy key wins.
class CRegistryKey {
public:
    CRegistryKey() = default;
    // Opens path under root when open is set, and the policy key when a policy path is given.
    CRegistryKey(bool open, bool readOnly, std::string_view path,
                 std::optional<std::string_view> policyPath = std::nullopt,
                 HKey root = HKEY_CURRENT_USER);
    ~CRegistryKey() = default;
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;
    CRegistryKey(CRegistryKey&&) noexcept = default;
    CRegistryKey& operator=(CRegistryKey&&) noexcept = default;

    // 1 when open. A read-only open needs the key to exist; otherwise the key is created when
    // missing. Opening the key that is already open (same root, same access, same path without
    // regard to case or a trailing "\") keeps it as it is.
    int Open(bool readOnly, std::string_view path, HKey root = HKEY_CURRENT_USER);
    // Opens the policy key read-only at path under HKEY_LOCAL_MACHINE; nullopt closes it.
    void SetPolicyPath(std::optional<std::string_view> path);

    bool IsOpen() const { return m_open; }
    bool HasPolicyKey() const { return m_policy && m_policy->IsOpen(); }
    bool IsReadOnly() const { return m_readOnly; }
    const std::string& Path() const { return m_path; }
    HKey Root() const { return m_root; }

    // The value from the policy key when it has it, else from the key itself.
    [[nodiscard]] std::optional<RegistryValue> QueryValue(std::string_view valueName) const;
    // The text of a REG_SZ value of non-zero size (policy key first), else the default.
    [[nodiscard]] std::string GetString(std::string_view valueName,
                                        std::string_view defaultValue = {}) const;
    // A 4-byte REG_DWORD value (policy key first), else the default.
    [[nodiscard]] int32_t GetInt(std::string_view valueName, int32_t defaultValue) const;

    // 1 and the name (at most 256 characters) of the entry at index, which is then increased;
    // 0 at the end or when the key is not open. Covers the key itself, not the policy key.
    int EnumValue(std::string& name, uint32_t& type, uint32_t& index) const;
    int EnumSubKey(std::string& name, uint32_t& index) const;

    // Writes to the key itself; 1 on success, 0 when it is closed or read-only or on failure.
    int SetValue(std::string_view valueName, uint32_t type, std::span<const uint8_t> bytes);
    int DeleteValue(std::string_view valueName);

    int Close();

private:
    bool m_readOnly = true;
    bool m_open = false;
    std::string m_path;
    std::string m_policyPath;
    HKey m_root = HKEY_CURRENT_USER;
    std::unique_ptr<CRegistryKey> m_policy;
};

} // namespace krel

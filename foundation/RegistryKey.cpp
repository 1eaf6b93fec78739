/*
 * Wraps the reg:: platform calls in two forms. Free functions name root, path and value on every
 * call and turn RegStatus into 0/-1 (1/0 in RegistryCopyValue). CRegistryKey remembers one opened
 * root and path and may own a second, read-only CRegistryKey under HKEY_LOCAL_MACHINE whose values
 * are consulted before its own. Reads give defaults or nullopt instead of errors, and enumerated
 * names are cut to 256 characters. Own-key reads, enumeration and writes need a prior successful
 * Open (directly or through the constructor), and writes also need a writable open.
 */
#include "foundation/RegistryKey.h"

#include <algorithm>

namespace krel {
namespace {

// Longer names are cut to this many characters, never rejected.
constexpr size_t kMaxEnumName = 256;

// Puts exactly one backslash between the parts: ("A", "B") and ("A\", "B") both give "A\B". An
// empty parent gives just "B", so the child stays relative to the root.
std::string Joined(std::string_view parent, std::string_view child) {
    std::string path(parent);
    if (!path.empty() && path.back() != '\\')
        path += '\\';
    path += child;
    return path;
}

std::string Clipped(std::string name) {
    // A 300-character name comes back as its first 256.
    if (name.size() > kMaxEnumName)
        name.resize(kMaxEnumName);
    return name;
}

// The bytes of a value as text: up to the first NUL, never past the stored size.
std::string TextOf(const std::vector<uint8_t>& data) {
    // Bytes 'a','b',0,'c' give "ab". With no NUL the whole vector is text, and empty data gives an
    // empty string.
    const auto nul = std::find(data.begin(), data.end(), uint8_t{0});
    return std::string(data.begin(), nul);
}

std::vector<uint8_t> StringBytes(std::string_view text) {
    // The terminating NUL that REG_SZ data carries is added, so "ab" becomes the three bytes
    // 'a','b',0 and empty text becomes a single 0 byte.
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

} // namespace

std::string RegistryEnumValueName(uint32_t index, std::string_view path, HKey root) {
    // A missing key and the end of the list both give an empty name, so an empty result is the
    // only end signal.
    return Clipped(reg::EnumValueName(root, path, index).value_or(std::string()));
}

std::string RegistryEnumSubKeyName(uint32_t index, std::string_view path, HKey root) {
    return Clipped(reg::EnumSubKeyName(root, path, index).value_or(std::string()));
}

int RegistryWriteValue(std::span<const uint8_t> bytes, std::string_view valueName, uint32_t type,
                       std::string_view path, HKey root) {
    // Every status other than RegStatus::Ok maps to -1. The string, binary and int writers below
    // all end up here.
    return reg::SetValue(root, path, valueName, type, bytes) == RegStatus::Ok ? 0 : -1;
}

int RegistryWriteString(std::string_view text, std::string_view valueName, std::string_view path,
                        HKey root) {
    return RegistryWriteValue(StringBytes(text), valueName, REG_SZ, path, root);
}

int RegistrySetString(std::string_view path, std::string_view valueName, std::string_view text,
                      HKey root) {
    // Same as RegistryWriteString with the path first. Only the argument order differs.
    return RegistryWriteString(text, valueName, path, root);
}

int RegistrySetBinary(std::string_view path, std::string_view valueName,
                      std::span<const uint8_t> bytes) {
    // Always writes in the user's hive, since there is no root parameter.
    return RegistryWriteValue(bytes, valueName, REG_BINARY, path, HKEY_CURRENT_USER);
}

int RegistrySetInt(std::string_view path, std::string_view valueName, uint32_t value,
                   bool asBinary) {
    // The same four bytes from DwordBytes are stored either way. Only the type tag follows
    // asBinary.
    return RegistryWriteValue(DwordBytes(value), valueName, asBinary ? REG_BINARY : REG_DWORD, path,
                              HKEY_CURRENT_USER);
}

std::optional<RegistryValue> RegistryReadValue(std::string_view valueName, std::string_view path,
                                               HKey root) {
    return reg::QueryValue(root, path, valueName);
}

int32_t RegistryGetInt(std::string_view path, std::string_view valueName, int32_t defaultValue,
                       HKey root) {
    const auto value = reg::QueryValue(root, path, valueName);
    // Only the length is checked, not the type, so a 4-byte REG_BINARY or REG_SZ value is also
    // decoded as a number.
    if (!value || value->data.size() != 4)
        return defaultValue;
    return DwordFromBytes(value->data);
}

std::string RegistryGetString(std::string_view path, std::string_view valueName,
                              std::string_view defaultValue, HKey root) {
    const auto value = reg::QueryValue(root, path, valueName);
    // Neither type nor size is checked here, unlike CRegistryKey::GetString: a present value with
    // empty data yields an empty string, not the default.
    if (!value)
        return std::string(defaultValue);
    return TextOf(value->data);
}

std::optional<std::vector<uint8_t>> RegistryGetBinary(std::string_view path,
                                                      std::string_view valueName, HKey root) {
    auto value = reg::QueryValue(root, path, valueName);
    if (!value)
        return std::nullopt;
    // Moves the bytes out of the local result instead of copying them.
    return std::move(value->data);
}

bool RegistryKeyExists(std::string_view path, HKey root) {
    return reg::KeyExists(root, path);
}

bool RegistryValueExists(std::string_view path, std::string_view valueName, HKey root) {
    return reg::ValueExists(root, path, valueName);
}

int RegistryDeleteValue(std::string_view valueName, std::string_view path, HKey root) {
    return reg::DeleteValue(root, path, valueName) == RegStatus::Ok ? 0 : -1;
}

int RegistryDeleteSubKey(std::string_view subKey, std::string_view path, HKey root) {
    // A subkey whose canonical path is empty would make the joined path name path itself, so it is
    // refused before anything is deleted.
    if (reg::CanonicalKeyPath(subKey).empty())
        return -1;
    return reg::DeleteKey(root, Joined(path, subKey)) == RegStatus::Ok ? 0 : -1;
}

int RegistryCopyValue(std::string_view sourcePath, std::string_view targetPath,
                      std::string_view valueName, HKey sourceRoot, HKey targetRoot,
                      bool deleteWhenMissing) {
    const auto value = reg::QueryValue(sourceRoot, sourcePath, valueName);
    if (!value) {
        // The delete's result is ignored, and the call reports 0 whether or not anything was
        // deleted.
        if (deleteWhenMissing)
            (void)reg::DeleteValue(targetRoot, targetPath, valueName);
        return 0;
    }
    // The source type is kept, so a REG_DWORD stays a REG_DWORD. Only a successful write yields 1;
    // a failed one gives 0, like a missing source.
    return reg::SetValue(targetRoot, targetPath, valueName, value->type, value->data) ==
                   RegStatus::Ok
               ? 1
               : 0;
}

int RegistryDeleteKeyTree(std::string_view subKey, std::string_view parentPath, HKey root) {
    // An empty subkey would name the parent itself: refused rather than wiping the parent.
    if (reg::CanonicalKeyPath(subKey).empty() || !reg::KeyExists(root, parentPath))
        return -1;
    // For parent "Software\A" and subkey "B" this removes "Software\A\B" with everything under it.
    return reg::DeleteTree(root, Joined(parentPath, subKey)) == RegStatus::Ok ? 0 : -1;
}

CRegistryKey::CRegistryKey(bool open, bool readOnly, std::string_view path,
                           std::optional<std::string_view> policyPath, HKey root) {
    // Open's result is dropped, so callers learn it from IsOpen.
    if (open)
        Open(readOnly, path, root);
    // The policy applies even when the user has no key of their own yet.
    if (policyPath)
        SetPolicyPath(policyPath);
}

int CRegistryKey::Open(bool readOnly, std::string_view path, HKey root) {
    // Paths are compared in canonical form, so reopening with other letter case or a trailing
    // backslash returns 1 and changes nothing. m_path keeps the spelling of the first open.
    if (m_open && m_root == root && m_readOnly == readOnly &&
        reg::CanonicalKeyPath(m_path) == reg::CanonicalKeyPath(path))
        return 1;
    // Cleared before the attempt, so a failed Open leaves the object closed even if another key
    // was open before.
    m_open = false;
    if (readOnly) {
        // A read-only open never creates a key. A writable one goes through CreateKey.
        if (!reg::KeyExists(root, path))
            return 0;
    } else if (reg::CreateKey(root, path) != RegStatus::Ok) {
        return 0;
    }
    // Fields change only after success. After a failure, m_readOnly, m_path and m_root still
    // describe the previous key while m_open is false.
    m_open = true;
    m_readOnly = readOnly;
    m_path = std::string(path);
    m_root = root;
    return 1;
}

void CRegistryKey::SetPolicyPath(std::optional<std::string_view> path) {
    // The policy object is only closed, not freed, so HasPolicyKey turns false while m_policy
    // stays set.
    if (!path) {
        m_policyPath.clear();
        if (m_policy)
            m_policy->Close();
        return;
    }
    m_policyPath = std::string(*path);
    // Created on first use only; later calls reopen the same object. A missing policy key leaves
    // it closed, and lookups then fall through to the user's key.
    if (!m_policy)
        m_policy = std::make_unique<CRegistryKey>();
    m_policy->Open(true, m_policyPath, HKEY_LOCAL_MACHINE);
}

std::optional<RegistryValue> CRegistryKey::QueryValue(std::string_view valueName) const {
    // The policy key is asked even when this key is not open, so policy values still come back for
    // a user without a key. The nested key is never given a policy of its own, which ends the
    // recursion.
    if (HasPolicyKey()) {
        if (auto value = m_policy->QueryValue(valueName))
            return value;
    }
    if (!m_open)
        return std::nullopt;
    return reg::QueryValue(m_root, m_path, valueName);
}

std::string CRegistryKey::GetString(std::string_view valueName,
                                    std::string_view defaultValue) const {
    const auto value = QueryValue(valueName);
    // A REG_DWORD of the same name or a zero-length string gives the default. A policy value of
    // the wrong type also gives the default rather than the user's value, since QueryValue already
    // stopped at the policy key.
    if (!value || value->type != REG_SZ || value->data.empty())
        return std::string(defaultValue);
    return TextOf(value->data);
}

int32_t CRegistryKey::GetInt(std::string_view valueName, int32_t defaultValue) const {
    const auto value = QueryValue(valueName);
    // As in GetString, a policy value that is not a 4-byte REG_DWORD hides the user's own value
    // and yields the default.
    if (!value || value->type != REG_DWORD || value->data.size() != 4)
        return defaultValue;
    return DwordFromBytes(value->data);
}

int CRegistryKey::EnumValue(std::string& name, uint32_t& type, uint32_t& index) const {
    if (!m_open)
        return 0;
    // index is the caller's cursor and advances only when an entry is found, so looping from 0
    // walks entries 0, 1, 2 until 0 is returned.
    const auto found = reg::EnumValueName(m_root, m_path, index);
    if (!found)
        return 0;
    // The type needs a second query. If that fails, for instance because the value vanished
    // between the calls, type reads REG_NONE while the name is still returned.
    const auto value = reg::QueryValue(m_root, m_path, *found);
    type = value ? value->type : REG_NONE;
    name = Clipped(*found);
    ++index;
    return 1;
}

int CRegistryKey::EnumSubKey(std::string& name, uint32_t& index) const {
    if (!m_open)
        return 0;
    const auto found = reg::EnumSubKeyName(m_root, m_path, index);
    if (!found)
        return 0;
    name = Clipped(*found);
    ++index;
    return 1;
}

int CRegistryKey::SetValue(std::string_view valueName, uint32_t type,
                           std::span<const uint8_t> bytes) {
    // Closed and read-only keys refuse writes before touching the registry. The policy key is
    // never written through this object.
    if (!m_open || m_readOnly)
        return 0;
    return reg::SetValue(m_root, m_path, valueName, type, bytes) == RegStatus::Ok ? 1 : 0;
}

int CRegistryKey::DeleteValue(std::string_view valueName) {
    if (!m_open || m_readOnly)
        return 0;
    return reg::DeleteValue(m_root, m_path, valueName) == RegStatus::Ok ? 1 : 0;
}

int CRegistryKey::Close() {
    // Closing also closes the policy key, but m_policyPath, m_path and m_root are kept, and the
    // result is always 1.
    if (m_policy)
        m_policy->Close();
    m_open = false;
    return 1;
}

} // namespace krel

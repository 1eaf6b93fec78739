/*
 * Keeps every program-wide setting in memory and in the user's registry store, with values from
 * the administrator's policy hive taking precedence. The constructor reads the policy key and then
 * the user key, one read each, and fills an atomic integer cache and a mutex-guarded string array.
 * Each value comes from the policy, else the stored value, else the table default. Setters update
 * the cache and the store together under a lock. SaveAll writes everything back in one batch and
 * only then stores "SmartShutdown" = 1; the constructor stores 0, so a run that ends without
 * SaveAll is seen as a crash at the next start. The free accessors reach the manager through an
 * atomic pointer published by SetConfigManager and return neutral values while none is published.
 */
#include "foundation/ConfigManager.h"

#include "foundation/PaddedBase64.h"
#include "foundation/RegistryKey.h"
#include "foundation/StartupEntry.h"
#include "foundation/Utilities.h"
#include "platform/Paths.h"
#include "platform/ProcessList.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <optional>
#include <vector>

namespace krel {
namespace {

// Each position is the IntSetting index of the entry, so the order must match the enum exactly.
// Entry 69 has no name, which makes IsIntIndex reject it everywhere. A default applies when
// neither the policy nor the user's store holds a 4-byte REG_DWORD.
constexpr IntSettingInfo kIntSettings[IntSettingCount] = {
    {"Bypass", 0},
    {"Debug", 0},
    {"WizardAtStartup", 1},
    {"Launch", 1},
    {"Minimized", 2},
    {"ToFront", 0},
    {"Balloon", 1},
    {"BalloonDelay", 10},
    {"MessageColor", 1},
    {"MessageMultiColor", 1},
    {"NamePrefix", 0},
    {"ColorDH", 0xDC0000},
    {"ColorRSA", 0x00AA00},
    {"ColorUncrypt", 0x0000DC},
    {"UseSettingsFromDefaultClients", 1},
    {"ProxyType", 0},
    {"HTTPProxyPort", 80},
    {"SOCKS4ProxyPort", 1080},
    {"SOCKS5ProxyPort", 1080},
    {"Sound", 1},
    {"BlockInvite", 0},
    {"KrelFTP", 1},
    {"KrelFTPViaMSN", 0},
    {"KrelFTPAsk", 1},
    {"KrelFTPForce", 0},
    {"KrelFTPPort", 6900},
    {"KrelFTPReverse", 0},
    {"CheckForUpdate", 1},
    {"LoginAtStartup", 1},
    {"MigrationFromKrel1x", 0},
    {"UseCustomNames", 1},
    {"BindToAllInterfaces", 0},
    {"SmartShutdown", 1},
    {"ColumnVisibility", 0x3FB},
    {"DeleteOldKeysWhenAccepting", 0},
    {"ShowTrayIcon", 1},
    {"ShowXferTrayIcon", 1},
    {"BlockInviteAndMsnFtp", 0},
    {"MSNp2pUDPPort", 31010},
    {"DontEncryptRequestWithIp", 0},
    {"BehaviorOnFUS", 1},
    {"DiscardUnencryptedMessages", 0},
    {"EnableWinXPUPnPNAT", 1},
    {"LanguageCode", 0},
    {"PromptWhenUnencryptedUserInConf", 1},
    {"NewKeyBehavior", 0},
    {"ExistingKeyBehavior", 0},
    {"MSN6SmartBalloons", 1},
    {"ProtocolVersionWarning", 1},
    {"GrayGPOSetOptions", 1},
    {"SecureKeyStorage", 0},
    {"SecureKeyExportation", 0},
    {"KrelKeyVersion", 2},
    {"HTTPSelectedAPI", 3},
    {"HTTPWininetTimeout", 20},
    {"HTTPWininetRetry", 1},
    {"DisableJabberTLS", 0},
    {"PasswordMinLength", 0},
    {"PasswordMinSpecial", 0},
    {"PasswordMinUpper", 0},
    {"PasswordMinLower", 0},
    {"PasswordMinNumber", 0},
    {"ShowServiceTab", 1},
    {"ShowCipherTab", 1},
    {"ShowSystemTab", 1},
    {"ShowUITab", 1},
    {"ShowSoundTab", 1},
    {"ShowMsnFtpTab", 1},
    {"ShowConnectionTab", 1},
    {nullptr, 0}, // 69: unused placeholder
    {"ShowCheckForUpdateMenu", 1},
    {"RestoreDefaultSettings", 0},
    {"YahooDelayBetweenRequest", 1000},
    {"YahooDelayBetweenChunk", 50},
    {"YahooDelayBetweenBroadcast", 334},
    {"YahooChunkSize", 800},
    {"YahooNegotiationChannel", 3},
};

// Indexed by StringSetting in the same way. A default applies when neither hive holds a REG_SZ of
// that name.
constexpr StringSettingInfo kStringSettings[StringSettingCount] = {
    {"HelpFileLite-MSN", "krel-help.html"},
    {"HTTPProxyName", ""},
    {"HTTPProxyUser", ""},
    {"SOCKS4ProxyName", ""},
    {"SOCKS5ProxyName", ""},
    {"SOCKS5ProxyUser", ""},
    {"SoundRSA", ""},
    {"SoundDH", ""},
    {"SoundNoCrypt", ""},
    {"SoundRefused", ""},
    {"SoundError", ""},
    {"SoundWaitAnswer", ""},
    {"KrelFTPHost", ""},
    {"PluginsDisabled", ""},
    {"PluginsDirLite-MSN", ""},
    {"LanguageFileLite-MSN", ""},
    {"LogoToolbar", ""},
    {"LogoConnectionWindow", ""},
    {"MSNMessageFont", "MS Shell Dlg"},
};

// Returned by reference for an out-of-range index, so callers get a null name and default 0
// instead of reading past the tables.
constexpr IntSettingInfo kNoInt{nullptr, 0};
constexpr StringSettingInfo kNoString{nullptr, ""};

// An index that names an integer setting (69 names none).
bool IsIntIndex(int n) {
    // IntSettingTable differs here: it still returns the nameless entry for 69.
    return n >= 0 && n < IntSettingCount && kIntSettings[n].name != nullptr;
}
bool IsStringIndex(int n) {
    return n >= 0 && n < StringSettingCount;
}

// The profile functions' view of a stored integer: a 4-byte REG_DWORD, else nothing.
std::optional<int32_t> IntOf(const std::optional<RegistryValue>& value) {
    // A value of any other type or size, such as an 8-byte REG_QWORD or a REG_SZ "5", counts as
    // absent, so the next source (policy, then store, then default) decides.
    if (!value || value->type != REG_DWORD || value->data.size() != 4)
        return std::nullopt;
    return DwordFromBytes(value->data);
}

// A stored string: a REG_SZ read to its stored size (up to its first NUL), else nothing.
std::optional<std::string> StringOf(const std::optional<RegistryValue>& value) {
    if (!value || value->type != REG_SZ)
        return std::nullopt;
    // Stored bytes "abc\0" (size 4) give "abc"; bytes without a NUL give all of them; anything
    // after an embedded NUL is lost.
    const auto nul = std::find(value->data.begin(), value->data.end(), uint8_t{0});
    return std::string(value->data.begin(), nul);
}

// One registry read per call, unlike StoredValues; used for the re-read settings and for reads
// made without a manager.
int32_t ProfileInt(const char* name, int32_t defaultValue) {
    return IntOf(reg::QueryValue(HKEY_CURRENT_USER, kSettingsPath, name)).value_or(defaultValue);
}

std::string ProfileString(const char* name, const char* defaultValue) {
    return StringOf(reg::QueryValue(HKEY_CURRENT_USER, kSettingsPath, name)).value_or(defaultValue);
}

// Every value stored under one key, read at once and found by name as the registry finds it
// (whatever its case): the settings are read by the hundred at start, and reading the key once
// costs what reading one of its values does.
class StoredValues {
public:
    // The whole key is read once here; Find then only scans this copy, so later changes to the
    // store are not seen.
    StoredValues(HKey root, std::string_view path) : m_values(reg::AllValues(root, path)) {}
    // A linear scan that returns a copy of the first matching value, or nothing when the key had
    // no such name or could not be read.
    std::optional<RegistryValue> Find(std::string_view name) const {
        const auto it = std::find_if(m_values.begin(), m_values.end(),
                                     [&](const auto& v) { return NamesEqual(v.name, name); });
        return it != m_values.end() ? std::optional<RegistryValue>(it->value) : std::nullopt;
    }

private:
    std::vector<RegistryNamedValue> m_values;
};

// Any type other than the two enumerators, for example 0 or 1, gives nullptr, and both proxy
// password methods then do nothing.
const char* PasswordValueName(int type) {
    switch (static_cast<ProxyPasswordType>(type)) {
    case ProxyPasswordType::SOCKS5:
        return "SOCKS5ProxyPass";
    case ProxyPasswordType::HTTP:
        return "HTTPProxyPass";
    }
    return nullptr;
}

// The manager is not owned here; accessors use whatever pointer is stored, so it has to be cleared
// before the manager it points to is destroyed.
std::atomic<CConfigManager*> g_manager{nullptr};

} // namespace

const IntSettingInfo& IntSettingTable(int n) {
    return (n >= 0 && n < IntSettingCount) ? kIntSettings[n] : kNoInt;
}

const StringSettingInfo& StringSettingTable(int n) {
    return IsStringIndex(n) ? kStringSettings[n] : kNoString;
}

// LoadPolicy must run first, since every cache entry below picks the policy's value over the
// stored one.
CConfigManager::CConfigManager(ConfigLifecycleObserver* observer) : m_observer(observer) {
    LoadPolicy();
    const StoredValues stored(HKEY_CURRENT_USER, kSettingsPath);
    // Index 69 is skipped, so its atomic keeps its zero initial value.
    for (int n = 0; n < IntSettingCount; ++n)
        if (IsIntIndex(n))
            m_ints[n].store(m_intPolicy[n] ? *m_intPolicy[n]
                                           : IntOf(stored.Find(kIntSettings[n].name))
                                                 .value_or(kIntSettings[n].defaultValue));
    {
        std::lock_guard<std::mutex> lock(m_stringLock);
        for (int n = 0; n < StringSettingCount; ++n)
            m_strings[n] = m_stringPolicy[n] ? *m_stringPolicy[n]
                                             : StringOf(stored.Find(kStringSettings[n].name))
                                                   .value_or(kStringSettings[n].defaultValue);
    }

    // "SmartShutdown" stays 0 in the store while the program runs; finding it 0 at start means
    // that the previous run ended without its final write-back.
    m_crashedLastTime = m_ints[SmartShutdown].load() == 0;
    // m_crashedLastTime is cleared at the end of the constructor; this copy keeps the answer for
    // CrashedLastTime.
    m_crashedAtLoad = m_crashedLastTime;
    // The 0 is written to the store at once, so a crash from this point on is noticed. LoadPolicy
    // never fills a policy value for SmartShutdown, so SetInt cannot refuse this write.
    SetInt(SmartShutdown, 0);

    // The flag may come from the user's store or from the policy. With a policy value,
    // RestoreDefaults leaves the flag untouched, so the defaults are restored at every start.
    if (m_ints[RestoreDefaultSettings].load() != 0) {
        m_restore = true;
        // Also stores "RestoreDefaultSettings" = 0, its default, and updates the startup entry.
        RestoreDefaults();
    } else {
        UpdateStartupEntry();
    }

    // The observer hears about the previous run only after the startup entry has been brought up
    // to date.
    if (m_observer != nullptr)
        m_observer->NotifyConfiguratorsStartup(m_crashedLastTime);
    m_crashedLastTime = false;
}

CConfigManager::~CConfigManager() {
    SaveAll();
}

// A policy value of the wrong type counts as no policy, leaving the setting unlocked.
void CConfigManager::LoadPolicy() {
    const StoredValues policy(HKEY_LOCAL_MACHINE, kSettingsPolicyPath);
    for (int n = 0; n < IntSettingCount; ++n) {
        // The run's own bookkeeping is no choice an administrator makes.
        if (!IsIntIndex(n) || n == SmartShutdown)
            continue;
        m_intPolicy[n] = IntOf(policy.Find(kIntSettings[n].name));
    }
    for (int n = 0; n < StringSettingCount; ++n)
        m_stringPolicy[n] = StringOf(policy.Find(kStringSettings[n].name));
}

// Bypasses the cache and falls back to the default when the store has no usable DWORD.
int32_t CConfigManager::ReadStoredInt(int n) const {
    return ProfileInt(kIntSettings[n].name, kIntSettings[n].defaultValue);
}

// A failed store write is ignored; the cache already holds the value, and SaveAll writes it again
// at the end.
void CConfigManager::WriteInt(int n, int32_t value) {
    (void)reg::SetValue(HKEY_CURRENT_USER, kSettingsPath, kIntSettings[n].name, REG_DWORD,
                        DwordValue(value).data);
}

// For example, n = 43 without a policy value re-reads the store on every call, under m_intLock so
// that a concurrent SetInt cannot leave the cache and the store out of step. n = 3, or a locked
// index, is answered from the atomic cache without the lock.
int32_t CConfigManager::GetInt(int n) {
    if (!IsIntIndex(n))
        return 0;
    if (n >= kFirstRereadIntSetting && !m_intPolicy[n]) {
        // Another program (the setup wizard) may have changed it since the last read.
        std::lock_guard<std::mutex> lock(m_intLock);
        const int32_t value = ReadStoredInt(n);
        m_ints[n].store(value);
        return value;
    }
    return m_ints[n].load();
}

// Unknown, unused or policy-locked indices are ignored silently. The startup entry is updated
// after the lock is released.
void CConfigManager::SetInt(int n, int32_t value) {
    if (!IsIntIndex(n) || m_intPolicy[n])
        return;
    {
        std::lock_guard<std::mutex> lock(m_intLock);
        m_ints[n].store(value);
        WriteInt(n, value);
    }
    if (n == Launch)
        UpdateStartupEntry();
}

// Returns a copy taken under the lock, so the caller never sees a half-assigned string.
std::string CConfigManager::GetString(int n) const {
    if (!IsStringIndex(n))
        return {};
    std::lock_guard<std::mutex> lock(m_stringLock);
    return m_strings[n];
}

// The store is written while the lock is still held, so two concurrent setters leave the cache and
// the store with the same text.
void CConfigManager::SetString(int n, const std::string& text) {
    if (!IsStringIndex(n) || m_stringPolicy[n])
        return;
    std::lock_guard<std::mutex> lock(m_stringLock);
    m_strings[n] = text;
    (void)reg::SetValue(HKEY_CURRENT_USER, kSettingsPath, kStringSettings[n].name, REG_SZ,
                        StringValue(text).data);
}

// Gives 0 for index 69 and for out-of-range indices.
int CConfigManager::IsIntLocked(int n) const {
    return IsIntIndex(n) && m_intPolicy[n] ? 1 : 0;
}

int CConfigManager::IsStringLocked(int n) const {
    return IsStringIndex(n) && m_stringPolicy[n] ? 1 : 0;
}

// Not cached and not subject to policy: each call reads the binary value again. A missing value,
// or bytes that StoredPasswordText rejects, give an empty string.
std::string CConfigManager::GetProxyPassword(int type) const {
    const char* name = PasswordValueName(type);
    if (name == nullptr)
        return {};
    const auto value = RegistryReadValue(name, kSettingsPath);
    if (!value)
        return {};
    const auto text = StoredPasswordText(value->data);
    return text ? Base64DecodeText(*text) : std::string();
}

void CConfigManager::SetProxyPassword(int type, const std::string& text) {
    const char* name = PasswordValueName(type);
    if (name == nullptr)
        return;
    // The encoded bytes are overwritten with zeros after the write, so no copy of the password
    // remains in the freed buffer.
    std::vector<uint8_t> bytes = StoredPasswordBytes(text);
    (void)RegistryWriteValue(bytes, name, REG_BINARY, kSettingsPath);
    std::fill(bytes.begin(), bytes.end(), uint8_t{0});
}

// Failures to write or remove the entry are ignored; it is attempted again at the next change of
// Launch, at a restore and at SaveAll.
void CConfigManager::UpdateStartupEntry() {
    // The desktop starts the program at log-in from its autostart entry; an entry that starts
    // another copy of the program is pointed at this one.
    if (m_ints[Launch].load() != 0)
        (void)WriteStartupEntry(ProgramPath());
    else
        (void)RemoveStartupEntry();
}

// Only integers are reset: string settings and proxy passwords keep their values. Locked settings
// and SmartShutdown are skipped, and all other values go to the store in a single SetValues call.
void CConfigManager::RestoreDefaults() {
    {
        std::lock_guard<std::mutex> lock(m_intLock);
        std::vector<RegistryNamedValue> values;
        for (int n = 0; n < IntSettingCount; ++n) {
            if (!IsIntIndex(n) || n == SmartShutdown || m_intPolicy[n])
                continue;
            m_ints[n].store(kIntSettings[n].defaultValue);
            values.push_back({kIntSettings[n].name, DwordValue(kIntSettings[n].defaultValue)});
        }
        (void)reg::SetValues(HKEY_CURRENT_USER, kSettingsPath, values);
    }
    UpdateStartupEntry();
}

// m_saveLock is held for the whole call, so a second concurrent caller waits and then returns the
// first call's result.
std::optional<std::string> CConfigManager::SaveAll() {
    std::lock_guard<std::mutex> save(m_saveLock);
    if (m_saved)
        return m_notSaved;
    // The observer is notified before the values are gathered, so any setting changed during the
    // notification is still written below.
    if (m_observer != nullptr)
        m_observer->NotifyConfiguratorsShutdown();
    std::vector<RegistryNamedValue> values;
    {
        std::lock_guard<std::mutex> lock(m_intLock);
        // The policy's values stay out of the user's store.
        for (int n = 0; n < IntSettingCount; ++n)
            if (IsIntIndex(n) && !m_intPolicy[n])
                values.push_back({kIntSettings[n].name, DwordValue(m_ints[n].load())});
    }
    {
        std::lock_guard<std::mutex> lock(m_stringLock);
        for (int n = 0; n < StringSettingCount; ++n)
            if (!m_stringPolicy[n])
                values.push_back({kStringSettings[n].name, StringValue(m_strings[n])});
    }
    // On failure, the store's error text is kept and the clean-end mark below is not written, so
    // the next start reports a crash.
    if (reg::SetValues(HKEY_CURRENT_USER, kSettingsPath, values) != RegStatus::Ok)
        m_notSaved = reg::LastError();
    UpdateStartupEntry();
    // Last: a run that dies before this point, or whose settings were not written, is seen as a
    // crash by the next start.
    if (!m_notSaved) {
        std::lock_guard<std::mutex> lock(m_intLock);
        // The cache shows 1 even when the store write that follows fails.
        m_ints[SmartShutdown].store(1);
        if (reg::SetValue(HKEY_CURRENT_USER, kSettingsPath, kIntSettings[SmartShutdown].name,
                          REG_DWORD, DwordValue(1).data) != RegStatus::Ok)
            m_notSaved = reg::LastError();
    }
    // Set even after a failure: later calls neither retry nor notify again; they return the same
    // error.
    m_saved = true;
    return m_notSaved;
}

// "\"C:\\Prog\\krel.exe\" -min" gives C:\Prog\krel.exe. A line without quotes, or "\"\"", gives
// the whole line unchanged.
std::string ProgramPathFromCommandLine(std::string_view commandLine) {
    const auto first = commandLine.find('"');
    const auto last = commandLine.rfind('"');
    if (first == std::string_view::npos || last <= first + 1)
        return std::string(commandLine);
    return std::string(commandLine.substr(first + 1, last - first - 1));
}

// Only a path containing '/' is made absolute and normalized, for example "bin/krel" under the
// current directory. If that fails, the text is kept as given, and a bare name is left untouched.
std::string CurrentCommandLine() {
    std::string program = CurrentProgramArgument();
    if (program.find('/') != std::string::npos) {
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(program, ec);
        if (!ec)
            program = absolute.lexically_normal().string();
    }
    // Only the program itself: arguments could hold double quotes of their own.
    return "\"" + program + "\"";
}

// --- the one manager and the free accessors ---

void SetConfigManager(CConfigManager* manager) {
    g_manager.store(manager);
}

void ClearConfigManager() {
    g_manager.store(nullptr);
}

CConfigManager* GetConfigManager() {
    return g_manager.load();
}

// Every integer accessor returns 0 while no manager is published, so the caller cannot tell that
// from a stored 0.
int32_t GetIntSetting(int n) {
    CConfigManager* m = GetConfigManager();
    return m != nullptr ? m->GetInt(n) : 0;
}

void SetIntSetting(int n, int32_t value) {
    if (CConfigManager* m = GetConfigManager())
        m->SetInt(n, value);
}

int IsIntSettingLocked(int n) {
    CConfigManager* m = GetConfigManager();
    return m != nullptr ? m->IsIntLocked(n) : 0;
}

int IsStringSettingLocked(int n) {
    CConfigManager* m = GetConfigManager();
    return m != nullptr ? m->IsStringLocked(n) : 0;
}

// Returns the table default even for a locked setting, and 0 for index 69 or an out-of-range
// index, through the placeholder or kNoInt.
int32_t GetIntSettingDefault(int n) {
    return GetConfigManager() != nullptr ? IntSettingTable(n).defaultValue : 0;
}

// Reads the user's store directly, so neither the policy nor unsaved cache contents are seen.
std::string ReadStoredStringSetting(int n) {
    if (!IsStringIndex(n))
        return {};
    return ProfileString(kStringSettings[n].name, kStringSettings[n].defaultValue);
}

std::string GetStringSetting(int n) {
    CConfigManager* m = GetConfigManager();
    return m != nullptr ? m->GetString(n) : std::string();
}

void SetStringSetting(int n, const std::string& text) {
    if (CConfigManager* m = GetConfigManager())
        m->SetString(n, text);
}

namespace {
// The -1 lets the getters below distinguish a missing manager from a stored 0.
int32_t IntOr(int n, int32_t missing) {
    CConfigManager* m = GetConfigManager();
    return m != nullptr ? m->GetInt(n) : missing;
}
} // namespace

int32_t GetBypass() {
    return IntOr(Bypass, -1);
}
int32_t GetHTTPProxyPort() {
    return IntOr(HTTPProxyPort, -1);
}
int32_t GetSOCKS4ProxyPort() {
    return IntOr(SOCKS4ProxyPort, -1);
}
int32_t GetSOCKS5ProxyPort() {
    return IntOr(SOCKS5ProxyPort, -1);
}
std::string GetHTTPProxyName() {
    return GetStringSetting(HTTPProxyName);
}
std::string GetHTTPProxyUser() {
    return GetStringSetting(HTTPProxyUser);
}
std::string GetSOCKS4ProxyName() {
    return GetStringSetting(SOCKS4ProxyName);
}
std::string GetSOCKS5ProxyName() {
    return GetStringSetting(SOCKS5ProxyName);
}
std::string GetSOCKS5ProxyUser() {
    return GetStringSetting(SOCKS5ProxyUser);
}
std::string GetSOCKS5ProxyPass() {
    CConfigManager* m = GetConfigManager();
    return m != nullptr ? m->GetProxyPassword(static_cast<int>(ProxyPasswordType::SOCKS5))
                        : std::string();
}
std::string GetHTTPProxyPass() {
    CConfigManager* m = GetConfigManager();
    return m != nullptr ? m->GetProxyPassword(static_cast<int>(ProxyPasswordType::HTTP))
                        : std::string();
}

// Returns 1 when "UseSettingsFromDefaultClients" is 0, and 0 otherwise, including when there is no
// manager.
int UseGlobalProxySettings() {
    CConfigManager* m = GetConfigManager();
    return (m != nullptr && m->GetInt(UseSettingsFromDefaultClients) == 0) ? 1 : 0;
}

int GetProxyType() {
    CConfigManager* m = GetConfigManager();
    if (m == nullptr)
        return -1;
    // Bit 0: a proxy is used; the rest, shifted right by one: 0 HTTP, 1 SOCKS4, 2 SOCKS5.
    switch (static_cast<StoredProxyType>(m->GetInt(ProxyType))) {
    // For example, a stored 3 (bit 0 set, kind 1) gives GlobalProxyKind::SOCKS4, which is 1. A
    // stored 2 has the kind bits without bit 0 and falls to None, as does any other unlisted
    // value.
    case StoredProxyType::HTTP:
        return static_cast<int>(GlobalProxyKind::HTTP);
    case StoredProxyType::SOCKS4:
        return static_cast<int>(GlobalProxyKind::SOCKS4);
    case StoredProxyType::SOCKS5:
        return static_cast<int>(GlobalProxyKind::SOCKS5);
    default:
        return static_cast<int>(GlobalProxyKind::None);
    }
}

// Kind 2 selects the DH colour and 3 the RSA colour; every other kind, including 0 or negative
// values, gets the unencrypted colour.
int32_t GetMessageColor(int kind) {
    switch (kind) {
    case 2:
        return IntOr(ColorDH, -1);
    case 3:
        return IntOr(ColorRSA, -1);
    default:
        return IntOr(ColorUncrypt, -1);
    }
}

// Without a manager, GetIntSetting gives 0, so the colour is returned unchanged, just as when
// multiple colours are switched off.
uint32_t VaryMessageColor(uint32_t colour, int variant) {
    if (GetIntSetting(MessageMultiColor) == 0)
        return colour;
    return DeriveRelatedColor(colour, variant);
}

} // namespace krel

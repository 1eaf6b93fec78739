#pragma once

#include "foundation/HLSColor.h"
#include "foundation/SettingsKeys.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace krel {

// Index of every integer setting. The numbers are the stored layout and never change;
// index 69 is unused and has no name.
enum IntSetting : int {
    Bypass = 0,
    Debug = 1,
    WizardAtStartup = 2,
    Launch = 3,
    Minimized = 4,
    ToFront = 5,
    Balloon = 6,
    BalloonDelay = 7,
    MessageColor = 8,
    MessageMultiColor = 9,
    NamePrefix = 10,
    ColorDH = 11,
    ColorRSA = 12,
    ColorUncrypt = 13,
    UseSettingsFromDefaultClients = 14,
    ProxyType = 15,
    HTTPProxyPort = 16,
    SOCKS4ProxyPort = 17,
    SOCKS5ProxyPort = 18,
    Sound = 19,
    BlockInvite = 20,
    KrelFTP = 21,
    KrelFTPViaMSN = 22,
    KrelFTPAsk = 23,
    KrelFTPForce = 24,
    KrelFTPPort = 25,
    KrelFTPReverse = 26,
    CheckForUpdate = 27,
    LoginAtStartup = 28,
    MigrationFromKrel1x = 29,
    UseCustomNames = 30,
    BindToAllInterfaces = 31,
    SmartShutdown = 32,
    ColumnVisibility = 33,
    DeleteOldKeysWhenAccepting = 34,
    ShowTrayIcon = 35,
    ShowXferTrayIcon = 36,
    BlockInviteAndMsnFtp = 37,
    MSNp2pUDPPort = 38,
    DontEncryptRequestWithIp = 39,
    BehaviorOnFUS = 40,
    DiscardUnencryptedMessages = 41,
    EnableWinXPUPnPNAT = 42,
    LanguageCode = 43,
    PromptWhenUnencryptedUserInConf = 44,
    NewKeyBehavior = 45,
    ExistingKeyBehavior = 46,
    MSN6SmartBalloons = 47,
    ProtocolVersionWarning = 48,
    GrayGPOSetOptions = 49,
    SecureKeyStorage = 50,
    SecureKeyExportation = 51,
    KrelKeyVersion = 52,
    HTTPSelectedAPI = 53,
    HTTPWininetTimeout = 54,
    HTTPWininetRetry = 55,
    DisableJabberTLS = 56,
    PasswordMinLength = 57,
    PasswordMinSpecial = 58,
    PasswordMinUpper = 59,
    PasswordMinLower = 60,
    PasswordMinNumber = 61,
    ShowServiceTab = 62,
    ShowCipherTab = 63,
    ShowSystemTab = 64,
    ShowUITab = 65,
    ShowSoundTab = 66,
    ShowMsnFtpTab = 67,
    ShowConnectionTab = 68,
    // 69 is unused.
    ShowCheckForUpdateMenu = 70,
    RestoreDefaultSettings = 71,
    YahooDelayBetweenRequest = 72,
    YahooDelayBetweenChunk = 73,
    YahooDelayBetweenBroadcast = 74,
    YahooChunkSize = 75,
    YahooNegotiationChannel = 76,
    IntSettingCount = 77
};

enum StringSetting : int {
    HelpFileLiteMSN = 0,
    HTTPProxyName = 1,
    HTTPProxyUser = 2,
    SOCKS4ProxyName = 3,
    SOCKS5ProxyName = 4,
    SOCKS5ProxyUser = 5,
    SoundRSA = 6,
    SoundDH = 7,
    SoundNoCrypt = 8,
    SoundRefused = 9,
    SoundError = 10,
    SoundWaitAnswer = 11,
    KrelFTPHost = 12,
    PluginsDisabled = 13,
    PluginsDirLiteMSN = 14,
    LanguageFileLiteMSN = 15,
    LogoToolbar = 16,
    LogoConnectionWindow = 17,
    MSNMessageFont = 18,
    StringSettingCount = 19
};

// Integer settings from this index on are read again from the store at every get,
// so that a value changed by another program (the setup wizard) is seen at once.
inline constexpr int kFirstRereadIntSetting = 43;

// Kinds of password stored beside the settings.
enum class ProxyPasswordType : int { SOCKS5 = 2, HTTP = 3 };

// The "ProxyType" setting as it is stored: bit 0 set when a proxy is used, the bits above it
// the kind (0 HTTP, 1 SOCKS4, 2 SOCKS5).
enum class StoredProxyType : int32_t { None = 0, HTTP = 1, SOCKS4 = 3, SOCKS5 = 5 };

// The decoded "ProxyType" setting, as the transports use it.
enum class GlobalProxyKind : int { None = 0, SOCKS4 = 1, SOCKS5 = 2, HTTP = 3 };

struct IntSettingInfo {
    const char* name; // nullptr for the unused index 69
    int32_t defaultValue;
};
struct StringSettingInfo {
    const char* name;
    const char* defaultValue;
};

// The fixed table of names and defaults. An index out of range gives an entry without a name.
const IntSettingInfo& IntSettingTable(int n);
const StringSettingInfo& StringSettingTable(int n);

// The key of the IM clients' own start-up entries (their configurators keep them).
inline constexpr const char* kStartupRunPath =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Run\\";

// The program path in a command line: the text between the first and the last double quote,
// or the whole line when it has fewer than two double quotes or nothing between them.
std::string ProgramPathFromCommandLine(std::string_view commandLine);
// This process's command line as the start-up entry wants it: the program path, quoted.
std::string CurrentCommandLine();

// Hooks that the service list installs so that the settings manager can tell the IM client
// configurators about the previous run's end and about the shut-down.
struct ConfigLifecycleObserver {
    virtual ~ConfigLifecycleObserver() = default;
    virtual void NotifyConfiguratorsStartup(bool crashedLastTime) = 0;
    virtual void NotifyConfiguratorsShutdown() = 0;
};

// Every program-wide setting: 77 integers and 19 strings addressed by index, cached in memory,
// written to the user's store as soon as they change. Getters and setters may be called from
// any thread.
//
// A setting that the administrator's policy hive holds (kSettingsPolicyPath, read once at
// construction) is locked: it reads as the policy's value, and setting it changes nothing, in
// memory or in the user's store, so the user's own value comes back once the policy goes.
class CConfigManager {
public:
    // Loads every setting, marks the run as not yet cleanly ended ("SmartShutdown" = 0) and
    // reports a previous unclean end to the observer (may be null).
    explicit CConfigManager(ConfigLifecycleObserver* observer = nullptr);
    // Writes everything back and records the clean shut-down.
    virtual ~CConfigManager();
    CConfigManager(const CConfigManager&) = delete;
    CConfigManager& operator=(const CConfigManager&) = delete;

    // Out-of-range indices give the neutral value (0 or an empty text) and are ignored by setters.
    int32_t GetInt(int n);
    void SetInt(int n, int32_t value);
    std::string GetString(int n) const;
    void SetString(int n, const std::string& text);
    // 1 when the policy fixes the setting, else 0.
    int IsIntLocked(int n) const;
    int IsStringLocked(int n) const;

    std::string GetProxyPassword(int type) const;
    void SetProxyPassword(int type, const std::string& text);

    // When "Launch" is set, makes sure the autostart entry (StartupEntry.h) starts this
    // program, repairing one that starts another copy; otherwise removes it.
    void UpdateStartupEntry();

    // Writes every integer default to the cache and to the store at once (in one transaction).
    // "SmartShutdown" keeps its running value 0 so that a crash is still noticed.
    void RestoreDefaults();

    bool CrashedLastTime() const { return m_crashedAtLoad; }
    bool RestoreWasRequested() const { return m_restore; }

    // Final write-back; the destructor calls it. Safe to call more than once. Nothing when every
    // setting and the clean end were written; else why not (as the store said it), the same at
    // every call: the store then keeps what it held before.
    std::optional<std::string> SaveAll();

private:
    void WriteInt(int n, int32_t value);
    int32_t ReadStoredInt(int n) const;

    void LoadPolicy();

    ConfigLifecycleObserver* m_observer;
    // The policy's values; set in the constructor only, read-only afterwards.
    std::array<std::optional<int32_t>, IntSettingCount> m_intPolicy{};
    std::array<std::optional<std::string>, StringSettingCount> m_stringPolicy{};
    bool m_crashedAtLoad = false;
    bool m_crashedLastTime = false;
    bool m_saved = false;                  // guarded by m_saveLock
    std::optional<std::string> m_notSaved; // guarded by m_saveLock
    bool m_restore = false;
    std::array<std::atomic<int32_t>, IntSettingCount> m_ints{};
    // Keeps the cache and the store of an integer in step: held by setters and by the re-read
    // of the settings from index 43 on.
    std::mutex m_intLock;
    std::array<std::string, StringSettingCount> m_strings;
    mutable std::mutex m_stringLock;
    std::mutex m_saveLock;
};

// The one manager of the program, published by the application object.
void SetConfigManager(CConfigManager* manager);
void ClearConfigManager();
CConfigManager* GetConfigManager();

// Free accessors; all tolerate a missing manager.
int32_t GetIntSetting(int n);             // 0 without manager
void SetIntSetting(int n, int32_t value); // ignored without manager
int IsIntSettingLocked(int n);            // 0 without manager
int IsStringSettingLocked(int n);         // 0 without manager
int32_t GetIntSettingDefault(int n);      // table default; 0 without manager
std::string GetStringSetting(int n);      // empty without manager
// A string setting as stored in the user's profile (else its default), read without the
// manager: for what runs before it exists (the language pack at start-up).
std::string ReadStoredStringSetting(int n);
void SetStringSetting(int n, const std::string& text);

int32_t GetBypass(); // -1 without manager
int32_t GetHTTPProxyPort();
int32_t GetSOCKS4ProxyPort();
int32_t GetSOCKS5ProxyPort();
std::string GetHTTPProxyName();
std::string GetHTTPProxyUser();
std::string GetSOCKS4ProxyName();
std::string GetSOCKS5ProxyName();
std::string GetSOCKS5ProxyUser();
std::string GetSOCKS5ProxyPass();
std::string GetHTTPProxyPass();
int UseGlobalProxySettings();      // 1 when "UseSettingsFromDefaultClients" is 0
int GetProxyType();                // GlobalProxyKind as int; -1 without manager
int32_t GetMessageColor(int kind); // -1 without manager
uint32_t VaryMessageColor(uint32_t colour, int variant);

} // namespace krel

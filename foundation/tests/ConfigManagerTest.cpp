/*
 * Tests the settings manager through the TempHomeTest fixture: the fixed table of names, indices
 * and defaults, storing at once and at shut-down, policy values that lock settings, the
 * SmartShutdown marker that reveals a killed run, default restoration and the autostart entry that
 * Launch keeps. It also covers the free accessors that go through the installed manager, proxy
 * passwords kept as Base64 binary values, derived message colours and use from several threads at
 * once. Stored values are checked through the registry helpers at kSettingsPath and
 * kSettingsPolicyPath.
 */
#include "foundation/ConfigManager.h"

#include "ScopedEnvironment.h"
#include "TempHome.h"
#include "foundation/PaddedBase64.h"
#include "foundation/RegistryKey.h"
#include "foundation/StartupEntry.h"
#include "platform/Paths.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace krel {
namespace {

// Reads the whole file as bytes; a missing file gives an empty string.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates missing parent folders first, so an entry can be planted before any manager has run.
void WriteText(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

struct IntRow {
    int index;
    const char* name;
    int32_t defaultValue;
};
struct StringRow {
    int index;
    const char* name;
    const char* defaultValue;
};

// The stored layout: never to change.
const IntRow kGoldenInts[] = {
    {0, "Bypass", 0},
    {1, "Debug", 0},
    {2, "WizardAtStartup", 1},
    {3, "Launch", 1},
    {4, "Minimized", 2},
    {5, "ToFront", 0},
    {6, "Balloon", 1},
    {7, "BalloonDelay", 10},
    {8, "MessageColor", 1},
    {9, "MessageMultiColor", 1},
    {10, "NamePrefix", 0},
    {11, "ColorDH", 14417920},
    {12, "ColorRSA", 43520},
    {13, "ColorUncrypt", 220},
    {14, "UseSettingsFromDefaultClients", 1},
    {15, "ProxyType", 0},
    {16, "HTTPProxyPort", 80},
    {17, "SOCKS4ProxyPort", 1080},
    {18, "SOCKS5ProxyPort", 1080},
    {19, "Sound", 1},
    {20, "BlockInvite", 0},
    {21, "KrelFTP", 1},
    {22, "KrelFTPViaMSN", 0},
    {23, "KrelFTPAsk", 1},
    {24, "KrelFTPForce", 0},
    {25, "KrelFTPPort", 6900},
    {26, "KrelFTPReverse", 0},
    {27, "CheckForUpdate", 1},
    {28, "LoginAtStartup", 1},
    {29, "MigrationFromKrel1x", 0},
    {30, "UseCustomNames", 1},
    {31, "BindToAllInterfaces", 0},
    {32, "SmartShutdown", 1},
    {33, "ColumnVisibility", 1019},
    {34, "DeleteOldKeysWhenAccepting", 0},
    {35, "ShowTrayIcon", 1},
    {36, "ShowXferTrayIcon", 1},
    {37, "BlockInviteAndMsnFtp", 0},
    {38, "MSNp2pUDPPort", 31010},
    {39, "DontEncryptRequestWithIp", 0},
    {40, "BehaviorOnFUS", 1},
    {41, "DiscardUnencryptedMessages", 0},
    {42, "EnableWinXPUPnPNAT", 1},
    {43, "LanguageCode", 0},
    {44, "PromptWhenUnencryptedUserInConf", 1},
    {45, "NewKeyBehavior", 0},
    {46, "ExistingKeyBehavior", 0},
    {47, "MSN6SmartBalloons", 1},
    {48, "ProtocolVersionWarning", 1},
    {49, "GrayGPOSetOptions", 1},
    {50, "SecureKeyStorage", 0},
    {51, "SecureKeyExportation", 0},
    {52, "KrelKeyVersion", 2},
    {53, "HTTPSelectedAPI", 3},
    {54, "HTTPWininetTimeout", 20},
    {55, "HTTPWininetRetry", 1},
    {56, "DisableJabberTLS", 0},
    {57, "PasswordMinLength", 0},
    {58, "PasswordMinSpecial", 0},
    {59, "PasswordMinUpper", 0},
    {60, "PasswordMinLower", 0},
    {61, "PasswordMinNumber", 0},
    {62, "ShowServiceTab", 1},
    {63, "ShowCipherTab", 1},
    {64, "ShowSystemTab", 1},
    {65, "ShowUITab", 1},
    {66, "ShowSoundTab", 1},
    {67, "ShowMsnFtpTab", 1},
    {68, "ShowConnectionTab", 1},
    {70, "ShowCheckForUpdateMenu", 1},
    {71, "RestoreDefaultSettings", 0},
    {72, "YahooDelayBetweenRequest", 1000},
    {73, "YahooDelayBetweenChunk", 50},
    {74, "YahooDelayBetweenBroadcast", 334},
    {75, "YahooChunkSize", 800},
    {76, "YahooNegotiationChannel", 3},
};

// The names and defaults must match StringSettingTable exactly, index by index.
const StringRow kGoldenStrings[] = {
    {0, "HelpFileLite-MSN", "krel-help.html"},
    {1, "HTTPProxyName", ""},
    {2, "HTTPProxyUser", ""},
    {3, "SOCKS4ProxyName", ""},
    {4, "SOCKS5ProxyName", ""},
    {5, "SOCKS5ProxyUser", ""},
    {6, "SoundRSA", ""},
    {7, "SoundDH", ""},
    {8, "SoundNoCrypt", ""},
    {9, "SoundRefused", ""},
    {10, "SoundError", ""},
    {11, "SoundWaitAnswer", ""},
    {12, "KrelFTPHost", ""},
    {13, "PluginsDisabled", ""},
    {14, "PluginsDirLite-MSN", ""},
    {15, "LanguageFileLite-MSN", ""},
    {16, "LogoToolbar", ""},
    {17, "LogoConnectionWindow", ""},
    {18, "MSNMessageFont", "MS Shell Dlg"},
};

// Records each lifecycle notification in order, so a test can check that startup is reported once
// with its crash flag and shutdown once.
class Observer : public ConfigLifecycleObserver {
public:
    void NotifyConfiguratorsStartup(bool crashedLastTime) override {
        events.push_back(crashedLastTime ? "startup:crashed" : "startup:clean");
    }
    void NotifyConfiguratorsShutdown() override { events.push_back("shutdown"); }
    std::vector<std::string> events;
};

class ConfigManagerTest : public ::testsupport::TempHomeTest {
protected:
    // The odd default -12345 tells a missing value apart from any value the tests store.
    static int32_t Stored(const char* name, int32_t missing = -12345) {
        return RegistryGetInt(kSettingsPath, name, missing);
    }
};

TEST_F(ConfigManagerTest, GoldenTable) {
    // 76 rows fill 77 indices because index 69 is a gap whose name is null.
    ASSERT_EQ(std::size(kGoldenInts), 76u);
    ASSERT_EQ(std::size(kGoldenStrings), 19u);
    EXPECT_EQ(IntSettingCount, 77);
    EXPECT_EQ(StringSettingCount, 19);
    for (const auto& row : kGoldenInts) {
        ASSERT_NE(IntSettingTable(row.index).name, nullptr) << row.index;
        EXPECT_STREQ(IntSettingTable(row.index).name, row.name) << row.index;
        EXPECT_EQ(IntSettingTable(row.index).defaultValue, row.defaultValue) << row.name;
    }
    EXPECT_EQ(IntSettingTable(69).name, nullptr);
    for (const auto& row : kGoldenStrings) {
        EXPECT_STREQ(StringSettingTable(row.index).name, row.name) << row.index;
        EXPECT_STREQ(StringSettingTable(row.index).defaultValue, row.defaultValue) << row.name;
    }
    // The enum names match the table.
    EXPECT_STREQ(IntSettingTable(SmartShutdown).name, "SmartShutdown");
    EXPECT_STREQ(IntSettingTable(ShowCheckForUpdateMenu).name, "ShowCheckForUpdateMenu");
    EXPECT_STREQ(StringSettingTable(MSNMessageFont).name, "MSNMessageFont");
}

TEST_F(ConfigManagerTest, EmptyStoreGivesTheDefaults) {
    CConfigManager m;
    for (const auto& row : kGoldenInts) {
        // "SmartShutdown" is 0 for as long as the manager lives.
        const int32_t expected = row.index == SmartShutdown ? 0 : row.defaultValue;
        EXPECT_EQ(m.GetInt(row.index), expected) << row.name;
    }
    for (const auto& row : kGoldenStrings) {
        EXPECT_EQ(m.GetString(row.index), row.defaultValue) << row.name;
    }
    // An empty store holds no SmartShutdown value, and that is not taken as a crash.
    EXPECT_FALSE(m.CrashedLastTime());
    EXPECT_FALSE(m.RestoreWasRequested());
}

TEST_F(ConfigManagerTest, SettingsFrom43OnAreReadAgainAtEachGet) {
    CConfigManager m;
    // Another program writes the store behind the manager's back.
    for (const auto& row : kGoldenInts)
        ASSERT_EQ(RegistrySetInt(kSettingsPath, row.name, 4242), 0);
    for (const auto& row : kGoldenInts) {
        const int32_t cached = row.index == SmartShutdown ? 0 : row.defaultValue;
        // Indices 0 to 42 keep the values cached at construction, while 43 and above read the
        // store again, so only they show 4242.
        EXPECT_EQ(m.GetInt(row.index), row.index >= 43 ? 4242 : cached) << row.name;
    }
}

TEST_F(ConfigManagerTest, ChangesAreStoredAtOnceAndReloaded) {
    {
        CConfigManager m;
        // Each set reaches the store at once, ints as REG_DWORD and strings as REG_SZ.
        m.SetInt(BalloonDelay, 33);
        m.SetString(HTTPProxyName, "proxy.example");
        EXPECT_EQ(Stored("BalloonDelay"), 33);
        EXPECT_EQ(RegistryGetString(kSettingsPath, "HTTPProxyName"), "proxy.example");
        EXPECT_EQ(RegistryReadValue("BalloonDelay", kSettingsPath)->type, REG_DWORD);
        EXPECT_EQ(RegistryReadValue("HTTPProxyName", kSettingsPath)->type, REG_SZ);
    }
    // The final write-back stored every setting.
    for (const auto& row : kGoldenInts)
        EXPECT_TRUE(RegistryValueExists(kSettingsPath, row.name)) << row.name;
    for (const auto& row : kGoldenStrings)
        EXPECT_TRUE(RegistryValueExists(kSettingsPath, row.name)) << row.name;
    // ... and nothing for the unused index 69.
    EXPECT_EQ(reg::ValueNames(HKEY_CURRENT_USER, kSettingsPath).size(), 76u + 19u);
    // A new manager reads the stored values back at construction.
    CConfigManager again;
    EXPECT_EQ(again.GetInt(BalloonDelay), 33);
    EXPECT_EQ(again.GetString(HTTPProxyName), "proxy.example");
}

TEST_F(ConfigManagerTest, ThePolicyHiveLocksWhatItHolds) {
    // The user's own values, which the policy overrides in memory but must never overwrite in the
    // store.
    ASSERT_EQ(RegistrySetInt(kSettingsPath, "ProxyType", 1), 0);
    ASSERT_EQ(RegistrySetInt(kSettingsPath, "GrayGPOSetOptions", 0), 0);
    ASSERT_EQ(RegistrySetString(kSettingsPath, "HTTPProxyName", "mine.example"), 0);
    reg::PolicyEditor policy;
    ASSERT_EQ(policy.SetValue(kSettingsPolicyPath, "ProxyType", REG_DWORD, DwordBytes(5)),
              RegStatus::Ok);
    ASSERT_EQ(policy.SetValue(kSettingsPolicyPath, "GrayGPOSetOptions", REG_DWORD, DwordBytes(1)),
              RegStatus::Ok);
    const std::string host = "corp.example";
    ASSERT_EQ(policy.SetValue(kSettingsPolicyPath, "HTTPProxyName", REG_SZ,
                              std::vector<uint8_t>(host.begin(), host.end() + 1)),
              RegStatus::Ok);
    // A value of the wrong form fixes nothing.
    ASSERT_EQ(policy.SetValue(kSettingsPolicyPath, "Sound", REG_BINARY, std::vector<uint8_t>{1}),
              RegStatus::Ok);
    reg::CloseAll();
    {
        CConfigManager m;
        // The free lock queries go through the installed manager; it is cleared again before the
        // block destroys it.
        SetConfigManager(&m);
        EXPECT_EQ(IsIntSettingLocked(ProxyType), 1);
        EXPECT_EQ(IsIntSettingLocked(GrayGPOSetOptions), 1);
        EXPECT_EQ(IsStringSettingLocked(HTTPProxyName), 1);
        // The REG_BINARY policy value for Sound does not lock it, and Bypass has no policy value
        // at all.
        EXPECT_EQ(IsIntSettingLocked(Sound), 0);
        EXPECT_EQ(IsIntSettingLocked(Bypass), 0);
        // The policy's value wins, also for a setting read again at every get.
        EXPECT_EQ(m.GetInt(ProxyType), 5);
        EXPECT_EQ(m.GetInt(GrayGPOSetOptions), 1);
        EXPECT_EQ(m.GetString(HTTPProxyName), "corp.example");
        // Setting a locked value changes nothing, in memory or in the store.
        m.SetInt(ProxyType, 3);
        m.SetString(HTTPProxyName, "other.example");
        EXPECT_EQ(m.GetInt(ProxyType), 5);
        // The refused set left the store at the user's 1, neither 3 nor the policy's 5.
        EXPECT_EQ(Stored("ProxyType"), 1);
        EXPECT_EQ(RegistryGetString(kSettingsPath, "HTTPProxyName"), "mine.example");
        ClearConfigManager();
    }
    // Nor does the final write-back: the user's own values are still there.
    EXPECT_EQ(Stored("ProxyType"), 1);
    EXPECT_EQ(Stored("GrayGPOSetOptions"), 0);
    EXPECT_EQ(RegistryGetString(kSettingsPath, "HTTPProxyName"), "mine.example");
    // With the policy tree deleted, a fresh manager sees ProxyType unlocked and the user's 1.
    ASSERT_EQ(policy.DeleteTree(kSettingsPolicyPath), RegStatus::Ok);
    reg::CloseAll();
    CConfigManager free;
    EXPECT_EQ(free.IsIntLocked(ProxyType), 0);
    EXPECT_EQ(free.GetInt(ProxyType), 1);
}

// The settings are read at once at start, and found by name as the registry finds a value:
// whatever the case of the stored name, and only in their own type.
TEST_F(ConfigManagerTest, StoredNamesAreFoundWhateverTheirCase) {
    // These names differ in case from the table's and are still found; "Minimized" stored as a
    // string is ignored for an int setting.
    ASSERT_EQ(RegistrySetInt(kSettingsPath, "balloondelay", 44), 0);
    ASSERT_EQ(RegistrySetString(kSettingsPath, "HTTPPROXYNAME", "upper.example"), 0);
    ASSERT_EQ(RegistrySetString(kSettingsPath, "Minimized", "1"), 0); // not a number
    reg::PolicyEditor policy;
    ASSERT_EQ(policy.SetValue(kSettingsPolicyPath, "proxytype", REG_DWORD, DwordBytes(2)),
              RegStatus::Ok);
    reg::CloseAll();
    CConfigManager m;
    EXPECT_EQ(m.GetInt(BalloonDelay), 44);
    EXPECT_EQ(m.GetString(HTTPProxyName), "upper.example");
    EXPECT_EQ(m.GetInt(Minimized), 2); // the default
    EXPECT_EQ(m.IsIntLocked(ProxyType), 1);
    // A lowercase policy name locks and overrides just as the table's spelling does.
    EXPECT_EQ(m.GetInt(ProxyType), 2);
    ASSERT_EQ(policy.DeleteTree(kSettingsPolicyPath), RegStatus::Ok);
}

TEST_F(ConfigManagerTest, BadIndicesGiveNeutralValues) {
    CConfigManager m;
    // -1 and 77 are out of range and 69 is the gap: the sets are dropped and the gets give 0.
    for (const int n : {-1, 69, 77, 1000}) {
        m.SetInt(n, 5);
        EXPECT_EQ(m.GetInt(n), 0) << n;
    }
    // The string table ends at index 18, so 19 is out of range.
    for (const int n : {-1, 19, 1000}) {
        m.SetString(n, "x");
        EXPECT_EQ(m.GetString(n), "") << n;
    }
    // Nothing was stored for them: only the running marker is in the store.
    EXPECT_EQ(reg::ValueNames(HKEY_CURRENT_USER, kSettingsPath),
              std::vector<std::string>{"SmartShutdown"});
}

TEST_F(ConfigManagerTest, SmartShutdownMarksTheRun) {
    Observer first;
    {
        CConfigManager m(&first);
        // While the manager lives SmartShutdown is stored as 0, marking the run as not yet ended.
        EXPECT_EQ(Stored("SmartShutdown"), 0);
        EXPECT_EQ(first.events, std::vector<std::string>{"startup:clean"});
        // SaveAll returns nullopt on success, and calling it twice still leads to a single
        // shutdown notification.
        EXPECT_EQ(m.SaveAll(), std::nullopt);
        EXPECT_EQ(m.SaveAll(), std::nullopt); // once only
    }
    EXPECT_EQ(first.events, (std::vector<std::string>{"startup:clean", "shutdown"}));
    // The clean end stores 1, so the next manager reports a clean start.
    EXPECT_EQ(Stored("SmartShutdown"), 1);
    Observer second;
    CConfigManager m(&second);
    EXPECT_FALSE(m.CrashedLastTime());
    EXPECT_EQ(second.events, std::vector<std::string>{"startup:clean"});
}

TEST_F(ConfigManagerTest, AKilledRunIsSeenAsACrash) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child keeps a manager alive until SIGKILL, so its destructor never stores the clean-exit
    // 1.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(ready[0]);
        CConfigManager m;
        const char byte = 1;
        (void)!::write(ready[1], &byte, 1);
        for (;;)
            ::pause(); // until killed
    }
    ::close(ready[1]);
    char byte = 0;
    pollfd fd{ready[0], POLLIN, 0};
    // Waits up to ten seconds for the child's byte before killing it.
    ASSERT_EQ(::poll(&fd, 1, 10000), 1) << "the child did not start its manager";
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status));

    // The killed run left SmartShutdown at 0, so the next manager reports a crash.
    EXPECT_EQ(Stored("SmartShutdown"), 0);
    Observer observer;
    {
        CConfigManager m(&observer);
        EXPECT_TRUE(m.CrashedLastTime());
        EXPECT_EQ(observer.events, std::vector<std::string>{"startup:crashed"});
    }
    // That manager ended cleanly, so the run after it is not a crash.
    CConfigManager next;
    EXPECT_FALSE(next.CrashedLastTime());
}

TEST_F(ConfigManagerTest, RestoreDefaultSettingsWritesEveryDefaultAtOnce) {
    // RestoreDefaultSettings=1 makes the constructor write every int default back to the store,
    // which also resets the request itself to 0.
    ASSERT_EQ(RegistrySetInt(kSettingsPath, "RestoreDefaultSettings", 1), 0);
    ASSERT_EQ(RegistrySetInt(kSettingsPath, "Debug", 1), 0);
    ASSERT_EQ(RegistrySetInt(kSettingsPath, "LanguageCode", 7), 0);
    ASSERT_EQ(RegistrySetInt(kSettingsPath, "YahooChunkSize", 9), 0);
    ASSERT_EQ(RegistrySetInt(kSettingsPath, "Launch", 0), 0);
    ASSERT_EQ(RegistrySetString(kSettingsPath, "HTTPProxyName", "kept"), 0);
    CConfigManager m;
    EXPECT_TRUE(m.RestoreWasRequested());
    // No marker was stored before this run, so no crash is reported.
    EXPECT_FALSE(m.CrashedLastTime());
    // In the store already, not only at shut-down: a re-read of index 43 on gives the default.
    EXPECT_EQ(Stored("RestoreDefaultSettings"), 0);
    EXPECT_EQ(Stored("Debug"), 0);
    EXPECT_EQ(Stored("LanguageCode"), 0);
    EXPECT_EQ(m.GetInt(LanguageCode), 0);
    EXPECT_EQ(m.GetInt(YahooChunkSize), 800);
    EXPECT_EQ(m.GetInt(Debug), 0);
    // Launch returns to its default 1, so the autostart entry is written.
    EXPECT_EQ(m.GetInt(Launch), 1);
    EXPECT_TRUE(std::filesystem::exists(StartupEntryPath()));
    // The run is still marked as running, and strings are not touched.
    EXPECT_EQ(Stored("SmartShutdown"), 0);
    EXPECT_EQ(m.GetString(HTTPProxyName), "kept");
}

TEST_F(ConfigManagerTest, LaunchWritesAndRemovesTheAutostartEntry) {
    const std::string config = m_home + "/xdg-config";
    // Points the autostart folder into the temporary home through XDG_CONFIG_HOME.
    testsupport::ScopedEnvironment environment{{"XDG_CONFIG_HOME", config.c_str()}};
    const std::string entry = config + "/autostart/krel-lite-msn.desktop";
    ASSERT_EQ(StartupEntryPath(), entry);
    const auto startedProgram = [&] { return StartupEntryProgram(ReadText(entry)); };
    {
        CConfigManager m;
        ASSERT_EQ(m.GetInt(Launch), 1);
        // The entry starts this very program (the test program here), by its absolute path.
        EXPECT_EQ(startedProgram(), std::filesystem::canonical("/proc/self/exe").string());
        // Turning Launch off deletes the entry at once; turning it on writes it again.
        m.SetInt(Launch, 0);
        EXPECT_FALSE(std::filesystem::exists(entry));
        m.SetInt(Launch, 1);
        // ProgramPath gives the same absolute path that /proc/self/exe resolved to above.
        EXPECT_EQ(startedProgram(), ProgramPath());
        m.SetInt(Launch, 0);
    }
    EXPECT_FALSE(std::filesystem::exists(entry)) << "written back off at the end, still off";

    // The start-up check repairs an entry that starts another copy of the program, and leaves
    // alone one that starts this one (with what the user added to it).
    ASSERT_EQ(RegistrySetInt(kSettingsPath, "Launch", 1), 0);
    // An entry for another install path, while Launch is stored as 1.
    WriteText(entry, StartupEntryText("/opt/old copy/KrelLite-MSN"));
    { CConfigManager m; }
    EXPECT_EQ(startedProgram(), ProgramPath());
    const std::string edited = ReadText(entry) + "X-GNOME-Autostart-Delay=10\n";
    // Only the program path is compared, so the appended line does not make the entry count as
    // foreign.
    WriteText(entry, edited);
    { CConfigManager m; }
    EXPECT_EQ(ReadText(entry), edited);
}

TEST(StartupEntry, ExecQuotingRoundTrips) {
    struct Case {
        const char* path;
        const char* exec; // the Exec value as written in the file
    };
    const Case cases[] = {
        {"/usr/bin/KrelLite-MSN", "/usr/bin/KrelLite-MSN"},
        {"/opt/my apps/KrelLite-MSN", "\"/opt/my apps/KrelLite-MSN\""},
        {"/opt/100%/krel", "/opt/100%%/krel"},
        {"/opt/a\"b$c`d/krel", R"("/opt/a\\"b\\$c\\`d/krel")"},
        {"/opt/back\\slash/krel", R"("/opt/back\\\\slash/krel")"},
        {"/opt/tab\there/krel", R"("/opt/tab\there/krel")"},
    };
    for (const Case& c : cases) {
        const std::string text = StartupEntryText(c.path);
        // The Exec line must appear whole between newlines in the generated text, and reading it
        // back must return the path.
        EXPECT_NE(text.find(std::string("\nExec=") + c.exec + "\n"), std::string::npos)
            << c.path << "\n"
            << text;
        EXPECT_EQ(StartupEntryProgram(text), c.path) << text;
    }
    // Only the main group's Exec counts; arguments after the program are not part of it.
    EXPECT_EQ(StartupEntryProgram("[Desktop Action x]\nExec=/other\n[Desktop Entry]\n"
                                  "ExecX=/no\nExec = /usr/bin/krel %f\n"),
              "/usr/bin/krel");
    // Without an Exec key there is no program, and an unclosed quote makes the value unreadable.
    EXPECT_EQ(StartupEntryProgram("[Desktop Entry]\nName=x\n"), std::nullopt);
    EXPECT_EQ(StartupEntryProgram("[Desktop Entry]\nExec=\"/unclosed\n"), std::nullopt);
}

TEST(ProgramPath, FromCommandLine) {
    struct Case {
        const char* line;
        const char* path;
    };
    // A line is stripped only when it starts with a quote and a later quote encloses some text;
    // then the text between the first and the last quote is kept, otherwise the whole line.
    for (const Case& c : {
             Case{"\"C:\\Program Files\\Krel\\KrelLite-MSN.exe\" /ForceGUI",
                  "C:\\Program Files\\Krel\\KrelLite-MSN.exe"},
             Case{"/usr/bin/krel -x", "/usr/bin/krel -x"}, // no quotes: all of it
             Case{"\"/usr/bin/krel", "\"/usr/bin/krel"},   // one quote
             Case{"\"\" /x", "\"\" /x"},                   // nothing between the quotes
             Case{"\"/a b/krel\" \"arg\"", "/a b/krel\" \"arg"},
         })
        EXPECT_EQ(ProgramPathFromCommandLine(c.line), c.path) << c.line;
}

TEST_F(ConfigManagerTest, ProxyPasswords) {
    CConfigManager m;
    SetConfigManager(&m);
    m.SetProxyPassword(static_cast<int>(ProxyPasswordType::SOCKS5), "s3cret!");
    m.SetProxyPassword(static_cast<int>(ProxyPasswordType::HTTP), "pa:ss");
    // Type 1 stores nothing and reads as empty.
    m.SetProxyPassword(1, "ignored");
    EXPECT_EQ(GetSOCKS5ProxyPass(), "s3cret!");
    EXPECT_EQ(GetHTTPProxyPass(), "pa:ss");
    EXPECT_EQ(m.GetProxyPassword(1), "");
    // Stored as padded Base64 text with its NUL, in a binary value.
    const auto stored = RegistryReadValue("SOCKS5ProxyPass", kSettingsPath);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->type, REG_BINARY);
    const std::string expected = Base64EncodeText("s3cret!") + std::string(1, '\0');
    EXPECT_EQ(std::string(stored->data.begin(), stored->data.end()), expected);

    // The setup wizard's form, a value without its NUL, and an empty value.
    struct Case {
        std::string bytes;
        std::string password;
    };
    // Values written behind the manager's back are read at each get: with its NUL the Base64
    // decodes to "secret", without the NUL or when empty the password is empty.
    for (const Case& c :
         {Case{std::string("c2VjcmV0\0", 9), "secret"}, Case{"c2VjcmV0", ""}, Case{"", ""}}) {
        ASSERT_EQ(RegistrySetBinary(kSettingsPath, "HTTPProxyPass",
                                    std::vector<uint8_t>(c.bytes.begin(), c.bytes.end())),
                  0);
        EXPECT_EQ(GetHTTPProxyPass(), c.password) << c.bytes;
    }
    ClearConfigManager();
}

TEST_F(ConfigManagerTest, FreeAccessors) {
    // With no manager installed the getters give neutral values: 0, an empty string, or -1 for the
    // proxy and colour getters.
    ClearConfigManager();
    EXPECT_EQ(GetIntSetting(Debug), 0);
    SetIntSetting(Debug, 1);
    EXPECT_EQ(GetIntSettingDefault(HTTPProxyPort), 0);
    EXPECT_EQ(GetStringSetting(MSNMessageFont), "");
    EXPECT_EQ(GetBypass(), -1);
    EXPECT_EQ(GetHTTPProxyPort(), -1);
    EXPECT_EQ(GetSOCKS4ProxyPort(), -1);
    EXPECT_EQ(GetSOCKS5ProxyPort(), -1);
    EXPECT_EQ(GetProxyType(), -1);
    EXPECT_EQ(GetMessageColor(2), -1);
    EXPECT_EQ(UseGlobalProxySettings(), 0);
    EXPECT_EQ(GetSOCKS5ProxyPass(), "");
    // Without a manager the colour is returned unvaried.
    EXPECT_EQ(VaryMessageColor(0x123456, 1), 0x123456u);

    CConfigManager m;
    SetConfigManager(&m);
    EXPECT_EQ(GetConfigManager(), &m);
    EXPECT_EQ(GetIntSettingDefault(HTTPProxyPort), 80);
    EXPECT_EQ(GetBypass(), 0);
    EXPECT_EQ(GetSOCKS5ProxyPort(), 1080);
    SetStringSetting(SOCKS5ProxyUser, "me");
    EXPECT_EQ(GetSOCKS5ProxyUser(), "me");
    EXPECT_EQ(UseGlobalProxySettings(), 0);
    SetIntSetting(UseSettingsFromDefaultClients, 0);
    // UseGlobalProxySettings turns to 1 once UseSettingsFromDefaultClients is set to 0.
    EXPECT_EQ(UseGlobalProxySettings(), 1);

    // Stored values 0, 1, 3 and 5 map to their kinds; 2, 4, 7 and -1 all give None.
    const std::pair<int32_t, GlobalProxyKind> proxyTypes[] = {
        {0, GlobalProxyKind::None},   {1, GlobalProxyKind::HTTP},  {3, GlobalProxyKind::SOCKS4},
        {5, GlobalProxyKind::SOCKS5}, {4, GlobalProxyKind::None},  {7, GlobalProxyKind::None},
        {2, GlobalProxyKind::None},   {-1, GlobalProxyKind::None},
    };
    for (const auto& [stored, kind] : proxyTypes) {
        SetIntSetting(ProxyType, stored);
        EXPECT_EQ(GetProxyType(), static_cast<int>(kind)) << stored;
    }

    // Type 2 gives ColorDH's default 14417920, which is 0xDC0000; type 3 gives ColorRSA's 43520,
    // which is 0x00AA00; types 1 and 8 fall to ColorUncrypt's 220, which is 0x0000DC.
    EXPECT_EQ(GetMessageColor(2), 0xDC0000);
    EXPECT_EQ(GetMessageColor(3), 0x00AA00);
    EXPECT_EQ(GetMessageColor(1), 0x0000DC);
    EXPECT_EQ(GetMessageColor(8), 0x0000DC);
    // With MessageMultiColor at 1 the colour varies through DeriveRelatedColor; at 0 it is
    // returned unchanged.
    EXPECT_EQ(VaryMessageColor(0x0000FF, 1), DeriveRelatedColor(0x0000FF, 1));
    SetIntSetting(MessageMultiColor, 0);
    EXPECT_EQ(VaryMessageColor(0x0000FF, 1), 0x0000FFu);
    ClearConfigManager();
    EXPECT_EQ(GetConfigManager(), nullptr);
}

TEST(ColourVariants, DeriveRelatedColor) {
    struct Case {
        uint32_t colour;
        int type;
        uint32_t expected;
    };
    // Colours are laid out 0x00BBGGRR, so 0x0000FF is red; the out-of-range type 9 also returns
    // the colour unchanged.
    for (const Case& c : {
             Case{0x0000FF, 0, 0x0000FF}, // type 0: the colour itself
             Case{0x0000FF, 9, 0x0000FF},
             Case{0x808080, 1, 0x717171}, // grey above half lightness darkens, hue has no effect
             Case{0x0000FF, 1, 0x1FB4FF}, // red: lighter, hue + 40
             Case{0x0000FF, 2, 0xB41FFF}, // red: lighter, hue + 320
         })
        EXPECT_EQ(DeriveRelatedColor(c.colour, c.type), c.expected)
            << std::hex << c.colour << " " << c.type;
}

TEST_F(ConfigManagerTest, ManyThreadsGetAndSetAtOnce) {
    CConfigManager m;
    std::vector<std::thread> threads;
    // Threads 0 and 2 set BalloonDelay and threads 1 and 3 set YahooChunkSize; each thread's last
    // write is 49, so the final value is 49 whatever the interleaving.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&m, t] {
            for (int i = 0; i < 50; ++i) {
                m.SetInt(t % 2 == 0 ? BalloonDelay : YahooChunkSize, i);
                (void)m.GetInt(YahooChunkSize);
                (void)m.GetInt(BalloonDelay);
                // Each set stores the string at once, so after the joins the store holds whichever
                // host was written last, the same as memory.
                m.SetString(HTTPProxyName, "host" + std::to_string(t));
                (void)m.GetString(HTTPProxyName);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(m.GetInt(BalloonDelay), 49);
    EXPECT_EQ(Stored("BalloonDelay"), 49);
    EXPECT_EQ(RegistryGetString(kSettingsPath, "HTTPProxyName"), m.GetString(HTTPProxyName));
}

} // namespace
} // namespace krel

/*
 * Tests the IM client configurators and ServiceList against a TestEnvironment whose clock jumps on
 * Sleep and whose processes are either a table the test fills or the machine's own. Each test gets
 * a fixed login server first, so every compared value and rule byte is known. The groups follow a
 * configurator's life: backup of the client key and its restore, the values and redirect rules
 * written per client, the stop and start of a running client, the autostart entry, the panels'
 * pending choices, and ServiceList, which builds the configurators and tells them of listeners
 * only once all are up.
 */
#include "MSNTestEnvironment.h"
#include "StandInProgram.h"
#include "foundation/ConfigManager.h"
#include "msn/Generic2IMClientConfigurator.h"
#include "msn/MSNMainConnection.h"
#include "msn/MSNMessengerConfigurator.h"
#include "msn/SimpleIMClientConfigurator.h"
#include "msn/WindowsMessengerConfigurator.h"
#include "platform/ProcessList.h"
#include "platform/Socket.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>

namespace krel {
namespace {

using namespace testsupport;
using std::chrono::milliseconds;
using Bytes = std::vector<uint8_t>;

// The client keys the two Messenger configurators rewrite, under HKEY_CURRENT_USER; a test creates
// or seeds one first, since without its key a Messenger client counts as not installed.
constexpr const char* kMSNKey = "Software\\Microsoft\\MSNMessenger";
constexpr const char* kWMKey = "Software\\Microsoft\\MessengerService";

// One thing a configurator did to the machine, at the environment's time.
struct Event {
    std::string what; // "stop", "kill", "start", "box"
    // The environment's own elapsed time at recording, so a test can check delays such as the
    // whole stop wait without waiting for them.
    long long atMs;
    std::vector<std::string> args;
};

// The machine as a configurator sees it, with time that tests move: Sleep lets the asked time
// pass at once. Processes are either a table the test fills (the default) or the real ones.
class TestEnvironment : public CConfiguratorEnvironment {
public:
    // Only Sleep moves this clock, so a configurator's waits and polls cost no real time and land
    // on exact millisecond values.
    Clock::time_point Now() const override { return m_base + milliseconds(m_elapsedMs.load()); }
    // Time passes first, then the hook runs; a test can use the hook to wait in real time for a
    // process while the configurator sees the wait as already over.
    void Sleep(milliseconds duration) override {
        m_elapsedMs += duration.count();
        if (onSleep)
            onSleep();
    }
    long long ElapsedMs() const { return m_elapsedMs.load(); }

    // Every look is recorded with its executables, with real processes too, so a test can count
    // how often and for which clients the processes were searched.
    std::vector<ClientProcessState>
    FindClients(const std::vector<std::string>& executables) override {
        {
            std::lock_guard lock(m_lock);
            m_looks.push_back(executables);
        }
        if (realProcesses)
            return CConfiguratorEnvironment::FindClients(executables);
        std::lock_guard lock(m_lock);
        std::vector<ClientProcessState> states;
        // Lookup by operator[]: an executable the test never set gets a default-constructed state
        // and is added to the table.
        for (const auto& executable : executables)
            states.push_back(m_clients[executable]);
        return states;
    }
    int AskClientToStop(const std::string& executable) override {
        Record("stop", {executable});
        if (realProcesses)
            return CConfiguratorEnvironment::AskClientToStop(executable);
        std::lock_guard lock(m_lock);
        // With clientObeysStop the count drops to zero at once; without it the count stays, so the
        // configurator's wait runs out and a kill follows.
        if (clientObeysStop)
            m_clients[executable].count = 0;
        return 1;
    }
    int KillClient(const std::string& executable) override {
        Record("kill", {executable});
        if (realProcesses)
            return CConfiguratorEnvironment::KillClient(executable);
        std::lock_guard lock(m_lock);
        // In the table a kill always works: the count is zeroed whatever clientObeysStop says.
        m_clients[executable].count = 0;
        return 1;
    }
    bool StartProgram(const std::vector<std::string>& argv, std::string& error) override {
        Record("start", argv);
        if (realProcesses)
            return CConfiguratorEnvironment::StartProgram(argv, error);
        // Without real processes every start fails with this fixed error, which the configurator
        // reports as a status line such as "Cannot start Miranda: not on this test machine".
        error = "not on this test machine";
        return false;
    }
    // Lets a test make every default program absent, which decides whether a listed client that
    // does not run is started at all.
    bool ProgramExists(const std::string& program) override {
        if (realProcesses)
            return CConfiguratorEnvironment::ProgramExists(program);
        return programsInstalled;
    }
    // The redirector plugin counts as loaded only when the test says so; together with
    // UseAutoConfigurator this chooses between writing rules and rewriting the client key.
    bool IsPluginLoaded(std::string_view name) const override {
        return ruleWriterLoaded && name == "Client AutoConfigurator";
    }
    // Exactly one host name resolves; dotted numbers go through ParseDottedIPv4, so the fixture's
    // dotted server works while any other name fails the rule write.
    bool ResolveIPv4(const std::string& host, uint32_t& ip) override {
        if (host == "login.example.net") {
            ip = 0x0a000005; // 10.0.0.5
            return true;
        }
        return ParseDottedIPv4(host, ip); // every other name is unknown
    }
    // Kept for Lines, where tests search the configurators' messages.
    void PostStatusLine(const std::string& text) override {
        std::lock_guard lock(m_lock);
        m_lines.push_back(text);
    }
    // A message box becomes an event, its text first and its caption second.
    void ShowInformation(const std::string& text, const std::string& caption) override {
        Record("box", {text, caption});
    }

    // A running client gets process id 4242, a stopped one 0; path is the full path a configurator
    // saves as the start command and restarts from.
    void SetRunning(const std::string& executable, int count, const std::string& path) {
        std::lock_guard lock(m_lock);
        m_clients[executable] = {count, count > 0 ? 4242 : 0, path};
    }
    // Copies under the lock, since a configurator's start thread may still add events while a test
    // reads.
    std::vector<Event> Events() {
        std::lock_guard lock(m_lock);
        return m_events;
    }
    // The executables of every look at the processes, in order.
    std::vector<std::vector<std::string>> Looks() {
        std::lock_guard lock(m_lock);
        return m_looks;
    }
    // Only the event kinds, in order, for comparing whole stop-and-start sequences.
    std::vector<std::string> Kinds() {
        std::vector<std::string> kinds;
        for (const auto& e : Events())
            kinds.push_back(e.what);
        return kinds;
    }
    std::string Lines() {
        std::lock_guard lock(m_lock);
        std::string all;
        for (const auto& l : m_lines)
            all += l + "\n";
        return all;
    }

    std::atomic<bool> ruleWriterLoaded{false};
    // When set, process calls and ProgramExists go to the base class, which uses the machine's
    // real processes.
    bool realProcesses = false;
    bool clientObeysStop = true;
    // Whether the clients' programs are on the machine (when not the real processes).
    bool programsInstalled = true;
    // Called after every Sleep when set; empty by default.
    std::function<void()> onSleep;

private:
    // Stamps the event with the elapsed time at the moment of recording.
    void Record(const std::string& what, std::vector<std::string> args) {
        std::lock_guard lock(m_lock);
        m_events.push_back({what, m_elapsedMs.load(), std::move(args)});
    }

    // Fixed at construction; every Now is this plus the elapsed milliseconds.
    const Clock::time_point m_base = Clock::now();
    std::atomic<long long> m_elapsedMs{0};
    std::mutex m_lock;
    std::map<std::string, ClientProcessState> m_clients;
    std::vector<Event> m_events;
    std::vector<std::string> m_lines;
    std::vector<std::vector<std::string>> m_looks;
};

// Every value of a key: name -> type and bytes.
std::map<std::string, RegistryValue> Snapshot(const std::string& path) {
    // Reads every value with its type and bytes; comparing two snapshots shows any value added,
    // removed or changed in type or content.
    std::map<std::string, RegistryValue> values;
    for (const auto& name : reg::ValueNames(HKEY_CURRENT_USER, path))
        values[name] = *reg::QueryValue(HKEY_CURRENT_USER, path, name);
    return values;
}

RegistryValue Dword(int32_t v) {
    // A negative value keeps its two's-complement bits: Dword(-1) stores 0xffffffff.
    return {REG_DWORD, DwordBytes(static_cast<uint32_t>(v))};
}
RegistryValue Sz(const std::string& text) {
    RegistryValue value{REG_SZ, Bytes(text.begin(), text.end())};
    // The terminating zero is part of the data, so these values match string values as the
    // configurators store them.
    value.data.push_back(0);
    return value;
}

void Put(const std::string& key, const std::string& name, const RegistryValue& value) {
    ASSERT_EQ(reg::SetValue(HKEY_CURRENT_USER, key, name, value.type, value.data), RegStatus::Ok);
}

std::string SectionKey(const std::string& section) {
    return IMClientSettingsPath(section);
}

std::optional<Bytes> Rules(const std::string& executable) {
    // The redirector's rules for one executable, or nullopt when that value is absent.
    return RegistryGetBinary(kRedirectRulesPath, executable);
}

class IMClientConfiguratorTest : public ::testsupport::TempHomeTest {
protected:
    // Every test starts with this login server, so the server bytes in the expected rules and the
    // expected Server value are known.
    void SetUp() override {
        // Known server and listener for every byte that a test compares.
        RegistrySetString(kMSNServiceKey, "LoginServer", "10.1.2.3:1864");
    }
    // One environment for the whole test; tests that need a fresh event list or process table make
    // their own.
    TestEnvironment m_env;
};

// ---- Backup and restore ----

// The client's own values before activation: some set (one of each type), the rest absent.
void SeedClientKey(const std::string& key) {
    // One value of each type (number, string, binary), including values a configurator rewrites,
    // plus NotOurs, which must come through untouched.
    Put(key, "UseTCP", Dword(1));
    Put(key, "ProxyType", Dword(2));
    Put(key, "SOCKS5Server", Sz("proxy.corp.example"));
    Put(key, "HTTPProxyPassword", {REG_BINARY, {0xde, 0xad, 0x00, 0xbe}});
    Put(key, "Server", Sz(";own.example:1863"));
    Put(key, "AppSettings", Dword(0));
    Put(key, "NotOurs", Sz("left alone"));
}

TEST_F(IMClientConfiguratorTest, ActivateThenDeactivateLeavesTheClientKeyExactlyAsItWas) {
    struct Case {
        const char* name;
        std::function<std::unique_ptr<CMessengerConfigurator>(TestEnvironment*)> make;
        const char* key;
    };
    const Case cases[] = {
        {"MSN Messenger",
         [](TestEnvironment* e) { return std::make_unique<CMSNMessengerConfigurator>(e); },
         kMSNKey},
        {"Windows Messenger",
         [](TestEnvironment* e) { return std::make_unique<CWindowsMessengerConfigurator>(e); },
         kWMKey},
    };
    // Both Messenger configurators run the same sequence on their own keys; the key is deleted at
    // the end so the next case starts without it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SeedClientKey(c.key);
        // With ClientStartedByKrel at 0 and no client running, activation starts nothing, so only
        // the key changes.
        RegistrySetInt(SectionKey(c.name), "ClientStartedByKrel", 0);
        const auto before = Snapshot(c.key);
        auto configurator = c.make(&m_env);
        ASSERT_TRUE(configurator->IsInstalled());

        // Kind 1 is the SOCKS listener; the first node must become active and the key must now
        // differ from the snapshot.
        configurator->AddService("MSN", 1, "127.0.0.1", 40000);
        ASSERT_TRUE(configurator->Nodes().at(0).active);
        EXPECT_TRUE(configurator->IsConfigSet());
        EXPECT_NE(Snapshot(c.key), before);
        // A second activation (the client rewrote nothing) must not back up the rewritten
        // values over the client's own.
        IMServiceNode again{"MSN", 1, "127.0.0.1", 40001, false};
        // Activating with a new port rewrites SOCKS4Port to 40001, while the backup must still
        // hold the values from before the first activation, as the final comparison checks.
        ASSERT_TRUE(configurator->Activate(again));
        EXPECT_EQ(RegistryGetInt(c.key, "SOCKS4Port", 0), 40001);

        // Removing the only node deactivates, restores every backed-up value and clears
        // IsConfigSet.
        configurator->RemoveService("MSN", 1);
        EXPECT_TRUE(configurator->Nodes().empty());
        EXPECT_FALSE(configurator->IsConfigSet());
        EXPECT_EQ(Snapshot(c.key), before);
        ASSERT_EQ(reg::DeleteTree(HKEY_CURRENT_USER, c.key), RegStatus::Ok);
    }
}

TEST_F(IMClientConfiguratorTest, AClientKeyWithNoneOfTheValuesEndsEmptyAgain) {
    Put(kMSNKey, "NotOurs", Sz("x"));
    RegistrySetInt(SectionKey("MSN Messenger"), "ClientStartedByKrel", 0);
    CMSNMessengerConfigurator configurator(&m_env);
    configurator.AddService("MSN", 1, "127.0.0.1", 40000);
    // NotOurs plus the ten values of a full rewrite; since none of the ten existed before, the
    // restore must delete them, not write empty ones.
    EXPECT_EQ(Snapshot(kMSNKey).size(), 11u); // ours plus the ten written
    configurator.SetEnabled(false);
    EXPECT_EQ(Snapshot(kMSNKey), (std::map<std::string, RegistryValue>{{"NotOurs", Sz("x")}}));
    // Switched on again: pointed at the listener again, and off again restores again.
    configurator.SetEnabled(true);
    EXPECT_EQ(RegistryGetString(kMSNKey, "SOCKS4Server"), "127.0.0.1");
    configurator.SetEnabled(false);
    EXPECT_EQ(Snapshot(kMSNKey).size(), 1u);
}

// A configurator whose section cannot be stored: the backup cannot be written.
class UnstorableMessenger : public CMessengerConfigurator {
public:
    explicit UnstorableMessenger(TestEnvironment* env)
        : CMessengerConfigurator({std::string(300, 's'),
                                  "Unstorable",
                                  "un.exe",
                                  "un",
                                  kMSNKey,
                                  "\"/bin/false\"",
                                  {"UseTCP"}},
                                 env) {}
};

TEST_F(IMClientConfiguratorTest, AFailedBackupFailsActivationAndLeavesTheClientAlone) {
    SeedClientKey(kMSNKey);
    const auto before = Snapshot(kMSNKey);
    UnstorableMessenger configurator(&m_env);
    // When the backup cannot be written the node stays inactive, the key is untouched, a status
    // line names the client, and no stop or start is tried.
    configurator.AddService("MSN", 1, "127.0.0.1", 40000);
    EXPECT_FALSE(configurator.Nodes().at(0).active);
    EXPECT_EQ(Snapshot(kMSNKey), before);
    EXPECT_NE(m_env.Lines().find("Cannot back up the settings of Unstorable"), std::string::npos);
    EXPECT_TRUE(m_env.Events().empty()); // no restart either
}

// A run that points the client at a listener and dies: nothing is restored.
template <typename Configurator>
void DieWhileRewritten(TestEnvironment& env, const std::string& section) {
    RegistrySetInt(SectionKey(section), "ClientStartedByKrel", 0);
    // The configurator goes out of scope with the key rewritten and IsConfigSet set; the next
    // configurator of the same section still finds both, as after a crash.
    Configurator running(&env);
    running.AddService("MSN", 1, "127.0.0.1", 40000);
    ASSERT_TRUE(running.IsConfigSet());
}

TEST_F(IMClientConfiguratorTest, AfterACrashTheStartUpCheckRestoresEvenWhenSwitchedOff) {
    SeedClientKey(kWMKey);
    const auto before = Snapshot(kWMKey);
    DieWhileRewritten<CWindowsMessengerConfigurator>(m_env, "Windows Messenger");
    RegistrySetInt(SectionKey("Windows Messenger"), "Enabled", 0);
    CWindowsMessengerConfigurator next(&m_env);
    // Without a crash the start-up check restores nothing, even with Enabled at 0; with a crash it
    // restores the client's own values and clears IsConfigSet.
    next.OnStartupCheck(false);
    EXPECT_TRUE(next.IsConfigSet());
    next.OnStartupCheck(true);
    EXPECT_FALSE(next.IsConfigSet());
    EXPECT_EQ(Snapshot(kWMKey), before);
}

// ---- What is written, per client ----

Bytes Hex(const std::string& text) {
    // Turns spaced hexadecimal into bytes, two digits at a time and skipping blanks: "11 0748"
    // gives 0x11, 0x07, 0x48. A lone last digit is dropped, since a pair needs i + 1 < size.
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// A client gets rules instead of a rewritten key only when the redirector plugin is loaded and
// UseAutoConfigurator is set. The listed clients never touch the client key and, without the
// redirector, write nothing at all, yet still activate.
TEST_F(IMClientConfiguratorTest, ValuesAndRuleBytesWrittenPerClient) {
    // Server 10.1.2.3:1864 (0a010203, 0748), listener 127.0.0.1:40000 (7f000001, 9c40).
    const std::string fourRecords = "31 7f000001 0748  30 0a010203 0748  11 0748  32 7f000001 9c40";
    const std::string port443 = "11 01bb  32 7f000001 9c40";
    const std::map<std::string, RegistryValue> clientSettings = {
        {"Server", Sz(";10.1.2.3:1864")}, {"DirectIM", Dword(0)},  {"UseSOCKS5", Dword(0)},
        {"UseSOCKS4", Dword(-1)},         {"UseHTTP", Dword(0)},   {"UseTCP", Dword(0)},
        {"ProxyState", Dword(-1)},        {"ProxyType", Dword(1)}, {"SOCKS4Port", Dword(40000)},
        {"SOCKS4Server", Sz("127.0.0.1")}};
    const std::map<std::string, RegistryValue> none;

    struct Case {
        const char* client;
        bool ruleWriter;
        bool useAuto;
        std::map<std::string, RegistryValue> written; // the client key afterwards
        std::optional<std::string> rules;             // the rules value, in hexadecimal
    };
    // With both switches on, the CMSNMessengerConfigurator case still writes the full client
    // values plus rules of its own, while the CWindowsMessengerConfigurator case writes rules
    // only; the last two cases append the port-443 records after the four common ones.
    const Case cases[] = {
        {"MSN Messenger", false, true, clientSettings, std::nullopt},
        {"MSN Messenger", true, false, clientSettings, std::nullopt},
        {"MSN Messenger", true, true, clientSettings, "11 0747 02  11 0747 00"},
        {"Windows Messenger", false, true, clientSettings, std::nullopt},
        {"Windows Messenger", true, false, clientSettings, std::nullopt},
        {"Windows Messenger", true, true, none, fourRecords},
        {"Trillian", false, true, none, std::nullopt},
        {"Trillian", true, true, none, fourRecords},
        {"Gaim", true, true, none, fourRecords + port443},
        {"Miranda", true, true, none, fourRecords + port443},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.client) + (c.ruleWriter ? " +redirector" : "") +
                     (c.useAuto ? " +auto" : ""));
        // Each case starts from an empty Software tree with the fixed server, both client keys
        // created and the section's two switches set, so no case's writes carry over.
        ASSERT_EQ(reg::DeleteTree(HKEY_CURRENT_USER, "Software"), RegStatus::Ok);
        RegistrySetString(kMSNServiceKey, "LoginServer", "10.1.2.3:1864");
        ASSERT_EQ(reg::CreateKey(HKEY_CURRENT_USER, kMSNKey), RegStatus::Ok);
        ASSERT_EQ(reg::CreateKey(HKEY_CURRENT_USER, kWMKey), RegStatus::Ok);
        RegistrySetInt(SectionKey(c.client), "UseAutoConfigurator", c.useAuto ? 1 : 0);
        RegistrySetInt(SectionKey(c.client), "ClientStartedByKrel", 0);
        m_env.ruleWriterLoaded = c.ruleWriter;
        // A fresh list per case, built after the case's settings are in place.
        ServiceList list;
        list.Init(&m_env);
        CAbstractIMClientConfigurator* configurator = nullptr;
        // Walks until GetConfiguratorAt returns null past the last configurator, keeping the one
        // whose section is the case's client.
        for (std::size_t i = 0; list.GetConfiguratorAt(i) != nullptr; ++i)
            if (list.GetConfiguratorAt(i)->Section() == c.client)
                configurator = list.GetConfiguratorAt(i);
        ASSERT_NE(configurator, nullptr);
        const std::string key = std::string(c.client) == "Windows Messenger" ? kWMKey : kMSNKey;

        configurator->AddService("MSN", 1, "127.0.0.1", 40000);
        ASSERT_TRUE(configurator->Nodes().at(0).active) << m_env.Lines();
        // A listed client rewrites no client key, so the key stays as created: empty.
        if (std::string(c.client) == "Trillian" || std::string(c.client) == "Gaim" ||
            std::string(c.client) == "Miranda")
            EXPECT_TRUE(Snapshot(kMSNKey).empty());
        else
            EXPECT_EQ(Snapshot(key), c.written);
        const auto rules = Rules(configurator->RulesValueName());
        if (c.rules)
            EXPECT_EQ(rules, Hex(*c.rules));
        else
            EXPECT_FALSE(rules.has_value());

        // Off again: no rules, and the client key as it was.
        configurator->RemoveService("MSN", 1);
        EXPECT_FALSE(Rules(configurator->RulesValueName()).has_value());
        EXPECT_TRUE(Snapshot(key).empty());
    }
}

TEST_F(IMClientConfiguratorTest, AListedClientRewritesItsOwnRecordsInsteadOfAppending) {
    m_env.ruleWriterLoaded = true;
    RegistrySetInt(SectionKey("Gaim"), "ClientStartedByKrel", 0);
    // The Yahoo server is the one name the environment resolves, so its records carry that
    // resolved address and the second listener's port.
    RegistrySetString(ServiceSettingsPath("Yahoo"), "LoginServer", "login.example.net:5050");
    CSimpleIMClientConfigurator gaim("Gaim", "Gaim", "gaim.exe", "/usr/bin/gaim",
                                     CSimpleIMClientConfigurator::kCloseWindows, milliseconds(3000),
                                     true, &m_env);
    // One service's records: the four common ones followed by the port-443 pair, since this
    // configurator was built with alsoPort443.
    const Bytes msn = Hex("31 7f000001 0748  30 0a010203 0748  11 0748  32 7f000001 9c40"
                          "11 01bb  32 7f000001 9c40");
    const Bytes yahoo = Hex("31 7f000001 13ba  30 0a000005 13ba  11 13ba  32 7f000001 9c41"
                            "11 01bb  32 7f000001 9c41");
    // Three rounds of add and remove give the same bytes each time: the records are rewritten, not
    // appended to what an earlier round left.
    for (int round = 0; round < 3; ++round) {
        gaim.AddService("MSN", 1, "127.0.0.1", 40000);
        EXPECT_EQ(Rules("gaim.exe"), msn);
        gaim.RemoveService("MSN", 1);
        EXPECT_FALSE(Rules("gaim.exe").has_value());
    }
    // Two services: the records of both; one goes, the other's stay.
    gaim.AddService("MSN", 1, "127.0.0.1", 40000);
    gaim.AddService("Yahoo", 1, "127.0.0.1", 40001);
    // Both services' records, in the order the services were added.
    Bytes both = msn;
    both.insert(both.end(), yahoo.begin(), yahoo.end());
    EXPECT_EQ(Rules("gaim.exe"), both);
    // Adding a service that is already there leaves the bytes unchanged instead of adding its
    // records twice.
    gaim.AddService("MSN", 1, "127.0.0.1", 40000); // re-registered: stays as it is
    EXPECT_EQ(Rules("gaim.exe"), both);
    // Removing one service drops only its records; switching off then drops the whole value.
    gaim.RemoveService("MSN", 1);
    EXPECT_EQ(Rules("gaim.exe"), yahoo);
    gaim.SetEnabled(false);
    EXPECT_FALSE(Rules("gaim.exe").has_value());
}

TEST_F(IMClientConfiguratorTest, AServerNameThatCannotBeResolvedFailsTheRuleWrite) {
    m_env.ruleWriterLoaded = true;
    ASSERT_EQ(reg::CreateKey(HKEY_CURRENT_USER, kWMKey), RegStatus::Ok);
    struct Case {
        const char* server;
        const char* message;
    };
    // Three ways the login server fails: a host name that does not resolve, a server with no port,
    // and a port above 65535; each must fail activation with its own message.
    const Case cases[] = {
        {"no-such-host.invalid:1863",
         "the server name \"no-such-host.invalid\" cannot be resolved"},
        {"10.1.2.3", "is not a host name and a port"},
        {"10.1.2.3:99999", "is not a host name and a port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        RegistrySetString(kMSNServiceKey, "LoginServer", c.server);
        // A fresh configurator per case with the rule writer on, so a failure shows as no rules,
        // an unchanged empty key and IsConfigSet false.
        CWindowsMessengerConfigurator configurator(&m_env);
        configurator.AddService("MSN", 1, "127.0.0.1", 40000);
        EXPECT_FALSE(configurator.Nodes().at(0).active);
        EXPECT_NE(m_env.Lines().find(c.message), std::string::npos) << m_env.Lines();
        EXPECT_FALSE(Rules("msmsgs.exe").has_value());
        EXPECT_TRUE(Snapshot(kWMKey).empty());
        EXPECT_FALSE(configurator.IsConfigSet());
    }
    // m_env is shared by all three cases, so this covers them all: no client was stopped or
    // started.
    EXPECT_TRUE(m_env.Events().empty()); // nothing restarted
}

// ---- Restart ----

TEST_F(IMClientConfiguratorTest, ANotRunningClientIsStartedOnlyWhenTheSystemStartsIt) {
    ASSERT_EQ(reg::CreateKey(HKEY_CURRENT_USER, kMSNKey), RegStatus::Ok);
    // ClientStartedByKrel decides whether a client that does not run is started on activation; a
    // fresh environment per pass keeps the events apart.
    for (const bool startedByKrel : {false, true}) {
        SCOPED_TRACE(startedByKrel);
        TestEnvironment env;
        RegistrySetInt(SectionKey("MSN Messenger"), "ClientStartedByKrel", startedByKrel ? 1 : 0);
        CMSNMessengerConfigurator configurator(&env);
        configurator.AddService("MSN", 1, "127.0.0.1", 40000);
        if (!startedByKrel) {
            EXPECT_TRUE(env.Events().empty());
            continue;
        }
        // The default start command, at once.
        const auto events = env.Events();
        // Exactly one start, at once, of the default command with its quotes removed; it fails
        // since StartProgram always does here, and the failure is reported.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].what, "start");
        EXPECT_EQ(events[0].args,
                  std::vector<std::string>{"C:\\Program Files\\MSN Messenger\\msnmsgr.exe"});
        EXPECT_NE(env.Lines().find("Cannot start Microsoft MSN Messenger"), std::string::npos);
        configurator.RemoveService("MSN", 1);
        // Removing the service starts nothing further.
        EXPECT_EQ(env.Events().size(), 1u); // signing out restarts nothing
    }
}

// MSN Messenger's restart under an executable name of this test's own, so that test runs at
// the same time on the machine never stop each other's stand-ins.
class StandInMessenger : public CMessengerConfigurator {
public:
    // Its default start command names a path that does not exist, so the restart must come from
    // the saved command and the path the process ran from.
    StandInMessenger(const std::string& executable, TestEnvironment* env)
        : CMessengerConfigurator({"Stand-in Messenger",
                                  "Stand-in Messenger",
                                  executable,
                                  "standin",
                                  kMSNKey,
                                  "\"/nonexistent/standin\"",
                                  {}},
                                 env) {}
};

// The real thing: a stand-in named like the client runs; the configurator asks it to close,
// ends it after 3 s when it does not, and starts it again from the path it ran from.
TEST_F(IMClientConfiguratorTest, RestartStopsTheStandInSoftlyThenHardAndStartsItFromItsPath) {
    // The real process list is used, so the spawned program named like a client is found, asked to
    // stop and ended by real signals.
    ASSERT_EQ(reg::CreateKey(HKEY_CURRENT_USER, kMSNKey), RegStatus::Ok);
    const std::string executable = "msnmsgr-" + std::to_string(::getpid()) + ".exe";
    ::testsupport::StandInProgram standIn(executable);
    // The saved start command names the same program with an argument: it keeps its argument.
    RegistrySetString(SectionKey("Stand-in Messenger"), "standin", "\"" + standIn.Path() + "\" 30");
    // First the process ignores the request to close, so it must be killed; then it closes when
    // asked.
    for (const bool ignoresEndSignal : {true, false}) {
        SCOPED_TRACE(ignoresEndSignal ? "ignores the request to close" : "closes");
        TestEnvironment env;
        env.realProcesses = true;
        const pid_t first = standIn.Spawn(30, ignoresEndSignal);
        // Waits until the real process list shows the spawned process.
        ASSERT_TRUE(WaitFor([&] { return env.FindClient(executable).processId == first; }));
        // Time passes at once, except that after a request the stand-in is given real time
        // to go (or, when it ignores the request, until it is ended).
        env.onSleep = [&] {
            const auto kinds = env.Kinds();
            const bool killed = std::find(kinds.begin(), kinds.end(), "kill") != kinds.end();
            // Before any kill, a process that ignores the request is not waited for, so the
            // configurator's polls keep seeing it until the whole wait is used up.
            if (killed || !ignoresEndSignal) {
                EXPECT_TRUE(WaitFor([&] { return env.FindClient(executable).count == 0; }));
            }
        };
        StandInMessenger configurator(executable, &env);
        configurator.AddService("MSN", 1, "127.0.0.1", 40000);
        ASSERT_TRUE(configurator.Nodes().at(0).active);

        // The first one has ended (a zombie until collected, which counts as not running).
        int status = 0;
        // Collected here so it stops counting as running; its end signal shows which way it went:
        // SIGKILL after the kill, SIGTERM when it closed on request.
        ASSERT_EQ(::waitpid(first, &status, 0), first);
        EXPECT_EQ(WTERMSIG(status), ignoresEndSignal ? SIGKILL : SIGTERM);
        const auto events = env.Events();
        ASSERT_EQ(env.Kinds(), ignoresEndSignal
                                   ? (std::vector<std::string>{"stop", "kill", "start"})
                                   : (std::vector<std::string>{"stop", "start"}));
        // The request comes at time 0; the kill, when needed, exactly at the 3000 ms stop wait,
        // since every poll moved time without the process leaving.
        EXPECT_EQ(events[0].atMs, 0);
        if (ignoresEndSignal) {
            EXPECT_EQ(events[1].atMs, 3000); // after the whole soft-stop wait
            EXPECT_LE(events[2].atMs, 3000 + 11 * 100);
        } else {
            // A process that closes is noticed before the wait is used up, so no kill is recorded.
            EXPECT_LT(events[1].atMs, 3000);
        }
        // Started again at once, from the path it ran from, with the saved argument.
        EXPECT_EQ(events.back().args, (std::vector<std::string>{standIn.Path(), "30"}));
        ClientProcessState again;
        ASSERT_TRUE(WaitFor([&] {
            again = env.FindClient(executable);
            return again.count == 1;
        }));
        // A new process, running from the same path.
        EXPECT_NE(again.processId, first);
        EXPECT_EQ(again.fullPath, standIn.Path());
        ::testsupport::KillAndCollect(again.processId);
    }
}

TEST_F(IMClientConfiguratorTest, RunningClientSavesItsPathAsTheStartCommand) {
    ASSERT_EQ(reg::CreateKey(HKEY_CURRENT_USER, kWMKey), RegStatus::Ok);
    // A running client's full path, which holds a blank, is saved quoted under the section's
    // start-command value; the restart then stops it and starts that path as one argument.
    m_env.SetRunning("msmsgs.exe", 1, "/opt/messenger dir/msmsgs.exe");
    CWindowsMessengerConfigurator configurator(&m_env);
    configurator.AddService("MSN", 1, "127.0.0.1", 40000);
    EXPECT_EQ(RegistryGetString(SectionKey("Windows Messenger"), "msmsgs"),
              "\"/opt/messenger dir/msmsgs.exe\"");
    // The table client obeys the request at once, so no kill follows.
    EXPECT_EQ(m_env.Kinds(), (std::vector<std::string>{"stop", "start"}));
    EXPECT_EQ(m_env.Events().back().args,
              std::vector<std::string>{"/opt/messenger dir/msmsgs.exe"});
}

TEST_F(IMClientConfiguratorTest, ListedClientsStopWithinTheirWaitAndStartAfterADelay) {
    m_env.ruleWriterLoaded = true;
    struct Case {
        int stopCommand;
        milliseconds wait;
        bool obeys;
        std::vector<std::string> kinds;
    };
    // An own exit command whose client ignores it: stop, a kill after the whole 15000 ms, then
    // start. kCloseWindows with a client that obeys: stop and start. kCannotStop: only the box
    // asking the user, no start.
    const Case cases[] = {
        {40002, milliseconds(15000), false, {"stop", "kill", "start"}},
        {CSimpleIMClientConfigurator::kCloseWindows, milliseconds(3000), true, {"stop", "start"}},
        {CSimpleIMClientConfigurator::kCannotStop, milliseconds(3000), true, {"box"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stopCommand);
        TestEnvironment env;
        env.ruleWriterLoaded = true;
        env.clientObeysStop = c.obeys;
        env.SetRunning("trillian.exe", 1, "/opt/trillian/trillian.exe");
        CSimpleIMClientConfigurator trillian("Trillian", "Trillian / Trillian Pro", "trillian.exe",
                                             "C:\\Program Files\\Trillian\\trillian.exe",
                                             c.stopCommand, c.wait, false, &env);
        trillian.AddService("MSN", 1, "127.0.0.1", 40000);
        // WaitFor, since the start comes from a separate start thread after the stop returns.
        ASSERT_TRUE(WaitFor([&] { return env.Kinds() == c.kinds; })) << env.Kinds().size();
        const auto events = env.Events();
        if (c.stopCommand == CSimpleIMClientConfigurator::kCannotStop) {
            // The box text is built from the display name.
            EXPECT_EQ(events[0].args[0], "Please, exit and restart your Trillian / Trillian Pro "
                                         "client.");
            continue;
        }
        if (!c.obeys) {
            // Ended after exactly the configured wait, since the table client never leaves by
            // itself.
            EXPECT_EQ(events[1].atMs, c.wait.count()); // ended after the whole wait
        }
        // Started through the start thread, 1500 ms after it was asked to.
        EXPECT_GE(events.back().atMs - events[c.obeys ? 0 : 1].atMs, 1500);
        // Restarted from the path the process ran from, unquoted, as one argument.
        EXPECT_EQ(events.back().args, std::vector<std::string>{"/opt/trillian/trillian.exe"});
    }
}

TEST_F(IMClientConfiguratorTest, ANotRunningListedClientStartsFromItsDefaultPathAfterADelay) {
    // ClientStartedByKrel is 1 and the program counts as installed, so a client that does not run
    // is started from its default path, no sooner than 1500 ms of the environment's time.
    RegistrySetInt(SectionKey("Miranda"), "ClientStartedByKrel", 1);
    CSimpleIMClientConfigurator miranda("Miranda", "Miranda", "miranda32.exe",
                                        "C:\\Program Files\\Miranda IM\\miranda32.exe", 40001,
                                        milliseconds(3000), true, &m_env);
    miranda.AddService("MSN", 1, "127.0.0.1", 40000);
    ASSERT_TRUE(WaitFor([&] { return m_env.Kinds() == std::vector<std::string>{"start"}; }));
    EXPECT_GE(m_env.Events()[0].atMs, 1500);
    EXPECT_EQ(m_env.Events()[0].args,
              std::vector<std::string>{"C:\\Program Files\\Miranda IM\\miranda32.exe"});
}

// A listed client whose default program is not on the machine is not installed here: it is not
// started (nor is a failed start reported at every start of the program). A start command of
// the user's own is still tried, and its failure reported.
TEST_F(IMClientConfiguratorTest,
       AListedClientThatIsNotInstalledIsNotStartedUnlessItHasItsOwnCommand) {
    // Every default program absent: with only the built-in start command, nothing runs and no
    // status line is posted.
    m_env.programsInstalled = false;
    RegistrySetInt(SectionKey("Miranda"), "ClientStartedByKrel", 1);
    {
        CSimpleIMClientConfigurator miranda("Miranda", "Miranda", "miranda32.exe",
                                            "C:\\Program Files\\Miranda IM\\miranda32.exe", 40001,
                                            milliseconds(3000), true, &m_env);
        miranda.AddService("MSN", 1, "127.0.0.1", 40000);
        // The decision is taken within AddService: nothing was asked to start.
        EXPECT_TRUE(m_env.Events().empty());
        EXPECT_EQ(m_env.Lines(), "");
    }
    // A start command of the user's own, in the section value named like the section; it is tried
    // although the program is absent, and its failure reported.
    RegistrySetString(SectionKey("Miranda"), "Miranda", "\"/opt/miranda/miranda32.exe\"");
    CSimpleIMClientConfigurator miranda("Miranda", "Miranda", "miranda32.exe",
                                        "C:\\Program Files\\Miranda IM\\miranda32.exe", 40001,
                                        milliseconds(3000), true, &m_env);
    miranda.AddService("MSN", 1, "127.0.0.1", 40000);
    ASSERT_TRUE(WaitFor([&] {
        return m_env.Lines().find("Cannot start Miranda: not on this test machine") !=
               std::string::npos;
    })) << m_env.Lines();
    EXPECT_EQ(m_env.Events().back().args, std::vector<std::string>{"/opt/miranda/miranda32.exe"});
}

// ---- Autostart entry ----

TEST_F(IMClientConfiguratorTest, TheRunEntryIsKeptWhileOnAndPutBackThroughTheAutostartBit) {
    // Whether switching off puts the entry back depends on AppSettings bit 9 (0x200): absent means
    // yes, and a number is tested directly. 0x1ff covers only bits 0 to 8; in the binary cases,
    // the second byte's 0x02 is bit 9 read lowest byte first, while a single byte holds no bit 9.
    const std::string run = kStartupRunPath;
    const std::string command = "\"/opt/msn/msnmsgr.exe\" /background";
    struct Case {
        const char* name;
        std::optional<RegistryValue> appSettings;
        bool putBack;
    };
    const Case cases[] = {
        {"no AppSettings", std::nullopt, true},
        {"bit 9 set", Dword(0x200), true},
        {"other bits only", Dword(0x1ff), false},
        {"binary with bit 9", RegistryValue{REG_BINARY, {0x00, 0x02, 0x00}}, true},
        {"one byte", RegistryValue{REG_BINARY, {0xff}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(reg::DeleteTree(HKEY_CURRENT_USER, "Software"), RegStatus::Ok);
        ASSERT_EQ(reg::CreateKey(HKEY_CURRENT_USER, kMSNKey), RegStatus::Ok);
        if (c.appSettings)
            Put(kMSNKey, "AppSettings", *c.appSettings);
        RegistrySetString(run, "msnmsgr", command);
        CMSNMessengerConfigurator configurator(&m_env);

        // On, and the system starts the client: the entry moves into the section.
        configurator.OnClientCheck();
        EXPECT_FALSE(RegistryValueExists(run, "msnmsgr"));
        EXPECT_EQ(RegistryGetString(SectionKey("MSN Messenger"), "msnmsgr"), command);
        // The client wrote its entry again: kept again, deleted again.
        RegistrySetString(run, "msnmsgr", command + " /x");
        // OnClientConnected checks again: the newer command replaces the saved one and the run
        // entry goes again.
        configurator.OnClientConnected("MSN", 1);
        EXPECT_FALSE(RegistryValueExists(run, "msnmsgr"));
        EXPECT_EQ(RegistryGetString(SectionKey("MSN Messenger"), "msnmsgr"), command + " /x");

        configurator.SetEnabled(false);
        // Switched off, the saved command, the newer one, is written back only where the case
        // expects it.
        EXPECT_EQ(RegistryValueExists(run, "msnmsgr"), c.putBack);
        if (c.putBack) {
            EXPECT_EQ(RegistryGetString(run, "msnmsgr"), command + " /x");
        }
    }
}

TEST_F(IMClientConfiguratorTest, TheRunEntryStaysWhenTheClientStartsItself) {
    ASSERT_EQ(reg::CreateKey(HKEY_CURRENT_USER, kMSNKey), RegStatus::Ok);
    RegistrySetString(kStartupRunPath, "msnmsgr", "\"/opt/msn/msnmsgr.exe\"");
    // With ClientStartedByKrel at 0 the system starting the client is left as it is: the shut-down
    // keeps the run entry and also copies it into the section.
    RegistrySetInt(SectionKey("MSN Messenger"), "ClientStartedByKrel", 0);
    CMSNMessengerConfigurator configurator(&m_env);
    configurator.OnShutdown();
    EXPECT_EQ(RegistryGetString(kStartupRunPath, "msnmsgr"), "\"/opt/msn/msnmsgr.exe\"");
    EXPECT_EQ(RegistryGetString(SectionKey("MSN Messenger"), "msnmsgr"),
              "\"/opt/msn/msnmsgr.exe\"");
}

// ---- Choices of the panels ----

TEST_F(IMClientConfiguratorTest, ChangingTheRuleChoiceReactivatesAndTheStartChoiceStartsTheClient) {
    m_env.ruleWriterLoaded = true;
    ASSERT_EQ(reg::CreateKey(HKEY_CURRENT_USER, kWMKey), RegStatus::Ok);
    RegistrySetInt(SectionKey("Windows Messenger"), "ClientStartedByKrel", 0);
    CWindowsMessengerConfigurator configurator(&m_env);
    // With the rule writer on and the auto choice at its default, activation writes rules and
    // leaves the client key empty.
    configurator.AddService("MSN", 1, "127.0.0.1", 40000);
    // Rules, client untouched.
    EXPECT_TRUE(Rules("msmsgs.exe").has_value());
    EXPECT_TRUE(Snapshot(kWMKey).empty());

    // A pending choice changes nothing until SetEnabled(true) applies it; then the choice is
    // stored, the rules go, the client key is rewritten, the node stays active and nothing is
    // restarted.
    configurator.SetPendingUseAutoConfigurator(false);
    EXPECT_TRUE(configurator.UseAutoConfigurator()); // not before it is applied
    configurator.SetEnabled(true);
    EXPECT_FALSE(configurator.UseAutoConfigurator());
    EXPECT_EQ(RegistryGetInt(SectionKey("Windows Messenger"), "UseAutoConfigurator", 1), 0);
    EXPECT_FALSE(Rules("msmsgs.exe").has_value());
    EXPECT_EQ(RegistryGetString(kWMKey, "SOCKS4Server"), "127.0.0.1");
    EXPECT_TRUE(configurator.Nodes().at(0).active);
    EXPECT_TRUE(m_env.Events().empty());

    // Applying the pending start choice stores 1 and, as no client runs, starts it at once.
    configurator.SetPendingClientStartedByKrel(true);
    configurator.SetEnabled(true);
    EXPECT_EQ(m_env.Kinds(), std::vector<std::string>{"start"});
    EXPECT_EQ(RegistryGetInt(SectionKey("Windows Messenger"), "ClientStartedByKrel", 0), 1);
}

TEST_F(IMClientConfiguratorTest, GenericClientHandledServicesAndPanelTexts) {
    // UseDirect and UseSOCKS choose the listener kinds the generic client handles: unset or both 1
    // means both, a single 0 leaves the other kind, and both 0 falls back to both. Only the exact
    // service name matches.
    const std::string key = SectionKey("Generic MSN client");
    struct Case {
        std::optional<int> useDirect, useSocks;
        bool direct, socks;
        CGeneric2IMClientConfigurator::Choice choice;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, true, true, CGeneric2IMClientConfigurator::kBoth},
        {1, 1, true, true, CGeneric2IMClientConfigurator::kBoth},
        {1, 0, true, false, CGeneric2IMClientConfigurator::kDirectOnly},
        {0, 1, false, true, CGeneric2IMClientConfigurator::kSocksOnly},
        {0, 0, true, true, CGeneric2IMClientConfigurator::kBoth},
    };
    for (const auto& c : cases) {
        // The section is deleted per case so an unset value is really unset.
        reg::DeleteTree(HKEY_CURRENT_USER, key);
        if (c.useDirect)
            RegistrySetInt(key, "UseDirect", *c.useDirect);
        if (c.useSocks)
            RegistrySetInt(key, "UseSOCKS", *c.useSocks);
        CGeneric2IMClientConfigurator generic("MSN", &m_env);
        EXPECT_EQ(generic.IsHandledService("MSN", 0), c.direct);
        EXPECT_EQ(generic.IsHandledService("MSN", 1), c.socks);
        EXPECT_FALSE(generic.IsHandledService("Yahoo", 0));
        EXPECT_FALSE(generic.IsHandledService("msn", 1));
        EXPECT_EQ(generic.GetChoice(), c.choice);
    }
    CGeneric2IMClientConfigurator generic("MSN", &m_env);
    // A listener text reads NOT RUNNING until a service of that kind is added, then address and
    // port; the server text is the fixture's login server.
    EXPECT_EQ(generic.ListenerText(0), "NOT RUNNING");
    generic.AddService("MSN", 0, "127.0.0.1", 1863);
    EXPECT_EQ(generic.ListenerText(0), "127.0.0.1:1863");
    EXPECT_EQ(generic.ListenerText(1), "NOT RUNNING");
    EXPECT_EQ(generic.ServerText(), "10.1.2.3:1864");
    EXPECT_TRUE(m_env.Events().empty()); // the generic client is never touched
}

// ---- The service list ----

TEST_F(IMClientConfiguratorTest, ServiceListCreatesEveryConfiguratorInOrder) {
    // Init with the test environment builds six configurators in a fixed order, all enabled; past
    // the last, GetConfiguratorAt returns null.
    ServiceList list;
    list.Init(&m_env);
    struct Expected {
        const char* section;
        const char* display;
        const char* executable;
        bool socksMsn, directMsn, socksYahoo;
    };
    const Expected expected[] = {
        {"MSN Messenger", "Microsoft MSN Messenger 6.x / 7.x / 8", "msnmsgr.exe", true, false,
         false},
        {"Windows Messenger", "Microsoft Windows Messenger", "msmsgs.exe", true, false, false},
        {"Trillian", "Trillian / Trillian Pro", "trillian.exe", true, false, true},
        {"Gaim", "Gaim", "gaim.exe", true, false, true},
        {"Miranda", "Miranda", "miranda32.exe", true, false, true},
        {"Generic MSN client", "Other MSN client", "", true, true, false},
    };
    // Each has its section, display name and rules executable; only the generic one handles the
    // direct kind, and only the three listed clients handle Yahoo.
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        const auto* c = list.GetConfiguratorAt(i);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->Section(), expected[i].section);
        EXPECT_EQ(c->DisplayName(), expected[i].display);
        EXPECT_EQ(c->RulesValueName(), expected[i].executable);
        EXPECT_EQ(c->IsHandledService("MSN", 1), expected[i].socksMsn);
        EXPECT_EQ(c->IsHandledService("MSN", 0), expected[i].directMsn);
        EXPECT_EQ(c->IsHandledService("Yahoo", 1), expected[i].socksYahoo);
        EXPECT_TRUE(c->IsEnabled());
    }
    EXPECT_EQ(list.GetConfiguratorAt(std::size(expected)), nullptr);
    // Without their keys the Messenger clients are not installed; the others always are.
    EXPECT_FALSE(list.GetConfiguratorAt(0)->IsInstalled());
    EXPECT_FALSE(list.GetConfiguratorAt(1)->IsInstalled());
    EXPECT_TRUE(list.GetConfiguratorAt(2)->IsInstalled());
    // Indexes 2 to 4 are the listed clients, so these casts hold; their stop commands, waits and
    // port-443 choices are checked as Init set them.
    const auto* trillian =
        static_cast<const CSimpleIMClientConfigurator*>(list.GetConfiguratorAt(2));
    const auto* gaim = static_cast<const CSimpleIMClientConfigurator*>(list.GetConfiguratorAt(3));
    const auto* miranda =
        static_cast<const CSimpleIMClientConfigurator*>(list.GetConfiguratorAt(4));
    EXPECT_EQ(trillian->StopCommand(), 40002);
    EXPECT_EQ(trillian->StopWait(), milliseconds(15000));
    EXPECT_FALSE(trillian->AlsoPort443());
    EXPECT_EQ(gaim->StopCommand(), -1);
    EXPECT_EQ(gaim->StopWait(), milliseconds(3000));
    EXPECT_TRUE(gaim->AlsoPort443());
    EXPECT_EQ(miranda->StopCommand(), 40001);
    EXPECT_TRUE(miranda->AlsoPort443());
    EXPECT_EQ(trillian->StartCommand(), "\"C:\\Program Files\\Trillian\\trillian.exe\"");
}

// A direct listener that comes up only once the test lets it.
class HeldListener : public CMSNMainConnection {
public:
    HeldListener() : CMSNMainConnection(0, 7, ListenerKind::Direct) {}
    // Releases first, so that an OnStart still waiting can go on before Stop.
    ~HeldListener() override {
        Release();
        Stop();
    }
    void Release() {
        std::lock_guard lock(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

protected:
    // Blocks until Release, so this listener counts as coming up for as long as the test chooses;
    // the predicate also covers a Release that came before the wait.
    int OnStart() override {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [this] { return m_released; });
        lock.unlock();
        return CMSNMainConnection::OnStart();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_released = false;
};

// The program's start: only once every listener listens are the enabled clients (MSN Messenger
// installed, Windows Messenger not, Gaim switched off) looked for, all in one look, and the one
// that runs is stopped and started again from where it ran. A client that starts later is found
// when its configurator activates again.
TEST_F(IMClientConfiguratorTest, TheListenersComingUpLookForTheEnabledClientsOnce) {
    ASSERT_EQ(reg::CreateKey(HKEY_CURRENT_USER, kMSNKey), RegStatus::Ok);
    // Both MSN listeners read port 0 from the service's settings; Gaim is switched off, no default
    // program exists, and one listed client is running.
    RegistrySetInt(kMSNServiceKey, "DirectServiceListenPort", 0);
    RegistrySetInt(kMSNServiceKey, "Socks4ServiceListenPort", 0);
    RegistrySetInt(SectionKey("Gaim"), "Enabled", 0);
    m_env.programsInstalled = false;
    m_env.SetRunning("trillian.exe", 1, "/opt/trillian/trillian.exe");

    ServiceList list;
    // The listeners report to the list through these hooks; reset to null at the end.
    SetServiceHooks(&list);
    list.Init(&m_env);
    auto held = std::make_unique<HeldListener>();
    HeldListener& late = *held;
    // Added after Init, so the list starts three listeners.
    list.AddListener(std::move(held));
    list.Start();
    // Both MSN listeners are up, yet the held one is still coming up.
    ASSERT_TRUE(WaitFor([&] {
        return list.FindListener("MSN", 0)->GetListenAddress() == "127.0.0.1" &&
               list.FindListener("MSN", 1)->GetListenAddress() == "127.0.0.1";
    }));
    std::this_thread::sleep_for(milliseconds(50));
    // No look and no event while any listener is still coming up.
    EXPECT_TRUE(m_env.Looks().empty()); // one listener is still coming up
    EXPECT_TRUE(m_env.Events().empty());

    late.Release();
    ASSERT_TRUE(WaitFor([&] {
        const auto kinds = m_env.Kinds();
        // Two starts: the client whose key exists, from its default command, and the running
        // listed client after its stop.
        return std::count(kinds.begin(), kinds.end(), "start") == 2; // Messenger and Trillian
    }));
    const auto looks = m_env.Looks();
    ASSERT_FALSE(looks.empty());
    // One look for every enabled client these listeners activate, in the configurators' order; the
    // client without a key and the one switched off are absent.
    EXPECT_EQ(looks[0], (std::vector<std::string>{"msnmsgr.exe", "trillian.exe", "miranda32.exe"}));
    // Every later look is Trillian's stop being watched.
    for (std::size_t i = 1; i < looks.size(); ++i)
        EXPECT_EQ(looks[i], std::vector<std::string>{"trillian.exe"});
    // The running listed client's SOCKS node is active.
    const auto nodes = list.GetConfiguratorAt(2)->Nodes();
    EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(),
                            [](const IMServiceNode& n) { return n.kind == 1 && n.active; }));
    const auto events = m_env.Events();
    // Three events: one start at once, then the stop and start of the running listed client, from
    // the path it ran from.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].what, "start"); // MSN Messenger from its default command, at once
    EXPECT_EQ(events[1].what, "stop");
    EXPECT_EQ(events[1].args, std::vector<std::string>{"trillian.exe"});
    EXPECT_EQ(events[2].args, std::vector<std::string>{"/opt/trillian/trillian.exe"});

    // Miranda starts after the listeners came up: switched off and on again, it is found.
    m_env.SetRunning("miranda32.exe", 1, "/opt/miranda/miranda32.exe");
    // A client found running only now is looked for alone when its configurator is switched off
    // and on, then stopped and started from its path.
    auto* miranda = list.GetConfiguratorAt(4);
    miranda->SetEnabled(false);
    miranda->SetEnabled(true);
    EXPECT_EQ(m_env.Looks().at(looks.size()), std::vector<std::string>{"miranda32.exe"});
    ASSERT_TRUE(WaitFor([&] { return m_env.Events().size() == 5; }));
    EXPECT_EQ(m_env.Events()[3].what, "stop");
    EXPECT_EQ(m_env.Events()[3].args, std::vector<std::string>{"miranda32.exe"});
    EXPECT_EQ(m_env.Events()[4].args, std::vector<std::string>{"/opt/miranda/miranda32.exe"});

    // Stops the listeners and waits for their threads before the hooks are cleared and the list is
    // destroyed.
    list.StopServices(true);
    SetServiceHooks(nullptr);
}

TEST_F(IMClientConfiguratorTest, ServiceListHooksReachTheConfigurators) {
    // A run that died with MSN Messenger rewritten and its autostart entry present.
    SeedClientKey(kMSNKey);
    const auto own = Snapshot(kMSNKey);
    // Leaves the key rewritten as after a crash; then the section says the system starts the
    // client, and the run entry is present.
    DieWhileRewritten<CMSNMessengerConfigurator>(m_env, "MSN Messenger");
    RegistrySetInt(SectionKey("MSN Messenger"), "ClientStartedByKrel", 1);
    RegistrySetString(kStartupRunPath, "msnmsgr", "\"/opt/msn/msnmsgr.exe\"");

    ServiceList list;
    list.Init(&m_env);
    // A start-up after a crash restores the client's own values, and the run entry moves into the
    // section since ClientStartedByKrel is 1.
    list.NotifyConfiguratorsStartup(true); // start-up after a crash: restored, entry kept
    EXPECT_EQ(Snapshot(kMSNKey), own);
    EXPECT_FALSE(RegistryValueExists(kStartupRunPath, "msnmsgr"));
    EXPECT_EQ(RegistryGetString(SectionKey("MSN Messenger"), "msnmsgr"),
              "\"/opt/msn/msnmsgr.exe\"");

    // The client check (the settings screen's refresh) sees the client key go.
    ASSERT_EQ(reg::DeleteTree(HKEY_CURRENT_USER, kMSNKey), RegStatus::Ok);
    // OnClientCheck sees the deleted key and reports the client as not installed.
    list.GetConfiguratorAt(0)->OnClientCheck();
    EXPECT_FALSE(list.GetConfiguratorAt(0)->IsInstalled());

    // Switched off, the shut-down puts the entry back (no AppSettings: the client says nothing).
    RegistrySetInt(SectionKey("MSN Messenger"), "Enabled", 0);
    ServiceList next;
    next.Init(&m_env);
    next.NotifyConfiguratorsShutdown();
    EXPECT_EQ(RegistryGetString(kStartupRunPath, "msnmsgr"), "\"/opt/msn/msnmsgr.exe\"");
}

} // namespace
} // namespace krel

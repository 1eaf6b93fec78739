// Two real processes of the program in one KREL_HOME: the single-instance service between them,
// the close handshake, the wipes and the start-up lock as the user meets them.

#include "ChildProcess.h"
#include "MSNProgram.h"
#include "ScopedEnvironment.h"
#include "TempHome.h"
#include "app/KrelCommandLine.h"
#include "crypto/KrelDoc.h"
#include "crypto/XMLKeyWriter.h"
#include "crypto/tests/KeyTestSupport.h"
#include "foundation/ConfigManager.h"
#include "foundation/InstanceClient.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "platform/InstanceChannelServer.h"
#include "platform/InstanceConversation.h"
#include "platform/Paths.h"
#include "platform/Registry.h"
#include "platform/StartupLock.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <signal.h>
#include <thread>

namespace krel {
namespace {

using namespace std::chrono_literals;
using testsupport::MSNProgramUnderTest;
using testsupport::ScopedEnvironment;

// The program run once in a home, with its words; its exit status and everything it wrote.
struct ProgramRun {
    int status = -1;
    std::string output;
};
ProgramRun RunProgram(const std::string& home, const std::vector<std::string>& words,
                      std::chrono::seconds limit = 90s) {
    const std::string log = home + "/second-start.txt";
    std::vector<std::string> argv = {MSNProgramUnderTest::ProgramPath()};
    argv.insert(argv.end(), words.begin(), words.end());
    ProgramRun run;
    {
        ScopedEnvironment environment({{"KREL_HOME", home.c_str()}});
        test::CChildProcess child(argv, log);
        run.status = child.Wait(limit);
        run.output = child.Output();
    }
    std::filesystem::remove(log);
    return run;
}

// Reads the registry of another home (the registry layer is pointed at it for the moment).
class HomeRegistry {
public:
    explicit HomeRegistry(const std::string& home) : m_environment({{"KREL_HOME", home.c_str()}}) {
        reg::CloseAll();
    }
    ~HomeRegistry() { reg::CloseAll(); }

private:
    ScopedEnvironment m_environment;
};

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A key file holding one new key pair, made in a home of its own.
std::string MakeKeyFile(const std::string& folder) {
    const std::string home = folder + "/maker";
    std::filesystem::create_directories(home);
    HomeRegistry registry(home);
    CKrelCommandLine line;
    line.Parse({"/gen-key", "/key-type=ECP", "/account=friend@example.org", "/name=Friend"});
    EXPECT_EQ(line.RunCommandLineAction(), CKrelCommandLine::ActionResult::Done);
    CKrelDoc keyring;
    EXPECT_TRUE(keyring.LoadKeyring());
    int position = 0;
    const auto key = keyring.GetFirstSecretKey(position);
    EXPECT_NE(key, nullptr);
    const std::string path = folder + "/friend.kkf";
    if (key != nullptr) {
        EXPECT_EQ(keyring.ExportKey(path, *key), kKeyFileOk);
    }
    return path;
}

std::vector<std::string> SecretKeyNames(const std::string& home) {
    HomeRegistry registry(home);
    return reg::ValueNames(HKEY_CURRENT_USER, kSecretKeyringPath);
}

using ProgramInstances = ::testsupport::TempHomeTest;

TEST_F(ProgramInstances, ASecondStartHandsItsKeyFileToTheFirstAndEnds) {
    const std::string keyFile = MakeKeyFile(m_home);
    MSNProgramUnderTest first("127.0.0.1:1");
    ASSERT_TRUE(first.WaitListening()) << first.Log();
    EXPECT_TRUE(SecretKeyNames(first.Home()).empty());

    const ProgramRun second = RunProgram(first.Home(), {keyFile}, 30s);
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_FALSE(Contains(second.output, "listening on")) << second.output;

    // The first instance imported the key file into its keyring.
    ASSERT_TRUE(test::WaitFor(
        [&] { return Contains(first.Log(), "Key file handed over by another start"); }, 10s))
        << first.Log();
    EXPECT_TRUE(Contains(first.Log(), keyFile));
    ASSERT_TRUE(test::WaitFor([&] { return SecretKeyNames(first.Home()).size() == 1; }, 10s))
        << first.Log();
    EXPECT_TRUE(Contains(SecretKeyNames(first.Home())[0], "friend@example.org"));

    // A start without a file brings the first one forward and ends at once.
    const ProgramRun third = RunProgram(first.Home(), {}, 30s);
    EXPECT_EQ(third.status, 0) << third.output;
    EXPECT_EQ(third.output, "");
    EXPECT_EQ(first.Stop(), 0) << first.Log();
}

TEST_F(ProgramInstances, ARunningInstanceOfAnotherVersionIsNamed) {
    // This test process plays a running instance of another version.
    class OtherVersion : public CInstanceChannelHandler {
    public:
        bool OnConnect(const std::string& topic) override { return topic == kInstanceTopic; }
        bool OnExecute(const std::string&, std::string) override { return false; }
        std::optional<std::string> OnRequest(const std::string&, const std::string& item) override {
            if (item == kInstanceVersionItem)
                return std::string("Krel Lite-MSN 2.1.0");
            return std::nullopt;
        }
    } other;
    CInstanceChannelServer server(kInstanceService, other);
    ASSERT_EQ(server.Register(), InstanceRegistration::Registered);

    const ProgramRun second = RunProgram(m_home, {}, 30s);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.output, "Krel Lite-MSN 2.2.5: Krel Lite-MSN 2.1.0 is already running. Please "
                             "close it before starting Krel Lite-MSN 2.2.5 again.\n");
}

TEST_F(ProgramInstances, CloseExistingInstanceAndExitEndsTheFirstAfterItsSettingsAreWritten) {
    MSNProgramUnderTest first("127.0.0.1:1");
    ASSERT_TRUE(first.WaitListening()) << first.Log();
    {
        HomeRegistry registry(first.Home());
        EXPECT_EQ(RegistryGetInt(kSettingsPath, "SmartShutdown", 7), 0u) << "a run in progress";
    }
    const ProgramRun second = RunProgram(first.Home(), {"/CloseExistingInstanceAndExit"}, 90s);
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_EQ(first.Stop(30s), 0);
    EXPECT_TRUE(Contains(first.Log(), "Shutting down (asked by another start of the program)."))
        << first.Log();
    EXPECT_TRUE(Contains(first.Log(), "Stopped.")) << first.Log();
}

TEST_F(ProgramInstances, TheCleanEndIsRecordedBeforeTheServiceGoes) {
    MSNProgramUnderTest first("127.0.0.1:1");
    ASSERT_TRUE(first.WaitListening()) << first.Log();
    ScopedEnvironment environment({{"KREL_HOME", first.Home().c_str()}});
    reg::CloseAll();
    // The close handshake, watched step by step: at the moment the service is gone, the first
    // instance's settings already say that it ended cleanly.
    {
        CInstanceConversation close;
        ASSERT_EQ(close.Connect(kInstanceService, kInstanceCloseTopic), InstanceConnect::Accepted);
    }
    ASSERT_TRUE(test::WaitFor(
        [] {
            CInstanceConversation probe;
            return probe.Connect(kInstanceService, kInstanceDummyTopic) ==
                   InstanceConnect::NoServer;
        },
        30s));
    EXPECT_EQ(RegistryGetInt(kSettingsPath, "SmartShutdown", 7), 1u);
    reg::CloseAll();
    EXPECT_EQ(first.Stop(30s), 0) << first.Log();
}

TEST_F(ProgramInstances, AWipeClosesTheRunningInstanceFirstAndWipesWhatItWroteBack) {
    MSNProgramUnderTest first("127.0.0.1:1");
    ASSERT_TRUE(first.WaitListening()) << first.Log();
    const ProgramRun wipe = RunProgram(first.Home(), {"/wipesettings"}, 90s);
    EXPECT_EQ(wipe.status, 0) << wipe.output;
    EXPECT_EQ(first.Stop(30s), 0);
    HomeRegistry registry(first.Home());
    // The first instance wrote its settings back as it ended; the wipe came after that.
    EXPECT_FALSE(RegistryKeyExists(kSettingsPath));
}

TEST_F(ProgramInstances, AKilledInstanceLeavesNothingThatBlocksTheNextStart) {
    MSNProgramUnderTest killed("127.0.0.1:1");
    ASSERT_TRUE(killed.WaitListening()) << killed.Log();
    std::string socket;
    {
        ScopedEnvironment environment({{"KREL_HOME", killed.Home().c_str()}});
        socket = RuntimeFolder() + "/" + kInstanceService;
    }
    ASSERT_TRUE(std::filesystem::exists(socket));
    // The program is killed: its socket file stays behind.
    ASSERT_TRUE(killed.Kill());
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(socket)));
    // The next start in that home serves again.
    const ProgramRun next = RunProgram(killed.Home(), {"/gen-key", "/key-type=ECP"}, 90s);
    EXPECT_EQ(next.status, 0) << next.output;
    EXPECT_EQ(SecretKeyNames(killed.Home()).size(), 1u);
}

TEST_F(ProgramInstances, AHeldStartupLockIsTriedFiveTimesThenTheStartEnds) {
    ScopedEnvironment environment({{"KREL_HOME", m_home.c_str()}});
    CStartupLock held;
    ASSERT_EQ(held.TryAcquire("KrelSingleInstanceMutex"), LockAttempt::Acquired);
    const auto start = std::chrono::steady_clock::now();
    const ProgramRun blocked = RunProgram(m_home, {"/gen-key"}, 30s);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(blocked.status, 0) << blocked.output;
    EXPECT_GE(took, 2s); // four waits of 500 ms between five tries
    EXPECT_TRUE(SecretKeyNames(m_home).empty()) << "nothing done without the lock";
    held.Release();
    EXPECT_EQ(RunProgram(m_home, {"/gen-key", "/key-type=ECP"}, 30s).status, 0);
    EXPECT_EQ(SecretKeyNames(m_home).size(), 1u);
}

TEST_F(ProgramInstances, UsageAndKeyGenerationFromTheCommandLine) {
    const ProgramRun help = RunProgram(m_home, {"-HELP"}, 30s);
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.output, "Krel:" + CKrelCommandLine::UsageText(false));
    const ProgramRun twice = RunProgram(m_home, {"/WipeLogs", "/WipeAll"}, 30s);
    EXPECT_EQ(twice.status, 2);
    EXPECT_EQ(twice.output, "Krel: " + CKrelCommandLine::UsageText(true));
    const ProgramRun badSize =
        RunProgram(m_home, {"/gen-key", "/key-type=RSA", "/key-size=4096"}, 30s);
    EXPECT_EQ(badSize.status, 2);
    EXPECT_TRUE(SecretKeyNames(m_home).empty());
    for (const char* type : {"RSA", "ElGamal/DSA", "ECP"}) {
        const ProgramRun made =
            RunProgram(m_home, {"/gen-key", std::string("/key-type=") + type, "/password=pw"}, 60s);
        EXPECT_EQ(made.status, 0) << type << made.output;
    }
    EXPECT_EQ(SecretKeyNames(m_home).size(), 3u);
}

// ---- key files handed to the program ----

template <class Key>
std::unique_ptr<Key> WithId(std::unique_ptr<Key> key, uint64_t id, const std::string& name) {
    key->Properties().SetInt64(keyattr::kId, static_cast<int64_t>(id));
    key->SetName(name);
    return key;
}

std::string WriteKeyFile(const std::string& path,
                         const std::vector<const CAbstractAsymKey*>& keys) {
    CXMLKeyWriter writer(CXMLKeyWriter::Type::SingleKey);
    for (const CAbstractAsymKey* key : keys)
        (void)writer.AddKey(*key, false);
    EXPECT_TRUE(writer.SaveToFile(path));
    return path;
}

// Every stored value of a keyring path of a home: name and bytes.
std::map<std::string, std::vector<uint8_t>> StoredKeys(const std::string& home, const char* path) {
    HomeRegistry registry(home);
    std::map<std::string, std::vector<uint8_t>> keys;
    for (const RegistryNamedValue& value : reg::AllValues(HKEY_CURRENT_USER, path))
        keys[value.name] = value.value.data;
    return keys;
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// A second start hands over a key file whose keys collide with the running instance's own
// secret key and with a contact's key by identifier (other key material), one that is the
// contact's key again, and one new key. Without a window nobody can say "replace": the stored
// keys stay exactly as they were, a status line says why for each, and only the new key joins.
TEST_F(ProgramInstances, AHandedOverKeyFileNeverReplacesAStoredKey) {
    using test::MakePublicKey;
    using test::MakeSecretKey;
    const auto own = WithId(MakeSecretKey("rsa1024", "RSA", "me@example.org", ""), 0x5EED, "Mine");
    const auto bob = WithId(MakePublicKey("rsa1024", "RSA", "bob@example.org"), 0xB0B, "Bob");
    MSNProgramUnderTest first("127.0.0.1:1", {}, [&] {
        for (const CKrelKey* key : {own.get(), bob.get()}) {
            auto stored = key->Clone();
            ASSERT_TRUE(stored->SaveToStorage());
        }
    });
    ASSERT_TRUE(first.WaitListening()) << first.Log();
    const auto secretBefore = StoredKeys(first.Home(), kSecretKeyringPath);
    const auto publicBefore = StoredKeys(first.Home(), kPublicKeyringPath);
    ASSERT_EQ(secretBefore.size(), 1u);
    ASSERT_EQ(publicBefore.size(), 1u);

    const auto ownForged =
        WithId(MakeSecretKey("ecp256", "ECP", "me@example.org", "x"), 0x5EED, "Forged");
    const auto bobForged =
        WithId(MakePublicKey("ecp256", "ECP", "bob@example.org"), 0xB0B, "Forged Bob");
    const auto bobAgain = WithId(MakePublicKey("rsa1024", "RSA", "bob@example.org"), 0xB0B, "Bob");
    const auto carol = WithId(MakePublicKey("ecp256", "ECP", "carol@example.org"), 0xCA, "Carol");
    const std::string file = WriteKeyFile(
        m_home + "/mixed.kkf", {ownForged.get(), bobForged.get(), bobAgain.get(), carol.get()});
    const ProgramRun second = RunProgram(first.Home(), {file}, 30s);
    EXPECT_EQ(second.status, 0) << second.output;

    const std::string done = FormatText(kTextKeysImported, file.c_str(), 1u, 4u);
    ASSERT_TRUE(test::WaitFor([&] { return Contains(first.Log(), done); }, 30s)) << first.Log();
    const std::string log = first.Log();
    EXPECT_EQ(Count(log, "Krel - Key conflict: "), 2u) << log;
    EXPECT_EQ(Count(log, " - the stored key was kept: there is no window to ask in."), 2u) << log;
    for (const auto* key : {own.get(), ownForged.get(), bob.get(), bobForged.get()})
        EXPECT_TRUE(Contains(log, key->GetHash())) << key->GetName() << "\n" << log;
    EXPECT_TRUE(Contains(log, "already exists in your keyring. Would you like to remplace it with "
                              "the new one? - answered No"))
        << log;

    EXPECT_EQ(first.Stop(), 0) << first.Log();
    // Byte for byte what was stored; the new key beside them.
    EXPECT_EQ(StoredKeys(first.Home(), kSecretKeyringPath), secretBefore);
    auto publicAfter = StoredKeys(first.Home(), kPublicKeyringPath);
    EXPECT_EQ(publicAfter.size(), 2u);
    EXPECT_EQ(publicAfter.count("0x00000000000000ca;carol@example.org"), 1u);
    publicAfter.erase("0x00000000000000ca;carol@example.org");
    EXPECT_EQ(publicAfter, publicBefore);
}

// A second start hands over single-key files that each hold a contact's stored key itself (its
// identifier and key material) with other details: under the e-mail in capitals and disabled,
// then expired. Stored names compare without regard to case, so either copy would be stored over
// the contact's key, which then no longer counts as known. Without a window the stored key stays
// byte for byte and a conflict line lists what the file would have changed.
TEST_F(ProgramInstances, AHandedOverCopyOfAStoredKeyWithOtherDetailsIsKept) {
    const auto peer =
        WithId(test::MakePublicKey("rsa1024", "RSA", "peer@example.org"), 0xFEE, "Peer");
    MSNProgramUnderTest first("127.0.0.1:1", {}, [&] {
        auto stored = peer->Clone();
        ASSERT_TRUE(stored->SaveToStorage());
    });
    ASSERT_TRUE(first.WaitListening()) << first.Log();
    const auto before = StoredKeys(first.Home(), kPublicKeyringPath);
    ASSERT_EQ(before.size(), 1u);

    auto shouted = std::unique_ptr<CAbstractAsymKey>(peer->Clone());
    shouted->Properties().SetString(keyattr::kEmail, "PEER@EXAMPLE.ORG");
    shouted->Properties().SetUInt(keyattr::kDisabled, 1);
    auto expired = std::unique_ptr<CAbstractAsymKey>(peer->Clone());
    expired->Properties().SetTime(keyattr::kExpirationDate, 946684800);
    const struct {
        const CAbstractAsymKey* key;
        const char* file;
        std::vector<std::string> changes;
    } files[] = {
        {shouted.get(),
         "shouted.kkf",
         {"e-mail: peer@example.org -> PEER@EXAMPLE.ORG", "disabled: no -> yes"}},
        {expired.get(), "expired.kkf", {"expires: never -> 2000-01-01 00:00 UTC"}},
    };
    size_t handed = 0;
    for (const auto& f : files) {
        SCOPED_TRACE(f.file);
        const std::string file = WriteKeyFile(m_home + "/" + f.file, {f.key});
        EXPECT_EQ(RunProgram(first.Home(), {file}, 30s).status, 0);
        ++handed;
        const std::string done = FormatText(kTextKeysImported, file.c_str(), 0u, 1u);
        ASSERT_TRUE(test::WaitFor([&] { return Contains(first.Log(), done); }, 30s)) << first.Log();
        const std::string log = first.Log();
        EXPECT_EQ(Count(log, "Krel - Key conflict: "), handed) << log;
        EXPECT_EQ(Count(log, " - the stored key was kept: there is no window to ask in."), handed)
            << log;
        for (const std::string& change : f.changes)
            EXPECT_TRUE(Contains(log, change)) << change << "\n" << log;
        EXPECT_EQ(StoredKeys(first.Home(), kPublicKeyringPath), before);
    }
    EXPECT_EQ(first.Stop(), 0) << first.Log();
    EXPECT_EQ(StoredKeys(first.Home(), kPublicKeyringPath), before);
}

// SIGTERM while the program imports a large key file, handed over by a second start or named on
// its own command line: the import ends between two keys, the program ends within seconds, and
// the keys imported before the signal are all stored whole.
TEST_F(ProgramInstances, SIGTERMEndsALongImportBetweenKeys) {
    constexpr size_t kKeys = 20000;
    std::vector<std::unique_ptr<CKrelKey>> keys;
    std::vector<const CAbstractAsymKey*> listed;
    for (size_t i = 0; i < kKeys; ++i) {
        keys.push_back(WithId(
            test::MakePublicKey("ecp256", "ECP", "peer" + std::to_string(i) + "@example.org"),
            i + 1, "Peer"));
        listed.push_back(keys.back().get());
    }
    const std::string file = WriteKeyFile(m_home + "/many.kkf", listed);
    const std::string stopped = "The import of the key file " + file + " stopped after ";
    // What the signal left: a count below the file's, and exactly that many whole keys.
    const auto expectStoppedWhole = [&](const std::string& home, const std::string& log) {
        const size_t at = log.find(stopped);
        ASSERT_NE(at, std::string::npos) << log;
        const size_t imported = std::stoul(log.substr(at + stopped.size()));
        EXPECT_LT(imported, kKeys);
        EXPECT_EQ(StoredKeys(home, kPublicKeyringPath).size(), imported);
        HomeRegistry registry(home);
        CKrelDoc keyring;
        ASSERT_TRUE(keyring.LoadKeyring());
        EXPECT_EQ(keyring.GetCount(), imported);
    };

    {
        // Handed over to a running instance.
        MSNProgramUnderTest first("127.0.0.1:1");
        ASSERT_TRUE(first.WaitListening()) << first.Log();
        EXPECT_EQ(RunProgram(first.Home(), {file}, 30s).status, 0);
        ASSERT_TRUE(test::WaitFor(
            [&] { return Contains(first.Log(), "Key file handed over by another start"); }, 30s))
            << first.Log();
        const auto signalled = std::chrono::steady_clock::now();
        EXPECT_EQ(first.Stop(20s), 0) << first.Log();
        EXPECT_LT(std::chrono::steady_clock::now() - signalled, 20s);
        expectStoppedWhole(first.Home(), first.Log());
    }
    {
        // Named on the command line of the first start: imported while the program starts.
        ::testsupport::FreshHome fresh;
        const std::string home = fresh.Path();
        {
            HomeRegistry registry(home);
            RegistrySetInt(ServiceSettingsPath("MSN"), "DirectServiceListenPort", 0);
            RegistrySetInt(ServiceSettingsPath("MSN"), "Socks4ServiceListenPort", 0);
        }
        const std::string log = home + "/program.txt";
        ScopedEnvironment environment(
            {{"KREL_HOME", home.c_str()}, {"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}});
        test::CChildProcess program({MSNProgramUnderTest::ProgramPath(), file}, log);
        ASSERT_TRUE(program.Started());
        // Under way once the first keys are stored.
        ASSERT_TRUE(
            test::WaitFor([&] { return !StoredKeys(home, kPublicKeyringPath).empty(); }, 60s));
        ASSERT_TRUE(program.Signal(SIGTERM));
        EXPECT_EQ(program.Wait(20s), 0) << program.Output();
        expectStoppedWhole(home, program.Output());
    }
}

// SIGTERM while the program loads a large keyring: 20000 keys of one e-mail (which made each key
// cost more than the one before, so that such a start took many seconds and a signal waited for
// all of it). The load ends between two keys and the program within about a second of the
// signal, without listening; the stored keyring is left whole.
TEST_F(ProgramInstances, SIGTERMEndsALongLoadWithinASecond) {
    constexpr size_t kKeys = 20000;
    ::testsupport::FreshHome fresh;
    const std::string home = fresh.Path();
    {
        HomeRegistry registry(home);
        auto key = test::MakePublicKey("ecp256", "ECP", "peer@example.org");
        key->SetStoredNameForm(StoredNameForm::Current);
        std::vector<reg::RegistryEdit> edits;
        edits.reserve(kKeys + 2);
        for (size_t i = 0; i < kKeys; ++i) {
            key->Properties().SetInt64(keyattr::kId, static_cast<int64_t>(i + 1));
            const KeyStorageItem item = key->MakeStorageItem(false);
            edits.push_back({reg::RegistryEdit::Kind::SetValue, item.path, item.valueName,
                             StringValue(item.text)});
        }
        for (const char* port : {"DirectServiceListenPort", "Socks4ServiceListenPort"})
            edits.push_back({reg::RegistryEdit::Kind::SetValue, ServiceSettingsPath("MSN"), port,
                             DwordValue(0)});
        ASSERT_EQ(reg::ApplyEdits(HKEY_CURRENT_USER, edits), RegStatus::Ok);
    }
    const std::string log = home + "/program.txt";
    ScopedEnvironment environment(
        {{"KREL_HOME", home.c_str()}, {"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}});
    const auto listening = [](const std::string& output) {
        return Contains(output, "Direct mode: listening on") &&
               Contains(output, "SOCKS mode: listening on");
    };
    // A whole start first: how long this build takes to load the keyring and listen.
    std::chrono::steady_clock::duration whole{};
    {
        const auto start = std::chrono::steady_clock::now();
        test::CChildProcess program({MSNProgramUnderTest::ProgramPath()}, log);
        ASSERT_TRUE(program.Started());
        ASSERT_TRUE(test::WaitFor([&] { return listening(program.Output()); }, 120s))
            << program.Output();
        whole = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(program.Signal(SIGTERM));
        EXPECT_EQ(program.Wait(30s), 0) << program.Output();
    }
    // Then the signal halfway through such a start, while the keyring loads (at most half a
    // second in: a build whose load takes longer is what this test is about).
    const auto start = std::chrono::steady_clock::now();
    test::CChildProcess program({MSNProgramUnderTest::ProgramPath()}, log);
    ASSERT_TRUE(program.Started());
    std::this_thread::sleep_until(start +
                                  std::min<std::chrono::steady_clock::duration>(whole / 2, 500ms));
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_TRUE(program.Signal(SIGTERM));
    const int status = program.Wait(30s);
    const auto ended = std::chrono::steady_clock::now() - signalled;
    const std::string output = program.Output();
    EXPECT_EQ(status, 0) << output;
    EXPECT_LT(ended, 1500ms) << "a whole start took "
                             << std::chrono::duration_cast<std::chrono::milliseconds>(whole).count()
                             << " ms\n"
                             << output;
    EXPECT_FALSE(listening(output)) << output;
    EXPECT_EQ(StoredKeys(home, kPublicKeyringPath).size(), kKeys);
}

// A key file without a key says so.
TEST_F(ProgramInstances, AnEmptyKeyFileSaysThatItHeldNoKey) {
    MSNProgramUnderTest first("127.0.0.1:1");
    ASSERT_TRUE(first.WaitListening()) << first.Log();
    const std::string file = WriteKeyFile(m_home + "/empty.kkf", {});
    EXPECT_EQ(RunProgram(first.Home(), {file}, 30s).status, 0);
    EXPECT_TRUE(test::WaitFor(
        [&] { return Contains(first.Log(), FormatText(kTextKeyFileEmpty, file.c_str())); }, 30s))
        << first.Log();
    EXPECT_EQ(first.Stop(), 0) << first.Log();
}

} // namespace
} // namespace krel

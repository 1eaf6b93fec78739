// The close handshake with the real KrelLite-MSN, started by the test in a home of its own:
// SetupGuide writes only after the program's last answer (the program writes its settings
// back as it ends), writes nothing but the migration when it only closes, and starts the
// program again even after Cancel.

#include "ChildProcess.h"
#include "MSNProgram.h"
#include "ScopedEnvironment.h"
#include "TempHome.h"
#include "foundation/InstanceClient.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "platform/InstanceConversation.h"
#include "setupguide/SetupGuideApp.h"
#include "setupguide/WizardBalloons.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace krel {
namespace {

using namespace std::chrono_literals;
using testsupport::MSNProgramUnderTest;

std::string SetupGuidePath() {
    return std::string(KREL_PROGRAM_DIR) + "/SetupGuide";
}

// A program that records how it was started: its argv[0] and its number of arguments. Its
// path holds blanks.
class StartMarker {
public:
    StartMarker() {
        std::string pattern = (std::filesystem::temp_directory_path() / "krel-start.XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a folder for the start marker");
        m_dir = pattern;
        std::filesystem::create_directory(m_dir / "Krel Lite");
        m_program = m_dir / "Krel Lite" / "start marker";
        m_record = m_dir / "started";
        std::ofstream(m_program) << "#!/bin/sh\nprintf '%s\\n%s\\n' \"$0\" \"$#\" > '"
                                 << m_record.string() << ".part' && mv '" << m_record.string()
                                 << ".part' '" << m_record.string() << "'\n";
        std::filesystem::permissions(m_program, std::filesystem::perms::owner_all);
    }
    ~StartMarker() {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    std::string Program() const { return m_program.string(); }
    bool Started() const { return std::filesystem::exists(m_record); }
    std::string Record() const {
        std::ifstream in(m_record);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::filesystem::path m_dir;
    std::filesystem::path m_program;
    std::filesystem::path m_record;
};

// Programs this test started detached (the restarted KrelLite-MSN) become children of this
// process rather than of the system; any still running when the guard goes are ended by their
// process id and collected, so no test leaves one behind.
class DetachedProgramGuard {
public:
    explicit DetachedProgramGuard(std::string programPath) : m_path(std::move(programPath)) {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    ~DetachedProgramGuard() {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const pid_t pid = std::stoi(name);
            std::error_code error;
            const auto exe = std::filesystem::read_symlink(entry.path() / "exe", error);
            if (error || exe != m_path || ParentOf(pid) != ::getpid())
                continue;
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    }

private:
    static pid_t ParentOf(pid_t pid) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("PPid:", 0) == 0)
                return static_cast<pid_t>(std::stoi(line.substr(5)));
        return -1;
    }

    std::filesystem::path m_path;
};

// The program's log line when another start asked it to close.
constexpr const char* kAskedToClose = "Shutting down (asked by another start of the program).";

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// True while a KrelLite-MSN serves the single-instance channel of this process's home.
bool ServiceAnswers() {
    CInstanceConversation probe;
    return probe.Connect(kInstanceService, kInstanceDummyTopic) == InstanceConnect::Accepted;
}

// The registry of the program's home, read by this process.
class ProgramHome {
public:
    explicit ProgramHome(const MSNProgramUnderTest& program)
        : m_environment({{"KREL_HOME", program.Home().c_str()}}) {
        reg::CloseAll();
    }
    ~ProgramHome() { reg::CloseAll(); }
    static int32_t Setting(const char* name) {
        reg::CloseAll();
        return RegistryGetInt(kSettingsPath, name, -99);
    }

private:
    testsupport::ScopedEnvironment m_environment;
};

TEST(CloseHandshakeTest, SettingsAreWrittenAfterTheProgramsLastAnswer) {
    MSNProgramUnderTest program("127.0.0.1:9", {{"Balloon", 1}});
    ASSERT_TRUE(program.WaitListening()) << program.Log();
    ProgramHome home(program);
    StartMarker marker;
    const std::filesystem::path output = program.Home() + "/setupguide.out";

    test::CChildProcess setup({SetupGuidePath(), "-Balloon=off",
                               "--Proxy=socks5,s.example,1085,bob,pw", "/EnabledClients=Gaim",
                               marker.Program()},
                              output);
    ASSERT_TRUE(setup.Started());
    EXPECT_EQ(setup.Wait(90s), 0) << setup.Output();
    // The program closed when asked, cleanly, before SetupGuide ended.
    EXPECT_FALSE(ServiceAnswers());
    EXPECT_EQ(program.Stop(30s), 0) << program.Log();
    EXPECT_TRUE(Contains(program.Log(), kAskedToClose)) << program.Log();
    EXPECT_EQ(ProgramHome::Setting("SmartShutdown"), 1);
    // Its own write-back held Balloon 1: SetupGuide's 0 came after it.
    EXPECT_EQ(ProgramHome::Setting("Balloon"), 0);
    EXPECT_EQ(ProgramHome::Setting("ProxyType"), 5);
    EXPECT_EQ(ProgramHome::Setting("SOCKS5ProxyPort"), 1085);
    EXPECT_EQ(RegistryGetInt(IMClientSettingsPath("Gaim"), "Enabled", -99), 1);
    // The program to start is started by its path, blanks and all, without arguments.
    ASSERT_TRUE(test::WaitFor([&] { return marker.Started(); }, 10s));
    EXPECT_EQ(marker.Record(), marker.Program() + "\n0\n");
}

TEST(CloseHandshakeTest, CloseAndExitWritesOnlyTheMigration) {
    MSNProgramUnderTest program("127.0.0.1:9", {{"Balloon", 1}, {"ProxyType", 0}});
    ASSERT_TRUE(program.WaitListening()) << program.Log();
    ProgramHome home(program);
    // Settings of version 1 that the migration converts.
    ASSERT_EQ(RegistrySetInt(ServiceSettingsPath("MSN"), "LaunchDirectServiceAtStartup", 1), 0);
    StartMarker marker;
    const std::filesystem::path output = program.Home() + "/setupguide.out";

    test::CChildProcess setup({SetupGuidePath(), "/CloseExistingInstanceAndExit", "-Balloon=off",
                               "-Proxy=http,h,1,u,p", "-EnabledClients=Gaim", marker.Program()},
                              output);
    EXPECT_EQ(setup.Wait(90s), 0) << setup.Output();
    EXPECT_FALSE(ServiceAnswers());
    EXPECT_EQ(program.Stop(30s), 0) << program.Log();
    EXPECT_TRUE(Contains(program.Log(), kAskedToClose)) << program.Log();
    EXPECT_EQ(ProgramHome::Setting("SmartShutdown"), 1);
    EXPECT_EQ(ProgramHome::Setting("Balloon"), 1);
    EXPECT_EQ(ProgramHome::Setting("ProxyType"), 0);
    EXPECT_FALSE(RegistryValueExists(kSettingsPath, "HTTPProxyPass"));
    EXPECT_FALSE(RegistryValueExists(IMClientSettingsPath("Gaim"), "Enabled"));
    // The migration ran all the same.
    EXPECT_EQ(RegistryGetInt(ServiceSettingsPath("MSN"), "SettingsVersion", -99), 2);
    EXPECT_EQ(RegistryGetInt(IMClientSettingsPath("MSN Messenger"), "Enabled", -99), 1);
    // Nothing is started.
    EXPECT_FALSE(marker.Started());
}

// Cancel in the wizard: nothing written, and the program that was closed comes back.
TEST(CloseHandshakeTest, CancelWritesNothingAndStartsTheProgramAgain) {
    MSNProgramUnderTest program("127.0.0.1:9", {{"Balloon", 1}});
    ASSERT_TRUE(program.WaitListening()) << program.Log();
    ProgramHome home(program);
    DetachedProgramGuard restartedProgram(MSNProgramUnderTest::ProgramPath());

    SetupGuideEnvironment environment = SystemSetupGuideEnvironment();
    bool programGoneAtWizard = false;
    environment.runWizard = [&](CMyPropertySheet& sheet) -> std::optional<WizardResult> {
        // The program was gone before the wizard came up.
        programGoneAtWizard = !ServiceAnswers();
        sheet.Start();
        static_cast<CWizardBalloons&>(sheet.Page(0)).OnDisableClicked();
        sheet.Cancel();
        return sheet.Result();
    };
    // The settings as SetupGuide leaves them are read just before the program is started
    // again: once it runs, it marks its own start (SmartShutdown 0) in the same registry.
    int32_t balloonAtRestart = -1;
    int32_t smartShutdownAtRestart = -1;
    environment.startProgram = [&, start = std::move(environment.startProgram)](
                                   const std::string& path, std::string& error) {
        balloonAtRestart = ProgramHome::Setting("Balloon");
        smartShutdownAtRestart = ProgramHome::Setting("SmartShutdown");
        return start(path, error);
    };
    CSetupGuideApp setup(std::move(environment));
    EXPECT_EQ(setup.InitInstance({"-Proxy=none", MSNProgramUnderTest::ProgramPath()}),
              SetupExit::Done);
    EXPECT_TRUE(programGoneAtWizard);
    EXPECT_EQ(program.Stop(30s), 0) << program.Log();
    EXPECT_TRUE(Contains(program.Log(), kAskedToClose)) << program.Log();
    EXPECT_EQ(balloonAtRestart, 1);
    EXPECT_EQ(smartShutdownAtRestart, 1);

    // KrelLite-MSN runs again: its service answers. Closing it leaves nothing behind.
    const bool restarted = test::WaitFor(ServiceAnswers, 20s);
    EXPECT_TRUE(restarted);
    EXPECT_EQ(CloseRunningInstance(), restarted ? CloseOutcome::Closed : CloseOutcome::NotRunning);
}

} // namespace
} // namespace krel

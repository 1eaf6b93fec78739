#include "platform/ProcessStart.h"

#include "StandInProgram.h"
#include "platform/ProcessList.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <thread>

namespace krel {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// Waits for a condition; false when it did not hold within five seconds.
template <typename Condition>
bool WaitFor(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

RunningProcessRecord Find(const std::string& executable) {
    std::vector<RunningProcessRecord> records{{executable, 0, 0, {}}};
    FindRunningProcesses(records);
    return records[0];
}

TEST(CommandLine, SplitsIntoArguments) {
    struct Case {
        std::string line;
        std::optional<Args> args;
    };
    const Case cases[] = {
        {"\"C:\\Program Files\\MSN Messenger\\msnmsgr.exe\"",
         Args{"C:\\Program Files\\MSN Messenger\\msnmsgr.exe"}},
        {"\"/opt/my client/im\" /background  -x\t\"two words\"",
         Args{"/opt/my client/im", "/background", "-x", "two words"}},
        {"/usr/bin/im;rm -rf ~ $(id) `id` | cat", // no shell: every word is an argument
         Args{"/usr/bin/im;rm", "-rf", "~", "$(id)", "`id`", "|", "cat"}},
        {"  im  \"\"  ", Args{"im", ""}},
        {"im a\"b c\"d", Args{"im", "ab cd"}},
        {"", std::nullopt},
        {"   \t ", std::nullopt},
        {"\"\" arg", std::nullopt},  // no program
        {"\"/opt/im", std::nullopt}, // unclosed quote
        {"im " + std::string(kMaxCommandLineLength, 'a'), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.substr(0, 60));
        EXPECT_EQ(SplitCommandLine(c.line), c.args);
    }
    EXPECT_EQ(QuoteCommandArgument("/opt/im"), "/opt/im");
    EXPECT_EQ(QuoteCommandArgument("/opt/my im"), "\"/opt/my im\"");
    EXPECT_EQ(QuoteCommandArgument(""), "\"\"");
    EXPECT_EQ(QuoteCommandArgument("/opt/\"im"), std::nullopt);
}

// The program runs without a shell, detached: its arguments reach it as they are, and this
// process has no child left to collect.
TEST(DetachedProcess, StartsTheProgramDirectlyWithItsArguments) {
    testsupport::StandInProgram standIn("krel-start-" + std::to_string(::getpid()));
    // A shell would split this at the blank and the ";" and run the substitutions.
    const std::string odd = standIn.Dir() + "/a b;$(id)`id`|cat *";
    std::string error;
    ASSERT_TRUE(StartDetachedProcess({"/usr/bin/touch", odd}, error)) << error;
    EXPECT_TRUE(WaitFor([&] { return fs::exists(odd); }));
    EXPECT_EQ(std::distance(fs::directory_iterator(standIn.Dir()), {}), 2); // program, file
    // Collected here only because the stand-in made this process the collector of orphans.
    EXPECT_TRUE(WaitFor([] { return ::waitpid(-1, nullptr, WNOHANG) > 0; }));

    // A long-running one: found by name; the intermediate step has already been collected.
    ASSERT_TRUE(StartDetachedProcess({standIn.Path(), "30"}, error)) << error;
    RunningProcessRecord record;
    ASSERT_TRUE(WaitFor([&] {
        record = Find(fs::path(standIn.Path()).filename());
        return record.count == 1;
    }));
    EXPECT_EQ(record.fullPath, standIn.Path());
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), 0); // only the program itself is a child
    testsupport::KillAndCollect(record.processId);
    EXPECT_TRUE(WaitFor([&] { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }));
}

TEST(DetachedProcess, ReportsWhyAProgramCannotStart) {
    testsupport::StandInProgram standIn("krel-start-fail-" + std::to_string(::getpid()));
    const std::string notExecutable = standIn.Dir() + "/data";
    std::ofstream(notExecutable) << "x";
    struct Case {
        Args argv;
        const char* reason;
    };
    const Case cases[] = {
        {{}, "no program to start"},
        {{standIn.Dir() + "/missing"}, "No such file or directory"},
        {{notExecutable}, "Permission denied"},
        {{"C:\\Program Files\\Trillian\\trillian.exe"}, "not found in PATH"},
        {{standIn.Dir()}, "Permission denied"}, // a folder
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(StartDetachedProcess(c.argv, error));
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        if (!c.argv.empty()) {
            EXPECT_FALSE(ProgramExists(c.argv[0])) << c.argv[0];
        }
    }
    // What can be started is there, by its path or by its name in PATH.
    EXPECT_TRUE(ProgramExists("/bin/sh"));
    EXPECT_TRUE(ProgramExists("sh"));
}

// A watched start says how the program ended, without blocking while it runs (the desktop's
// handler of a document ends non-zero when it could not show it).
TEST(DetachedProcess, AWatchedProgramTellsHowItEnded) {
    const auto ended = [](CWatchedProcess& process) {
        pollfd p{process.Fd(), POLLIN, 0};
        return ::poll(&p, 1, 5000) == 1;
    };
    struct Case {
        const char* script;
        std::optional<int> status;
    };
    const Case cases[] = {
        {"exit 0", 0},
        {"echo 'no method available' >&2; exit 3", 3},
        {"kill -TERM $$", 128 + SIGTERM},
        {"sleep 0.3; exit 4", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        std::string error;
        auto process = StartWatchedProcess({"/bin/sh", "-c", c.script}, error);
        ASSERT_NE(process, nullptr) << error;
        if (std::string_view(c.script).starts_with("sleep")) {
            EXPECT_EQ(process->ExitStatus(), std::nullopt); // still running
        }
        ASSERT_TRUE(ended(*process));
        EXPECT_EQ(process->ExitStatus(), c.status);
        EXPECT_EQ(process->Fd(), -1);
        EXPECT_EQ(process->ExitStatus(), c.status); // asked again: the same
    }
    std::string error;
    EXPECT_EQ(StartWatchedProcess({"/nonexistent/handler"}, error), nullptr);
    EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

// A process that has ended but is not yet collected (a zombie) is not running: it is neither
// found nor signalled; a running one of another name is left alone.
TEST(ProcessSignals, ReachOnlyRunningProcessesOfThatName) {
    const std::string name = "krel-zombie-" + std::to_string(::getpid());
    testsupport::StandInProgram standIn(name);
    testsupport::StandInProgram other("krel-other-" + std::to_string(::getpid()));
    const pid_t first = standIn.Spawn(30, false);
    const pid_t second = standIn.Spawn(30, true);
    const pid_t bystander = other.Spawn(30, false);
    const std::string otherName = fs::path(other.Path()).filename();
    // Each runs once its exec is done; until then it is a copy of this test program.
    ASSERT_TRUE(WaitFor([&] { return Find(name).count == 2 && Find(otherName).count == 1; }));

    // The end signal: the one that ignores it stays.
    EXPECT_EQ(SignalRunningProcesses(name, ProcessSignal::Terminate), 2);
    ASSERT_TRUE(WaitFor([&] { return Find(name).count == 1; })); // first is a zombie now
    EXPECT_EQ(Find(name).processId, second);
    EXPECT_EQ(SignalRunningProcesses(name, ProcessSignal::Kill), 1);
    ASSERT_TRUE(WaitFor([&] { return Find(name).count == 0; }));
    EXPECT_EQ(SignalRunningProcesses(name, ProcessSignal::Kill), 0); // two zombies: nothing
    EXPECT_EQ(Find(otherName).count, 1);

    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    ASSERT_EQ(::waitpid(second, &status, 0), second);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    testsupport::KillAndCollect(bystander);
}

// Only the processes of the user who runs the program are found and signalled: another user's
// process under the same name is left alone. Starting one takes root, which the tests have on
// the build machine.
TEST(ProcessSignals, LeaveAnotherUsersProcessOfThatNameAlone) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "starting a process as another user takes root";
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    const std::string name = "krel-two-users-" + std::to_string(::getpid());
    testsupport::StandInProgram standIn(name);
    const pid_t own = standIn.Spawn(30, false);
    const pid_t others = standIn.SpawnAs(nobody->pw_uid, nobody->pw_gid, 30);
    const std::string othersDir = "/proc/" + std::to_string(others);
    auto runsTheCopy = [&](pid_t pid) {
        std::error_code ignored;
        return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored) == standIn.Path();
    };
    ASSERT_TRUE(WaitFor([&] { return runsTheCopy(own) && runsTheCopy(others); }));
    struct stat st {};
    ASSERT_EQ(::stat(othersDir.c_str(), &st), 0);
    ASSERT_EQ(st.st_uid, nobody->pw_uid);

    const RunningProcessRecord found = Find(name);
    EXPECT_EQ(found.count, 1);
    EXPECT_EQ(found.processId, own);
    EXPECT_EQ(SignalRunningProcesses(name, ProcessSignal::Kill), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(own, &status, 0), own);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(::waitpid(others, &status, WNOHANG), 0) << "the other user's process ended";
    testsupport::KillAndCollect(others);
}

} // namespace
} // namespace krel

/*
 * Copies /bin/sleep under a name unique to this process into a temporary folder and spawns it. The
 * test then checks that FindRunningProcesses fills each record's count, processId and fullPath
 * from that executable's name, ignoring case, and clears records whose name matches nothing. After
 * the child is killed and reaped, the count drops back to 0.
 */
#include "platform/ProcessList.h"

#include "platform/FileTree.h"

#include <chrono>
#include <filesystem>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace krel {
namespace {

namespace fs = std::filesystem;

TEST(ProcessList, FindsAChildProcessByItsExecutableName) {
    char tmpl[] = "/tmp/krel-proc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path dir = tmpl;
    const std::string name = "krel-probe-" + std::to_string(getpid());
    fs::copy_file("/bin/sleep", dir / name);
    fs::permissions(dir / name, fs::perms::owner_all);

    const std::string program = (dir / name).string();
    char arg1[] = "30";
    char* argv[] = {const_cast<char*>(program.c_str()), arg1, nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ), 0);

    // Upper case in the record: the comparison ignores case.
    std::string upper = name;
    for (char& c : upper)
        c = static_cast<char>(toupper(c));
    // The starting values 7, 9 and "stale" must all be overwritten, showing each call resets a
    // record rather than adding to it.
    std::vector<RunningProcessRecord> records{{upper, 7, 9, "stale"},
                                              {"no-such-program-x", 1, 1, "x"}};
    // The spawned child may not be listed at once, so the search is repeated every 10 ms for up to
    // ten seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        FindRunningProcesses(records);
        if (records[0].count == 1)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(records[0].count, 1);
    EXPECT_EQ(records[0].processId, child);
    EXPECT_EQ(records[0].fullPath, program);
    EXPECT_EQ(records[1].count, 0);
    EXPECT_EQ(records[1].processId, 0);
    EXPECT_EQ(records[1].fullPath, "");

    kill(child, SIGKILL);
    int status = 0;
    // Reaping the child removes it from the process table before the second search.
    waitpid(child, &status, 0);
    FindRunningProcesses(records);
    EXPECT_EQ(records[0].count, 0);
    EXPECT_TRUE(DeleteTreeNoFollow(dir.string()));
}

} // namespace
} // namespace krel

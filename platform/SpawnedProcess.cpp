/*
 * Starts a child with posix_spawnp, sending its stdout and stderr to /dev/null unless asked
 * otherwise, and keeps its pid in m_pid until Wait or Terminate reaps it and sets -1, so a pid is
 * never waited on or signalled twice.
 */
#include "platform/SpawnedProcess.h"

#include "platform/Paths.h"
#include "platform/ProcessStart.h"

#include <chrono>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace krel {

bool CSpawnedProcess::Start(const std::vector<std::string>& argv, bool inheritOutput) {
    // Refuses a second Start while a child is still held.
    if (argv.empty() || m_pid > 0)
        return false;
    ExecArguments args(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!inheritOutput) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    pid_t pid = -1;
    // posix_spawnp searches PATH and passes the parent's environment. It returns an error number
    // rather than -1.
    const int r = posix_spawnp(&pid, args.Get()[0], &actions, nullptr, args.Get(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0)
        return false;
    m_pid = pid;
    return true;
}

int CSpawnedProcess::Wait() {
    if (m_pid <= 0)
        return -1;
    int status = 0;
    if (::waitpid(m_pid, &status, 0) != m_pid)
        return -1;
    m_pid = -1;
    // A child killed by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void CSpawnedProcess::Terminate() {
    if (m_pid <= 0)
        return;
    ::kill(m_pid, SIGTERM);
    // 200 checks 10 ms apart give the child about two seconds to exit after SIGTERM before
    // SIGKILL.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
            m_pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    m_pid = -1;
}

std::string CSpawnedProcess::SelfPath() {
    return ProgramPath();
}

} // namespace krel

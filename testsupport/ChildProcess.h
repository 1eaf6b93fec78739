#pragma once

// Child processes for tests: a program started from PATH and ended by its own process id, and
// python3's http.server on a free loopback port as a real HTTP peer. Header-only; tests only.

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace krel::test {

using namespace std::chrono_literals;

// Waits for a condition, polling every 5 ms; false when the time-out passes first.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = 5000ms) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A child process, ended by its own process id (SIGTERM, then SIGKILL).
class CChildProcess {
public:
    // Starts argv[0] from PATH; with captureStdout, its output goes to a file read by Output().
    explicit CChildProcess(std::vector<std::string> argv, const std::filesystem::path& output = {})
        : m_output(output) {
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!output.empty()) {
            posix_spawn_file_actions_addopen(&actions, 1, output.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        } else {
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        }
        if (posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~CChildProcess() { Terminate(); }
    bool Started() const { return m_pid > 0; }
    // Sends the signal to the process while it runs.
    bool Signal(int signal) const { return m_pid > 0 && ::kill(m_pid, signal) == 0; }
    std::string Output() const {
        std::ifstream in(m_output);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Waits for the exit; the exit status, or -1 after the time-out (the process is then
    // killed).
    int Wait(std::chrono::milliseconds timeout) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (m_pid > 0) {
            int status = 0;
            const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > end) {
                Terminate();
                return -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        return -1;
    }
    void Terminate() {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
                m_pid = -1;
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    std::filesystem::path m_output;
};

// python3 -m http.server on a free loopback port, serving a folder.
class CHttpServer {
public:
    explicit CHttpServer(const std::filesystem::path& folder)
        : m_log(folder.parent_path() / "http-server.log"),
          m_process({"python3", "-u", "-m", "http.server", "0", "--bind", "127.0.0.1",
                     "--directory", folder.string()},
                    m_log) {
        // The server prints its port once it listens.
        WaitFor(
            [this] {
                const std::string text = m_process.Output();
                const size_t at = text.find(" port ");
                if (at == std::string::npos)
                    return false;
                m_port = static_cast<uint16_t>(std::atoi(text.c_str() + at + 6));
                return m_port != 0;
            },
            15000ms);
    }
    uint16_t Port() const { return m_port; }

private:
    std::filesystem::path m_log;
    CChildProcess m_process;
    uint16_t m_port = 0;
};

} // namespace krel::test

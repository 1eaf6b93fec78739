#pragma once

// Runs the built KrelLite-MSN program as a separate process for a test: its own KREL_HOME, its
// MSN listeners on free loopback ports, a login server chosen by the test. The ports are read
// from the program's status lines. Several can run at once (two users, two proxies).

#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "platform/Registry.h"

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace krel::testsupport {

class MSNProgramUnderTest {
public:
    // The built program; a benchmark measures another build when KREL_PROGRAM names one.
    static std::string ProgramPath() {
        if (const char* other = std::getenv("KREL_PROGRAM"); other != nullptr && *other != '\0')
            return other;
        return std::string(KREL_PROGRAM_DIR) + "/KrelLite-MSN";
    }

    // settings: program-wide integer settings written before the start (name, value).
    // prepareHome: runs before the start with this process's registry layer pointed at the
    // program's home (to store keys there, for instance). program: the program to run (the
    // build's by default; an installed one, for instance).
    explicit MSNProgramUnderTest(const std::string& loginServer,
                                 const std::map<std::string, int>& settings = {},
                                 const std::function<void()>& prepareHome = {},
                                 std::string program = ProgramPath()) {
        char tmpl[] = "/tmp/krel-prog-XXXXXX";
        m_home = ::mkdtemp(tmpl);
        InHome([&] {
            WriteSettings(loginServer, settings);
            if (prepareHome)
                prepareHome();
        });

        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 2);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string(*e).rfind("KREL_HOME=", 0) != 0)
                env.emplace_back(*e);
        env.push_back("KREL_HOME=" + m_home);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {program.data(), nullptr};
        if (::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        m_stderr = out[0];
        m_reader = std::thread([this] { ReadStderr(); });
    }

    ~MSNProgramUnderTest() {
        Stop();
        if (m_reader.joinable())
            m_reader.join();
        if (m_stderr >= 0)
            ::close(m_stderr);
        std::filesystem::remove_all(m_home);
    }

    // Waits for both listeners' status lines; false when they do not come in time.
    bool WaitListening(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            {
                std::lock_guard lock(m_lock);
                const std::string direct = PortAfter("MSN - Direct mode: listening on 127.0.0.1:");
                const std::string socks = PortAfter("MSN - SOCKS mode: listening on 127.0.0.1:");
                if (!direct.empty() && !socks.empty()) {
                    m_direct = "127.0.0.1:" + direct;
                    m_socks = "127.0.0.1:" + socks;
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The program's process id (for measuring it from outside), -1 when it does not run.
    pid_t Pid() const { return m_pid; }
    const std::string& DirectAddress() const { return m_direct; }
    const std::string& SocksAddress() const { return m_socks; }
    const std::string& Home() const { return m_home; }
    std::string Log() {
        std::lock_guard lock(m_lock);
        return m_log;
    }

    // SIGKILL and wait, as when the program is killed: nothing of its own shut-down runs.
    bool Kill() {
        if (m_pid <= 0)
            return false;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
        return true;
    }

    // SIGTERM and wait; the exit status (-1 when it had to be killed or never ran).
    int Stop(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        if (m_pid <= 0)
            return m_status;
        ::kill(m_pid, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(m_pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, &status, 0);
                m_pid = -1;
                return m_status = -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        m_pid = -1;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_status;
    }

    // Runs work with this process's registry layer pointed at the program's home for the moment
    // (while the program is stopped, to read what it stored).
    void InHome(const std::function<void()>& work) {
        const char* old = std::getenv("KREL_HOME");
        const std::string saved = old != nullptr ? old : "";
        ::setenv("KREL_HOME", m_home.c_str(), 1);
        reg::CloseAll();
        work();
        reg::CloseAll();
        if (old != nullptr)
            ::setenv("KREL_HOME", saved.c_str(), 1);
        else
            ::unsetenv("KREL_HOME");
    }

private:
    // The per-service settings of the program's home.
    void WriteSettings(const std::string& loginServer, const std::map<std::string, int>& settings) {
        const std::string key = ServiceSettingsPath("MSN");
        RegistrySetInt(key, "DirectServiceListenPort", 0);
        RegistrySetInt(key, "Socks4ServiceListenPort", 0);
        RegistrySetString(key, "LoginServer", loginServer);
        for (const auto& [name, value] : settings)
            RegistrySetInt("Software\\Velmar\\Krel\\Settings", name, static_cast<uint32_t>(value));
    }

    // The digits after a marker in the log; empty when absent.
    std::string PortAfter(const std::string& marker) const {
        const std::size_t p = m_log.find(marker);
        if (p == std::string::npos)
            return {};
        std::size_t e = p + marker.size();
        while (e < m_log.size() && m_log[e] >= '0' && m_log[e] <= '9')
            ++e;
        if (e == m_log.size())
            return {}; // the line may not be complete yet
        return m_log.substr(p + marker.size(), e - p - marker.size());
    }

    void ReadStderr() {
        char buffer[4096];
        while (true) {
            const ssize_t n = ::read(m_stderr, buffer, sizeof buffer);
            if (n <= 0)
                break;
            std::lock_guard lock(m_lock);
            m_log.append(buffer, static_cast<std::size_t>(n));
        }
    }

    std::string m_home;
    pid_t m_pid = -1;
    int m_status = -1;
    int m_stderr = -1;
    std::thread m_reader;
    std::mutex m_lock;
    std::string m_log;
    std::string m_direct;
    std::string m_socks;
};

} // namespace krel::testsupport

#pragma once

// A Secret Service of the test's own: gnome-keyring-daemon, with a login keyring unlocked by a
// throw-away password, on a private D-Bus session bus that dbus-run-session starts, all in a
// temporary folder. While a Use() object lives, this process's DBUS_SESSION_BUS_ADDRESS names
// that bus; NoSessionBus takes every way to a session bus away instead. The bus, the daemon
// and the folder go with the object.
//
// A process talks to one session bus for its whole life (the D-Bus library keeps its first
// connection), so a test program starts one service (Shared()) and its tests tell their items
// apart by their own attributes (each test's KREL_HOME).
//
// Header-only; for tests only. Not for use while other threads of the test read the
// environment.

#include "ScopedEnvironment.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace krel::testsupport {

// No session bus can be found: neither an address nor a runtime folder with a bus socket (and
// no display to start one from).
class NoSessionBus : public ScopedEnvironment {
public:
    NoSessionBus()
        : ScopedEnvironment({{"DBUS_SESSION_BUS_ADDRESS", nullptr},
                             {"XDG_RUNTIME_DIR", nullptr},
                             {"DISPLAY", nullptr}}) {}
};

class PrivateSecretService {
public:
    PrivateSecretService() {
        std::string pattern = (std::filesystem::temp_directory_path() / "krel-keyring.XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a folder for the keyring daemon");
        m_dir = pattern;
        const std::string address = m_dir + "/bus-address";
        // The daemon's login keyring is created and unlocked with the password on its standard
        // input; --daemonize returns once it serves. The shell then waits on its standard input
        // (the test's pipe): when the test closes it, the shell ends and with it the bus and
        // the daemon.
        const std::string script =
            "printf %s throw-away | gnome-keyring-daemon --unlock --components=secrets "
            "--daemonize >/dev/null || exit 1; "
            "printf '%s' \"$DBUS_SESSION_BUS_ADDRESS\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0\"; "
            "read ignored";
        int input[2];
        if (::pipe2(input, O_CLOEXEC) != 0)
            throw std::runtime_error("cannot make a pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
        const std::string log = m_dir + "/daemon.log";
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry(*e);
            if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_DATA_HOME=", 0) != 0 &&
                entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 &&
                entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0 && entry.rfind("DISPLAY=", 0) != 0)
                env.push_back(entry);
        }
        for (const char* name : {"HOME=", "XDG_DATA_HOME=", "XDG_RUNTIME_DIR="})
            env.push_back(name + m_dir);
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argv{"dbus-run-session", "--", "sh", "-c", script, address};
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        const int spawned =
            posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        m_input = input[1];
        if (spawned != 0) {
            m_pid = -1;
            throw std::runtime_error("cannot start dbus-run-session");
        }
        // Waits for the bus's address, at most a minute on a loaded machine.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(address)) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                throw std::runtime_error("the keyring daemon did not start: " + Log());
            }
            if (std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("the keyring daemon did not start in time: " + Log());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream in(address);
        std::getline(in, m_address);
    }

    // The one service of the test program, started on first use and ended at its exit.
    static PrivateSecretService& Shared() {
        static PrivateSecretService service;
        return service;
    }

    // This process reaches the service while the object lives.
    [[nodiscard]] std::unique_ptr<ScopedEnvironment> Use() const {
        return std::make_unique<ScopedEnvironment>(
            std::initializer_list<std::pair<const char*, const char*>>{
                {"DBUS_SESSION_BUS_ADDRESS", m_address.c_str()}});
    }

    ~PrivateSecretService() {
        if (m_input >= 0)
            ::close(m_input);
        if (m_pid > 0) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            int status = 0;
            while (::waitpid(m_pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ::kill(m_pid, SIGKILL);
                    ::waitpid(m_pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    PrivateSecretService(const PrivateSecretService&) = delete;
    PrivateSecretService& operator=(const PrivateSecretService&) = delete;

    const std::string& Address() const { return m_address; }
    std::string Log() const {
        std::ifstream in(m_dir + "/daemon.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    std::string m_dir;
    std::string m_address;
    pid_t m_pid = -1;
    int m_input = -1;
};

} // namespace krel::testsupport

// Start-up of the program without a display against socat's, in one run: the time from the
// start of the process to its listening (the program: its direct listener's status line on
// standard error; socat: the first connect that succeeds), the resident memory and the number
// of shared libraries mapped at that moment. Medians of several starts; the program starts in
// one home with an empty keyring, where it ran and ended cleanly before (as a user starts it
// every day; the first start of a new home also creates its databases).
//
//   bench_startup [--runs N]

#include "MSNProgram.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "platform/Registry.h"
#include "platform/Socket.h"
#include "session/SocketHelpers.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace krel {
namespace {

using Clock = std::chrono::steady_clock;

struct Start {
    double ms = -1;
    double residentMiB = 0;
    int libraries = 0;
};

// Resident memory and mapped shared libraries of a running process.
void Inspect(pid_t pid, Start& s) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            s.residentMiB = std::atof(line.c_str() + 6) / 1024.0;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> libraries;
    while (std::getline(maps, line)) {
        const size_t slash = line.find('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
            libraries.insert(line.substr(slash));
    }
    s.libraries = static_cast<int>(libraries.size());
}

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
            int errFd) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry(*e);
        if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0 ||
            entry.rfind("KREL_HOME=", 0) == 0)
            continue;
        env.push_back(entry);
    }
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& a : args)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (errFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void End(pid_t pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 1000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
}

uint16_t FreePort() {
    CSocket probe = CreateListeningSocket(0, true);
    uint32_t ip = 0;
    uint16_t port = 0;
    GetLocalEndpoint(probe.Get(), ip, port);
    return port;
}

// A home for the program's starts, with its listeners on free ports.
std::string MakeHome() {
    std::string home = (std::filesystem::temp_directory_path() / "krel-start.XXXXXX");
    if (::mkdtemp(home.data()) == nullptr)
        return {};
    ::setenv("KREL_HOME", home.c_str(), 1);
    reg::CloseAll();
    const std::string key = ServiceSettingsPath("MSN");
    RegistrySetInt(key, "DirectServiceListenPort", 0);
    RegistrySetInt(key, "Socks4ServiceListenPort", 0);
    RegistrySetString(key, "LoginServer", "127.0.0.1:9");
    reg::CloseAll();
    return home;
}

Start ProgramStart(const std::string& home) {
    Start s;
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0)
        return s;
    const auto t0 = Clock::now();
    const pid_t pid =
        Spawn({testsupport::MSNProgramUnderTest::ProgramPath()}, {"KREL_HOME=" + home}, err[1]);
    ::close(err[1]);
    std::string log;
    const std::string marker = "MSN - Direct mode: listening on";
    char buffer[4096];
    while (pid > 0 && Clock::now() - t0 < std::chrono::seconds(30)) {
        pollfd p{err[0], POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0)
            continue;
        const ssize_t n = ::read(err[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        log.append(buffer, static_cast<size_t>(n));
        if (log.find(marker) != std::string::npos) {
            s.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            Inspect(pid, s);
            break;
        }
    }
    End(pid);
    ::close(err[0]);
    return s;
}

Start SocatStart() {
    Start s;
    const uint16_t port = FreePort();
    const auto t0 = Clock::now();
    const pid_t pid =
        Spawn({"socat", "TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
               "TCP4:127.0.0.1:9"},
              {}, -1);
    while (pid > 0 && Clock::now() - t0 < std::chrono::seconds(30)) {
        CSocket c = OpenTcpSocket();
        if (StartConnect(c.Get(), kLoopbackIPv4, port) == ConnectStatus::Connected) {
            s.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
            Inspect(pid, s);
            break;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    End(pid);
    return s;
}

Start Median(std::vector<Start> starts) {
    std::sort(starts.begin(), starts.end(),
              [](const Start& a, const Start& b) { return a.ms < b.ms; });
    return starts[starts.size() / 2];
}

} // namespace
} // namespace krel

int main(int argc, char** argv) {
    using namespace krel;
    int runs = 11;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--runs")
            runs = std::max(1, std::atoi(argv[++i]));
    const std::string home = MakeHome();
    if (home.empty())
        return 1;
    std::vector<Start> program;
    std::vector<Start> socat;
    (void)ProgramStart(home); // warm-up: the file cache, the home's databases
    (void)SocatStart();
    for (int i = 0; i < runs; ++i) {
        program.push_back(ProgramStart(home));
        socat.push_back(SocatStart());
        if (program.back().ms < 0 || socat.back().ms < 0) {
            std::fprintf(stderr, "a start failed (program %.1f ms, socat %.1f ms)\n",
                         program.back().ms, socat.back().ms);
            return 1;
        }
    }
    std::filesystem::remove_all(home);
    const Start p = Median(program);
    const Start s = Median(socat);
    std::printf("Start to listening without a display, median of %d starts\n", runs);
    std::printf("  %-26s %10s %14s %10s\n", "program", "ms", "resident MiB", "libraries");
    std::printf("  %-26s %10.1f %14.1f %10d\n", "socat (reference)", s.ms, s.residentMiB,
                s.libraries);
    std::printf("  %-26s %10.1f %14.1f %10d\n", "KrelLite-MSN", p.ms, p.residentMiB, p.libraries);
    std::printf("  KrelLite-MSN / socat: x%.2f (goal: within x2, %s)\n", p.ms / s.ms,
                p.ms <= 2 * s.ms ? "met" : "missed");
    return 0;
}

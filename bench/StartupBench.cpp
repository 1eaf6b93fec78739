// Start-up of the program without a display against socat's, in one run: the time from the
// process's start (posix_spawn) to its listening, taken the same way for both: the kernel's
// table of listening sockets (sock_diag) is looked at again and again until it shows each port
// listening on 127.0.0.1 (the program: both of its MSN listeners, the direct one and the SOCKS
// one; socat: its one listening port). Nothing connects: a connection taken would start work in
// the program (a session for it) while its other listener still comes up, and socat's start
// would not pay for it. Each round starts the program once and socat once and gives the ratio of
// the two times; min / median / max over the rounds, with the resident memory and the number of
// shared libraries mapped at that moment. The program starts in one home with an empty keyring,
// where it ran and ended cleanly before (as a user starts it every day; the first start of a new
// home also creates its databases). Goal: at most 1.5 times socat's start.
//
//   bench_startup [--runs N] [--client-cpu C]
//
// The watching client runs on one processor of those the benchmark may use (the last one, or
// C), the two programs on the others, so that its looks take nothing from their starts; given a
// single processor ("taskset -c N"), all three share it. "taskset -c N,M" starts both programs
// on N with the client on M.

#include "MSNProgram.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "platform/Registry.h"
#include "platform/Socket.h"
#include "session/SocketHelpers.h"

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <sched.h>
#include <set>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace krel {
namespace {

using Clock = std::chrono::steady_clock;

// The processors the programs start on, and the one the watching client runs on (the same set
// when the benchmark may use only one).
cpu_set_t g_programCpus;
cpu_set_t g_clientCpus;

std::string CpuList(const cpu_set_t& set) {
    std::string list;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set))
            list += (list.empty() ? "" : ",") + std::to_string(cpu);
    return list;
}

// Splits the processors the benchmark may use between the programs and the client; false when
// the client's processor is not one of them.
bool PlaceOnProcessors(int clientCpu) {
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return false;
    g_programCpus = allowed;
    g_clientCpus = allowed;
    if (CPU_COUNT(&allowed) < 2)
        return clientCpu < 0 || CPU_ISSET(clientCpu, &allowed);
    if (clientCpu < 0)
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &allowed))
                clientCpu = cpu;
    if (!CPU_ISSET(clientCpu, &allowed))
        return false;
    CPU_ZERO(&g_clientCpus);
    CPU_SET(clientCpu, &g_clientCpus);
    CPU_CLR(clientCpu, &g_programCpus);
    return ::sched_setaffinity(0, sizeof g_clientCpus, &g_clientCpus) == 0;
}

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
    // The child starts on the programs' processors; the client goes back to its own.
    ::sched_setaffinity(0, sizeof g_programCpus, &g_programCpus);
    if (::posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) != 0)
        pid = -1;
    ::sched_setaffinity(0, sizeof g_clientCpus, &g_clientCpus);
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

// A home for the program's starts, with the ports of its two listeners. The ports are chosen
// once and written before the first start: between its starts nothing but the program touches
// its settings store, as on a user's day (a write from here would also leave the store's log to
// be begun again by the program's next start, which waits for the disk then).
struct Home {
    std::string path;
    uint16_t direct = 0;
    uint16_t socks = 0;
};

Home MakeHome() {
    Home home;
    home.path = (std::filesystem::temp_directory_path() / "krel-start.XXXXXX");
    if (::mkdtemp(home.path.data()) == nullptr)
        return {};
    home.direct = FreePort();
    home.socks = FreePort();
    ::setenv("KREL_HOME", home.path.c_str(), 1);
    reg::CloseAll();
    const std::string key = ServiceSettingsPath("MSN");
    RegistrySetString(key, "LoginServer", "127.0.0.1:9");
    RegistrySetInt(key, "DirectServiceListenPort", home.direct);
    RegistrySetInt(key, "Socks4ServiceListenPort", home.socks);
    reg::CloseAll();
    return home;
}

// The kernel's table of TCP sockets listening on 127.0.0.1, asked through a sock_diag socket:
// which of the ports are in it. Asking makes no connection and costs the listeners nothing.
class CListeningTable {
public:
    CListeningTable() : m_fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
    ~CListeningTable() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    CListeningTable(const CListeningTable&) = delete;
    CListeningTable& operator=(const CListeningTable&) = delete;

    // The ports of the list that listen now; nothing when the table cannot be asked.
    std::optional<std::set<uint16_t>> Listening(const std::vector<uint16_t>& ports) const {
        struct {
            nlmsghdr header;
            inet_diag_req_v2 request;
        } ask{};
        ask.header.nlmsg_len = sizeof ask;
        ask.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
        ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
        ask.request.sdiag_family = AF_INET;
        ask.request.sdiag_protocol = IPPROTO_TCP;
        ask.request.idiag_states = 1U << TCP_LISTEN;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (m_fd < 0 || ::sendto(m_fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel),
                                 sizeof kernel) != static_cast<ssize_t>(sizeof ask))
            return std::nullopt;
        std::set<uint16_t> listening;
        alignas(nlmsghdr) char buffer[16384];
        for (;;) {
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                return std::nullopt;
            auto length = static_cast<unsigned>(got);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(h, length);
                 h = NLMSG_NEXT(h, length)) {
                if (h->nlmsg_type == NLMSG_DONE)
                    return listening;
                if (h->nlmsg_type == NLMSG_ERROR)
                    return std::nullopt;
                const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
                const uint16_t port = ntohs(socket->id.idiag_sport);
                if (socket->id.idiag_src[0] == htonl(INADDR_LOOPBACK) &&
                    std::find(ports.begin(), ports.end(), port) != ports.end())
                    listening.insert(port);
            }
        }
    }

private:
    int m_fd;
};

// Milliseconds from t0 until each port listens on 127.0.0.1 (looked at every 100 us); -1 after
// 30 s, when the table cannot be asked, or when the process ended (pid is then -1: it was
// collected).
double WaitListening(pid_t& pid, Clock::time_point t0, std::vector<uint16_t> ports) {
    static const CListeningTable table;
    while (pid > 0 && Clock::now() - t0 < std::chrono::seconds(30)) {
        const auto listening = table.Listening(ports);
        if (!listening)
            return -1;
        std::erase_if(ports, [&](uint16_t port) { return listening->contains(port); });
        if (ports.empty())
            return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return -1;
}

Start ProgramStart(const Home& home) {
    Start s;
    const auto t0 = Clock::now();
    pid_t pid =
        Spawn({testsupport::MSNProgramUnderTest::ProgramPath()}, {"KREL_HOME=" + home.path}, -1);
    s.ms = WaitListening(pid, t0, {home.direct, home.socks});
    if (s.ms >= 0)
        Inspect(pid, s);
    End(pid);
    return s;
}

// socat's path, found in PATH once: both programs are started by their paths, without a
// search of PATH on the way.
std::string SocatPath() {
    static const std::string path = [] {
        const char* list = std::getenv("PATH");
        std::string_view folders = list != nullptr ? list : "/usr/bin:/bin";
        while (!folders.empty()) {
            const std::size_t colon = std::min(folders.find(':'), folders.size());
            const std::string candidate = std::string(folders.substr(0, colon)) + "/socat";
            if (::access(candidate.c_str(), X_OK) == 0)
                return candidate;
            folders.remove_prefix(std::min(colon + 1, folders.size()));
        }
        return std::string("socat");
    }();
    return path;
}

Start SocatStart() {
    Start s;
    const uint16_t port = FreePort();
    const auto t0 = Clock::now();
    pid_t pid = Spawn({SocatPath(),
                       "TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
                       "TCP4:127.0.0.1:9"},
                      {}, -1);
    s.ms = WaitListening(pid, t0, {port});
    if (s.ms >= 0)
        Inspect(pid, s);
    End(pid);
    return s;
}

struct Spread {
    double min, median, max;
};

Spread SpreadOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return {values.front(), values[values.size() / 2], values.back()};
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
    int clientCpu = -1;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--runs")
            runs = std::max(1, std::atoi(argv[++i]));
        else if (std::string(argv[i]) == "--client-cpu")
            clientCpu = std::atoi(argv[++i]);
    }
    if (!PlaceOnProcessors(clientCpu)) {
        std::fprintf(stderr, "the client's processor is not one the benchmark may use\n");
        return 1;
    }
    const Home home = MakeHome();
    if (home.path.empty())
        return 1;
    std::vector<Start> program;
    std::vector<Start> socat;
    std::vector<double> ratios;
    (void)ProgramStart(home); // warm-up: the file cache, the home's databases
    (void)SocatStart();
    for (int i = 0; i < runs; ++i) {
        // Which one starts first alternates, so that neither always follows the other's end.
        if (i % 2 == 0) {
            program.push_back(ProgramStart(home));
            socat.push_back(SocatStart());
        } else {
            socat.push_back(SocatStart());
            program.push_back(ProgramStart(home));
        }
        if (program.back().ms < 0 || socat.back().ms < 0) {
            std::fprintf(stderr, "a start failed (program %.1f ms, socat %.1f ms)\n",
                         program.back().ms, socat.back().ms);
            return 1;
        }
        ratios.push_back(program.back().ms / socat.back().ms);
    }
    std::filesystem::remove_all(home.path);
    std::vector<double> programMs;
    std::vector<double> socatMs;
    for (int i = 0; i < runs; ++i) {
        programMs.push_back(program[static_cast<std::size_t>(i)].ms);
        socatMs.push_back(socat[static_cast<std::size_t>(i)].ms);
    }
    const Spread p = SpreadOf(programMs);
    const Spread s = SpreadOf(socatMs);
    const Spread r = SpreadOf(ratios);
    const Start pm = Median(program);
    const Start sm = Median(socat);
    std::printf("Process start to listening without a display, %d rounds (min / median / max)\n",
                runs);
    if (CPU_EQUAL(&g_programCpus, &g_clientCpus))
        std::printf("  the programs and the watching client on CPU %s\n",
                    CpuList(g_programCpus).c_str());
    else
        std::printf("  the programs on CPU %s, the watching client on CPU %s\n",
                    CpuList(g_programCpus).c_str(), CpuList(g_clientCpus).c_str());
    std::printf("  %-26s %24s %14s %10s\n", "program", "ms", "resident MiB", "libraries");
    std::printf("  %-26s %6.1f / %6.1f / %6.1f %14.1f %10d\n", "socat (reference)", s.min, s.median,
                s.max, sm.residentMiB, sm.libraries);
    std::printf("  %-26s %6.1f / %6.1f / %6.1f %14.1f %10d\n", "KrelLite-MSN", p.min, p.median,
                p.max, pm.residentMiB, pm.libraries);
    std::printf("  KrelLite-MSN / socat, per round: x%.2f / x%.2f / x%.2f (goal: at most x1.5, "
                "%s)\n",
                r.min, r.median, r.max, r.median <= 1.5 ? "met" : "missed");
    return 0;
}

// The cost of idle connections in the program itself: the built KrelLite-MSN runs as a process
// without a display; 1000 clients connect to its direct listener, each says "VER" (so that the
// first-message limit no longer applies) and then stays silent, as an IM client that is logged
// in and idle does. The program's login server (a server of this benchmark) holds the other
// ends. Measured from outside over the idle spell, through /proc: the program's CPU time as a
// share of one core, its resident memory, and how often its threads were woken (context
// switches) per second and connection. The program without any client, measured the same way
// in the same run, is the reference.
//
//   bench_idle [--connections N] [--seconds S]

#include "MSNProgram.h"
#include "ProcessTimes.h"
#include "platform/Socket.h"
#include "session/SocketHelpers.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace krel {
namespace {

using Clock = std::chrono::steady_clock;

uint16_t PortOf(int fd) {
    uint32_t ip = 0;
    uint16_t port = 0;
    GetLocalEndpoint(fd, ip, port);
    return port;
}

// What /proc says of a process at one moment.
struct Sample {
    double cpuSeconds = 0;  // user and system time of every thread
    long long switches = 0; // voluntary and involuntary context switches of every thread
    long long residentKiB = 0;
    int threads = 0;
};

long long FieldOf(const std::string& text, const std::string& name) {
    const size_t p = text.find(name);
    if (p == std::string::npos)
        return 0;
    return std::atoll(text.c_str() + p + name.size());
}

Sample Measure(pid_t pid) {
    Sample s;
    const std::string base = "/proc/" + std::to_string(pid);
    s.cpuSeconds = testsupport::ProcessCpuSeconds(pid);
    {
        std::ifstream status(base + "/status");
        std::string text((std::istreambuf_iterator<char>(status)), {});
        s.residentKiB = FieldOf(text, "VmRSS:");
        s.threads = static_cast<int>(FieldOf(text, "Threads:"));
    }
    if (DIR* tasks = ::opendir((base + "/task").c_str())) {
        while (const dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] == '.')
                continue;
            std::ifstream status(base + "/task/" + entry->d_name + "/status");
            std::string text((std::istreambuf_iterator<char>(status)), {});
            s.switches += FieldOf(text, "voluntary_ctxt_switches:") +
                          FieldOf(text, "nonvoluntary_ctxt_switches:");
        }
        ::closedir(tasks);
    }
    return s;
}

struct Figures {
    double corePercent = 0;
    double wakeupsPerSecond = 0;
    long long residentKiB = 0;
    int threads = 0;
};

// Runs the program with `connections` idle clients and measures it over `seconds`.
bool RunIdle(int connections, int seconds, Figures& out) {
    CSocket listening = CreateListeningSocket(0, true);
    const std::string server = "127.0.0.1:" + std::to_string(PortOf(listening.Get()));
    // The login server: takes every connection of the program and keeps it, silent.
    std::vector<CSocket> serverEnds;
    std::atomic<int> accepted{0};
    std::atomic<bool> stop{false};
    std::thread acceptor([&] {
        while (!stop.load()) {
            CSocket s;
            if (AcceptWithTimeout(listening.Get(), s, nullptr, 100'000) == 1) {
                serverEnds.push_back(std::move(s));
                ++accepted;
            }
        }
    });

    bool ok = true;
    {
        testsupport::MSNProgramUnderTest program(server);
        std::vector<CSocket> clients;
        if (!program.WaitListening(std::chrono::seconds(60))) {
            std::fprintf(stderr, "KrelLite-MSN did not listen:\n%s\n", program.Log().c_str());
            ok = false;
        } else {
            const std::string& direct = program.DirectAddress();
            for (int i = 0; i < connections && ok; ++i) {
                CSocket c = ConnectToAddress(direct, 10);
                if (!c ||
                    SendText(c.Get(), "VER " + std::to_string(i + 1) + " MSNP8 CVR0\r\n") != 0)
                    ok = false;
                clients.push_back(std::move(c));
            }
            const auto deadline = Clock::now() + std::chrono::seconds(60);
            while (ok && accepted.load() < connections && Clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            ok = ok && accepted.load() >= connections;
            if (!ok)
                std::fprintf(stderr, "the program did not connect every client (%d of %d)\n",
                             accepted.load(), connections);
        }
        if (ok) {
            // Settle: the status lines of the start are written, the clients' lines relayed.
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const Sample before = Measure(program.Pid());
            std::this_thread::sleep_for(std::chrono::seconds(seconds));
            const Sample after = Measure(program.Pid());
            out.corePercent = 100.0 * (after.cpuSeconds - before.cpuSeconds) / seconds;
            out.wakeupsPerSecond = static_cast<double>(after.switches - before.switches) / seconds;
            out.residentKiB = after.residentKiB;
            out.threads = after.threads;
        }
        clients.clear();
    }
    stop.store(true);
    acceptor.join();
    return ok;
}

} // namespace
} // namespace krel

int main(int argc, char** argv) {
    using namespace krel;
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    int connections = 1000;
    int seconds = 60;
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--connections")
            connections = std::atoi(argv[++i]);
        else if (a == "--seconds")
            seconds = std::atoi(argv[++i]);
    }
    // Two descriptors per client here, and as many again in the program.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        limit.rlim_cur = limit.rlim_max;
        (void)::setrlimit(RLIMIT_NOFILE, &limit);
    }

    Figures empty;
    Figures loaded;
    if (!RunIdle(0, seconds, empty) || !RunIdle(connections, seconds, loaded))
        return 1;
    std::printf("Idle connections through the program's direct listener, %d s each\n", seconds);
    std::printf("  %-26s %12s %14s %14s %9s\n", "program", "CPU % core", "wake-ups/s",
                "resident MiB", "threads");
    std::printf("  %-26s %12.2f %14.1f %14.1f %9d\n", "no client (reference)", empty.corePercent,
                empty.wakeupsPerSecond, empty.residentKiB / 1024.0, empty.threads);
    char name[64];
    std::snprintf(name, sizeof name, "%d idle clients", connections);
    std::printf("  %-26s %12.2f %14.1f %14.1f %9d\n", name, loaded.corePercent,
                loaded.wakeupsPerSecond, loaded.residentKiB / 1024.0, loaded.threads);
    const double n = connections > 0 ? connections : 1;
    std::printf("  per connection: %.3f wake-ups/s, %.1f KiB resident beyond the reference; "
                "CPU x%.2f of the reference\n",
                (loaded.wakeupsPerSecond - empty.wakeupsPerSecond) / n,
                static_cast<double>(loaded.residentKiB - empty.residentKiB) / n,
                empty.corePercent > 0 ? loaded.corePercent / empty.corePercent : 0.0);
    std::printf("  goals: under 5 %% of a core (%s), under 64 MiB (%s), no periodic wake-up of "
                "an idle connection (%s)\n",
                loaded.corePercent < 5 ? "met" : "missed",
                loaded.residentKiB < 64 * 1024 ? "met" : "missed",
                (loaded.wakeupsPerSecond - empty.wakeupsPerSecond) / n < 0.05 ? "met" : "missed");
    return 0;
}

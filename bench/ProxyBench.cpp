// The program's own relay against a direct loopback connection and against socat, in one run.
// The program is the built KrelLite-MSN, started as a process without a display; its direct
// listener relays an MSN notification connection to a server of this benchmark (its login
// server), so every line goes through the MSN framing, the session connection and the glue's
// queue as they run in the program:
//   - round trip of a 64-byte MSN command line and its answer, with client, relay and server
//     pinned to one CPU (taskset), so that cross-CPU wake-ups do not hide the relay. The client
//     and the server read as real ones do: whatever has come, into a buffer, until a whole line
//     is there;
//   - a stream of 1 KiB MSN command lines from client to server (unpinned), read by the server
//     in large pieces; besides the rate, the relay's own processor time per GiB (its CPU-time
//     clock, read from outside).
// The references are socat with 1024-byte pieces (-b 1024), socat with its default pieces, and
// the direct connection. Each round measures every way once (in a turning order), and each
// ratio is taken within its round; the table gives the minimum, median and maximum over the
// rounds, of every way's figure and of every ratio.
//
//   bench_proxy [--rounds N] [--trips T] [--megabytes M] [--cpu C]
//               [--latency-only | --stream-only]

#include "BufferedSocketReader.h"
#include "MSNProgram.h"
#include "ProcessTimes.h"
#include "platform/Socket.h"
#include "platform/SpawnedProcess.h"
#include "session/SocketHelpers.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace krel {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int rounds = 7;
    int trips = 5000;
    size_t megabytes = 1024;
    int cpu = -1;
    bool latencyOnly = false;
    bool streamOnly = false;
};

// The goals this benchmark checks (the median ratio of the rounds decides).
constexpr double kRoundTripGoal = 1.05; // program / socat -b 1024, at most
constexpr double kStreamGoal = 0.9;     // program / socat, at least

uint16_t PortOf(int fd) {
    uint32_t ip = 0;
    uint16_t port = 0;
    GetLocalEndpoint(fd, ip, port);
    return port;
}

bool SendBlocking(int fd, const char* data, size_t n) {
    while (n > 0) {
        const IoResult r = SocketSendBlocking(fd, data, n);
        if (r.status != IoStatus::Ok)
            return false;
        data += r.bytes;
        n -= r.bytes;
    }
    return true;
}

// Lines are read as a real client or server reads them (BufferedSocketReader.h), with room
// for every line of this benchmark.
constexpr size_t kReadBytes = 4096;

// Every whole line held after one more read: the bytes up to the last line end.
bool ReadLines(testsupport::BufferedSocketReader& reader, std::string_view& lines) {
    for (;;) {
        if (!reader.Fill())
            return false;
        const std::string_view held = reader.Held();
        const size_t last = held.rfind('\n');
        if (last != std::string_view::npos) {
            lines = held.substr(0, last + 1);
            reader.Take(last + 1);
            return true;
        }
    }
}

// An MSN command line of exactly `length` bytes (a presence change, no payload).
std::string MSNLine(size_t length, int id) {
    std::string line = "CHG " + std::to_string(id) + " NLN 0 ";
    line.append(length - line.size() - 2, 'x');
    return line + "\r\n";
}

// A one-client server on a free loopback port: answers every line with its own copy (all the
// lines of one read in one send), or swallows a stream and counts it.
class CServer {
public:
    enum class Mode { Echo, Sink };
    explicit CServer(Mode mode) : m_mode(mode) {
        m_listening = CreateListeningSocket(0, true);
        m_port = PortOf(m_listening.Get());
        m_thread = std::thread([this] { Run(); });
    }
    ~CServer() {
        ShutdownSocket(m_listening.Get());
        m_thread.join();
    }
    CServer(const CServer&) = delete;
    CServer& operator=(const CServer&) = delete;
    uint16_t Port() const { return m_port; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }
    size_t Received() const { return m_received.load(); }

private:
    void Run() {
        CSocket client;
        if (AcceptWithTimeout(m_listening.Get(), client, nullptr, 60'000'000) != 1)
            return;
        SetSocketBlocking(client.Get(), true);
        if (m_mode == Mode::Echo) {
            testsupport::BufferedSocketReader reader(client.Get(), kReadBytes);
            std::string_view lines;
            while (ReadLines(reader, lines) &&
                   SendBlocking(client.Get(), lines.data(), lines.size())) {
            }
            return;
        }
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const IoResult r = SocketRecvBlocking(client.Get(), buffer.data(), buffer.size());
            if (r.status != IoStatus::Ok)
                return;
            m_received += r.bytes;
        }
    }

    Mode m_mode;
    CSocket m_listening;
    uint16_t m_port = 0;
    std::atomic<size_t> m_received{0};
    std::thread m_thread;
};

uint16_t FreePort() {
    CSocket probe = CreateListeningSocket(0, true);
    return PortOf(probe.Get());
}

CSocket ConnectWhenReady(uint16_t port) {
    for (int i = 0; i < 500; ++i) {
        CSocket s = ConnectWithTimeout("127.0.0.1", port, 2);
        if (s)
            return s;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return {};
}

enum Way { kDirect, kSocat1024, kSocat, kProgram, kWays };
constexpr const char* kWayNames[kWays] = {"direct", "socat -b 1024", "socat", "KrelLite-MSN"};

// The relay between client and server (socat or the program), kept alive while measured.
struct Route {
    CSpawnedProcess socat;
    std::unique_ptr<testsupport::MSNProgramUnderTest> program;

    // The relay's process, -1 for the direct connection.
    int Pid() const {
        if (program)
            return program->Pid();
        return socat.Pid();
    }
};

CSocket Open(Way way, const CServer& server, Route& route) {
    switch (way) {
    case kDirect:
        return ConnectWhenReady(server.Port());
    case kSocat1024:
    case kSocat: {
        const uint16_t port = FreePort();
        std::vector<std::string> argv{"socat"};
        if (way == kSocat1024) {
            argv.push_back("-b");
            argv.push_back("1024");
        }
        argv.push_back("TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr");
        argv.push_back("TCP4:" + server.Address());
        if (!route.socat.Start(argv)) {
            std::fprintf(stderr, "socat could not be started\n");
            return {};
        }
        return ConnectWhenReady(port);
    }
    case kProgram: {
        route.program = std::make_unique<testsupport::MSNProgramUnderTest>(server.Address());
        if (!route.program->WaitListening(std::chrono::seconds(60))) {
            std::fprintf(stderr, "KrelLite-MSN did not listen:\n%s\n",
                         route.program->Log().c_str());
            return {};
        }
        const std::string& address = route.program->DirectAddress();
        return ConnectWhenReady(
            static_cast<uint16_t>(std::atoi(address.substr(address.find(':') + 1).c_str())));
    }
    case kWays:
        break;
    }
    return {};
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Microseconds of the median round trip of a 64-byte line, or -1.
double MeasureRoundTrip(Way way, int trips) {
    CServer server(CServer::Mode::Echo);
    Route route;
    CSocket client = Open(way, server, route);
    if (!client)
        return -1;
    SetSocketBlocking(client.Get(), true);
    const std::string line = MSNLine(64, 1);
    testsupport::BufferedSocketReader reader(client.Get(), kReadBytes);
    std::string_view answer;
    for (int i = 0; i < 500; ++i) // warm-up
        if (!SendBlocking(client.Get(), line.data(), line.size()) || !reader.ReadLine(answer) ||
            answer != line)
            return -1;
    std::vector<double> times;
    times.reserve(static_cast<size_t>(trips));
    for (int i = 0; i < trips; ++i) {
        const auto start = Clock::now();
        if (!SendBlocking(client.Get(), line.data(), line.size()) || !reader.ReadLine(answer))
            return -1;
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (answer != line)
            return -1;
    }
    return Median(std::move(times));
}

struct StreamFigures {
    double megabytesPerSecond = -1;
    double relayCpuMsPerGiB = -1; // -1 for the direct connection
};

// The stream of 1 KiB lines from the client to the server.
StreamFigures MeasureStream(Way way, size_t megabytes) {
    StreamFigures figures;
    CServer server(CServer::Mode::Sink);
    Route route;
    CSocket client = Open(way, server, route);
    if (!client)
        return figures;
    SetSocketBlocking(client.Get(), true);
    const size_t total = megabytes << 20;
    // 64 lines of 1 KiB per send, as a client that has much to say writes them.
    std::string chunk;
    for (int i = 0; i < 64; ++i)
        chunk += MSNLine(1024, i + 1);
    const double cpuBefore = testsupport::ProcessCpuSeconds(route.Pid());
    const auto start = Clock::now();
    for (size_t sent = 0; sent < total; sent += chunk.size())
        if (!SendBlocking(client.Get(), chunk.data(), std::min(chunk.size(), total - sent)))
            return figures;
    while (server.Received() < total) {
        if (Clock::now() - start > std::chrono::minutes(5))
            return figures;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpuAfter = testsupport::ProcessCpuSeconds(route.Pid());
    if (server.Received() != total)
        return figures; // the relay changed the lines
    figures.megabytesPerSecond = static_cast<double>(megabytes) / seconds;
    if (cpuBefore >= 0 && cpuAfter >= 0)
        figures.relayCpuMsPerGiB =
            (cpuAfter - cpuBefore) * 1000.0 * 1024.0 / static_cast<double>(megabytes);
    return figures;
}

// Figures of every way, one per round.
using Rounds = std::array<std::vector<double>, kWays>;

void PrintSpread(const char* name, const std::vector<double>& values, const char* unit) {
    if (values.empty()) {
        std::printf("  %-30s failed\n", name);
        return;
    }
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    std::printf("  %-30s %10.2f %10.2f %10.2f %s\n", name, *low, Median(values), *high, unit);
}

// The ratio a / b within each round where both were measured.
std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b) {
    std::vector<double> out;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] > 0 && b[i] > 0)
            out.push_back(a[i] / b[i]);
    return out;
}

void PrintRatio(Way a, Way b, const Rounds& rounds) {
    const std::string name = std::string(kWayNames[a]) + " / " + kWayNames[b];
    PrintSpread(name.c_str(), Ratios(rounds[a], rounds[b]), "x");
}

// The goal line: met when the median ratio of the rounds is on the right side of the goal.
bool PrintGoal(const char* what, const std::vector<double>& ratios, double goal, bool atMost) {
    if (ratios.empty()) {
        std::printf("  goal: %s %s %.2f: not measured\n", what, atMost ? "<=" : ">=", goal);
        return false;
    }
    const double median = Median(ratios);
    const bool met = atMost ? median <= goal : median >= goal;
    std::printf("  goal: %s %s %.2f (median of the rounds): x%.2f, %s\n", what,
                atMost ? "<=" : ">=", goal, median, met ? "met" : "missed");
    return met;
}

// Each round begins with another way, so that no way always runs first or last.
std::vector<Way> OrderOfRound(int round) {
    std::vector<Way> order;
    for (int i = 0; i < kWays; ++i)
        order.push_back(static_cast<Way>((round + i) % kWays));
    return order;
}

int RunRoundTrips(const Options& options, int cpu) {
    Rounds us;
    bool failed = false;
    for (int r = 0; r < options.rounds; ++r) {
        for (const Way way : OrderOfRound(r)) {
            const double v = MeasureRoundTrip(way, options.trips);
            if (v < 0) {
                std::fprintf(stderr, "round trip through %s failed\n", kWayNames[way]);
                failed = true;
                continue;
            }
            us[way].push_back(v);
        }
    }
    std::printf("Round trip of a 64-byte MSN line, client, relay and server on CPU %d: median of "
                "%d round trips per way and round, %d rounds\n",
                cpu, options.trips, options.rounds);
    std::printf("  %-30s %10s %10s %10s\n", "", "min", "median", "max");
    for (int w = 0; w < kWays; ++w)
        PrintSpread(kWayNames[w], us[w], "us");
    for (const Way reference : {kDirect, kSocat1024, kSocat})
        PrintRatio(kProgram, reference, us);
    PrintGoal("KrelLite-MSN / socat -b 1024", Ratios(us[kProgram], us[kSocat1024]), kRoundTripGoal,
              true);
    std::fflush(stdout);
    return failed ? 1 : 0;
}

int RunStream(const Options& options) {
    Rounds rate;
    Rounds cpu;
    bool failed = false;
    for (int r = 0; r < options.rounds; ++r) {
        for (const Way way : OrderOfRound(r)) {
            const StreamFigures f = MeasureStream(way, options.megabytes);
            if (f.megabytesPerSecond < 0) {
                std::fprintf(stderr, "stream through %s failed\n", kWayNames[way]);
                failed = true;
                continue;
            }
            rate[way].push_back(f.megabytesPerSecond);
            if (f.relayCpuMsPerGiB >= 0)
                cpu[way].push_back(f.relayCpuMsPerGiB);
        }
    }
    std::printf("Stream of %zu MiB of 1 KiB MSN lines, client to server (unpinned), %d rounds\n",
                options.megabytes, options.rounds);
    std::printf("  %-30s %10s %10s %10s\n", "", "min", "median", "max");
    for (int w = 0; w < kWays; ++w)
        PrintSpread(kWayNames[w], rate[w], "MB/s");
    for (const Way reference : {kDirect, kSocat1024, kSocat})
        PrintRatio(kProgram, reference, rate);
    std::printf("  the relay's processor time (user and system, all threads) per GiB:\n");
    for (const Way w : {kSocat1024, kSocat, kProgram})
        PrintSpread(kWayNames[w], cpu[w], "ms");
    PrintRatio(kProgram, kSocat, cpu);
    PrintGoal("KrelLite-MSN / socat", Ratios(rate[kProgram], rate[kSocat]), kStreamGoal, false);
    std::fflush(stdout);
    return failed ? 1 : 0;
}

} // namespace
} // namespace krel

int main(int argc, char** argv) {
    using namespace krel;
    // The program runs as it does without a display.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc)
            options.rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--trips" && i + 1 < argc)
            options.trips = std::max(1, std::atoi(argv[++i]));
        else if (a == "--megabytes" && i + 1 < argc)
            options.megabytes = static_cast<size_t>(std::max(1LL, std::atoll(argv[++i])));
        else if (a == "--cpu" && i + 1 < argc)
            options.cpu = std::atoi(argv[++i]);
        else if (a == "--latency-only")
            options.latencyOnly = true;
        else if (a == "--stream-only" || a == "--throughput-only")
            options.streamOnly = true;
    }
    const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    const int cpu = options.cpu >= 0 ? options.cpu : static_cast<int>(cpus - 1);
    if (options.latencyOnly)
        return RunRoundTrips(options, cpu);

    int result = 0;
    if (!options.streamOnly) {
        // The round trips run in a copy of this program pinned to one CPU by taskset; socat
        // and the program inherit the pinning.
        CSpawnedProcess pinned;
        if (!pinned.Start({"taskset", "-c", std::to_string(cpu), CSpawnedProcess::SelfPath(),
                           "--latency-only", "--rounds", std::to_string(options.rounds), "--trips",
                           std::to_string(options.trips), "--cpu", std::to_string(cpu)},
                          true)) {
            std::fprintf(stderr, "taskset could not be started\n");
            return 1;
        }
        result |= pinned.Wait();
    }
    result |= RunStream(options);
    return result;
}

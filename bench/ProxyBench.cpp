// The program's own relay against a direct loopback connection and against socat, in one run.
// The program is the built KrelLite-MSN, started as a process without a display; its direct
// listener relays an MSN notification connection to a server of this benchmark (its login
// server), so every line goes through the MSN framing, the session connection and the glue's
// queue as they run in the program:
//   - round-trip time of a 64-byte MSN command line and its 64-byte answer, with client,
//     relay and server pinned to one CPU (taskset), so that cross-CPU wake-ups do not hide the
//     relay;
//   - throughput of a 1 GiB stream of 1 KiB MSN command lines from client to server (unpinned).
// The references are socat with 1024-byte pieces (-b 1024), socat with its default pieces, and
// the direct connection; every figure is printed with its ratio to the direct connection
// measured in the same run.
//
//   bench_proxy [--rounds N] [--megabytes M] [--cpu C]

#include "MSNProgram.h"
#include "platform/Socket.h"
#include "platform/SpawnedProcess.h"
#include "session/SocketHelpers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace krel {
namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    int rounds = 20000;
    size_t megabytes = 1024;
    int cpu = -1;
    bool latencyOnly = false;
    bool throughputOnly = false;
};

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

bool RecvBlocking(int fd, char* data, size_t n) {
    while (n > 0) {
        const IoResult r = SocketRecvBlocking(fd, data, n);
        if (r.status != IoStatus::Ok)
            return false;
        data += r.bytes;
        n -= r.bytes;
    }
    return true;
}

// An MSN command line of exactly `length` bytes (a presence change, no payload).
std::string MSNLine(size_t length, int id) {
    std::string line = "CHG " + std::to_string(id) + " NLN 0 ";
    line.append(length - line.size() - 2, 'x');
    return line + "\r\n";
}

// A one-client server on a free loopback port: answers each 64-byte line with its own copy,
// or swallows a stream and counts it.
class CServer {
public:
    enum class Mode { Echo64, Sink };
    explicit CServer(Mode mode) : m_mode(mode) {
        m_listening = CreateListeningSocket(0, true);
        m_port = PortOf(m_listening.Get());
        m_thread = std::thread([this] { Run(); });
    }
    ~CServer() {
        ShutdownSocket(m_listening.Get());
        m_thread.join();
    }
    uint16_t Port() const { return m_port; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }
    size_t Received() const { return m_received.load(); }

private:
    void Run() {
        CSocket client;
        if (AcceptWithTimeout(m_listening.Get(), client, nullptr, 60'000'000) != 1)
            return;
        SetSocketBlocking(client.Get(), true);
        if (m_mode == Mode::Echo64) {
            char buffer[64];
            while (RecvBlocking(client.Get(), buffer, sizeof buffer) &&
                   SendBlocking(client.Get(), buffer, sizeof buffer)) {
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

enum class Way { Direct, Socat1024, Socat, Program };
constexpr Way kWays[] = {Way::Direct, Way::Socat1024, Way::Socat, Way::Program};
constexpr const char* kWayNames[] = {"direct", "socat -b 1024", "socat", "KrelLite-MSN"};

// The relay between client and server (socat or the program), kept alive while measured.
struct Route {
    CSpawnedProcess socat;
    std::unique_ptr<testsupport::MSNProgramUnderTest> program;
};

CSocket Open(Way way, const CServer& server, Route& route) {
    switch (way) {
    case Way::Direct:
        return ConnectWhenReady(server.Port());
    case Way::Socat1024:
    case Way::Socat: {
        const uint16_t port = FreePort();
        std::vector<std::string> argv{"socat"};
        if (way == Way::Socat1024) {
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
    case Way::Program: {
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
    }
    return {};
}

// Microseconds per round trip of a 64-byte line (median of five batches), or -1.
double MeasureLatency(Way way, int rounds) {
    CServer server(CServer::Mode::Echo64);
    Route route;
    CSocket client = Open(way, server, route);
    if (!client)
        return -1;
    SetSocketBlocking(client.Get(), true);
    const std::string line = MSNLine(64, 1);
    char buffer[64];
    for (int i = 0; i < 1000; ++i) // warm-up
        if (!SendBlocking(client.Get(), line.data(), 64) || !RecvBlocking(client.Get(), buffer, 64))
            return -1;
    if (std::memcmp(buffer, line.data(), 64) != 0)
        return -1;
    std::vector<double> batches;
    const int perBatch = std::max(1, rounds / 5);
    for (int b = 0; b < 5; ++b) {
        const auto start = Clock::now();
        for (int i = 0; i < perBatch; ++i)
            if (!SendBlocking(client.Get(), line.data(), 64) ||
                !RecvBlocking(client.Get(), buffer, 64))
                return -1;
        batches.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() /
                          perBatch);
    }
    std::sort(batches.begin(), batches.end());
    return batches[2];
}

// Megabytes per second of 1 KiB lines from the client to the server, or -1.
double MeasureThroughput(Way way, size_t megabytes) {
    CServer server(CServer::Mode::Sink);
    Route route;
    CSocket client = Open(way, server, route);
    if (!client)
        return -1;
    SetSocketBlocking(client.Get(), true);
    const size_t total = megabytes << 20;
    // 64 lines of 1 KiB per send, as a client that has much to say writes them.
    std::string chunk;
    for (int i = 0; i < 64; ++i)
        chunk += MSNLine(1024, i + 1);
    const auto start = Clock::now();
    for (size_t sent = 0; sent < total; sent += chunk.size())
        if (!SendBlocking(client.Get(), chunk.data(), std::min(chunk.size(), total - sent)))
            return -1;
    while (server.Received() < total) {
        if (Clock::now() - start > std::chrono::minutes(5))
            return -1;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (server.Received() != total)
        return -1; // the relay changed the lines
    return static_cast<double>(megabytes) / seconds;
}

void Report(const char* title, const char* unit, const double values[4], bool lowerIsBetter) {
    std::printf("%s\n", title);
    for (int i = 0; i < 4; ++i) {
        if (values[i] < 0) {
            std::printf("  %-14s failed\n", kWayNames[i]);
            continue;
        }
        const double ratio = values[0] > 0 ? values[i] / values[0] : 0;
        std::printf("  %-14s %10.2f %s   x%.3f of direct\n", kWayNames[i], values[i], unit, ratio);
    }
    for (int reference : {1, 2}) {
        if (values[reference] <= 0 || values[3] <= 0)
            continue;
        const double r = values[3] / values[reference];
        std::printf("  program / %-13s x%.2f (%s)\n", kWayNames[reference], r,
                    (lowerIsBetter ? r <= 1.0 : r >= 1.0) ? "at least as good" : "behind");
    }
    std::fflush(stdout);
}

int RunLatency(const Options& options) {
    double us[4];
    for (int i = 0; i < 4; ++i)
        us[i] = MeasureLatency(kWays[i], options.rounds);
    Report("Round trip of a 64-byte MSN line (client, relay and server on one CPU)", "us", us,
           true);
    return std::all_of(us, us + 4, [](double v) { return v > 0; }) ? 0 : 1;
}

int RunThroughput(const Options& options) {
    double mbps[4];
    for (int i = 0; i < 4; ++i)
        mbps[i] = MeasureThroughput(kWays[i], options.megabytes);
    char title[128];
    std::snprintf(title, sizeof title, "Throughput of %zu MiB of 1 KiB MSN lines (unpinned)",
                  options.megabytes);
    Report(title, "MB/s", mbps, false);
    return std::all_of(mbps, mbps + 4, [](double v) { return v > 0; }) ? 0 : 1;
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
            options.rounds = std::atoi(argv[++i]);
        else if (a == "--megabytes" && i + 1 < argc)
            options.megabytes = static_cast<size_t>(std::atoll(argv[++i]));
        else if (a == "--cpu" && i + 1 < argc)
            options.cpu = std::atoi(argv[++i]);
        else if (a == "--latency-only")
            options.latencyOnly = true;
        else if (a == "--throughput-only")
            options.throughputOnly = true;
    }
    if (options.latencyOnly)
        return RunLatency(options);

    int result = 0;
    if (!options.throughputOnly) {
        // The latency part runs in a copy of this program pinned to one CPU by taskset; socat
        // and the program inherit the pinning.
        const unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
        const int cpu = options.cpu >= 0 ? options.cpu : static_cast<int>(cpus - 1);
        CSpawnedProcess pinned;
        if (!pinned.Start({"taskset", "-c", std::to_string(cpu), CSpawnedProcess::SelfPath(),
                           "--latency-only", "--rounds", std::to_string(options.rounds)},
                          true)) {
            std::fprintf(stderr, "taskset could not be started\n");
            return 1;
        }
        result |= pinned.Wait();
    }
    result |= RunThroughput(options);
    return result;
}

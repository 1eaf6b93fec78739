// The relay's cost against a direct loopback connection and against socat relaying with the
// same 1024-byte pieces:
//   - round-trip time of a 64-byte request and its 64-byte answer, with client, relay and
//     server pinned to one CPU (taskset), so that cross-CPU wake-ups do not hide the relay;
//   - throughput of a 1 GiB stream from client to server (unpinned).
// Every figure is printed with its ratio to the direct connection measured in the same run.
//
//   bench_proxy [--rounds N] [--megabytes M] [--cpu C]

#include "platform/Socket.h"
#include "platform/SpawnedProcess.h"
#include "session/PassThroughListener.h"
#include "session/SocketHelpers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A one-client server on a free loopback port: answers 64-byte requests, or swallows a stream
// and counts it.
class CServer {
public:
    enum class Mode { Echo64, Sink };
    explicit CServer(Mode mode) : m_mode(mode) {
        m_listening = CreateListeningSocket(0, true);
        m_port = PortOf(m_listening.Get());
        m_thread = std::thread([this] { Run(); });
    }
    ~CServer() { m_thread.join(); }
    uint16_t Port() const { return m_port; }
    size_t Received() const { return m_received.load(); }

private:
    void Run() {
        CSocket client;
        if (AcceptWithTimeout(m_listening.Get(), client, nullptr, 30'000'000) != 1)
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

// A free loopback port for socat to listen on.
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

// The three ways to reach the server. Returns a connected client socket; the relay (socat or
// the proxy) is kept alive in the holders.
struct Route {
    CSpawnedProcess socat;
    std::unique_ptr<CPassThroughListener> proxy;
};

CSocket Open(const char* way, uint16_t serverPort, Route& route) {
    const std::string server = "127.0.0.1:" + std::to_string(serverPort);
    if (std::strcmp(way, "direct") == 0)
        return ConnectWhenReady(serverPort);
    if (std::strcmp(way, "socat") == 0) {
        const uint16_t port = FreePort();
        if (!route.socat.Start({"socat", "-b", "1024",
                                "TCP4-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                                "TCP4:" + server})) {
            std::fprintf(stderr, "socat could not be started\n");
            return {};
        }
        return ConnectWhenReady(port);
    }
    route.proxy = std::make_unique<CPassThroughListener>(0, "BENCH", ListenerKind::Direct, server);
    if (!route.proxy->Start())
        return {};
    for (int i = 0; i < 500 && route.proxy->GetListenPort() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ConnectWhenReady(route.proxy->GetListenPort());
}

// Microseconds per 64-byte round trip (median of five batches), or -1.
double MeasureLatency(const char* way, int rounds) {
    CServer server(CServer::Mode::Echo64);
    Route route;
    CSocket client = Open(way, server.Port(), route);
    if (!client)
        return -1;
    SetSocketBlocking(client.Get(), true);
    char buffer[64];
    std::memset(buffer, 'r', sizeof buffer);
    for (int i = 0; i < 1000; ++i) // warm-up
        if (!SendBlocking(client.Get(), buffer, 64) || !RecvBlocking(client.Get(), buffer, 64))
            return -1;
    std::vector<double> batches;
    const int perBatch = std::max(1, rounds / 5);
    for (int b = 0; b < 5; ++b) {
        const auto start = Clock::now();
        for (int i = 0; i < perBatch; ++i)
            if (!SendBlocking(client.Get(), buffer, 64) || !RecvBlocking(client.Get(), buffer, 64))
                return -1;
        const double us =
            std::chrono::duration<double, std::micro>(Clock::now() - start).count() / perBatch;
        batches.push_back(us);
    }
    std::sort(batches.begin(), batches.end());
    client.Close();
    return batches[2];
}

// Megabytes per second of a stream from the client to the server, or -1.
double MeasureThroughput(const char* way, size_t megabytes) {
    CServer server(CServer::Mode::Sink);
    Route route;
    CSocket client = Open(way, server.Port(), route);
    if (!client)
        return -1;
    SetSocketBlocking(client.Get(), true);
    const size_t total = megabytes << 20;
    std::vector<char> chunk(1 << 16, 't');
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
    client.Close();
    return static_cast<double>(megabytes) / seconds;
}

void Report(const char* title, const char* unit, const double values[3], bool lowerIsBetter) {
    std::printf("%s\n", title);
    const char* ways[3] = {"direct", "socat -b 1024", "proxy"};
    for (int i = 0; i < 3; ++i) {
        if (values[i] < 0) {
            std::printf("  %-14s failed\n", ways[i]);
            continue;
        }
        const double ratio = values[0] > 0 ? values[i] / values[0] : 0;
        std::printf("  %-14s %10.2f %s   x%.2f of direct\n", ways[i], values[i], unit, ratio);
    }
    if (values[1] > 0 && values[2] > 0) {
        const double r = values[2] / values[1];
        std::printf("  proxy / socat  x%.2f (%s)\n", r,
                    (lowerIsBetter ? r <= 1.0 : r >= 1.0) ? "target met" : "target missed");
    }
    std::fflush(stdout);
}

int RunLatency(const Options& options) {
    double us[3];
    const char* ways[3] = {"direct", "socat", "proxy"};
    for (int i = 0; i < 3; ++i)
        us[i] = MeasureLatency(ways[i], options.rounds);
    Report("Round trip of 64 bytes (client, relay and server on one CPU)", "us", us, true);
    return us[0] > 0 && us[1] > 0 && us[2] > 0 ? 0 : 1;
}

int RunThroughput(const Options& options) {
    double mbps[3];
    const char* ways[3] = {"direct", "socat", "proxy"};
    for (int i = 0; i < 3; ++i)
        mbps[i] = MeasureThroughput(ways[i], options.megabytes);
    char title[128];
    std::snprintf(title, sizeof title, "Throughput of a %zu MiB stream (unpinned)",
                  options.megabytes);
    Report(title, "MB/s", mbps, false);
    return mbps[0] > 0 && mbps[1] > 0 && mbps[2] > 0 ? 0 : 1;
}

} // namespace
} // namespace krel

int main(int argc, char** argv) {
    using namespace krel;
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
        // inherits the pinning.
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

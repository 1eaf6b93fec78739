#pragma once

// Support for the proxy tests: a per-test KREL_HOME with a settings manager, loopback sockets
// with bounded waits, a captured event sink, byte-exact servers, and external peers (an HTTP
// server, curl) started as child processes and ended by their own process id.

#include "BlackHole.h"
#include "ChildProcess.h"
#include "GuiRecorder.h"
#include "TempHome.h"
#include "foundation/ConfigManager.h"
#include "platform/Socket.h"
#include "session/SessionEnvironment.h"
#include "session/SocketHelpers.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <random>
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

// A fresh KREL_HOME with its own settings manager, and the interface recorder installed.
class ProxyFixture : public ::testing::Test {
protected:
    void SetUp() override {
        m_config = std::make_unique<CConfigManager>();
        SetConfigManager(m_config.get());
    }
    void TearDown() override {
        ClearConfigManager();
        m_config.reset();
    }

    ::testsupport::FreshHome m_fresh;
    const std::filesystem::path m_home = m_fresh.Path();
    std::unique_ptr<CConfigManager> m_config;
    ::testsupport::GuiRecorder m_sink;
};

inline uint16_t LocalPort(int fd) {
    uint32_t ip = 0;
    uint16_t port = 0;
    GetLocalEndpoint(fd, ip, port);
    return port;
}

inline CSocket Connect(uint16_t port) {
    return ConnectWithTimeout("127.0.0.1", port, 5);
}

// Receives exactly n bytes, failing (short result) after the time-out.
inline std::string RecvBytes(int fd, size_t n, std::chrono::milliseconds timeout = 5000ms) {
    std::string out;
    char buffer[65536];
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (out.size() < n) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        PollEntry entry{fd, kPollIn, 0};
        if (PollSockets(&entry, 1, static_cast<int>(left.count()), nullptr) <= 0)
            break;
        const IoResult r = SocketRecv(fd, buffer, std::min(sizeof buffer, n - out.size()));
        if (r.status == IoStatus::WouldBlock)
            continue;
        if (r.status != IoStatus::Ok)
            break;
        out.append(buffer, r.bytes);
    }
    return out;
}

// Everything the peer sends until it ends the stream (or the time-out passes).
inline std::string RecvUntilEnd(int fd, std::chrono::milliseconds timeout = 5000ms) {
    std::string out;
    char buffer[65536];
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        PollEntry entry{fd, kPollIn, 0};
        if (PollSockets(&entry, 1, 50, nullptr) <= 0)
            continue;
        const IoResult r = SocketRecv(fd, buffer, sizeof buffer);
        if (r.status == IoStatus::Ok)
            out.append(buffer, r.bytes);
        else if (r.status != IoStatus::WouldBlock)
            break;
    }
    return out;
}

// True when the peer ends the stream (or resets it) within the time-out.
inline bool SeesEnd(int fd, std::chrono::milliseconds timeout = 5000ms) {
    char buffer[4096];
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        PollEntry entry{fd, kPollIn, 0};
        if (PollSockets(&entry, 1, 50, nullptr) <= 0)
            continue;
        const IoResult r = SocketRecv(fd, buffer, sizeof buffer);
        if (r.status == IoStatus::Closed || r.status == IoStatus::Error)
            return true;
    }
    return false;
}

inline std::string RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 generator(seed);
    std::string out(n, '\0');
    for (auto& c : out)
        c = static_cast<char>(generator());
    return out;
}

// A loopback server on a free port that runs a handler for each client on its own thread.
class CTestServer {
public:
    using Handler = std::function<void(CSocket)>;
    explicit CTestServer(Handler handler) : m_handler(std::move(handler)) {
        m_listening = CreateListeningSocket(0, true);
        m_port = LocalPort(m_listening.Get());
        m_thread = std::thread([this] { Run(); });
    }
    ~CTestServer() {
        m_stop.Signal();
        m_thread.join();
        for (auto& t : m_clients)
            t.join();
    }
    uint16_t Port() const { return m_port; }
    int Accepted() const { return m_accepted.load(); }

private:
    void Run() {
        for (;;) {
            CSocket client;
            const int r = AcceptWithTimeout(m_listening.Get(), client, nullptr, 1000000, &m_stop);
            if (r < 0)
                return;
            if (r == 0)
                continue;
            ++m_accepted;
            m_clients.emplace_back([this, c = std::make_shared<CSocket>(std::move(
                                              client))]() mutable { m_handler(std::move(*c)); });
        }
    }

    Handler m_handler;
    CSocket m_listening;
    uint16_t m_port = 0;
    CWakeEvent m_stop;
    std::atomic<int> m_accepted{0};
    std::vector<std::thread> m_clients;
    std::thread m_thread;
};

// Runs curl with the arguments; the body goes to a file. The exit status, -1 on time-out.
inline int RunCurl(std::vector<std::string> args, const std::filesystem::path& body,
                   std::chrono::milliseconds timeout = 60000ms) {
    std::vector<std::string> argv{"curl", "-s", "-S", "--max-time", "50", "-o", body.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    CChildProcess curl(argv);
    if (!curl.Started())
        return -1;
    return curl.Wait(timeout);
}

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

} // namespace krel::test

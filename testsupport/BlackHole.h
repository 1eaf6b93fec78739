#pragma once

// A listening socket whose accept queue is full: a further connect to it hangs (the kernel
// drops the SYN and retries), which lets a test hold a worker inside connect.

#include "platform/Socket.h"
#include "session/SocketHelpers.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace krel::test {

class CBlackHole {
public:
    CBlackHole() {
        m_listening = OpenTcpSocket();
        BindSocket(m_listening.Get(), kLoopbackIPv4, 0, false);
        ListenSocket(m_listening.Get(), 0);
        uint32_t ip = 0;
        GetLocalEndpoint(m_listening.Get(), ip, m_port);
        // Fill the queue with connections that are never accepted.
        for (int i = 0; i < 8; ++i) {
            CSocket s = OpenTcpSocket();
            SetSocketBlocking(s.Get(), false);
            (void)StartConnect(s.Get(), kLoopbackIPv4, m_port);
            m_fillers.push_back(std::move(s));
        }
        // Lets the handshakes that can complete do so.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    uint16_t Port() const { return m_port; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(m_port); }
    // True when a fresh connect really hangs (checked with a short limit).
    bool Hangs() const {
        const auto start = std::chrono::steady_clock::now();
        CSocket s = ConnectWithTimeout("127.0.0.1", m_port, 1);
        return !s && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(900);
    }

private:
    CSocket m_listening;
    uint16_t m_port = 0;
    std::vector<CSocket> m_fillers;
};

} // namespace krel::test

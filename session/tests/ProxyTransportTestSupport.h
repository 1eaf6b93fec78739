#pragma once

// Shared pieces of the SOCKS and HTTP CONNECT transport tests: traffic checks through a
// connected transport, and byte-exact reads on the scripted proxy side.

#include "ProxyTestSupport.h"
#include "session/AbstractNetIO.h"

#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace krel::test {

// Sends random bytes through the transport's remote side to an echo server and checks that
// every byte comes back in order. Chunks alternate between writing and reading so that no
// buffer along the path fills up.
inline ::testing::AssertionResult RelaysIntact(CAbstractNetIO& transport, size_t total,
                                               uint32_t seed) {
    const std::string data = RandomBytes(total, seed);
    constexpr size_t kChunk = 16 * 1024;
    std::string back(kChunk, '\0');
    for (size_t at = 0; at < total; at += kChunk) {
        const size_t n = std::min(kChunk, total - at);
        if (transport.WriteRemote(data.data() + at, n) != 1)
            return ::testing::AssertionFailure() << "write failed at byte " << at;
        if (transport.ReadRemote(back.data(), n, nullptr) != 1)
            return ::testing::AssertionFailure() << "read failed at byte " << at;
        if (back.compare(0, n, data, at, n) != 0)
            return ::testing::AssertionFailure() << "bytes differ in the chunk at " << at;
    }
    return ::testing::AssertionSuccess();
}

// Reads exactly n bytes on the scripted side; short when the peer stops first.
inline std::string Expect(int fd, size_t n) {
    return RecvBytes(fd, n, 5000ms);
}

// Sends every byte on the scripted side.
inline void Reply(int fd, const std::string& bytes) {
    (void)SendAll(fd, bytes.data(), bytes.size());
}

// Reads one request head (up to the empty line) on the scripted side.
inline std::string ReadRequestHead(int fd) {
    std::string head;
    while (head.size() < 65536 &&
           (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0)) {
        const std::string byte = RecvBytes(fd, 1, 5000ms);
        if (byte.empty())
            break;
        head += byte;
    }
    return head;
}

// Runs ConnectRemote on a thread and, once the scripted proxy says that the transport waits
// for it, wakes the transport with its stop wake-up (ShutdownAll, or the cancel event when one
// is given). True when ConnectRemote gave up (0) within the time-out.
template <typename Transport>
bool GivesUpOnWakeUp(Transport& transport, const std::string& host, int port,
                     const std::function<bool()>& waiting, const CWakeEvent* cancel = nullptr) {
    std::atomic<int> result{-1};
    std::thread worker([&] { result = transport.ConnectRemote(host, port); });
    const bool reachedWait = WaitFor(waiting, 5000ms);
    if (cancel)
        cancel->Signal();
    else
        transport.ShutdownAll();
    const bool ended = WaitFor([&] { return result.load() != -1; }, 5000ms);
    if (!ended) // stuck: break every socket so that the test can end
        transport.ShutdownAll();
    worker.join();
    return reachedWait && ended && result.load() == 0;
}

} // namespace krel::test

// Presence refreshes that the notification connection queues for the client, and the fresh
// presence lines from the server that make them stale.

#include "MSNProgram.h"
#include "MSNScript.h"
#include "MSNTestEnvironment.h"
#include "msn/MSNSessionConnection.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <optional>
#include <sstream>
#include <sys/socket.h>

namespace krel {
namespace {

using namespace testsupport;

// An end of a loopback connection as /proc/net/tcp writes it: address and port in hexadecimal.
std::string ProcNetEnd(const sockaddr_in& end) {
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", end.sin_addr.s_addr, ntohs(end.sin_port));
    return text;
}

// Bytes that the other end of the socket's connection (a socket of this machine) has received
// but its program has not read yet; nullopt when that end is not found.
std::optional<unsigned long> UnreadByPeer(const TestSocket& socket) {
    sockaddr_in own{};
    sockaddr_in peer{};
    socklen_t length = sizeof own;
    if (::getsockname(socket.Fd(), reinterpret_cast<sockaddr*>(&own), &length) != 0)
        return std::nullopt;
    length = sizeof peer;
    if (::getpeername(socket.Fd(), reinterpret_cast<sockaddr*>(&peer), &length) != 0)
        return std::nullopt;
    const std::string local = ProcNetEnd(peer);
    const std::string remote = ProcNetEnd(own);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line); // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, from, to, state, queues;
        fields >> slot >> from >> to >> state >> queues;
        const size_t colon = queues.find(':');
        if (from == local && to == remote && colon != std::string::npos)
            return std::stoul(queues.substr(colon + 1), nullptr, 16);
    }
    return std::nullopt;
}

// A presence line of another contact whose account merely contains the refreshed one must not
// cancel the refresh.
TEST(MSNPresenceRefresh, OnlyTheContactsOwnPresenceMakesItsRefreshStale) {
    FreshHome home;
    ScriptedSwitchboard sb{15};
    ScriptedNotificationServer ns{15, &sb};
    ProxyUnderTest proxy(ns.Address());
    ScriptedMSNClient client("carol@example.com", 15);
    ASSERT_TRUE(client.Login(proxy.DirectAddress())) << client.Error();
    ASSERT_TRUE(ns.PushTo(client.Account(), "NLN NLN bob@example.com 1 Bob 0\r\n"));
    ASSERT_TRUE(client.ExpectNs("NLN").has_value());

    // The client's command stops halfway through its payload, so the proxy's thread waits in
    // that read once it has taken in what came; the server's next line and the refresh are
    // then both handled in the same step.
    ASSERT_TRUE(client.Notification().SendAll("UUX 7 10\r\n12345"));
    ASSERT_TRUE(WaitFor([&] { return UnreadByPeer(client.Notification()) == 0ul; }));
    ASSERT_TRUE(ns.PushTo(client.Account(), "NLN NLN jimbob@example.com 1 Jim 0\r\n"));
    const std::string contact = "bob@example.com";
    proxy.Direct()->BroadcastContactChanged(contact);
    ASSERT_TRUE(client.Notification().SendAll("67890"));

    bool jim = false;
    bool refreshed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(jim && refreshed)) {
        const auto line = client.NextNs(std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now()));
        if (!line)
            break;
        jim = jim || line->line == "NLN NLN jimbob@example.com 1 Jim 0";
        refreshed = refreshed || line->line == "NLN NLN bob@example.com 1 Bob 0";
    }
    EXPECT_TRUE(jim);
    EXPECT_TRUE(refreshed);
}

} // namespace
} // namespace krel

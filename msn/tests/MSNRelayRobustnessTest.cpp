// The relay under slow links, departures, bursts and hostile peers: what a real MSN server and
// real clients do that the plain chat tests do not, each through a proxy of its own between
// scripted clients and the scripted servers.

#include "MSNScript.h"
#include "MSNTestEnvironment.h"
#include "msn/MSNMainConnection.h"

#include <algorithm>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>

namespace krel {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

class MSNRelayRobustness : public ::testing::Test {
protected:
    // Opens a conversation of caller and callee, both through the proxy's direct listener.
    void Open(ScriptedMSNClient& caller, ScriptedMSNClient& callee) {
        auto answered = std::async(std::launch::async, [&] { return callee.Answer(); });
        ASSERT_TRUE(caller.Call(callee.Account())) << caller.Error();
        ASSERT_TRUE(answered.get()) << callee.Error();
        ASSERT_TRUE(caller.WaitJoin()) << caller.Error();
    }

    FreshHome home;
    ScriptedSwitchboard sb{12};
    ScriptedNotificationServer ns{12, &sb};
};

// The switchboard tells the one who stays that the last other participant left ("BYE"); the
// conversation then ends. The client reads the BYE first and only then sees its connection
// close, as it would without the proxy.
TEST_F(MSNRelayRobustness, LastParticipantsByeReachesTheClientBeforeTheClose) {
    ProxyUnderTest proxy(ns.Address());
    ScriptedMSNClient alice("alice@example.com", 12);
    ScriptedMSNClient bob("bob@example.com", 12);
    ASSERT_TRUE(alice.Login(proxy.DirectAddress())) << alice.Error();
    ASSERT_TRUE(bob.Login(proxy.DirectAddress())) << bob.Error();
    Open(alice, bob);

    ASSERT_TRUE(bob.Switchboard().SendAll("OUT\r\n"));
    std::optional<MSNCommand> bye;
    for (int i = 0; i < 20 && (!bye || bye->Command() != "BYE"); ++i)
        bye = ReadMSNCommand(alice.Switchboard(), 12, true);
    ASSERT_TRUE(bye.has_value()) << "the client's switchboard connection closed without a BYE";
    EXPECT_EQ(bye->line, "BYE bob@example.com");
    EXPECT_TRUE(alice.Switchboard().WaitClosed());
}

// Puts a client socket into delayed-acknowledgement mode, as a client that is not answering
// at once is; the kernel leaves the mode again when its delayed acknowledgement has gone out.
void DelayAcknowledgements(TestSocket& socket) {
    const int off = 0;
    ::setsockopt(socket.Fd(), IPPROTO_TCP, TCP_QUICKACK, &off, sizeof off);
}

// Two short server lines a few milliseconds apart: the second must not wait for the client to
// acknowledge the first. Held back by the proxy's socket until then (about 40 ms of delayed
// acknowledgement), an interactive line such as a JOI after "CAL ... RINGING" arrives late.
TEST_F(MSNRelayRobustness, ShortLineReachesTheClientWithoutWaitingForAnAcknowledgement) {
    ProxyUnderTest proxy(ns.Address());
    ScriptedMSNClient alice("alice@example.com", 12);
    ASSERT_TRUE(alice.Login(proxy.DirectAddress())) << alice.Error();
    std::vector<double> delays;
    for (int round = 0; round < 5; ++round) {
        DelayAcknowledgements(alice.Notification());
        ASSERT_TRUE(ns.PushTo("alice@example.com", "CHG 0 NLN 0\r\n"));
        ASSERT_TRUE(alice.ExpectNs("CHG").has_value());
        std::this_thread::sleep_for(5ms); // the first line is out, its acknowledgement held
        DelayAcknowledgements(alice.Notification());
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(ns.PushTo("alice@example.com", "ILN 0 NLN bob@example.com Bob\r\n"));
        ASSERT_TRUE(alice.ExpectNs("ILN").has_value());
        delays.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent)
                .count());
    }
    std::sort(delays.begin(), delays.end());
    // A delayed acknowledgement takes at least 40 ms; a relayed line well under a millisecond.
    EXPECT_LT(delays[delays.size() / 2], 20.0);
}

} // namespace
} // namespace krel

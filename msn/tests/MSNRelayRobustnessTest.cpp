// The relay under slow links, departures, bursts and hostile peers: what a real MSN server and
// real clients do that the plain chat tests do not, each through a proxy of its own between
// scripted clients and the scripted servers.

#include "MSNScript.h"
#include "MSNTestEnvironment.h"
#include "msn/MSNMainConnection.h"

#include <future>
#include <gtest/gtest.h>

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

} // namespace
} // namespace krel

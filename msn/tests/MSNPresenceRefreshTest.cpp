// Presence refreshes that the notification connection queues for the client, and the fresh
// presence lines from the server that make them stale.

#include "MSNProgram.h"
#include "MSNScript.h"
#include "MSNTestEnvironment.h"
#include "msn/MSNSessionConnection.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace krel {
namespace {

using namespace testsupport;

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
    // that read; the server's next line and the refresh are both handled in the same step.
    ASSERT_TRUE(client.Notification().SendAll("UUX 7 10\r\n12345"));
    // Only gives the proxy time to reach that read (without it the check is merely weaker).
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(ns.PushTo(client.Account(), "NLN NLN jimbob@example.com 1 Jim 0\r\n"));
    const std::string contact = "bob@example.com";
    proxy.Direct()->BroadcastContactChanged(contact);
    ASSERT_TRUE(client.Notification().SendAll("67890"));

    bool jim = false;
    bool refreshed = false;
    while (!(jim && refreshed)) {
        const auto line = client.NextNs(std::chrono::seconds(3));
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

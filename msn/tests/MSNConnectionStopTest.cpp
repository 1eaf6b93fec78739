// What other threads may do to an MSN connection while it ends on its own thread.

#include "MSNProgram.h"
#include "MSNScript.h"
#include "MSNTestEnvironment.h"
#include "msn/MSNSessionConnection.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace krel {
namespace {

using namespace testsupport;

class MSNConnectionStop : public ::testing::Test {
protected:
    FreshHome home;
    ScriptedSwitchboard sb{12};
    ScriptedNotificationServer ns{15, &sb};
};

// The listener's broadcasts reach a notification connection while it is stopping: the
// connection lets go of its name converter then, which the broadcast reads at the same time.
TEST_F(MSNConnectionStop, BroadcastWhileTheNotificationConnectionEnds) {
    ProxyUnderTest proxy(ns.Address());
    ScriptedMSNClient client("carol@example.com", 15);
    ASSERT_TRUE(client.Login(proxy.DirectAddress())) << client.Error();
    ASSERT_EQ(proxy.Direct()->ConnectionCount(), 1u);

    const std::string contact = "nobody@example.com";
    std::atomic<bool> done{false};
    std::thread broadcaster([&] {
        while (!done.load()) {
            proxy.Direct()->BroadcastContactChanged(contact);
            std::this_thread::yield();
        }
    });
    client.SendNs("OUT");
    EXPECT_TRUE(client.Notification().WaitClosed());
    EXPECT_TRUE(WaitFor([&] { return proxy.Direct()->ConnectionCount() == 0; }));
    done.store(true);
    broadcaster.join();
}

} // namespace
} // namespace krel

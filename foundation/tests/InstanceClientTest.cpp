#include "foundation/InstanceClient.h"

#include "TempHome.h"
#include "platform/InstanceChannel.h"
#include "platform/InstanceChannelServer.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace krel {
namespace {

using namespace std::chrono_literals;

// A clock that moves only when slept, recording every sleep; a test may act during a sleep.
class TickingClock : public CInstanceClock {
public:
    TimePoint Now() const override { return TimePoint{} + m_elapsed; }
    void SleepFor(std::chrono::milliseconds duration) override {
        m_elapsed += duration;
        m_sleeps.push_back(duration);
        if (m_onSleep)
            m_onSleep();
    }
    std::chrono::milliseconds Elapsed() const { return m_elapsed; }
    const std::vector<std::chrono::milliseconds>& Sleeps() const { return m_sleeps; }
    std::function<void()> m_onSleep;

private:
    std::chrono::milliseconds m_elapsed{0};
    std::vector<std::chrono::milliseconds> m_sleeps;
};

// A running instance's service that records the close topic and counts the dummy topic.
class RunningInstance : public CInstanceChannelHandler {
public:
    explicit RunningInstance(bool acceptsClose = true)
        : m_acceptsClose(acceptsClose), m_server(kInstanceService, *this) {
        EXPECT_EQ(m_server.Register(), InstanceRegistration::Registered);
    }
    bool OnConnect(const std::string& topic) override {
        if (topic == kInstanceCloseTopic) {
            m_closing = m_acceptsClose;
            return m_acceptsClose;
        }
        if (topic == kInstanceDummyTopic) {
            ++m_dummies;
            return true;
        }
        return false;
    }
    bool OnExecute(const std::string&, std::string) override { return false; }
    std::optional<std::string> OnRequest(const std::string&, const std::string&) override {
        return std::nullopt;
    }
    bool Closing() const { return m_closing; }
    int Dummies() const { return m_dummies; }
    void Go() { m_server.Unregister(); }

private:
    bool m_acceptsClose;
    std::atomic<bool> m_closing{false};
    std::atomic<int> m_dummies{0};
    CInstanceChannelServer m_server;
};

using InstanceClientTest = ::testsupport::TempHomeTest;

TEST_F(InstanceClientTest, NothingRunningMeansNothingToWaitFor) {
    TickingClock clock;
    EXPECT_EQ(CloseRunningInstance(clock), CloseOutcome::NotRunning);
    EXPECT_EQ(clock.Elapsed(), 0ms);
}

TEST_F(InstanceClientTest, TheHandshakeWaitsUntilTheServiceIsGone) {
    TickingClock clock;
    RunningInstance instance;
    // The instance goes while the client waits after its third answered poll.
    clock.m_onSleep = [&] {
        if (instance.Closing() && instance.Dummies() == 3)
            instance.Go();
    };
    EXPECT_EQ(CloseRunningInstance(clock), CloseOutcome::Closed);
    // 250 ms after the close, 500 ms after each answered poll, 500 ms once none answers.
    EXPECT_EQ(clock.Sleeps(),
              (std::vector<std::chrono::milliseconds>{250ms, 500ms, 500ms, 500ms, 500ms}));
    EXPECT_EQ(instance.Dummies(), 3);
}

TEST_F(InstanceClientTest, AnInstanceThatNeverGoesIsGivenUpAfterTheLimit) {
    TickingClock clock;
    RunningInstance instance;
    EXPECT_EQ(CloseRunningInstance(clock), CloseOutcome::StillRunning);
    // Polls at 250 ms, 750 ms, ... until one answers at or after the limit (60 250 ms).
    EXPECT_EQ(clock.Elapsed(), 60250ms);
    EXPECT_EQ(instance.Dummies(), 121);
}

// An instance held busy by silent clients takes the close request in its turn: the handshake
// neither gives up at once nor says that the instance did not close within the limit.
TEST_F(InstanceClientTest, ABusyInstanceTakesTheCloseInItsTurn) {
    TickingClock clock;
    RunningInstance instance;
    clock.m_onSleep = [&] {
        if (instance.Closing())
            instance.Go();
    };
    std::vector<CSocket> silent;
    for (int i = 0; i < 16; ++i) {
        int error = 0;
        silent.push_back(
            instance_channel::ConnectToPath(InstanceSocketPath(kInstanceService), error));
        ASSERT_TRUE(silent.back().IsValid()) << error;
    }
    EXPECT_EQ(CloseRunningInstance(clock), CloseOutcome::Closed);
    EXPECT_TRUE(instance.Closing());
}

TEST_F(InstanceClientTest, AnInstanceThatRefusesToCloseSaysSoAtOnce) {
    TickingClock clock;
    RunningInstance instance(false);
    EXPECT_EQ(CloseRunningInstance(clock), CloseOutcome::Refused);
    EXPECT_EQ(instance.Dummies(), 0);
    EXPECT_EQ(clock.Elapsed(), 0ms);
}

} // namespace
} // namespace krel

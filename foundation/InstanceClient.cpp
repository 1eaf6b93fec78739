#include "foundation/InstanceClient.h"

#include "platform/InstanceConversation.h"

#include <algorithm>
#include <thread>

namespace krel {

void CInstanceClock::SleepFor(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

CInstanceClock& CInstanceClock::System() {
    static CInstanceClock clock;
    return clock;
}

CloseOutcome CloseRunningInstance(CInstanceClock& clock, std::chrono::milliseconds limit) {
    using namespace std::chrono_literals;
    const auto deadline = clock.Now() + limit;
    // The longest one attempt to be heard may wait: the time left, within a second and the
    // usual wait.
    auto attemptMs = [&] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock.Now());
        return static_cast<int>(
            std::clamp<long long>(left.count(), 1000, CInstanceConversation::kConnectTimeoutMs));
    };
    while (true) {
        CInstanceConversation close;
        const InstanceConnect answer =
            close.Connect(kInstanceService, kInstanceCloseTopic, attemptMs());
        if (answer == InstanceConnect::NoServer)
            return CloseOutcome::NotRunning;
        if (answer == InstanceConnect::Refused)
            return CloseOutcome::Refused;
        if (answer == InstanceConnect::Accepted)
            break; // disconnected at the end of this scope: the instance is closing now
        // No answer: an instance busy with other clients takes the request in turn.
        if (clock.Now() >= deadline)
            return CloseOutcome::StillRunning;
        clock.SleepFor(500ms);
    }
    clock.SleepFor(250ms);
    while (true) {
        // Only a service that is gone ends the wait; one that is slow to answer is still there.
        CInstanceConversation probe;
        if (probe.Connect(kInstanceService, kInstanceDummyTopic) == InstanceConnect::NoServer)
            break;
        probe.Disconnect();
        if (clock.Now() >= deadline)
            return CloseOutcome::StillRunning;
        clock.SleepFor(500ms);
    }
    clock.SleepFor(500ms);
    return CloseOutcome::Closed;
}

} // namespace krel

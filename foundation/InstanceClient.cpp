#include "foundation/InstanceClient.h"

#include "platform/InstanceConversation.h"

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
    {
        CInstanceConversation close;
        const InstanceConnect answer = close.Connect(kInstanceService, kInstanceCloseTopic);
        if (answer == InstanceConnect::NoServer)
            return CloseOutcome::NotRunning;
        // An instance that refuses, or holds the connection without answering, is running
        // and is not closing.
        if (answer != InstanceConnect::Accepted)
            return CloseOutcome::StillRunning;
    } // disconnected: the instance is closing now
    const auto deadline = clock.Now() + limit;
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

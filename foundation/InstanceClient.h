#pragma once

// The program's single-instance service as its clients see it: the names of the service, its
// topics and its item, and the close handshake that a second start of the program and the
// setup wizard use to end a running instance. The channel itself is platform/InstanceChannel.h.

#include <chrono>

namespace krel {

// The service the running instance offers, and what a client may open on it.
inline constexpr const char* kInstanceService = "KREL_SERVER";
// Brings the running instance forward; Execute hands it a key file's path, Request of the
// version item gives its short version text.
inline constexpr const char* kInstanceTopic = "KREL_TOPIC";
// Opening a conversation on it makes the running instance close itself.
inline constexpr const char* kInstanceCloseTopic = "KREL_CLOSE_TOPIC";
// Accepted for as long as the instance serves: clients poll it to see the instance gone.
inline constexpr const char* kInstanceDummyTopic = "KREL_DUMMY_TOPIC";
inline constexpr const char* kInstanceVersionItem = "KREL_VERSION_ITEM";

// The time of a client's waits; tests pass one that moves on when slept.
class CInstanceClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~CInstanceClock() = default;
    virtual TimePoint Now() const { return std::chrono::steady_clock::now(); }
    virtual void SleepFor(std::chrono::milliseconds duration);

    // The real steady clock.
    static CInstanceClock& System();
};

enum class CloseOutcome {
    NotRunning,   // no instance serves
    Closed,       // the instance closed and its service is gone
    Refused,      // it refused to close: it goes on running
    StillRunning, // it did not take the request, or still served, when the limit passed:
                  // nothing may rely on it being gone
};

// The longest a close handshake waits for the instance to go.
inline constexpr std::chrono::seconds kCloseHandshakeLimit{60};

// Asks the running instance to close and waits until it is gone: opens the close topic (an
// instance too busy to answer is asked again every 500 ms); when that is accepted, waits
// 250 ms, then tries the dummy topic every 500 ms for as long as the service is there, and
// waits 500 ms more once it is gone. Gives up with StillRunning when the instance has not taken
// the request, or still answers, after the limit.
[[nodiscard]] CloseOutcome
CloseRunningInstance(CInstanceClock& clock = CInstanceClock::System(),
                     std::chrono::milliseconds limit = kCloseHandshakeLimit);

} // namespace krel

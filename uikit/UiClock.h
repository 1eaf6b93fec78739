#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace krel {

// The clock behind every timer of the desktop interface (balloon animation, tool-tip time-outs,
// logo animation, timed prompts). Widgets take a UiClock& so that tests drive time with
// CManualUiClock::Advance instead of sleeping or running an event loop for a fixed time.
class UiTimer {
public:
    virtual ~UiTimer() = default;
};

class UiClock {
public:
    using Callback = std::function<void()>;
    virtual ~UiClock() = default;

    // Milliseconds on a monotonic scale.
    [[nodiscard]] virtual std::chrono::milliseconds Now() const = 0;
    // A repeating timer: the callback runs every interval (on the GUI thread) until the handle
    // is destroyed. Restarting a timer is destroying its handle and starting a new one.
    [[nodiscard]] virtual std::unique_ptr<UiTimer> StartTimer(std::chrono::milliseconds interval,
                                                              Callback callback) = 0;
};

// A clock that only moves when told. Advance fires every due timer in time order (timers due
// at the same moment in the order they were started), each as often as it falls due, and
// callbacks may start and stop timers while it runs.
class CManualUiClock : public UiClock {
public:
    CManualUiClock() = default;
    ~CManualUiClock() override;
    CManualUiClock(const CManualUiClock&) = delete;
    CManualUiClock& operator=(const CManualUiClock&) = delete;

    std::chrono::milliseconds Now() const override { return m_now; }
    std::unique_ptr<UiTimer> StartTimer(std::chrono::milliseconds interval,
                                        Callback callback) override;

    void Advance(std::chrono::milliseconds by);
    // Number of running timers.
    [[nodiscard]] size_t TimerCount() const;

private:
    struct Entry {
        uint64_t order;
        std::chrono::milliseconds interval;
        std::chrono::milliseconds due;
        Callback callback;
        bool alive = true;
    };
    class Handle;

    std::chrono::milliseconds m_now{0};
    uint64_t m_nextOrder = 0;
    std::vector<std::shared_ptr<Entry>> m_entries;
};

// The process's GUI clock, which widgets take by default: the clock on Qt's timers (defined by
// the Qt layer, QtUi.cpp) unless one was installed.
UiClock& DefaultUiClock();
// Installs the clock that DefaultUiClock returns from now on (tests pass a CManualUiClock);
// null restores the Qt clock. The clock must outlive the widgets made while it is installed.
void SetDefaultUiClock(UiClock* clock);

} // namespace krel

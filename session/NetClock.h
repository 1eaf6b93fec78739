#pragma once

#include <atomic>
#include <chrono>
#include <optional>

namespace krel {

// The clock behind the session layer's long time-outs (a redirect listener gives up after 11 s).
// Tests inject a clock they can move forward.
class CNetClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    virtual ~CNetClock() = default;
    virtual TimePoint Now() const { return std::chrono::steady_clock::now(); }
    // The longest a wait may last before it looks at the clock again. The real clock needs no
    // such limit (a wait ends at its deadline); a clock that a test moves forward does, so that
    // a move is seen at once.
    virtual std::optional<std::chrono::milliseconds> WaitLimit() const { return std::nullopt; }

    // The real steady clock.
    static const CNetClock& System();
};

// A clock that runs with the steady clock plus an offset that a test moves forward.
class CManualNetClock : public CNetClock {
public:
    TimePoint Now() const override {
        return std::chrono::steady_clock::now() + std::chrono::milliseconds(m_offsetMs.load());
    }
    void Advance(std::chrono::milliseconds by) { m_offsetMs.fetch_add(by.count()); }
    std::optional<std::chrono::milliseconds> WaitLimit() const override {
        return std::chrono::milliseconds(20);
    }

private:
    std::atomic<long long> m_offsetMs{0};
};

// A clock that stands still until a test moves it forward: what a test checks just before a
// time-out does not depend on how fast the machine gets there.
class CSteppedNetClock : public CNetClock {
public:
    TimePoint Now() const override {
        return m_start + std::chrono::milliseconds(m_offsetMs.load());
    }
    void Advance(std::chrono::milliseconds by) { m_offsetMs.fetch_add(by.count()); }
    std::optional<std::chrono::milliseconds> WaitLimit() const override {
        return std::chrono::milliseconds(20);
    }

private:
    const TimePoint m_start = std::chrono::steady_clock::now();
    std::atomic<long long> m_offsetMs{0};
};

} // namespace krel

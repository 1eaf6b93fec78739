#pragma once

// The clock of a timed question box, counted in ticks of its timer: the time that has passed,
// the progress bar's position (0 to 100, never beyond), when the buttons unlock and when the
// box answers by itself.

#include <algorithm>

namespace krel {

class CQuestionCountdown {
public:
    // tick: the timer's interval; timeout: when the box answers by itself (0: never);
    // unlockAfter: how long the buttons stay disabled; progressLead: how far the progress bar
    // runs ahead of the time that has passed (the file-transfer and drop boxes show the tick
    // that is under way).
    CQuestionCountdown(int tickMs, int timeoutMs, int unlockAfterMs, int progressLeadMs = 0)
        : m_tick(tickMs), m_timeout(std::max(timeoutMs, 0)), m_unlock(std::max(unlockAfterMs, 0)),
          m_lead(progressLeadMs) {}

    void SetTimeout(int ms) { m_timeout = std::max(ms, 0); }
    void SetUnlockAfter(int ms) { m_unlock = std::max(ms, 0); }

    // One tick of the timer.
    void Tick() {
        if (!Expired())
            m_elapsed += m_tick;
    }

    [[nodiscard]] int TickMs() const { return m_tick; }
    [[nodiscard]] int Elapsed() const { return m_elapsed; }
    [[nodiscard]] int Timeout() const { return m_timeout; }
    [[nodiscard]] bool HasTimeout() const { return m_timeout > 0; }
    [[nodiscard]] bool Expired() const { return HasTimeout() && m_elapsed >= m_timeout; }
    [[nodiscard]] bool Unlocked() const { return m_elapsed >= m_unlock; }
    // 0 to 100; 0 without a time-out.
    [[nodiscard]] int Progress() const {
        if (!HasTimeout())
            return 0;
        const long long position = (static_cast<long long>(m_elapsed) + m_lead) * 100 / m_timeout;
        return static_cast<int>(std::clamp<long long>(position, 0, 100));
    }

private:
    int m_tick;
    int m_timeout;
    int m_unlock;
    int m_lead;
    int m_elapsed = 0;
};

} // namespace krel

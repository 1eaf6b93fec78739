#include "uikit/UiClock.h"

#include <algorithm>

namespace krel {

class CManualUiClock::Handle : public UiTimer {
public:
    explicit Handle(std::shared_ptr<Entry> entry) : m_entry(std::move(entry)) {}
    ~Handle() override {
        m_entry->alive = false;
        m_entry->callback = nullptr;
    }

private:
    std::shared_ptr<Entry> m_entry;
};

CManualUiClock::~CManualUiClock() {
    for (auto& entry : m_entries)
        entry->alive = false;
}

std::unique_ptr<UiTimer> CManualUiClock::StartTimer(std::chrono::milliseconds interval,
                                                    Callback callback) {
    // A zero interval would fire without end inside one Advance; like the platform's timers,
    // the shortest interval is one tick.
    interval = std::max(interval, std::chrono::milliseconds(1));
    auto entry = std::make_shared<Entry>(
        Entry{m_nextOrder++, interval, m_now + interval, std::move(callback)});
    m_entries.push_back(entry);
    return std::make_unique<Handle>(std::move(entry));
}

void CManualUiClock::Advance(std::chrono::milliseconds by) {
    const auto target = m_now + by;
    for (;;) {
        std::erase_if(m_entries, [](const auto& e) { return !e->alive; });
        std::shared_ptr<Entry> next;
        for (const auto& e : m_entries)
            if (e->due <= target &&
                (!next || e->due < next->due || (e->due == next->due && e->order < next->order)))
                next = e;
        if (!next)
            break;
        m_now = next->due;
        next->due += next->interval;
        // Keep the callback alive while it runs: it may destroy its own timer.
        const Callback callback = next->callback;
        if (callback)
            callback();
    }
    m_now = target;
}

size_t CManualUiClock::TimerCount() const {
    return static_cast<size_t>(
        std::count_if(m_entries.begin(), m_entries.end(), [](const auto& e) { return e->alive; }));
}

} // namespace krel

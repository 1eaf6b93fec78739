/*
 * Keeps a process-wide map from each event name to a weak reference to the shared group of one
 * question's four events, together with the event's index in that group. Create builds or reopens
 * a group and registers its four names. SignalAnswerEvent finds a group by name and sets its flag
 * under the group's lock, and Wait sleeps on the group's condition until a flag is set. The
 * registry never owns a group: a group ends when the last CAnswerEvents holding it is destroyed,
 * and its destructor then erases its names.
 */
#include "foundation/AnswerEvents.h"

#include <array>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

namespace krel {

// The four auto-reset events of one question share one lock and one condition, so that the
// waiter sleeps on all four at once.
struct CAnswerEvents::Group {
    std::array<std::string, 4> names;
    std::mutex lock;
    std::condition_variable changed;
    std::array<bool, 4> signalled{};
    bool wake = false; // a shut-down wake-up: check the stop condition now
    ~Group();
};

namespace {

// One registry entry per event name: the group it belongs to, which the registry does not keep
// alive, and which of the four answers it stands for, as the Answer value's number.
struct Entry {
    std::weak_ptr<CAnswerEvents::Group> group;
    int index = 0;
};

// Guards the registry; each function here holds it only while it reads or changes the map, never
// while it waits or notifies.
std::mutex g_registryLock;
std::map<std::string, Entry, std::less<>>& Registry() {
    static std::map<std::string, Entry, std::less<>> registry;
    return registry;
}

} // namespace

const char* AnswerWord(Answer answer) {
    switch (answer) {
    case Answer::Accept:
        return "Accept";
    case Answer::Deny:
        return "Deny";
    case Answer::Other:
        return "Other";
    case Answer::Other2:
        return "Other2";
    }
    return "";
}

std::string AnswerEventName(Answer answer, std::string_view prefix, uint32_t id) {
    // Eight hexadecimal digits plus the terminator; for example Deny with prefix "X" and id 255
    // gives "DenyX000000ff".
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(id));
    std::string name = AnswerWord(answer);
    name += prefix;
    name += digits;
    return name;
}

CAnswerEvents::Group::~Group() {
    std::lock_guard guard(g_registryLock);
    auto& registry = Registry();
    for (const std::string& name : names) {
        const auto it = registry.find(name);
        // An entry whose group is still alive belongs to a newer question of the same name, made
        // after this group's last holder went, so it is left in place.
        if (it != registry.end() && it->second.group.expired())
            registry.erase(it);
    }
}

std::unique_ptr<CAnswerEvents> CAnswerEvents::Create(std::string_view prefix, uint32_t id) {
    std::array<std::string, 4> names;
    for (int i = 0; i < 4; ++i)
        names[i] = AnswerEventName(static_cast<Answer>(i), prefix, id);
    std::lock_guard guard(g_registryLock);
    auto& registry = Registry();
    // An existing question of the same prefix and id is opened, as named events are.
    if (const auto it = registry.find(names[0]); it != registry.end())
        if (auto existing = it->second.group.lock())
            return std::unique_ptr<CAnswerEvents>(new CAnswerEvents(std::move(existing)));
    // Only the Accept name is looked up; when its group has expired, the new group's four entries
    // overwrite the old ones.
    auto group = std::make_shared<Group>();
    group->names = names;
    for (int i = 0; i < 4; ++i)
        registry[names[i]] = Entry{group, i};
    return std::unique_ptr<CAnswerEvents>(new CAnswerEvents(std::move(group)));
}

CAnswerEvents::~CAnswerEvents() {
    // The group leaves the registry when its last holder goes (outside the registry lock).
    std::shared_ptr<Group> group = std::move(m_group);
    group.reset();
}

std::optional<Answer> CAnswerEvents::Wait(std::optional<std::chrono::milliseconds> limit,
                                          const std::function<bool()>& stop) {
    using Clock = std::chrono::steady_clock;
    // The limit counts from here, so time spent in stop() and in earlier steps uses it up.
    const Clock::time_point start = Clock::now();
    std::unique_lock lock(m_group->lock);
    for (;;) {
        for (int i = 0; i < 4; ++i)
            if (m_group->signalled[i]) {
                m_group->signalled[i] = false; // auto-reset
                return static_cast<Answer>(i);
            }
        // Cleared before stop() runs: a wake-up that comes while stop() runs sets it again, and
        // the next wait then returns at once.
        m_group->wake = false;
        // stop() runs without the group lock, so it may signal an answer itself without
        // deadlocking on that lock.
        lock.unlock();
        const bool stopNow = stop && stop();
        lock.lock();
        if (stopNow)
            break;
        // Each step is kWaitStep, cut to what is left of the limit: with a limit of 1200 ms the
        // steps are 500, 500 and 200 ms, and the next pass breaks.
        auto step = std::chrono::duration_cast<Clock::duration>(kWaitStep);
        if (limit) {
            const auto left = start + *limit - Clock::now();
            if (left <= Clock::duration::zero())
                break;
            step = std::min(step, left);
        }
        // The predicate filters out spurious wake-ups; a step that times out just loops back to
        // check the flags and stop() again.
        m_group->changed.wait_for(lock, step, [&] {
            return m_group->wake || m_group->signalled[0] || m_group->signalled[1] ||
                   m_group->signalled[2] || m_group->signalled[3];
        });
    }
    return std::nullopt;
}

bool SignalAnswerEvent(std::string_view prefix, Answer answer, uint32_t id, bool probeOnly) {
    const std::string name = AnswerEventName(answer, prefix, id);
    std::shared_ptr<CAnswerEvents::Group> group;
    int index = 0;
    {
        std::lock_guard guard(g_registryLock);
        const auto it = Registry().find(name);
        if (it == Registry().end())
            return false;
        // The shared pointer taken under the registry lock keeps the group alive after that lock
        // is released.
        group = it->second.group.lock();
        index = it->second.index;
    }
    if (!group)
        return false;
    if (!probeOnly) {
        {
            std::lock_guard lock(group->lock);
            group->signalled[index] = true;
        }
        group->changed.notify_all();
    }
    return true;
}

void WakeAllAnswerWaiters() {
    // Each group has four entries, so taking only index 0 collects each live group once; the
    // groups are notified only after the registry lock is released.
    std::vector<std::shared_ptr<CAnswerEvents::Group>> groups;
    {
        std::lock_guard guard(g_registryLock);
        for (const auto& [name, entry] : Registry())
            if (entry.index == 0)
                if (auto group = entry.group.lock())
                    groups.push_back(std::move(group));
    }
    for (const auto& group : groups) {
        {
            std::lock_guard lock(group->lock);
            group->wake = true;
        }
        group->changed.notify_all();
    }
}

} // namespace krel

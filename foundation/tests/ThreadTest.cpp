/*
 * Tests the life cycle of CThread from the controlling thread and from the worker. Start runs
 * OnStart on a worker. While OnStart and each Step return 0, Step runs again; then BeforeStop,
 * WakeUp and OnStop follow. Recorder collects the hook calls across threads, and Gate holds a Step
 * still so that stop timeouts, serialised steps, restarts and deletion by the worker can be
 * observed. Stop's result depends on the timeout and serialisation settings and on which thread
 * calls it.
 */
#include "foundation/Thread.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace krel {
namespace {

using namespace std::chrono_literals;
// The bound for every wait on the worker, so that a hang fails the test instead of blocking it.
constexpr auto kLimit = 10s; // any wait longer than this is a failure

// Events of a worker, in order, readable from the test thread.
class Recorder {
public:
    // Notifies under the lock, so a waiter in WaitFor rechecks the count after each new event.
    void Add(std::string event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(std::move(event));
        m_changed.notify_all();
    }
    // Returns a copy taken under the lock, safe to inspect while the worker keeps adding events.
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    // Waits until the event has been recorded count times.
    bool WaitFor(const std::string& event, size_t count = 1) {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Counts the events each time it is woken and returns false if the count is not reached
        // within kLimit.
        return m_changed.wait_for(lock, kLimit, [&] {
            return static_cast<size_t>(std::count(m_events.begin(), m_events.end(), event)) >=
                   count;
        });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

// A gate that a Step waits on until the test opens it.
class Gate {
public:
    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void Pass() {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The result is ignored, so a gate that is never opened still lets the Step go after
        // kLimit.
        m_changed.wait_for(lock, kLimit, [&] { return m_open; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Records its hooks. Steps: how many steps until Step asks to stop (0: never).
class HookThread : public CThread {
public:
    HookThread(Recorder& recorder, int steps, int onStartResult = 0)
        : CThread("HookThread"), m_rec(recorder), m_steps(steps), m_onStartResult(onStartResult) {}
    // Stops in its own destructor, so that the worker has finished its hooks before the fields
    // they use are destroyed.
    ~HookThread() override { Stop(); }

protected:
    int OnStart() override {
        // The count is reset on each start, so a restarted thread again takes m_steps steps.
        m_count = 0;
        m_rec.Add("OnStart");
        return m_onStartResult;
    }
    int Step() override {
        m_rec.Add("Step");
        // With no step limit, the short sleep keeps the endless loop from flooding the recorder.
        if (m_steps == 0) {
            std::this_thread::sleep_for(1ms);
            return 0;
        }
        // With m_steps 3, the first two calls return 0 and the third returns 1, which ends the
        // loop.
        return ++m_count >= m_steps ? 1 : 0;
    }
    int OnStop() override {
        m_rec.Add("OnStop");
        return 0;
    }
    // The events show whether the stop flag was already set when each hook ran.
    void BeforeStop() override { m_rec.Add(IsStopRequested() ? "BeforeStop+flag" : "BeforeStop"); }
    void WakeUp() override { m_rec.Add(IsStopRequested() ? "WakeUp+flag" : "WakeUp"); }

private:
    Recorder& m_rec;
    const int m_steps;
    const int m_onStartResult;
    int m_count = 0;
};

// A thread that overrides only OnStart and OnStop keeps the base Step, which ends the loop after
// one call. The base name "CThread" is used when no name is given.
TEST(ThreadTest, BaseStepEndsAfterOneStep) {
    Recorder rec;
    class OnlyHooks : public CThread {
    public:
        explicit OnlyHooks(Recorder& r) : m_rec(r) {}
        ~OnlyHooks() override { Stop(); }
        int OnStart() override {
            m_rec.Add("OnStart");
            return 0;
        }
        int OnStop() override {
            m_rec.Add("OnStop");
            return 0;
        }
        Recorder& m_rec;
    } t(rec);
    EXPECT_EQ(t.Name(), "CThread");
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(rec.WaitFor("OnStop"));
    // WaitForStop returns 1 once the body has ended.
    EXPECT_EQ(t.WaitForStop(), 1);
    EXPECT_FALSE(t.IsRunning());
    EXPECT_EQ(rec.Events(), (std::vector<std::string>{"OnStart", "OnStop"}));
}

TEST(ThreadTest, HooksRunInOrder) {
    struct Case {
        int steps;
        int onStartResult;
        std::vector<std::string> expected;
    };
    // In both cases BeforeStop sees no flag and WakeUp sees it set, so the flag is set between the
    // two hooks.
    const std::vector<Case> cases = {
        // The third Step asks to stop: the stop hooks run on the worker, then OnStop.
        {3, 0, {"OnStart", "Step", "Step", "Step", "BeforeStop", "WakeUp+flag", "OnStop"}},
        // A failing OnStart: no Step runs, OnStop still does.
        {3, 1, {"OnStart", "BeforeStop", "WakeUp+flag", "OnStop"}},
    };
    for (const auto& c : cases) {
        Recorder rec;
        HookThread t(rec, c.steps, c.onStartResult);
        ASSERT_TRUE(t.Start());
        ASSERT_TRUE(rec.WaitFor("OnStop"));
        EXPECT_EQ(t.WaitForStop(), 1);
        EXPECT_FALSE(t.IsRunning());
        // The stop flag is cleared again once the body has ended.
        EXPECT_FALSE(t.IsStopRequested());
        EXPECT_EQ(rec.Events(), c.expected);
    }
}

TEST(ThreadTest, StopFromControllerWaitsForTheBody) {
    Recorder rec;
    HookThread t(rec, 0);
    ASSERT_TRUE(t.Start());
    // Waits for three steps so that Stop hits a loop that is already running.
    ASSERT_TRUE(rec.WaitFor("Step", 3));
    EXPECT_EQ(t.Stop(), 1);
    EXPECT_FALSE(t.IsRunning());
    // BeforeStop ran before the flag was set; Stop returned only after the body ended.
    const auto events = rec.Events();
    const auto before = std::find(events.begin(), events.end(), "BeforeStop");
    const auto onStop = std::find(events.begin(), events.end(), "OnStop");
    ASSERT_NE(before, events.end());
    ASSERT_NE(onStop, events.end());
    EXPECT_LT(before, onStop);
    // Exactly one WakeUp happens. Whether it sees the flag depends on timing, so either form
    // counts.
    EXPECT_EQ(std::count(events.begin(), events.end(), "WakeUp+flag") +
                  std::count(events.begin(), events.end(), "WakeUp"),
              1);
    // Apart from the steps, exactly four events occur (OnStart, BeforeStop, one WakeUp, OnStop),
    // so the total is the step count plus 4.
    EXPECT_EQ(std::count(events.begin(), events.end(), "Step") + 4,
              static_cast<long>(events.size()));
}

TEST(ThreadTest, StopRightAfterStartRunsTheBodyBeforeReturning) {
    // Repeats the test so that a Stop arriving before the worker has begun is likely to occur in
    // at least one run.
    for (int i = 0; i < 50; ++i) {
        Recorder rec;
        HookThread t(rec, 0);
        ASSERT_TRUE(t.Start());
        EXPECT_EQ(t.Stop(), 1);
        // The body has ended when Stop returns (the controller's WakeUp may come after it).
        const auto events = rec.Events();
        EXPECT_NE(std::find(events.begin(), events.end(), "OnStop"), events.end());
        EXPECT_FALSE(t.IsRunning());
    }
}

TEST(ThreadTest, StopOnANeverStartedThread) {
    Recorder rec;
    HookThread t(rec, 1);
    // Stopping a thread that never started succeeds and runs no hooks.
    EXPECT_EQ(t.Stop(), 1);
    EXPECT_EQ(t.WaitForStop(), 1);
    EXPECT_TRUE(rec.Events().empty());
}

TEST(ThreadTest, Restart) {
    Recorder rec;
    HookThread t(rec, 1);
    // The same object is started three times, and each run waits for its own OnStop, counted as
    // run.
    for (size_t run = 1; run <= 3; ++run) {
        ASSERT_TRUE(t.Start());
        ASSERT_TRUE(rec.WaitFor("OnStop", run));
        EXPECT_EQ(t.WaitForStop(), 1);
    }
    const auto events = rec.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "OnStart"), 3);
    EXPECT_EQ(std::count(events.begin(), events.end(), "Step"), 3);
}

// A Step that hangs until the test opens its gate.
class StuckThread : public CThread {
public:
    explicit StuckThread(Gate& gate) : m_gate(gate) {}
    ~StuckThread() override {
        m_gate.Open();
        SetSerialiseSteps(true); // wait for the body without a limit
        Stop();
    }
    // Counts the bodies between OnStart and OnStop, so maxBodies shows whether two bodies ever
    // overlapped.
    std::atomic<int> bodies{0};
    std::atomic<int> maxBodies{0};
    std::atomic<int> starts{0};
    Recorder rec;

protected:
    int OnStart() override {
        const int now = ++bodies;
        maxBodies.store(std::max(maxBodies.load(), now));
        ++starts;
        return 0;
    }
    int Step() override {
        rec.Add("Step");
        m_gate.Pass();
        return 0;
    }
    int OnStop() override {
        --bodies;
        rec.Add("OnStop");
        return 0;
    }

private:
    Gate& m_gate;
};

TEST(ThreadTest, StopTimesOutOnAStuckStep) {
    Gate gate;
    StuckThread t(gate);
    // Serialised steps are turned off here so that Stop does not wait for the stuck Step without a
    // limit.
    t.SetSerialiseSteps(false);
    t.SetStopTimeout(200);
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(t.rec.WaitFor("Step"));
    const auto start = std::chrono::steady_clock::now();
    // With a 200 ms timeout and a Step that never returns, Stop gives up and returns 0 while the
    // worker keeps running.
    EXPECT_EQ(t.Stop(), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 290ms);
    EXPECT_LT(waited, 5s);
    EXPECT_TRUE(t.IsRunning());
    gate.Open();
    ASSERT_TRUE(t.rec.WaitFor("OnStop"));
}

TEST(ThreadTest, StopWithoutTimeoutReturnsAtOnce) {
    Gate gate;
    StuckThread t(gate);
    t.SetSerialiseSteps(false);
    // A negative timeout makes Stop request the stop and return 1 without waiting.
    t.SetStopTimeout(-1);
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(t.rec.WaitFor("Step"));
    EXPECT_EQ(t.Stop(), 1);
    EXPECT_TRUE(t.IsRunning()); // it did not wait: the Step still hangs
    gate.Open();
    ASSERT_TRUE(t.rec.WaitFor("OnStop"));
}

TEST(ThreadTest, StartWaitsForTheEndOfAPendingStop) {
    Gate gate;
    StuckThread t(gate);
    t.SetSerialiseSteps(false);
    // A zero timeout makes Stop return 0 at once while the Step still hangs.
    t.SetStopTimeout(0);
    ASSERT_TRUE(t.Start());
    ASSERT_TRUE(t.rec.WaitFor("Step"));
    EXPECT_EQ(t.Stop(), 0);
    std::thread opener([&] {
        std::this_thread::sleep_for(50ms);
        gate.Open();
    });
    // The old body is still in its Step: the new one may only begin once it has ended.
    ASSERT_TRUE(t.Start());
    opener.join();
    ASSERT_TRUE(t.rec.WaitFor("Step", 2));
    // Both starts ran OnStart, but never at the same time.
    EXPECT_EQ(t.starts.load(), 2);
    EXPECT_EQ(t.maxBodies.load(), 1);
}

// Calls Stop from inside its own Step.
class SelfStopper : public CThread {
public:
    explicit SelfStopper(bool serialise, int timeout) {
        SetSerialiseSteps(serialise);
        SetStopTimeout(timeout);
    }
    ~SelfStopper() override {
        SetSerialiseSteps(true);
        Stop();
    }
    Recorder rec;
    std::atomic<int> result{-2};

protected:
    // The Step calls Stop on its own thread. After that one Step the loop ends, even though Step
    // returns 0.
    int Step() override {
        result = Stop();
        rec.Add("Step");
        return 0;
    }
    int OnStop() override {
        rec.Add("OnStop");
        return 0;
    }
};

TEST(ThreadTest, StopFromTheWorkerItself) {
    struct Case {
        bool serialise;
        int timeout;
        int expected;
    };
    // The result on the worker depends on the settings: serialised with 200 ms gives 1,
    // unserialised with 200 ms gives 0, and unserialised with -1 gives 1.
    for (const Case c : {Case{true, 200, 1}, Case{false, 200, 0}, Case{false, -1, 1}}) {
        SelfStopper t(c.serialise, c.timeout);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(t.Start());
        ASSERT_TRUE(t.rec.WaitFor("OnStop"));
        // It did not wait for itself, and one Step was enough to end the loop.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_EQ(t.result.load(), c.expected) << c.serialise << " " << c.timeout;
        // The base OnStart, BeforeStop and WakeUp are not recorded by this class, so only Step and
        // OnStop appear.
        EXPECT_EQ(t.rec.Events(), (std::vector<std::string>{"Step", "OnStop"}));
    }
}

// Lives in a shared_ptr, so the test can still read it after the thread object has deleted itself.
struct Deletion {
    std::mutex mutex;
    std::condition_variable changed;
    bool deleted = false;
    std::thread::id by;
};

class SelfDeleting : public CThread {
public:
    // With auto-delete set, the object is deleted once its body has ended.
    explicit SelfDeleting(std::shared_ptr<Deletion> d) : m_d(std::move(d)) { SetAutoDelete(1); }
    ~SelfDeleting() override {
        std::lock_guard<std::mutex> lock(m_d->mutex);
        m_d->deleted = true;
        m_d->by = std::this_thread::get_id();
        m_d->changed.notify_all();
    }

private:
    std::shared_ptr<Deletion> m_d;
};

TEST(ThreadTest, AutoDeleteDeletesTheObjectOnTheWorker) {
    for (int i = 0; i < 20; ++i) {
        auto d = std::make_shared<Deletion>();
        // Never deleted by the test; the destructor is reached only through auto-delete.
        auto* t = new SelfDeleting(d);
        ASSERT_TRUE(t->Start());
        // The controller must not touch the object any more.
        std::unique_lock<std::mutex> lock(d->mutex);
        ASSERT_TRUE(d->changed.wait_for(lock, kLimit, [&] { return d->deleted; }));
        // The deletion ran on the worker, not on the test thread.
        EXPECT_NE(d->by, std::this_thread::get_id());
    }
}

TEST(ThreadTest, DestructorOfARunningThreadWaitsForItsBody) {
    Recorder rec;
    {
        HookThread t(rec, 0);
        ASSERT_TRUE(t.Start());
        ASSERT_TRUE(rec.WaitFor("Step"));
    }
    // Leaving the scope runs the destructor's Stop, so OnStop is the last event.
    EXPECT_EQ(rec.Events().back(), "OnStop");
}

} // namespace
} // namespace krel

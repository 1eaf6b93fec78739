#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace krel {

// Base of every long-running worker. The worker runs OnStart once, then Step in a loop until a
// stop is requested (by Stop from another thread, or by a non-zero result of a hook or Step),
// then OnStop.
//
// A subclass whose worker must be woken (WakeUp) stops it in its own destructor: by the time
// the base destructor runs, only the base's empty hooks are left, and it waits for the body
// to end without a limit.
class CThread {
public:
    explicit CThread(std::string name = "CThread");
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    // Starts the worker unless it is running with no stop pending. A body that is still ending
    // after a stop is waited for first, so that only one body ever runs. Returns false when the
    // thread could not be created (the object is then not running) or when called by the worker
    // itself while its stop is pending.
    bool Start();
    // Requests a stop and waits for it (see WaitForStop). 1 when stopped, 0 on time-out.
    int Stop();
    // 1 once the worker has stopped (or was not running), 0 when the stop time-out ran out.
    // With serialised steps the wait has no limit.
    int WaitForStop();

    bool IsRunning() const { return m_running.load(); }
    bool IsStopRequested() const { return m_stopRequested.load(); }
    const std::string& Name() const { return m_name; }

    // Exit code of the body: when non-zero at the end of the body, the worker deletes the object.
    void SetAutoDelete(int value) { m_autoDelete.store(value); }
    int AutoDelete() const { return m_autoDelete.load(); }
    void SetSerialiseSteps(bool on) { m_serialiseSteps.store(on); }
    // Milliseconds that Stop waits when steps are not serialised; -1 returns at once.
    void SetStopTimeout(int ms) { m_stopTimeoutMs.store(ms); }

    // True on the worker thread of this object.
    bool IsWorkerThread() const;

protected:
    virtual int Step() { return -1; }
    virtual int OnStart() { return 0; }
    virtual int OnStop() { return 0; }
    // Called by Stop after the stop flag is set, to wake a worker blocked in a wait. When the
    // body ends on its own at the same moment, this may run just after OnStop: a subclass must
    // not wake what OnStop has already released (e.g. guard its sockets with a lock).
    virtual void WakeUp() {}
    // Called by Stop before the stop flag is set.
    virtual void BeforeStop() {}

    // Requests a stop from inside the body: never waits.
    void RequestStop();
    // Waits for the end of the current Step (and keeps the next one from starting while held).
    std::recursive_mutex& StepMutex() { return m_stepLock; }
    void WaitForStep();

private:
    int Run();
    static void ThreadProc(CThread* self);
    // Waits until the body has returned (no limit).
    void WaitForBodyEnd();

    const std::string m_name;
    std::recursive_mutex m_stepLock;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<int> m_autoDelete{0};
    std::atomic<bool> m_serialiseSteps{true};
    std::atomic<int> m_stopTimeoutMs{200};
    std::atomic<std::thread::id> m_workerId{};

    // The body's end: m_bodyActive is true from Start until the body has returned, and changes
    // only under m_stateMutex, with m_stateChanged signalled. A waiter that has seen it false
    // may destroy the object: the body touches no member after releasing the mutex.
    std::mutex m_stateMutex;
    std::condition_variable m_stateChanged;
    bool m_bodyActive = false;
};

} // namespace krel

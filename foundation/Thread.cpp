#include "foundation/Thread.h"

#include <chrono>
#include <system_error>

namespace krel {

CThread::CThread(std::string name) : m_name(name.empty() ? "CThread" : std::move(name)) {}

CThread::~CThread() {
    // Subclasses have already stopped their worker if it needed waking. The base requests a
    // stop and waits for the body without a limit: destroying the locks under a running body
    // would be fatal.
    if (IsWorkerThread())
        return; // deleted by its own body after Run returned (auto-delete)
    if (m_running.load())
        m_stopRequested.store(true);
    WaitForBodyEnd();
}

bool CThread::IsWorkerThread() const {
    return m_workerId.load() == std::this_thread::get_id();
}

void CThread::WaitForBodyEnd() {
    std::unique_lock<std::mutex> lock(m_stateMutex);
    m_stateChanged.wait(lock, [this] { return !m_bodyActive; });
}

bool CThread::Start() {
    if (m_running.load() && !m_stopRequested.load())
        return true;
    if (m_running.load()) {
        // A stop is pending: the old body must end before a new one may run.
        if (IsWorkerThread())
            return false;
        WaitForBodyEnd();
    }
    {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_bodyActive = true;
    }
    m_running.store(true);
    m_stopRequested.store(false);
    try {
        std::thread worker(&CThread::ThreadProc, this);
        // Not stored here: with auto-delete the object may already be gone. Run stores it.
        worker.detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        m_running.store(false);
        m_bodyActive = false;
        m_stateChanged.notify_all();
        return false;
    }
    return true;
}

int CThread::Stop() {
    if (!m_running.load())
        return 1;
    RequestStop();
    return WaitForStop();
}

void CThread::RequestStop() {
    BeforeStop();
    m_stopRequested.store(true);
    WakeUp();
}

void CThread::WaitForStep() {
    std::lock_guard<std::recursive_mutex> step(m_stepLock);
}

int CThread::WaitForStop() {
    if (!m_running.load())
        return 1;
    if (m_serialiseSteps.load()) {
        // Waits for the current Step (on the worker itself the lock is its own).
        { std::lock_guard<std::recursive_mutex> step(m_stepLock); }
        if (IsWorkerThread())
            return 1; // a worker cannot wait for its own end; the loop ends after this Step
        WaitForBodyEnd();
        return 1;
    }
    const int timeout = m_stopTimeoutMs.load();
    if (timeout == -1)
        return 1;
    if (IsWorkerThread())
        return 0; // a worker cannot wait for its own end
    // The wait is counted in 100 ms rounds and gives up once the waited time exceeds the
    // time-out: 300 ms for the default 200 ms.
    const auto limit = std::chrono::milliseconds((timeout / 100 + 1) * 100);
    std::unique_lock<std::mutex> lock(m_stateMutex);
    const bool stopped = m_stateChanged.wait_for(lock, limit, [this] { return !m_bodyActive; });
    return stopped ? 1 : 0;
}

int CThread::Run() {
    m_workerId.store(std::this_thread::get_id());

    if (OnStart() != 0)
        RequestStop();
    while (!m_stopRequested.load()) {
        int result;
        if (m_serialiseSteps.load()) {
            std::lock_guard<std::recursive_mutex> step(m_stepLock);
            if (m_stopRequested.load())
                break;
            result = Step();
        } else {
            result = Step();
        }
        if (result != 0)
            RequestStop();
    }
    if (OnStop() != 0)
        RequestStop();

    const int autoDelete = m_autoDelete.load();
    std::lock_guard<std::mutex> lock(m_stateMutex);
    if (autoDelete == 0)
        m_workerId.store(std::thread::id{});
    m_running.store(false);
    m_stopRequested.store(false);
    m_bodyActive = false;
    // Signalled under the lock: a waiter can only see the end, and destroy the object, once
    // the lock is released, and nothing below touches a member unless the object deletes itself.
    m_stateChanged.notify_all();
    return autoDelete;
}

void CThread::ThreadProc(CThread* self) {
    if (self->Run() != 0)
        delete self;
}

} // namespace krel

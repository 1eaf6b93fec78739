#pragma once

// Records what the core posts to the desktop interface: installed as the program's dispatcher
// (a synchronous fake, so each event is recorded on the posting thread before the call
// returns) for the recorder's lifetime. Questions get their time-out answers at once.

#include "foundation/GuiDispatcher.h"
#include "foundation/GuiEventHandler.h"
#include "foundation/GuiGlue.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

class GuiRecorder : public krel::CGuiEventHandler {
public:
    GuiRecorder() : GuiRecorder(true) {}
    ~GuiRecorder() override {
        if (krel::GetGuiDispatcher() == &m_dispatcher) {
            krel::SetTrayWatched(false);
            krel::SetGuiDispatcher(nullptr);
        }
    }
    GuiRecorder(const GuiRecorder&) = delete;
    GuiRecorder& operator=(const GuiRecorder&) = delete;

    // For a program object that publishes its own dispatcher: ProgramSetup::dispatcher.
    krel::CGuiDispatcher* Dispatcher() { return &m_dispatcher; }

    std::vector<std::string> Status() {
        std::lock_guard lock(m_lock);
        return m_status;
    }
    bool HasStatus(const std::string& text) {
        std::lock_guard lock(m_lock);
        return std::find(m_status.begin(), m_status.end(), text) != m_status.end();
    }
    std::vector<std::pair<int, std::string>> Notices() {
        std::lock_guard lock(m_lock);
        return m_notices;
    }
    // Alerts as "caption: text".
    std::vector<std::string> Alerts() {
        std::lock_guard lock(m_lock);
        return m_alerts;
    }
    std::vector<std::string> AlertTexts() {
        std::lock_guard lock(m_lock);
        return m_alertTexts;
    }
    std::string LastAlertCaption() {
        std::lock_guard lock(m_lock);
        return m_lastCaption;
    }
    // Every snapshot of a conversation posted so far, oldest first.
    std::vector<krel::SessionSnapshot> Sessions() {
        std::lock_guard lock(m_lock);
        return m_sessions;
    }
    std::vector<uint64_t> RemovedSessions() {
        std::lock_guard lock(m_lock);
        return m_removed;
    }

    std::atomic<int> started{0};
    std::atomic<int> ended{0};
    // Traffic and idle tray states (nobody collects the traffic notes here, so a relay posts
    // at most one traffic state in the recorder's life).
    std::atomic<int> traffic{0};
    std::atomic<int> idle{0};

protected:
    // A subclass passes false and calls Attach at the end of its own constructor and Detach
    // first in its destructor: otherwise the core's threads could deliver to it while it is
    // still being built or already being taken apart.
    explicit GuiRecorder(bool receiveNow) : m_dispatcher(receiveNow ? this : nullptr) {
        krel::ClearShuttingDown();
        krel::SetGuiDispatcher(&m_dispatcher);
        // It stands in for a window that shows the tray: connections post their tray states.
        krel::SetTrayWatched(true);
    }
    void Attach() { m_dispatcher.SetReceiver(this); }
    // Returns once no delivery is under way: the dispatcher delivers under its lock.
    void Detach() { m_dispatcher.SetReceiver(nullptr); }

    void OnStatusText(const std::string& text) override {
        std::lock_guard lock(m_lock);
        m_status.push_back(text);
    }
    void OnTrayState(int state) override {
        if (state == krel::kTrayConnectionStarted)
            ++started;
        if (state == krel::kTrayConnectionEnded)
            ++ended;
        if (state == krel::kTrayClientToServer || state == krel::kTrayServerToClient)
            ++traffic;
        if (state == krel::kTrayIdle)
            ++idle;
    }
    void OnNotification(const krel::Notice& notice) override {
        std::lock_guard lock(m_lock);
        m_notices.emplace_back(notice.kind, notice.text);
    }
    void OnAlert(const krel::AlertEvent& alert) override {
        std::lock_guard lock(m_lock);
        m_alerts.push_back(alert.caption + ": " + alert.text);
        m_alertTexts.push_back(alert.text);
        m_lastCaption = alert.caption;
    }

    void OnSessionUpdated(const krel::SessionSnapshot& session) override {
        std::lock_guard lock(m_lock);
        m_sessions.push_back(session);
    }
    void OnSessionRemoved(uint64_t sessionId) override {
        std::lock_guard lock(m_lock);
        m_removed.push_back(sessionId);
    }

private:
    krel::CSyncGuiDispatcher m_dispatcher;
    std::mutex m_lock;
    std::vector<std::string> m_status;
    std::vector<std::pair<int, std::string>> m_notices;
    std::vector<std::string> m_alerts;
    std::vector<std::string> m_alertTexts;
    std::string m_lastCaption;
    std::vector<krel::SessionSnapshot> m_sessions;
    std::vector<uint64_t> m_removed;
};

} // namespace testsupport

#pragma once

// The typed receiver the desktop interface derives from: one virtual per event of the core,
// each called on the interface's thread with the event's value. Every default does what a
// program without that screen should do; in particular a question that the interface does not
// show is answered at once with its time-out answer, so that no asking thread waits for a
// screen that does not exist.

#include "foundation/GuiDispatcher.h"

namespace krel {

class CGuiEventHandler : public CGuiReceiver {
public:
    void OnPosted(GuiEnvelope& envelope) override;
    intptr_t OnSent(GuiMessage message, uint64_t wParam, GuiPayload* argument) override;

protected:
    virtual void OnStatusText(const std::string& text) { (void)text; }
    virtual void OnTrayState(int state) { (void)state; }
    virtual void OnShowTrayIcon(bool show) { (void)show; }
    virtual void OnNotification(const Notice& notice) { (void)notice; }
    virtual void OnAlert(const AlertEvent& alert) { (void)alert; }
    virtual void OnSessionUpdated(const SessionSnapshot& session) { (void)session; }
    virtual void OnSessionRemoved(uint64_t sessionId) { (void)sessionId; }
    virtual void OnUpdateCheckResult(const UpdateCheckResultEvent& result) { (void)result; }
    virtual void OnOpenKeyFile(const std::string& path) { (void)path; }
    // A question (message tells which); the default answers its time-out answer at once.
    virtual void OnQuestion(GuiMessage message, const GuiQuestion& question);
    // Posted messages without a typed handler here (those of libraries above, the interface's
    // own); the envelope's payload may be taken.
    virtual void OnOtherPosted(GuiEnvelope& envelope) { (void)envelope; }
    // Sent messages (all carry objects of libraries above); the default result is 0.
    virtual intptr_t OnOtherSent(GuiMessage message, uint64_t wParam, GuiPayload* argument) {
        (void)message;
        (void)wParam;
        (void)argument;
        return 0;
    }
};

} // namespace krel

#pragma once

// How worker threads reach the desktop interface's thread.
//
//   post: the envelope (message, argument, owned payload) is queued for the interface's thread
//         and the caller goes on at once. A post fails - and the payload is freed at once - when
//         no receiver is attached, the queue is closed, or shut-down has begun. A queued
//         envelope that is never delivered (the receiver detached) is freed with the queue.
//   send: a blocking call into the interface's thread (run directly when the caller is on it);
//         the argument stays the caller's. A send fails once shut-down has begun, and a send
//         that waits is released when shut-down begins, so a worker never waits for an
//         interface thread that is busy stopping the services.
//
// The program publishes one dispatcher (SetGuiDispatcher); the glue's free functions
// (GuiGlue.h) use it. The desktop interface implements CGuiReceiver (usually through the typed
// CGuiEventHandler) and drains the queue on its thread; tests use CSyncGuiDispatcher.

#include "foundation/GuiEvents.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace krel {

// The interface's side: called on the interface's thread only.
class CGuiReceiver {
public:
    virtual ~CGuiReceiver() = default;
    // A posted message; the receiver may take the payload out of the envelope and keep it.
    virtual void OnPosted(GuiEnvelope& envelope) = 0;
    // A sent message; the argument (may be null) stays the sender's. The result goes back to
    // the sender.
    virtual intptr_t OnSent(GuiMessage message, uint64_t wParam, GuiPayload* argument) = 0;
};

class CGuiDispatcher {
public:
    virtual ~CGuiDispatcher() = default;
    // True when queued; false when it failed (the payload has been freed).
    [[nodiscard]] virtual bool Post(GuiEnvelope envelope) = 0;
    // The receiver's result; nothing when the send failed.
    [[nodiscard]] virtual std::optional<intptr_t> Send(GuiMessage message, uint64_t wParam,
                                                       GuiPayload* argument) = 0;
    // Shut-down has begun: later sends fail and waiting ones are released.
    virtual void OnShutdown() {}
};

// The real dispatcher: a queue drained on the interface's thread. The thread that attaches the
// receiver is the interface's thread. A Qt adapter installs a wake-up that schedules
// DispatchPending on its event loop; a program without a window loop runs Run() instead.
class CGuiMessageQueue : public CGuiDispatcher {
public:
    CGuiMessageQueue();
    // Frees every queued payload and releases waiting senders.
    ~CGuiMessageQueue() override;
    CGuiMessageQueue(const CGuiMessageQueue&) = delete;
    CGuiMessageQueue& operator=(const CGuiMessageQueue&) = delete;

    // Attaches the receiver; the calling thread becomes the interface's thread.
    void Attach(CGuiReceiver& receiver);
    // Detaches it (on the interface's thread): queued posts are freed, waiting sends fail.
    void Detach();
    // Called (from any thread) after a message was queued; the adapter schedules
    // DispatchPending on the interface's thread. May be empty.
    void SetWakeUp(std::function<void()> wakeUp);

    bool Post(GuiEnvelope envelope) override;
    std::optional<intptr_t> Send(GuiMessage message, uint64_t wParam,
                                 GuiPayload* argument) override;
    void OnShutdown() override;

    // On the interface's thread: delivers everything queued so far; returns how many.
    std::size_t DispatchPending();
    // On the interface's thread: delivers messages as they come until Quit.
    void Run();
    // From any thread: ends Run.
    void Quit();

    std::size_t PendingCount() const;
    bool OnInterfaceThread() const;

private:
    struct SendRequest;
    struct Item {
        GuiEnvelope envelope;
        std::shared_ptr<SendRequest> send; // set for a send
    };

    void Deliver(Item& item);
    void CancelAll(std::deque<Item>& items);

    mutable std::mutex m_lock;
    std::condition_variable m_changed; // queue grew, a send finished, quit or shut-down
    std::deque<Item> m_queue;
    CGuiReceiver* m_receiver = nullptr;
    std::thread::id m_interfaceThread;
    std::function<void()> m_wakeUp;
    bool m_quit = false;
    bool m_shutdown = false;
};

// The test fake: each post and send is handled at once on the caller's thread (one at a time),
// without a queue. A post without a receiver fails and frees its payload; sends fail once
// shut-down has begun.
class CSyncGuiDispatcher : public CGuiDispatcher {
public:
    explicit CSyncGuiDispatcher(CGuiReceiver* receiver = nullptr) : m_receiver(receiver) {}
    void SetReceiver(CGuiReceiver* receiver);
    bool Post(GuiEnvelope envelope) override;
    std::optional<intptr_t> Send(GuiMessage message, uint64_t wParam,
                                 GuiPayload* argument) override;
    void OnShutdown() override;

private:
    std::recursive_mutex m_lock; // a handler may post again
    CGuiReceiver* m_receiver;
    bool m_shutdown = false;
};

// ---- the program's dispatcher and the shutting-down flag ----

// Publishes the dispatcher (null withdraws it). The caller keeps it alive while published.
void SetGuiDispatcher(CGuiDispatcher* dispatcher);
CGuiDispatcher* GetGuiDispatcher();

// Shut-down has begun: nothing is posted any more, sends fail, and waiting questions end with
// their shut-down answer (within one wait step; the waiters are woken at once).
void SetShuttingDown();
bool IsShuttingDown();
// A new run in the same process (the program object's start, tests) clears the flag.
void ClearShuttingDown();

} // namespace krel

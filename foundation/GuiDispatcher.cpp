/*
 * Implements the queue-based dispatcher, a synchronous test dispatcher, and the process-wide
 * published dispatcher with its shutting-down flag. Workers call Post or Send, which push an Item
 * onto m_queue under m_lock and call the wake-up after unlocking. The interface thread drains the
 * queue through DispatchPending or Run, and both hand each item to Deliver. A send is tracked by a
 * SendRequest shared between the sender and the queued item; its state goes from Queued to Running
 * to Done, or from Queued to Cancelled, and the sender waits on m_changed until it ends. Receiver
 * calls are made without m_lock held, so a handler can post or send again.
 */
#include "foundation/GuiDispatcher.h"

#include "foundation/AnswerEvents.h"

#include <atomic>
#include <utility>

namespace krel {

namespace {
// Atomic so that any thread can read the published dispatcher while another replaces it.
std::atomic<CGuiDispatcher*> g_dispatcher{nullptr};
std::atomic<bool> g_shuttingDown{false};
} // namespace

// ---- the queue ----

struct CGuiMessageQueue::SendRequest {
    // Only a Queued request can be cancelled; once Running, the receiver is using the argument and
    // the sender must wait for Done.
    enum class State { Queued, Running, Done, Cancelled };
    State state = State::Queued;
    GuiPayload* argument = nullptr;
    intptr_t result = 0;
};

CGuiMessageQueue::CGuiMessageQueue() = default;

// The queue is swapped out under the lock and its queued sends are cancelled; the notify then
// wakes their senders. The undelivered payloads are destroyed with items after the lock is
// released.
CGuiMessageQueue::~CGuiMessageQueue() {
    std::deque<Item> items;
    {
        std::lock_guard lock(m_lock);
        m_receiver = nullptr;
        m_shutdown = true;
        items.swap(m_queue);
        CancelAll(items);
    }
    m_changed.notify_all();
}

void CGuiMessageQueue::CancelAll(std::deque<Item>& items) {
    // Running and Done requests are left alone, so a send being handled still finishes with its
    // result.
    for (Item& item : items)
        if (item.send && item.send->state == SendRequest::State::Queued)
            item.send->state = SendRequest::State::Cancelled;
}

void CGuiMessageQueue::Attach(CGuiReceiver& receiver) {
    std::lock_guard lock(m_lock);
    m_receiver = &receiver;
    // The recorded thread is what Send compares against to decide between a direct call and
    // queueing.
    m_interfaceThread = std::this_thread::get_id();
}

void CGuiMessageQueue::Detach() {
    std::deque<Item> items;
    {
        std::lock_guard lock(m_lock);
        m_receiver = nullptr;
        m_interfaceThread = {};
        items.swap(m_queue);
        CancelAll(items);
    }
    m_changed.notify_all();
    // The undelivered payloads are freed here, outside the lock.
}

void CGuiMessageQueue::SetWakeUp(std::function<void()> wakeUp) {
    std::lock_guard lock(m_lock);
    m_wakeUp = std::move(wakeUp);
}

bool CGuiMessageQueue::OnInterfaceThread() const {
    std::lock_guard lock(m_lock);
    return m_receiver != nullptr && m_interfaceThread == std::this_thread::get_id();
}

std::size_t CGuiMessageQueue::PendingCount() const {
    std::lock_guard lock(m_lock);
    return m_queue.size();
}

// Unlike Send, a post is also refused after Quit.
bool CGuiMessageQueue::Post(GuiEnvelope envelope) {
    std::function<void()> wakeUp;
    {
        std::lock_guard lock(m_lock);
        if (m_receiver == nullptr || m_shutdown || m_quit || IsShuttingDown())
            return false; // the envelope, and with it the payload, goes here
        m_queue.push_back(Item{std::move(envelope), nullptr});
        // The wake-up is copied and called outside the lock, so it can call back into the queue
        // without blocking on the non-recursive m_lock.
        wakeUp = m_wakeUp;
    }
    m_changed.notify_all();
    if (wakeUp)
        wakeUp();
    return true;
}

std::optional<intptr_t> CGuiMessageQueue::Send(GuiMessage message, uint64_t wParam,
                                               GuiPayload* argument) {
    CGuiReceiver* direct = nullptr;
    // The request is shared, so it stays alive for whichever of the sender and the queued item
    // lets go of it last.
    auto request = std::make_shared<SendRequest>();
    request->argument = argument;
    std::function<void()> wakeUp;
    {
        std::lock_guard lock(m_lock);
        if (m_receiver == nullptr || m_shutdown || IsShuttingDown())
            return std::nullopt;
        // On the interface thread itself, waiting for the queue to drain would never end, so the
        // receiver is called directly.
        if (m_interfaceThread == std::this_thread::get_id()) {
            direct = m_receiver;
        } else {
            GuiEnvelope envelope;
            envelope.message = message;
            envelope.wParam = wParam;
            m_queue.push_back(Item{std::move(envelope), request});
            wakeUp = m_wakeUp;
        }
    }
    if (direct != nullptr)
        return direct->OnSent(message, wParam, argument);
    m_changed.notify_all();
    if (wakeUp)
        wakeUp();

    // The loop re-checks the state after every wake-up, because m_changed is notified for
    // unrelated changes too.
    std::unique_lock lock(m_lock);
    for (;;) {
        if (request->state == SendRequest::State::Done)
            return request->result;
        if (request->state == SendRequest::State::Cancelled)
            return std::nullopt;
        // Released by shut-down unless the interface is already handling it (then it finishes).
        if ((m_shutdown || IsShuttingDown()) && request->state == SendRequest::State::Queued) {
            request->state = SendRequest::State::Cancelled;
            return std::nullopt;
        }
        m_changed.wait(lock);
    }
}

void CGuiMessageQueue::OnShutdown() {
    {
        std::lock_guard lock(m_lock);
        m_shutdown = true;
    }
    m_changed.notify_all();
}

// Marking the request Running under the lock stops shut-down and CancelAll from releasing the
// sender while the receiver reads its argument.
void CGuiMessageQueue::Deliver(Item& item) {
    CGuiReceiver* receiver = nullptr;
    {
        std::lock_guard lock(m_lock);
        receiver = m_receiver;
        if (item.send) {
            if (item.send->state != SendRequest::State::Queued)
                return; // the sender gave up; its argument must not be touched
            // The receiver detached after this item was popped, so the waiting sender is released
            // here.
            if (receiver == nullptr) {
                item.send->state = SendRequest::State::Cancelled;
                m_changed.notify_all();
                return;
            }
            item.send->state = SendRequest::State::Running;
        }
    }
    // A post with no receiver is simply dropped; its payload is freed with the item.
    if (receiver == nullptr)
        return;
    if (!item.send) {
        receiver->OnPosted(item.envelope);
        return;
    }
    // The call runs without the lock, so the handler may post, send or dispatch again.
    const intptr_t result =
        receiver->OnSent(item.envelope.message, item.envelope.wParam, item.send->argument);
    {
        std::lock_guard lock(m_lock);
        item.send->result = result;
        item.send->state = SendRequest::State::Done;
    }
    m_changed.notify_all();
}

std::size_t CGuiMessageQueue::DispatchPending() {
    std::size_t count = 0;
    // For example, with 3 items queued and a handler that posts 2 more, this call delivers 3 and
    // leaves 2; the empty check still stops early if Detach emptied the queue.
    std::size_t limit = PendingCount(); // what a handler queues meanwhile waits for the next call
    while (count < limit) {
        Item item;
        {
            std::lock_guard lock(m_lock);
            if (m_queue.empty())
                break;
            item = std::move(m_queue.front());
            m_queue.pop_front();
        }
        Deliver(item);
        ++count;
    }
    return count;
}

void CGuiMessageQueue::Run() {
    for (;;) {
        Item item;
        {
            std::unique_lock lock(m_lock);
            m_changed.wait(lock, [&] { return m_quit || !m_queue.empty(); });
            // Quit is checked before the queue, so items still queued when Quit is called are left
            // undelivered.
            if (m_quit)
                return;
            item = std::move(m_queue.front());
            m_queue.pop_front();
        }
        Deliver(item);
    }
}

void CGuiMessageQueue::Quit() {
    {
        std::lock_guard lock(m_lock);
        m_quit = true;
    }
    m_changed.notify_all();
}

// ---- the synchronous fake ----

void CSyncGuiDispatcher::SetReceiver(CGuiReceiver* receiver) {
    std::lock_guard lock(m_lock);
    m_receiver = receiver;
}

// The receiver is called under a recursive lock, so a handler posting again on the same thread
// does not deadlock; the envelope is freed when Post returns.
bool CSyncGuiDispatcher::Post(GuiEnvelope envelope) {
    std::lock_guard lock(m_lock);
    if (m_receiver == nullptr || m_shutdown || IsShuttingDown())
        return false;
    m_receiver->OnPosted(envelope);
    return true;
}

std::optional<intptr_t> CSyncGuiDispatcher::Send(GuiMessage message, uint64_t wParam,
                                                 GuiPayload* argument) {
    std::lock_guard lock(m_lock);
    if (m_receiver == nullptr || m_shutdown || IsShuttingDown())
        return std::nullopt;
    return m_receiver->OnSent(message, wParam, argument);
}

void CSyncGuiDispatcher::OnShutdown() {
    std::lock_guard lock(m_lock);
    m_shutdown = true;
}

// ---- publication ----

void SetGuiDispatcher(CGuiDispatcher* dispatcher) {
    g_dispatcher.store(dispatcher);
}

CGuiDispatcher* GetGuiDispatcher() {
    return g_dispatcher.load();
}

// The flag is set first, so new posts and sends fail before the dispatcher releases its waiting
// senders and the answer waiters are woken.
void SetShuttingDown() {
    g_shuttingDown.store(true);
    if (CGuiDispatcher* dispatcher = g_dispatcher.load())
        dispatcher->OnShutdown();
    WakeAllAnswerWaiters();
}

bool IsShuttingDown() {
    return g_shuttingDown.load();
}

void ClearShuttingDown() {
    g_shuttingDown.store(false);
}

} // namespace krel

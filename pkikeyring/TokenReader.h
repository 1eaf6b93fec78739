#pragma once

#include "foundation/Thread.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace krel::pki {

class CSmartCardContext;

// Watches the smart-card readers: a card put into a reader or taken out (and a card coming
// into use or released) calls the callback (1 for a card that came, 0 for one that went). The
// cards present are published (SetPresentCards) before the callback runs. Readers that come
// later are followed; when the smart-card service goes away the cards count as gone and the
// watcher connects again once the service is back.
class CTokenReader : public CThread {
public:
    using Callback = std::function<void(int cameIntoUse)>;

    // Connects to the service and lists the readers; without service or readers the watcher
    // stays inactive.
    CTokenReader();
    ~CTokenReader() override;

    bool IsActive() const;
    // Starts the thread when readers were found.
    bool Start(Callback callback);
    // The pause before connecting again after the service went away.
    void SetRetryPause(std::chrono::milliseconds pause) { m_retryPause = pause; }

protected:
    int Step() override;
    void WakeUp() override;

private:
    bool Connect();
    void Disconnect();
    void Pause();
    void PublishCards();

    mutable std::mutex m_lock; // m_context, m_woken
    std::condition_variable m_wake;
    bool m_woken = false;
    std::shared_ptr<CSmartCardContext> m_context;
    std::vector<std::string> m_readers;
    // One record per reader, then the readers' change record.
    struct State {
        std::string reader;
        uint32_t current = 0;
        std::string atr;
    };
    std::vector<State> m_states;
    Callback m_callback;
    bool m_listedOnce = false;
    std::chrono::milliseconds m_retryPause{1000};
};

} // namespace krel::pki

#include "pkikeyring/TokenReader.h"

#include "pkikeyring/PKIStore.h"
#include "pkikeyring/shim/SmartCardContext.h"

namespace krel::pki {

CTokenReader::CTokenReader() : CThread("CTokenReader") {
    Connect();
}

CTokenReader::~CTokenReader() {
    Stop();
    Disconnect();
}

bool CTokenReader::Connect() {
    auto context = std::shared_ptr<CSmartCardContext>(CSmartCardContext::Establish());
    if (!context)
        return false;
    std::vector<std::string> readers;
    const auto listed = context->ListReaders(readers);
    if (listed != CSmartCardContext::Result::Ok && listed != CSmartCardContext::Result::NoReaders)
        return false;
    std::vector<State> states;
    states.reserve(readers.size() + 1);
    // Readers that come after the first listing start as empty: a card that comes with its
    // reader (a token) counts as one that came.
    const uint32_t initial = m_listedOnce ? kCardStateEmpty : kCardStateUnaware;
    for (const std::string& reader : readers)
        states.push_back({reader, initial, {}});
    // Keep what was known of readers that are still there.
    for (State& s : states)
        for (const State& old : m_states)
            if (old.reader == s.reader) {
                s.current = old.current;
                s.atr = old.atr;
            }
    states.push_back({CSmartCardContext::PnPReader(), 0, {}});
    m_readers = std::move(readers);
    m_states = std::move(states);
    m_listedOnce = true;
    const std::lock_guard<std::mutex> hold(m_lock);
    m_context = std::move(context);
    return true;
}

void CTokenReader::Disconnect() {
    const std::lock_guard<std::mutex> hold(m_lock);
    m_context.reset();
}

bool CTokenReader::IsActive() const {
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_context != nullptr && !m_readers.empty();
}

bool CTokenReader::Start(Callback callback) {
    if (!IsActive())
        return false;
    Stop();
    m_callback = std::move(callback);
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_woken = false;
    }
    return CThread::Start();
}

void CTokenReader::WakeUp() {
    const std::lock_guard<std::mutex> hold(m_lock);
    m_woken = true;
    m_wake.notify_all();
    if (m_context)
        m_context->Cancel();
}

void CTokenReader::Pause() {
    std::unique_lock<std::mutex> hold(m_lock);
    m_wake.wait_for(hold, m_retryPause, [this] { return m_woken || IsStopRequested(); });
}

void CTokenReader::PublishCards() {
    std::vector<std::string> atrs;
    for (const State& s : m_states)
        if (!s.atr.empty() && s.reader != CSmartCardContext::PnPReader())
            atrs.push_back(s.atr);
    SetPresentCards(std::move(atrs));
}

int CTokenReader::Step() {
    std::shared_ptr<CSmartCardContext> context;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        context = m_context;
    }
    if (!context) {
        // The service went away: connect again once it is back.
        if (!Connect()) {
            Pause();
            return 0;
        }
        const std::lock_guard<std::mutex> hold(m_lock);
        context = m_context;
        // A stop that came while connecting must not be missed.
        if (m_woken)
            return 0;
    }
    std::vector<SmartCardReaderState> records;
    for (const State& s : m_states)
        records.push_back({s.reader, s.current, 0, {}});
    const auto result = context->WaitForChange(records, -1);
    if (result == CSmartCardContext::Result::Cancelled)
        return 0;
    if (result != CSmartCardContext::Result::Ok) {
        if (IsStopRequested())
            return 0;
        if (result == CSmartCardContext::Result::ServiceGone || !context->IsValid()) {
            // The service went away: its cards are gone with it. Readers stay known as empty,
            // so a card the service finds when it is back counts as one that came.
            Disconnect();
            bool hadCards = false;
            for (State& s : m_states) {
                hadCards = hadCards || !s.atr.empty();
                s.current = kCardStateEmpty;
                s.atr.clear();
            }
            if (hadCards) {
                PublishCards();
                if (m_callback)
                    m_callback(0);
            }
        } else {
            // Readers may have changed under the wait: list them again.
            Disconnect();
        }
        Pause();
        return 0;
    }
    bool readersChanged = false;
    std::vector<int> calls;
    for (std::size_t i = 0; i < m_states.size(); ++i) {
        State& s = m_states[i];
        const uint32_t now = records[i].event & ~static_cast<uint32_t>(kCardStateChanged);
        if (s.reader == CSmartCardContext::PnPReader()) {
            if (s.current != 0 && (records[i].event & kCardStateChanged) != 0)
                readersChanged = true;
            s.current = now;
            continue;
        }
        if (s.current != 0) {
            const uint32_t watched = kCardStatePresent | kCardStateInUse;
            const uint32_t before = s.current & watched;
            const uint32_t after = now & watched;
            if (before != after)
                calls.push_back((after & ~before) != 0 ? 1 : 0);
        }
        s.current = now;
        s.atr = records[i].atr;
    }
    PublishCards();
    if (m_callback)
        for (const int call : calls)
            m_callback(call);
    if (readersChanged) {
        // Readers came or went: list them again on a new connection.
        Disconnect();
        if (!Connect())
            Pause();
    }
    return 0;
}

} // namespace krel::pki

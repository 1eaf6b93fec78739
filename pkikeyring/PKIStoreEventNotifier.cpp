/*
 * Runs one watcher thread for all watched stores. Register adds a folder watch and a weak
 * reference to the store. Step waits for changes and calls Resynchronise on each affected store
 * that still exists. Unregister removes a store's entry and stops the thread when none is left.
 * m_watches, guarded by m_lock, links watch ids to stores, matched by raw pointer on removal.
 */
#include "pkikeyring/PKIStoreEventNotifier.h"

#include "pkikeyring/PKIStore.h"

#include <algorithm>

namespace krel::pki {

CPKIStoreEventNotifier& CPKIStoreEventNotifier::Instance() {
    static CPKIStoreEventNotifier instance;
    return instance;
}

CPKIStoreEventNotifier::CPKIStoreEventNotifier() : CThread("CPKIStoreEventNotifier") {}

CPKIStoreEventNotifier::~CPKIStoreEventNotifier() {
    Stop();
}

int CPKIStoreEventNotifier::Register(const std::string& folder,
                                     const std::shared_ptr<CPKIStore>& store) {
    const int id = m_watcher.Add(folder);
    if (id < 0)
        return -1;
    bool first = false;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        m_watches.push_back({id, store.get(), store});
        first = m_watches.size() == 1;
    }
    // Starts the thread for the first watch, or again if it is not running.
    if (first || !IsRunning())
        Start();
    return id;
}

void CPKIStoreEventNotifier::Unregister(int id, const CPKIStore* store) {
    bool last = false;
    bool stillWatched = false;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        // Removes only this store's entry for the id. The folder watch stays while another entry
        // shares the id.
        std::erase_if(m_watches, [&](const Watch& w) { return w.id == id && w.key == store; });
        stillWatched = std::any_of(m_watches.begin(), m_watches.end(),
                                   [&](const Watch& w) { return w.id == id; });
        last = m_watches.empty();
    }
    if (!stillWatched)
        m_watcher.Remove(id);
    if (last) {
        // When called from the worker thread, through a store's callback during Resynchronise,
        // only a stop request is made instead of Stop.
        if (IsWorkerThread())
            RequestStop();
        else
            Stop();
    }
}

std::size_t CPKIStoreEventNotifier::WatchedCount() const {
    const std::lock_guard<std::mutex> hold(m_lock);
    return m_watches.size();
}

int CPKIStoreEventNotifier::Step() {
    const CFolderWatcher::Changes changes = m_watcher.Wait();
    if (IsStopRequested())
        return 0;
    std::vector<std::shared_ptr<CPKIStore>> changed;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        for (const Watch& w : m_watches)
            if (changes.overflow ||
                std::find(changes.ids.begin(), changes.ids.end(), w.id) != changes.ids.end())
                if (auto store = w.store.lock())
                    changed.push_back(std::move(store));
    }
    // Outside the lock: a store's callback may watch or unwatch stores.
    for (const auto& store : changed)
        store->Resynchronise();
    return 0;
}

void CPKIStoreEventNotifier::WakeUp() {
    m_watcher.Wake();
}

} // namespace krel::pki

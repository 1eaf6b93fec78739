#pragma once

#include "foundation/Thread.h"
#include "pkikeyring/shim/FolderWatcher.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace krel::pki {

class CPKIStore;

// The one watcher thread of the process: waits for changes of every watched store's folder and
// lets the store compare its list with the folder. Runs while at least one store is watched.
class CPKIStoreEventNotifier : public CThread {
public:
    static CPKIStoreEventNotifier& Instance();
    ~CPKIStoreEventNotifier() override;

    // Starts watching the store's folder; the watch id, or -1.
    int Register(const std::string& folder, const std::shared_ptr<CPKIStore>& store);
    void Unregister(int id, const CPKIStore* store);
    std::size_t WatchedCount() const;

protected:
    CPKIStoreEventNotifier();
    int Step() override;
    void WakeUp() override;

private:
    struct Watch {
        int id;
        const CPKIStore* key;
        std::weak_ptr<CPKIStore> store;
    };
    CFolderWatcher m_watcher;
    mutable std::mutex m_lock;
    std::vector<Watch> m_watches;
};

} // namespace krel::pki

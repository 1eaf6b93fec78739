#pragma once

// Change notices for folders (inotify), for the certificate stores' watcher. The only code of
// the plug-in that includes the inotify and poll headers.

#include <mutex>
#include <string>
#include <vector>

namespace krel::pki {

class CFolderWatcher {
public:
    CFolderWatcher();
    ~CFolderWatcher();
    CFolderWatcher(const CFolderWatcher&) = delete;
    CFolderWatcher& operator=(const CFolderWatcher&) = delete;

    // False when the system refused the watcher (no inotify, no descriptors left).
    bool IsValid() const { return m_inotify >= 0 && m_wake >= 0; }
    // Watches the folder's entries (files written, renamed in or out, deleted). A watch id, or
    // -1 on failure. Watching the same folder twice gives the same id.
    int Add(const std::string& folder);
    void Remove(int id);

    struct Changes {
        std::vector<int> ids;  // folders whose entries changed, each once
        bool overflow = false; // notices were lost: every folder must be read again
        bool woken = false;    // Wake was called
    };
    // Blocks until a watched folder changed, notices were lost or Wake was called.
    Changes Wait();
    // Ends a Wait that is in progress (or the next one) at once. Any thread.
    void Wake();

private:
    int m_inotify = -1;
    int m_wake = -1;
    std::mutex m_lock; // guards m_ids
    std::vector<int> m_ids;
};

} // namespace krel::pki

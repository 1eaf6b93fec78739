/*
 * Combines an inotify instance with an eventfd so that one thread can block in Wait on both
 * descriptors while any thread ends the wait through Wake. Add and Remove keep the live watch ids
 * in a list under the mutex, and Wait filters out notices whose id is no longer in that list. Both
 * descriptors are non-blocking, so Wait drains all that is queued and returns.
 */
#include "pkikeyring/shim/FolderWatcher.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace krel::pki {

CFolderWatcher::CFolderWatcher() {
    // Either call may fail and leave -1; IsValid is then false and the other methods return at
    // once.
    m_inotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    m_wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

CFolderWatcher::~CFolderWatcher() {
    if (m_inotify >= 0)
        ::close(m_inotify);
    if (m_wake >= 0)
        ::close(m_wake);
}

int CFolderWatcher::Add(const std::string& folder) {
    if (!IsValid())
        return -1;
    const int id =
        inotify_add_watch(m_inotify, folder.c_str(),
                          IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CREATE |
                              IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (id >= 0) {
        const std::lock_guard<std::mutex> hold(m_lock);
        // The kernel returns the same id for a folder watched twice, so the list holds it once.
        if (std::find(m_ids.begin(), m_ids.end(), id) == m_ids.end())
            m_ids.push_back(id);
    }
    return id;
}

// The id leaves the list before the kernel watch goes, so a Wait that still reads notices of it
// drops them.
void CFolderWatcher::Remove(int id) {
    if (id < 0 || !IsValid())
        return;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        std::erase(m_ids, id);
    }
    inotify_rm_watch(m_inotify, id);
}

CFolderWatcher::Changes CFolderWatcher::Wait() {
    Changes changes;
    if (!IsValid()) {
        changes.woken = true;
        return changes;
    }
    pollfd fds[2] = {{m_inotify, POLLIN, 0}, {m_wake, POLLIN, 0}};
    while (::poll(fds, 2, -1) < 0)
        if (errno != EINTR) {
            changes.woken = true;
            return changes;
        }
    // Reading the eventfd resets its counter, so several Wake calls before a Wait end only that
    // one wait.
    if (fds[1].revents != 0) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t n = ::read(m_wake, &count, sizeof count);
        changes.woken = true;
    }
    if (fds[0].revents == 0)
        return changes;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(m_inotify, buffer, sizeof buffer);
        if (n <= 0)
            break;
        // Each record is a fixed header plus len name bytes; the loop stops once no whole header
        // is left. Example: a 16-byte header with len 16 moves at by 32.
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & IN_Q_OVERFLOW) != 0)
                changes.overflow = true;
            else if (event->wd >= 0 && std::find(changes.ids.begin(), changes.ids.end(),
                                                 event->wd) == changes.ids.end())
                changes.ids.push_back(event->wd);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    // Notices of watches removed meanwhile are of no interest.
    const std::lock_guard<std::mutex> hold(m_lock);
    std::erase_if(changes.ids, [this](int id) {
        return std::find(m_ids.begin(), m_ids.end(), id) == m_ids.end();
    });
    return changes;
}

void CFolderWatcher::Wake() {
    if (m_wake < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
}

} // namespace krel::pki

#pragma once

// The listener of one served IM service: a worker that owns one listening TCP socket, accepts
// IM-client connections and hands each accepted socket to OnAccept. The service's subclass
// creates and starts a CSessionConnection for it there. The listener keeps the array of its live
// session connections, lets the GUI broadcast to them or close them, and stops them all when it
// stops.

#include "foundation/Thread.h"
#include "platform/Socket.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace krel {

class CSessionConnection;

// How the IM client reaches the listener.
enum class ListenerKind : int {
    Direct = 0,          // the client believes it talks to the server; redirects are rewritten
    Socks = 1,           // the client uses the listener as its SOCKS proxy
    DirectNoRewrite = 2, // as Direct, but redirects are not rewritten
    Http = 3,            // the client uses the listener as its HTTP proxy
    None = 8,            // a session connection without listener
};

class CMainConnection : public CThread {
public:
    // Pause after an accept that failed for want of descriptors.
    static constexpr int kDescriptorBackoffMs = 100;

    // The port is the service list's stored listen port for the service and kind, else the
    // default port. The service name is registered with the service list.
    CMainConnection(uint16_t defaultPort, std::string serviceName, int id, ListenerKind kind);
    // Stops the worker (which stops and deletes every connection) and unregisters the service.
    ~CMainConnection() override;

    // ---- Virtual operations (the service's subclass overrides the hooks) ----

    // Commands of the connections window and the settings (through the service list):
    // The listener binds again on its next Step, to every address when allowRemote, else to the
    // loopback address.
    void RequestRebind(bool allowRemote);
    // Every connection is asked to close the conversation with that id (OnCloseSession). False
    // when the listener stopped accepting meanwhile.
    bool CloseSession(uint64_t sessionId);
    // Every running connection hears that a contact's key or name prefix changed.
    void BroadcastContactChanged(const std::string& contact);
    // Reports the bind failure (text 159) as an error box with the application's title.
    virtual void ShowBindError();
    // Called after a successful start; its result becomes OnStart's result.
    virtual int OnListening() { return 0; }
    // Called when an accept wait timed out (or RequestIdleStep asked for it); its result
    // becomes Step's result.
    virtual int OnIdle() { return 0; }
    // How long the listener may wait for a client before OnIdle has work that is due (an entry
    // that expires); nothing: it waits until a client, RequestIdleStep or a stop wakes it.
    virtual std::optional<std::chrono::milliseconds> IdleWorkDelay() { return std::nullopt; }
    // Takes ownership of an accepted client socket. The base closes it.
    virtual void OnAccept(CSocket socket);
    virtual ListenerKind GetListenerKind() const { return m_kind; }

    // ---- Non-virtual operations ----

    // "Direct", "SOCKS" (flag set) or "SOCKS4", "HTTP".
    std::string GetModeName(bool flag) const;
    // Port of the listening socket, or the configured port while none is open.
    uint16_t GetListenPort() const;
    // Dotted address of the listening socket (the host's own address when bound to all
    // interfaces), or text 335 while none is open.
    std::string GetListenAddress() const;
    // Text 336: "<service> - <mode> mode".
    std::string GetDescription() const;
    std::string GetServiceName() const { return m_serviceName; }
    int GetId() const { return m_id; }

    // Called by session connections as they are created and as they end. Both do nothing once
    // the listener has stopped accepting (StopAll), so late connections never touch the array.
    // AddConnection reports whether the connection was added.
    bool AddConnection(CSessionConnection* connection);
    void RemoveConnection(CSessionConnection* connection);
    // Stops and deletes every connection, in passes by their stop rank, and then waits until
    // every connection that joined this listener is gone, those that ended on their own threads
    // included: when it returns, no connection of the listener runs any more.
    void StopAll();
    // Connections that joined this listener and are not destroyed yet.
    size_t LiveConnectionCount();
    // Closes the listening socket and opens a new one.
    void Rebind();
    // A listening socket on the port (127.0.0.1 when loopback only); the bind error box on
    // failure.
    CSocket Bind(bool loopbackOnly, uint16_t port);

    // The fallback route flag: set by connections that needed it; new connections then take
    // the fallback at once.
    bool FallbackNeeded() const { return m_fallback.load(); }
    void SetFallbackNeeded(bool on) { m_fallback.store(on); }
    bool AllowsRemote() const { return m_allowRemote.load(); }
    // True while the listening socket is bound to all interfaces (not only 127.0.0.1).
    bool IsBoundToAllInterfaces() const { return m_boundPort.load() != 0 && m_boundToAll.load(); }
    size_t ConnectionCount();
    // Makes the listener's thread run OnIdle at once instead of at the end of its accept
    // round (any thread).
    void RequestIdleStep();
    // Accepts that failed for want of descriptors (each followed by a pause).
    int DescriptorShortages() const { return m_descriptorShortages.load(); }
    // Sets the longest one accept wait lasts (no limit beyond IdleWorkDelay by default); a test
    // sets a long one to show that work queued for the listener's thread does not wait for
    // the round. Before Start.
    void SetAcceptWaitMs(int ms) { m_acceptWaitMs = ms; }

protected:
    int Step() override;
    int OnStart() override;
    int OnStop() override;
    void WakeUp() override;

private:
    // A lock whose acquisition can be given up after a while (built on a condition variable,
    // which every thread checker understands).
    class CTimedLock {
    public:
        void lock() {
            std::unique_lock<std::mutex> guard(m_mutex);
            m_free.wait(guard, [this] { return !m_held; });
            m_held = true;
        }
        bool try_lock_for(std::chrono::milliseconds limit) {
            std::unique_lock<std::mutex> guard(m_mutex);
            if (!m_free.wait_for(guard, limit, [this] { return !m_held; }))
                return false;
            m_held = true;
            return true;
        }
        void unlock() {
            // Notified under the mutex: a connection that ends on its own may release the
            // lock just before the listener is destroyed, and must not touch it afterwards.
            std::lock_guard<std::mutex> guard(m_mutex);
            m_held = false;
            m_free.notify_one();
        }

    private:
        std::mutex m_mutex;
        std::condition_variable m_free;
        bool m_held = false;
    };

    // The bounded-wait pattern: retries a 100 ms lock while the listener is accepting.
    bool LockWhileAccepting(std::unique_lock<CTimedLock>& lock);

    const uint16_t m_port;
    std::atomic<bool> m_fallback{false};
    std::atomic<bool> m_rebindRequested{false};
    std::atomic<bool> m_allowRemote{false};
    std::atomic<bool> m_accepting{true};
    CSocket m_listening; // owned by the listener's thread
    std::atomic<uint16_t> m_boundPort{0};
    std::atomic<bool> m_boundToAll{false};
    const int m_id;
    const std::string m_serviceName;
    const ListenerKind m_kind;
    // A connection's membership ends (see CListenerMembership).
    void ConnectionGone();
    friend class CListenerMembership;

    CTimedLock m_arrayLock;
    std::vector<CSessionConnection*> m_connections; // self-deleting workers; StopAll deletes
    CWakeEvent m_wake;
    CWakeEvent m_idleRequest;
    std::atomic<int> m_descriptorShortages{0};
    int m_acceptWaitMs = -1;
    std::mutex m_liveLock;
    std::condition_variable m_liveGone;
    size_t m_live = 0; // connections that joined and are not destroyed yet
};

// Held by a connection that joined its listener, as its member destroyed last: the listener's
// StopAll waits until every membership has ended, so a connection that ends and deletes itself
// on its own thread is waited for as well.
class CListenerMembership {
public:
    CListenerMembership() = default;
    ~CListenerMembership() {
        if (m_listener != nullptr)
            m_listener->ConnectionGone();
    }
    CListenerMembership(const CListenerMembership&) = delete;
    CListenerMembership& operator=(const CListenerMembership&) = delete;
    // Called once the listener has counted the connection (AddConnection succeeded).
    void Joined(CMainConnection* listener) { m_listener = listener; }

private:
    CMainConnection* m_listener = nullptr;
};

} // namespace krel

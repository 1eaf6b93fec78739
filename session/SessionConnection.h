#pragma once

// One proxied IM-client connection, run as a worker of its own. It owns a main transport whose
// local side is the client's socket and whose remote side is the server connection, and, after a
// server redirect, a pending transport that is being prepared. Every Step moves at most one
// message in each direction between client and server through a chain of hooks; a protocol
// adapter (the MSN session connection) overrides the hooks to rewrite the protocol and to run the
// in-band encryption. The base knows no IM protocol.
//
// Hook chain of one message read from side S (0 client, 1 server), in order:
//   OnBeforeRead(S) -> CMessage::ReadFrom -> FilterMessage(S) -> end-of-connection check ->
//   [main transport, Bypass 0, data or leave message: (S = 1) Defragment -> ProcessMessage(S)
//   -> AfterCrypto] -> [S = 1: redirect rewrite] -> OnBeforeWrite(other side) -> ConvertNick ->
//   CMessage::WriteTo. The two hooks each give a RelayVerdict; the message is written only when
//   both said Forward.
//
// Threading: OnStart, Step and OnStop run on the connection's own thread. Other threads may call
// Stop / Detach (the stop wake-up shuts the sockets down and signals the cancel event; sockets
// are closed only by this thread), OnContactChanged / OnCloseSession (from the listener),
// QueueToClient and the child-list operations. The read and write cycle runs without any lock.

#include "foundation/Thread.h"
#include "platform/Socket.h"
#include "session/AbstractNetIO.h"
#include "session/MainConnection.h"
#include "session/Message.h"
#include "session/MessageDefragmenter.h"
#include "session/NetClock.h"
#include "session/RelayVerdict.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace krel {

class CNickConverter;

// Lets protocol code write extra messages to either side of a session's main transport.
class CSessionMessageWriter {
public:
    virtual ~CSessionMessageWriter() = default;
    // Writes to the server: 0 on success, -1 when the main transport is not fully connected or
    // the write failed. The message stays owned by the caller.
    virtual int SendToServer(CMessage& message) = 0;
    virtual int SendToClient(CMessage& message) = 0;
    // Sends at once what is held for the server in the current batch of writes. A text of the
    // system's own that the peer waits for (a step of a key negotiation) goes out before this
    // side turns to slow work of its own (a signature), so that both sides work meanwhile.
    // 0 when the write failed.
    virtual int SendHeldToServer() { return 1; }
};

// Causes passed to OnDisconnect.
enum class DisconnectReason : int { ServerEnded = 1, ClientEnded = 2, TransportFailed = 3 };

class CSessionConnection : public CThread, public CSessionMessageWriter {
    // Declared first, so destroyed last: the listener waits for it (see CMainConnection::StopAll).
    CListenerMembership m_membership;

public:
    // Messages one Step relays at most on a transport before it looks at its queue and its
    // timed work again.
    static constexpr int kMaxMessagesPerStep = 64;
    // A client that has not sent one whole message this long after the connection started
    // (its SOCKS request included) is given up: it holds a thread and two descriptors. A client
    // that has spoken may stay idle as long as it likes.
    static constexpr std::chrono::seconds kFirstMessageLimit{30};

    // listener: the listener that accepted the client (may be null; not owned). client: the
    // accepted client socket. configuredServer: "host:port" to connect to; empty means the SOCKS
    // request (SOCKS listener) or the service's default server. The connection deletes itself
    // when its worker ends, unless the listener's StopAll takes it over.
    CSessionConnection(CMainConnection* listener, CSocket client, std::string configuredServer);
    ~CSessionConnection() override;

    // ---- Hooks and virtual operations (a protocol adapter overrides these) ----

    // A contact's key or name prefix changed (the listener's BroadcastContactChanged, or
    // SetContactNamePrefix). Called from other threads. Base: nothing.
    virtual void OnContactChanged(const std::string& contact);
    // Stores a display-name prefix for a contact in the nick converter, then
    // OnContactChanged(contact) so that the adapter can refresh it. False without converter.
    virtual bool SetContactNamePrefix(const std::string& contact, const std::string& prefix);
    // Order in which the listener stops its connections (lower first). Base 0.
    virtual int GetStopRank() const { return 0; }
    // The service's default server ("host:port") from the service list.
    virtual std::string GetDefaultServer() const;
    // True: both sockets of the main transport (and of a swapped-in pending one) are switched
    // to non-blocking mode. Base false.
    virtual bool WantsNonBlocking() const { return false; }
    // A new message object of the service's protocol, for one I/O cycle.
    virtual std::unique_ptr<CMessage> CreateMessage() = 0;
    // The message of a cycle that has ended; an adapter may keep it and hand it out again from
    // CreateMessage. Base: it is destroyed.
    virtual void MessageDone(std::unique_ptr<CMessage> message);
    // A new, unconnected transport chosen from the proxy settings (direct by default).
    virtual std::unique_ptr<CAbstractNetIO> CreateRemoteNetIO();
    // The transport used for an HTTP proxy: direct for plain HTTP, else an HTTP CONNECT
    // transport through the given proxy.
    virtual std::unique_ptr<CAbstractNetIO> CreateHttpProxyNetIO(const std::string& proxyHost,
                                                                 int proxyPort,
                                                                 const std::string& user,
                                                                 const std::string& password);
    // The SOCKS (version 4 or 5) and HTTP CONNECT transports that CreateRemoteNetIO and
    // CreateHttpProxyNetIO use for the program-wide proxy settings; null falls back to direct.
    virtual std::unique_ptr<CAbstractNetIO> CreateSocksNetIO(const std::string& proxyHost,
                                                             int proxyPort, int version,
                                                             const std::string& user,
                                                             const std::string& password);
    virtual std::unique_ptr<CAbstractNetIO> CreateHttpConnectNetIO(const std::string& proxyHost,
                                                                   int proxyPort,
                                                                   const std::string& user,
                                                                   const std::string& password);
    // Whether a side must be connected for the transport to count as active and for reads and
    // writes of that side. Base true.
    virtual bool NeedLocalConnected() const { return true; }
    virtual bool NeedRemoteConnected() const { return true; }
    // Called instead of reading / writing a side that is not required; results as Read / Write.
    virtual int ReadRemoteNotRequired(CMessage& message);
    virtual int ReadLocalNotRequired(CMessage& message);
    virtual int WriteRemoteNotRequired(CMessage& message);
    virtual int WriteLocalNotRequired(CMessage& message);
    // The listener's CloseSession: the user closes the conversation with that id. Called from
    // another thread; an adapter whose conversation it is stops on its own thread. Base: nothing.
    virtual void OnCloseSession(uint64_t sessionId);
    // Fallback route to the target after the direct connection failed (or at once while the
    // listener's fallback flag is set). Base: nothing.
    virtual void OnConnectVia(const std::string& target);
    // Called just before the direct connection to the target. Base: nothing.
    virtual void OnConnectTo(const std::string& target);
    // The pending transport became the main transport.
    virtual void OnServerSwitched();
    // The pending transport failed during processing and was deleted.
    virtual void OnPendingFailed();
    virtual void OnDisconnect(DisconnectReason reason);
    // When a Step found nothing to relay, before the connection sleeps.
    virtual void OnIdle();
    // How long the connection may sleep before OnIdle and PerStep must run again although
    // nothing arrives; nothing: it sleeps until its sockets, its queue or a stop wake it (or
    // one of its own time limits is due). Base: nothing.
    virtual std::optional<std::chrono::milliseconds> TimedWorkDelay() const;
    // Once in every Step, after the queue drain.
    virtual void PerStep();
    // First action of OnStop.
    virtual void OnStopping();
    // At the start of OnStart, after the connection joined the listener.
    virtual void OnStarting();
    // The connection switched to raw pass-through.
    virtual void OnPassThrough();
    // Whether the message goes on to the other side. Called for every message read, before any
    // other check. Base Forward.
    virtual RelayVerdict FilterMessage(CAbstractNetIO& transport, CMessage& message, Side sideRead);
    // Before every write / before a side with data is read.
    virtual void OnBeforeWrite(CAbstractNetIO& transport, CMessage& message, Side side);
    virtual void OnBeforeRead(CAbstractNetIO& transport, CMessage& message, Side side);
    // The crypto hook: main transport only, Bypass 0, data or leave messages only. The relay
    // follows the stronger of its verdict and FilterMessage's; Close closes every socket of the
    // transport and fails the cycle. Base Forward.
    virtual RelayVerdict ProcessMessage(CAbstractNetIO& transport, CMessage& message,
                                        Side sideRead);
    // Reassembly of split messages from the server (the connection's CMessageDefragmenter by
    // default): NotAChunk / Malformed forward the message as is; Completed leaves the whole text
    // in header (the message is then replaced by it); Stored swallows the piece.
    virtual ChunkResult Defragment(std::string& header, std::string& body);
    // Drops partial messages that have expired.
    virtual void PurgeExpiredFragments();

    // ---- Writer interface ----
    int SendToServer(CMessage& message) override;
    int SendToClient(CMessage& message) override;
    int SendHeldToServer() override;

    // ---- Non-virtual operations ----

    // Appends a message to the queue written to the client in the next Step (any thread).
    void QueueToClient(std::unique_ptr<CMessage> message);
    // Ends the connection's wait at once (any thread): a request that the connection carries
    // out in its Step (a close asked for by the interface) is not left until traffic comes.
    void WakeForStep() { m_queueEvent.Signal(); }
    std::string GetUserIdentity() const;
    // Closes the server connection of the main transport (the relay then ends). Asked for by
    // a hook while a message is being relayed (the last participant's "BYE"), the close waits
    // until that message has been written, so the client reads it before the close. Call on
    // the connection's own thread.
    void CloseServerConnection();
    // Dotted address of the local end of the server socket (the host's address instead of
    // loopback); empty when not connected.
    std::string GetLocalIPAddress() const;
    // The display-name converter (not owned; the protocol adapter keeps its own). None by
    // default: the raw relay rewrites no names.
    void SetNickConverter(CNickConverter* converter) { m_nickConverter.store(converter); }
    CNickConverter* GetNickConverter() const { return m_nickConverter.load(); }
    // The stored prefix of a contact; false without converter or entry.
    bool GetContactNamePrefix(const std::string& contact, std::string& out) const;
    void AddChildConnection(CSessionConnection* child);
    void RemoveChildConnection(CSessionConnection* child);
    // Marks the connection as stopped by its listener; wait: stop and wait, else only request
    // the stop and wake the worker.
    void Detach(bool wait);

    CMainConnection* Listener() const { return m_listener; }
    ListenerKind GetListenerKind() const { return m_listenerKind; }
    const std::string& GetServiceName() const { return m_serviceName; }
    bool IsPassThrough() const { return m_passThrough; }
    bool IsPlainHttp() const { return m_plainHttp; }
    bool IsTls() const { return m_tls; }
    bool HasPendingTransport();
    // The clock for the redirect listener's give-up (tests inject one). Set before Start.
    void SetClock(const CNetClock* clock) { m_clock = clock ? clock : &CNetClock::System(); }

protected:
    int Step() override;
    int OnStart() override;
    int OnStop() override;
    // The stop wake-up: shuts every socket of both transports down and signals the cancel event.
    void WakeUp() override;

    // One relay cycle on one transport: negative on failure, positive when something moved.
    int ProcessIO(CAbstractNetIO& transport, bool isMain);
    // The cycle with its message (one object serves both directions).
    int RelayCycle(CAbstractNetIO& transport, bool isMain, CMessage& message);
    // Relay cycles on one transport while messages move (at most kMaxMessagesPerStep), their
    // writes sent together at the end; then the server close that a hook asked for. Negative on
    // failure, positive when something moved.
    int RunCycles(CAbstractNetIO& transport, bool isMain);
    // Write / read one message on a side through the hooks: Write 0 / -1; Read 1, 0 (no data),
    // -1.
    int Write(CAbstractNetIO& transport, CMessage& message, Side side);
    int Read(CAbstractNetIO& transport, CMessage& message, Side side);
    // Milliseconds until the earliest time limit of the connection: the first message, the
    // pending listener's give-up, a transport's deadline, partial messages' expiry, the
    // subclass's timed work, the test clock's wait limit; -1 for none. The wait lasts no longer.
    int NextWakeDelay() const;
    // Sniffs the client's first bytes and switches to raw pass-through for HTTP or TLS.
    void DetectPassThrough(const std::string* target);
    // Transport access for subclasses, on the connection's own thread.
    CAbstractNetIO* MainTransport() const { return m_main.get(); }
    CAbstractNetIO* PendingTransport() const { return m_pending.get(); }
    // Replaces the main transport (under the transport lock); the new one gets the cancel event
    // and the clock.
    void SetMainTransport(std::unique_ptr<CAbstractNetIO> transport);
    void SetPendingTransport(std::unique_ptr<CAbstractNetIO> transport);
    // Prepares a transport for this connection (cancel event and clock).
    void AdoptTransport(CAbstractNetIO& transport) const;
    // The socket handed to the constructor, until OnStart gives it to the main transport.
    CSocket TakeClientSocket() { return std::move(m_clientSocket); }
    const std::string& ConfiguredServer() const { return m_configuredServer; }
    const CWakeEvent& CancelEvent() const { return m_wake; }
    const CNetClock& Clock() const { return *m_clock; }

    void PostTrayState(int state) const;
    // Traffic in that direction for the tray (coalesced; nothing without a window).
    void NoteTraffic(int state) const;
    void PostStatusLine(const std::string& text) const;

    bool m_quiet = false;        // no traffic and idle tray states
    bool m_busy = false;         // Step never waits when idle
    bool m_noReassembly = false; // server pieces are not offered to Defragment

private:
    bool IsActive(const CAbstractNetIO* transport) const;
    bool SideRequired(Side side) const;
    // Sleeps until a socket of an active transport or the pending listener has something, a
    // message is queued, a stop comes, or the earliest time limit is due (NextWakeDelay).
    void Wait();
    // Sends what the write batches of both transports hold and lets go of their large emptied
    // blocks (before the connection sleeps or waits for a user's answer).
    void FlushTransports();
    // Carries out a CloseServerConnection asked for during the cycle that has just ended.
    void CloseServerIfAsked();
    bool BypassOn() const;
    // Puts the transport into the slot (main or pending) under the transport lock, shut at
    // once when the connection is stopping; the one it replaces is destroyed outside the lock.
    void ReplaceTransport(std::unique_ptr<CAbstractNetIO>& slot,
                          std::unique_ptr<CAbstractNetIO> transport);

    ListenerKind m_listenerKind;
    bool m_refused = false;  // the listener had stopped accepting when the connection was made
    bool m_listed = false;   // in the listener's array (until OnStop takes it off)
    bool m_stopping = false; // set by the wake-up under the transport lock
    bool m_passThrough = false;
    bool m_plainHttp = false;
    bool m_tls = false;
    bool m_started = false;
    bool m_inCycle = false;          // ProcessIO runs
    bool m_closeServerAsked = false; // CloseServerConnection waits for the cycle's end
    bool m_clientHasSpoken = false;  // a whole message came from the client
    CNetClock::TimePoint m_startedAt{};
    CMainConnection* m_listener;
    std::string m_serviceName;
    mutable std::mutex m_identityLock;
    std::string m_userIdentity;
    CSocket m_clientSocket;
    std::string m_configuredServer;
    std::mutex m_transportLock; // guards replacing the transports against the stop wake-up
    std::atomic<bool> m_detached{false};
    std::mutex m_queueLock;
    std::deque<std::unique_ptr<CMessage>> m_queue;
    std::unique_ptr<CAbstractNetIO> m_main;
    std::unique_ptr<CAbstractNetIO> m_pending;
    // Read by the listener's broadcasts while the connection lets go of it in OnStop.
    std::atomic<CNickConverter*> m_nickConverter{nullptr};
    std::mutex m_childLock;
    std::condition_variable m_childGone;
    std::vector<CSessionConnection*> m_children;
    CWakeEvent m_wake;
    CWakeEvent m_queueEvent;                 // signalled when a message is queued for the client
    std::atomic<bool> m_queuePending{false}; // the queue holds messages (set under m_queueLock)
    const CNetClock* m_clock = &CNetClock::System();
    CMessageDefragmenter m_defragmenter;
    std::vector<PollEntry> m_waitEntries;
};

} // namespace krel

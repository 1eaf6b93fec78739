#pragma once

// The transport of one proxied stream: the local socket to the IM client, the remote socket to
// the server (directly or through a proxy), and a listening socket that the transport opens when
// the client has to connect anew (after a server redirect, or for a file transfer).
//
// Threading: a transport is used by the worker thread of its session connection only, with one
// exception: ShutdownAll, the stop wake-up, may be called from any thread. The transport closes
// its sockets only on the owning thread; the wake-up shuts them down (which wakes every wait on
// them) and the cancel event wakes waits that have no socket yet (a connect in progress).

#include "platform/Socket.h"
#include "session/NetClock.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace krel {

// Side of a transport or session connection: 0 the local IM client, 1 the remote server.
enum class Side : int { Local = 0, Remote = 1 };

class CAbstractNetIO {
public:
    // Bytes that a push-back buffer holds at most.
    static constexpr size_t kPushBackSize = 10;
    // Bytes a write batch holds for one side before it sends them without waiting for the end
    // of the batch.
    static constexpr size_t kMaxBatchBytes = 256 * 1024;
    // An emptied input or write block larger than this is let go when the connection sleeps
    // (TrimBuffers); a busy connection keeps its blocks from read to read.
    static constexpr size_t kKeptInputBytes = 4096;
    // Seconds after which a client that never connects to the local listener is given up.
    static constexpr int kAcceptGiveUpSeconds = 11;
    // Keep-alive of the server side: a server host that vanished without closing is noticed
    // after about two minutes of silence (60 s, then 6 probes 10 s apart). An idle connection
    // whose server answers the probes stays.
    static constexpr int kKeepAliveIdleSeconds = 60;
    static constexpr int kKeepAliveIntervalSeconds = 10;
    static constexpr int kKeepAliveProbes = 6;

    explicit CAbstractNetIO(std::string name = "NONAME");
    // Closes the listening, the remote and the local socket, in this order.
    virtual ~CAbstractNetIO();
    CAbstractNetIO(const CAbstractNetIO&) = delete;
    CAbstractNetIO& operator=(const CAbstractNetIO&) = delete;

    // ---- Virtual operations (overridden by the proxy and gateway transports) ----

    // Chooses a polling profile (the HTTP gateway transport); does nothing here.
    virtual void SetConnectionType(int flag, int type);

    // Push-back: bytes already read from a side that the next read of that side returns first.
    // Refused (0) when the total would exceed kPushBackSize or the bytes are null; 1 on success.
    virtual int PushBackLocal(const void* bytes, size_t count);
    virtual int PushBackLocalByte(uint8_t byte);
    virtual int PushBackRemote(const void* bytes, size_t count);
    virtual int PushBackRemoteByte(uint8_t byte);

    // When set, the side counts as readable without asking the socket.
    virtual void SetRemoteDataPending(bool pending);
    virtual void SetLocalDataPending(bool pending);

    // 1 when the side can be read without waiting: data pending, push-back bytes held, or the
    // socket readable now. A poll error closes that side and gives 0. On 0, relayed bytes that
    // the other side holds back for more (WriteRelayedPiece) are sent at once.
    virtual int IsRemoteReadable();
    virtual int IsLocalReadable();

    // count -1: one line (up to 4096 characters or the first line feed, kept); else exactly count
    // bytes. Failure closes that side and gives 0; 1 on success. Pushed-back bytes come first.
    virtual int ReadRemoteText(std::string& out, int count);
    virtual int ReadLocalText(std::string& out, int count);
    // Sends the whole text; failure closes that side and gives 0.
    virtual int WriteRemoteText(std::string_view text);
    virtual int WriteLocalText(std::string_view text);
    // Sends the parts as one text, as WriteRemoteText / WriteLocalText send them put together.
    // Here they are put together and handed to those; a transport whose text writes are its
    // socket writes takes the parts as they are.
    virtual int WriteTextParts(Side side, std::span<const std::string_view> parts);

    // Reads from a side, push-back first. With count: whatever is available up to size (possibly
    // 0 bytes on a non-blocking socket), stored in *count. Without: exactly size bytes. Failure
    // closes that side and gives 0; 1 on success.
    virtual int ReadRemote(void* buffer, size_t size, size_t* count) = 0;
    virtual int ReadLocal(void* buffer, size_t size, size_t* count) = 0;
    // Writes all bytes; failure closes that side and gives 0; 1 on success.
    virtual int WriteRemote(const void* bytes, size_t count) = 0;
    virtual int WriteLocal(const void* bytes, size_t count) = 0;
    // Writes one piece of a byte stream read from the other side, as WriteRemote/WriteLocal.
    // readerFull: the piece filled the reader's buffer, so the stream probably goes on. A socket
    // transport then lets the kernel hold these bytes until the next write to that side, or
    // until the relay finds the other side with nothing more to read (IsRemoteReadable /
    // IsLocalReadable answer 0), which sends them at once: a bulk stream leaves in full segments,
    // while a line that is all there is goes out at once. Here the hint is ignored.
    virtual int WriteRelayedPiece(Side side, const void* bytes, size_t count, bool readerFull);

    virtual bool IsConnected() const;
    virtual bool IsLocalConnected() const;
    virtual bool IsRemoteConnected() const;
    virtual bool IsListening() const;

    // Closes that side, stores the port, connects (cancellable, with the connect time-out) and
    // keeps the socket. Returns whether that side is connected. Ports outside 1-65535 fail.
    virtual int ConnectRemote(const std::string& host, int port);
    virtual int ConnectLocal(const std::string& host, int port);

    // Display name: text 356 ("%s mode") with the transport's name. Proxy transports replace it.
    virtual std::string GetName() const;

    // Closes the listening, the local and then the remote socket.
    virtual void CloseAll();
    virtual void CloseListener();
    virtual void CloseRemote();
    virtual void CloseLocal();

    // Sends what the transport still holds; 1 here.
    virtual int Flush();

    virtual int GetRemoteSocket() const;
    virtual int GetLocalSocket() const;

    // Replace a socket (the old one is closed); the transport owns the new one. Relayed
    // sockets send short lines at once (no Nagle delay); the server side also gets keep-alive.
    virtual void SetListeningSocket(CSocket socket);
    virtual void SetRemoteSocket(CSocket socket); // remote port := 0
    virtual void SetLocalSocket(CSocket socket);
    // Hand a socket over without closing it; the transport forgets it.
    [[nodiscard]] virtual CSocket ForgetRemoteSocket();
    [[nodiscard]] virtual CSocket ForgetLocalSocket();

    // Descriptors that the session connection's idle wait watches for input on this transport.
    // Only sides that are connected; a transport without real sockets may add its own.
    virtual void AddIdleWaitDescriptors(std::vector<PollEntry>& out, bool local, bool remote) const;
    // True when a read of that side would return bytes without asking the socket.
    virtual bool HasBufferedInput(Side side) const;

    // ---- Framed input ----
    // Line-and-payload protocols read a side through its input: ReceiveInput adds what the
    // side can give now (one read, never waiting), a message looks at Input, and ConsumeInput
    // takes a complete message off the front. A partial message stays here while the relay
    // serves the other side, so a slow or stalled peer holds up nobody but itself. Once a
    // framed message has read a side, every other reader of that side (the raw relay after a
    // switch to pass-through) takes the input first.

    // Bytes that a side's reader can take now: pushed-back bytes, then at most maxBytes more
    // in one read when the side is readable. 1 on success (possibly nothing new); 0 when the
    // side failed or its peer closed (the side is then closed).
    int ReceiveInput(Side side, size_t maxBytes);
    // What has come from a side and no message has taken yet.
    std::string_view Input(Side side) const;
    void ConsumeInput(Side side, size_t count);
    // The input held only part of a message: it counts as pending again once bytes are added.
    void MarkInputIncomplete(Side side);
    // True when the input of a side may hold a whole message (bytes are held and no reader has
    // found them incomplete since they came).
    bool HasPendingInput(Side side) const;

    // ---- Non-virtual operations ----

    // "host:port": splits at the first ':'; 0 for no ':', a bad port or a failed connect.
    int ConnectRemoteAddress(const std::string& hostPort);

    // Opens a listening socket for the client (port 0 = any) and writes its address:
    // "127.0.0.1:%u" when loopback only, else "%s:%u" with the host's own address. 0 on failure.
    int OpenLocalListener(std::string& address, bool loopbackOnly, uint16_t port);

    // 1 at once when the local side is connected (the listener is then closed). 0 without a
    // listener. Waits up to 150 ms for a client; a client becomes the local socket (1). On
    // time-out: 1 without time limit; with it, 1 while fewer than 11 seconds have passed since
    // the listener was opened, else the listener is closed and 0.
    // waitMs shortens the wait (0 = only look) for callers that watch the listener themselves.
    int AcceptLocalClient(bool timeLimit, int waitMs = 150);

    // Switches both sockets to non-blocking mode when both sides are connected.
    void SetNonBlocking();

    // Copies both push-back buffers, both inputs and both data-pending flags from another
    // transport.
    void CopyBufferedState(const CAbstractNetIO& other);

    // Sniffs the client's first bytes when the target port (from the target "host:port", else
    // the remote port, else the remote socket's peer port) is 443 (TLS 0x16 / SSLv2 0x80) or 80
    // ("GET " / "POST "), for at most 2500 ms. 1 on a match (is-TLS set), else 0. The bytes read
    // are always pushed back onto the local side.
    int DetectTraffic(bool& isTls, const std::string* target);

    // Wakes and breaks every wait of the owning thread on this transport: shuts down all three
    // sockets (without closing them) and keeps shutting down sockets that are set later. Safe to
    // call from any thread. A transport that waits on more than its sockets wakes those waits too.
    virtual void ShutdownAll();

    // ---- The relay's wait and its batches (the owning thread only) ----

    // The connection's wait found these descriptors ready (or, for a side it watched, not):
    // a ready side is read without asking the socket first, a side found empty is not asked
    // again until the next wait. Entries of other descriptors are ignored.
    void NoteWaitResult(const PollEntry* entries, size_t count);
    // From now on the writes to either socket side collect in the transport (in order) until
    // FlushWrites sends each side's bytes with one send; a side that holds much is sent at once.
    // Closing a side sends what it holds first.
    void BeginWriteBatch();
    // Sends what the batch holds and ends it; 0 when a side failed (that side is closed).
    int FlushWrites();
    // Lets go of the emptied input and write blocks larger than kKeptInputBytes: called before
    // the connection sleeps, so that an idle connection holds no such block.
    void TrimBuffers();
    // A bulk stream (a file transfer) keeps its blocks when it sleeps too: it sleeps between
    // nearly every two blocks, and the blocks would otherwise grow anew each time.
    void KeepWriteBuffers(bool keep) { m_keepWriteBuffers = keep; }
    // Bytes of the input and write blocks the transport holds.
    size_t HeldBufferBytes() const;
    bool IsBatching() const { return m_batching; }
    // Sends at once what the batch holds for one side; the batch goes on. 0 when the side failed
    // (it is closed).
    int SendHeld(Side side) { return FlushSide(side); }
    // True when the last wait, a look or a read since found the side with nothing more to read
    // (and nothing is held for it): reading it now would only ask the socket in vain.
    bool IsKnownDrained(Side side) const {
        return KnownOf(side) == Readiness::Drained && !HasPendingInput(side) &&
               !HasBufferedInput(side);
    }
    // A relay pass (a run of cycles of the session connection) begins or ends. Within a pass,
    // what a look at a socket found holds until the pass ends (IsRemoteReadable /
    // IsLocalReadable ask a socket at most once a pass until a read); outside, every such call
    // asks. What the connection's wait found holds for the pass in which it is used and the
    // kDrainedPasses after it, so that a side found drained is looked at again while the other
    // one streams on without a pause for a wait.
    void BeginRelayPass() {
        ++m_pass;
        m_inPass = true;
    }
    void EndRelayPass();
    static constexpr uint32_t kDrainedPasses = 2;
    // When the transport must be looked at again even if nothing arrives (the gateway's
    // polling); nothing for a transport that only waits for its sockets.
    virtual std::optional<CNetClock::TimePoint> NextDeadline() const;
    // When the client's listener was opened (its give-up counts from there).
    CNetClock::TimePoint ListenerOpenedAt() const { return m_listenerOpenedAt; }

    // The event that cancels this transport's waits (connects, accepts, blocking reads). Set by
    // the session connection; may be null.
    void SetCancelEvent(const CWakeEvent* cancel) { m_cancel = cancel; }
    const CWakeEvent* CancelEvent() const { return m_cancel; }
    void SetClock(const CNetClock* clock) { m_clock = clock ? clock : &CNetClock::System(); }
    const CNetClock& Clock() const { return *m_clock; }

    // The transport's own name ("Direct", "SOCKS5", ...), as given to the constructor.
    const std::string& RawName() const { return m_name; }
    void SetConnectTimeout(int seconds) { m_connectTimeout = seconds; }
    int ConnectTimeout() const { return m_connectTimeout; }
    int RemotePort() const { return m_remotePort; }
    int GetListeningSocket() const { return m_listening; }

protected:
    // For subclasses: read from a side, consulting that side's push-back first (the direct
    // transport's algorithm). Proxy transports reuse it.
    int ReadSide(Side side, void* buffer, size_t size, size_t* count);
    int WriteSide(Side side, const void* bytes, size_t count, bool moreFollows = false);
    // WriteSide of the parts one after the other, in one send outside a batch.
    int WriteSideParts(Side side, std::span<const std::string_view> parts);
    // The parts put together and handed to WriteRemoteText / WriteLocalText (what
    // WriteTextParts does here).
    int WriteTextJoined(Side side, std::span<const std::string_view> parts);
    // IsRemoteReadable / IsLocalReadable of this class.
    int IsSideReadable(Side side);
    // Sends at once what the last write to that side left held for more.
    void PushHeldSends(Side side);
    int SocketOf(Side side) const { return side == Side::Local ? m_local : m_remote; }
    void CloseSide(Side side);

    struct PushBack {
        std::array<uint8_t, kPushBackSize> bytes{};
        size_t length = 0;
    };
    PushBack& PushBackOf(Side side) {
        return side == Side::Local ? m_localPushBack : m_remotePushBack;
    }

    int m_remotePort = 0;
    int m_connectTimeout = 0;

private:
    // Sends what a batch holds for that side; failure closes the side and gives 0.
    int FlushSide(Side side);
    int PushBackInto(PushBack& target, const void* bytes, size_t count);
    int ReadTextSide(Side side, std::string& out, int count);
    int ConnectSide(Side side, const std::string& host, int port);
    // Replaces one of the three descriptors under the socket lock (closing the old one).
    void ReplaceSocket(int& slot, int fd);

    std::string m_name;
    // Descriptors written only by the owning thread, always under m_socketLock; the owning
    // thread reads them without the lock, ShutdownAll reads them under it.
    mutable std::mutex m_socketLock;
    int m_listening = -1;
    int m_local = -1;
    int m_remote = -1;
    bool m_shutDown = false;
    CNetClock::TimePoint m_listenerOpenedAt{};
    PushBack m_localPushBack;
    PushBack m_remotePushBack;
    // What came from a side and no message has taken yet: bytes [start, end) of an
    // uninitialised block that grows only by what was read, and is let go once it is empty, so
    // that an idle connection holds no input buffer at all.
    struct InputBuffer {
        std::unique_ptr<char[]> data;
        size_t capacity = 0;
        size_t start = 0; // bytes before it have been taken
        size_t end = 0;
        bool incomplete = false;

        InputBuffer() = default;
        InputBuffer(const InputBuffer& other) { *this = other; }
        InputBuffer& operator=(const InputBuffer& other);
        size_t Size() const { return end - start; }
        // Room for at least count more bytes after end.
        void Reserve(size_t count);
        void Release();
    };
    InputBuffer& InputOf(Side side) { return side == Side::Local ? m_localInput : m_remoteInput; }
    const InputBuffer& InputOf(Side side) const {
        return side == Side::Local ? m_localInput : m_remoteInput;
    }
    InputBuffer m_localInput;
    InputBuffer m_remoteInput;
    bool m_remoteDataPending = false;
    bool m_localDataPending = false;
    // The last write to that side was sent with moreFollows: the kernel may still hold it.
    std::array<bool, 2> m_sendsHeld{};
    // What the owning thread knows of a side's socket without asking it: set from the
    // connection's wait (NoteWaitResult), a look at the socket within a relay pass, or a read,
    // and cleared by the reads that use it. How long it holds: see BeginRelayPass.
    enum class Readiness : uint8_t { Unknown, Readable, Drained };
    struct Known {
        Readiness state = Readiness::Unknown;
        uint32_t pass = 0;     // the relay pass in which it was learnt
        bool fromWait = false; // learnt from the connection's wait (not from a look in a pass)
    };
    std::array<Known, 2> m_known{};
    uint32_t m_pass = 0;
    bool m_inPass = false;
    Readiness KnownOf(Side side) const {
        const Known& known = m_known[static_cast<size_t>(side)];
        if (known.state == Readiness::Drained && m_pass - known.pass > kDrainedPasses)
            return Readiness::Unknown;
        return known.state;
    }
    void SetKnown(Side side, Readiness state, bool fromWait = false) {
        m_known[static_cast<size_t>(side)] = {state, m_pass, fromWait};
    }
    // Writes of a batch (BeginWriteBatch): the bytes for each side, sent by FlushWrites.
    bool m_batching = false;
    bool m_keepWriteBuffers = false;
    std::array<std::string, 2> m_out;
    const CWakeEvent* m_cancel = nullptr;
    const CNetClock* m_clock = &CNetClock::System();
};

// The plain TCP transport: both sides are ordinary sockets. Base of the proxy transports, which
// override ConnectRemote to talk to their proxy first.
class CDirectNetIO : public CAbstractNetIO {
public:
    explicit CDirectNetIO(std::string name = "Direct") : CAbstractNetIO(std::move(name)) {}

    int ReadRemote(void* buffer, size_t size, size_t* count) override;
    int ReadLocal(void* buffer, size_t size, size_t* count) override;
    int WriteRemote(const void* bytes, size_t count) override;
    int WriteLocal(const void* bytes, size_t count) override;
    // The text writes are the socket writes: the parts go into the batch (or out) as they are.
    int WriteTextParts(Side side, std::span<const std::string_view> parts) override;
    // Both sides are sockets: a full piece is sent with moreFollows (SendAll); every other
    // piece pushes out all that is held.
    int WriteRelayedPiece(Side side, const void* bytes, size_t count, bool readerFull) override;
};

} // namespace krel

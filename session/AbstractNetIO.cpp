/*
 * Two-sided network connection: a local and a remote socket plus a listener, each side with a
 * push-back buffer, an input buffer, an output batch and a readiness record. Reads first return
 * pushed-back bytes (for instance those sniffed by DetectTraffic), then go to the socket.
 * Readiness learned from a poll wait (NoteWaitResult) or from a look during a relay pass spares
 * further polls; reads reset it, and EndRelayPass forgets what looks found. Between
 * BeginWriteBatch and FlushWrites, writes gather per side; a write with moreFollows leaves bytes
 * held until the next send or until the other side has nothing to read. Socket slots change under
 * m_socketLock so ShutdownAll from another thread sees a consistent set.
 */
#include "session/AbstractNetIO.h"

#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "session/SocketHelpers.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace krel {
namespace {

// Whole sniffing time for DetectTraffic, and the length of each poll while waiting for the
// client's first byte.
constexpr int kSniffLimitMs = 2500;
constexpr int kSniffPollMs = 50;

} // namespace

const CNetClock& CNetClock::System() {
    static const CNetClock clock;
    return clock;
}

CAbstractNetIO::CAbstractNetIO(std::string name)
    : m_name(name.empty() ? "NONAME" : std::move(name)) {}

CAbstractNetIO::~CAbstractNetIO() {
    // Listening, remote, local: the order in which the sockets are closed.
    CSocket(m_listening).Close();
    CSocket(m_remote).Close();
    CSocket(m_local).Close();
}

void CAbstractNetIO::SetConnectionType(int, int) {}

// Appends after what is already held, so later bytes come out after earlier ones. When the total
// would exceed kPushBackSize, or bytes is null (even with count 0), nothing changes and 0 is
// returned.
int CAbstractNetIO::PushBackInto(PushBack& target, const void* bytes, size_t count) {
    if (bytes == nullptr || target.length + count > kPushBackSize)
        return 0;
    std::memcpy(target.bytes.data() + target.length, bytes, count);
    target.length += count;
    return 1;
}

int CAbstractNetIO::PushBackLocal(const void* bytes, size_t count) {
    return PushBackInto(m_localPushBack, bytes, count);
}

int CAbstractNetIO::PushBackLocalByte(uint8_t byte) {
    return PushBackLocal(&byte, 1);
}

int CAbstractNetIO::PushBackRemote(const void* bytes, size_t count) {
    return PushBackInto(m_remotePushBack, bytes, count);
}

int CAbstractNetIO::PushBackRemoteByte(uint8_t byte) {
    return PushBackRemote(&byte, 1);
}

void CAbstractNetIO::SetRemoteDataPending(bool pending) {
    m_remoteDataPending = pending;
}

void CAbstractNetIO::SetLocalDataPending(bool pending) {
    m_localDataPending = pending;
}

bool CAbstractNetIO::HasBufferedInput(Side side) const {
    if (side == Side::Local)
        return m_localDataPending || m_localPushBack.length > 0;
    return m_remoteDataPending || m_remotePushBack.length > 0;
}

// A Drained record answers 0 without polling; only Unknown leads to a zero-timeout poll. A poll
// error closes the side and answers 0.
int CAbstractNetIO::IsSideReadable(Side side) {
    // Bytes held back are readable without the socket: a read returns them at once.
    if (HasBufferedInput(side))
        return 1;
    const int fd = SocketOf(side);
    int readable = 0;
    const Readiness known = KnownOf(side);
    if (fd >= 0 && known == Readiness::Readable) {
        readable = 1; // the wait or a look said so, and no read has used it since
    } else if (fd >= 0 && known == Readiness::Unknown) {
        PollEntry entry{fd, kPollIn, 0};
        const int r = PollSockets(&entry, 1, 0, nullptr);
        if (r < 0)
            CloseSide(side);
        readable = r > 0 ? 1 : 0;
        // Within a relay pass the answer is kept: the read that follows and the next cycles do
        // not ask again.
        if (r >= 0 && m_inPass)
            SetKnown(side, readable ? Readiness::Readable : Readiness::Drained);
    }
    // Nothing more of the stream to relay now: what the other side held back waiting for it
    // leaves at once.
    if (!readable)
        PushHeldSends(side == Side::Local ? Side::Remote : Side::Local);
    return readable;
}

// The flag is cleared even when the side's socket is already closed, since nothing is left to push
// there.
void CAbstractNetIO::PushHeldSends(Side side) {
    bool& held = m_sendsHeld[static_cast<size_t>(side)];
    if (!held)
        return;
    held = false;
    const int fd = SocketOf(side);
    if (fd >= 0)
        (void)PushSocketSends(fd);
}

int CAbstractNetIO::IsRemoteReadable() {
    return IsSideReadable(Side::Remote);
}

int CAbstractNetIO::IsLocalReadable() {
    return IsSideReadable(Side::Local);
}

// A negative count asks for a line of at most kMaxLineLength, which ends with its first '\n'.
// Example: held "ab\ncd" gives "ab\n" and leaves "cd" held, with no socket read. A line still open
// after the held bytes is finished by ReadLine, within the room left; a fixed count is completed
// by RecvExact. For example, 3 held and count 10 reads exactly 7 more. Any socket failure closes
// the side, clears nothing held, and returns 0.
int CAbstractNetIO::ReadTextSide(Side side, std::string& out, int count) {
    // Bytes pushed back (after sniffing the client's first bytes) come first, so that a
    // line-based protocol never loses them.
    const int fd = SocketOf(side);
    PushBack& held = PushBackOf(side);
    // Reading uses up whatever readiness was known, so the next readability check asks again.
    SetKnown(side, Readiness::Unknown);
    out.clear();
    const size_t limit = count < 0 ? kMaxLineLength : static_cast<size_t>(count);
    size_t take = std::min(held.length, limit);
    if (count < 0) {
        const auto* lf = static_cast<const uint8_t*>(std::memchr(held.bytes.data(), '\n', take));
        if (lf)
            take = static_cast<size_t>(lf - held.bytes.data()) + 1;
    }
    out.assign(reinterpret_cast<const char*>(held.bytes.data()), take);
    std::memmove(held.bytes.data(), held.bytes.data() + take, held.length - take);
    held.length -= take;
    if (out.size() == limit || (count < 0 && !out.empty() && out.back() == '\n'))
        return 1;

    if (count < 0) {
        std::string rest;
        if (ReadLine(fd, rest, m_cancel, kMaxLineLength - out.size()) < 0) {
            CloseSide(side);
            return 0;
        }
        out += rest;
        return 1;
    }
    const size_t have = out.size();
    out.resize(limit);
    if (RecvExact(fd, out.data() + have, limit - have, nullptr, m_cancel) != 1) {
        out.clear();
        CloseSide(side);
        return 0;
    }
    return 1;
}

int CAbstractNetIO::ReadRemoteText(std::string& out, int count) {
    return ReadTextSide(Side::Remote, out, count);
}

int CAbstractNetIO::ReadLocalText(std::string& out, int count) {
    return ReadTextSide(Side::Local, out, count);
}

// Batches only while the side is open; a write to a closed side takes the direct path and fails
// there. When the batch would pass kMaxBatchBytes, it is flushed first, and the new bytes then
// start the next batch.
int CAbstractNetIO::WriteSide(Side side, const void* bytes, size_t count, bool moreFollows) {
    if (m_batching && SocketOf(side) >= 0) {
        std::string& out = m_out[static_cast<size_t>(side)];
        if (out.size() + count > kMaxBatchBytes && !FlushSide(side))
            return 0;
        out.append(static_cast<const char*>(bytes), count);
        return 1;
    }
    if (SendAll(SocketOf(side), bytes, count, m_cancel, moreFollows) != 0) {
        CloseSide(side);
        return 0;
    }
    // A send without moreFollows has pushed out everything held before it.
    m_sendsHeld[static_cast<size_t>(side)] = moreFollows;
    return 1;
}

// The base ignores the reader-full flag and writes through the virtual WriteRemote and WriteLocal
// of the subclass.
int CAbstractNetIO::WriteRelayedPiece(Side side, const void* bytes, size_t count, bool) {
    return side == Side::Remote ? WriteRemote(bytes, count) : WriteLocal(bytes, count);
}

int CAbstractNetIO::WriteRemoteText(std::string_view text) {
    return WriteSide(Side::Remote, text.data(), text.size());
}

int CAbstractNetIO::WriteLocalText(std::string_view text) {
    return WriteSide(Side::Local, text.data(), text.size());
}

int CAbstractNetIO::WriteTextParts(Side side, std::span<const std::string_view> parts) {
    return WriteTextJoined(side, parts);
}

// Several parts are joined into one string, so they go out in one text write rather than one write
// each.
int CAbstractNetIO::WriteTextJoined(Side side, std::span<const std::string_view> parts) {
    if (parts.size() == 1)
        return side == Side::Remote ? WriteRemoteText(parts[0]) : WriteLocalText(parts[0]);
    std::string text;
    size_t total = 0;
    for (const std::string_view part : parts)
        total += part.size();
    text.reserve(total);
    for (const std::string_view part : parts)
        text += part;
    return side == Side::Remote ? WriteRemoteText(text) : WriteLocalText(text);
}

// Parts are gathered in the side's batch buffer even outside a batch. Inside one, a total that
// would pass kMaxBatchBytes flushes what was batched first.
int CAbstractNetIO::WriteSideParts(Side side, std::span<const std::string_view> parts) {
    if (parts.size() == 1)
        return WriteSide(side, parts[0].data(), parts[0].size());
    if (SocketOf(side) < 0)
        return WriteSide(side, nullptr, 0); // fails as every write to a closed side
    std::string& out = m_out[static_cast<size_t>(side)];
    size_t total = 0;
    for (const std::string_view part : parts)
        total += part.size();
    if (m_batching && out.size() + total > kMaxBatchBytes && !FlushSide(side))
        return 0;
    for (const std::string_view part : parts)
        out += part;
    // Outside a batch the parts leave at once, in one send.
    return m_batching ? 1 : FlushSide(side);
}

// With count, the read returns whatever is available up to size; without it, it reads exactly size
// bytes. Push-back of at least size is served from memory alone. Fewer pushed-back bytes with
// count add one non-waiting socket receive; without count, the rest comes from RecvExact. For
// example, 3 held and size 10 needs 7 more.
int CAbstractNetIO::ReadSide(Side side, void* buffer, size_t size, size_t* count) {
    auto* out = static_cast<uint8_t*>(buffer);
    PushBack& held = PushBackOf(side);
    const int fd = SocketOf(side);
    if (count)
        *count = 0;
    // A read uses up what was known: a short read of what was there leaves the side known as
    // drained (for as long as what it was known from holds, see BeginRelayPass); any other read
    // leaves it to be asked.
    const bool wasReadable = KnownOf(side) == Readiness::Readable;
    const bool fromWait = m_known[static_cast<size_t>(side)].fromWait;
    SetKnown(side, Readiness::Unknown);
    if (held.length > 0 && size > 0) {
        if (held.length >= size) {
            std::memcpy(out, held.bytes.data(), size);
            std::memmove(held.bytes.data(), held.bytes.data() + size, held.length - size);
            held.length -= size;
            if (count)
                *count = size;
            return 1;
        }
        const size_t n = held.length;
        std::memcpy(out, held.bytes.data(), n);
        held.length = 0;
        if (count) {
            // The pushed-back bytes are returned now; the socket adds only what it already
            // holds, without waiting. An error shows on the next read.
            size_t extra = 0;
            if (fd >= 0) {
                const IoResult r = SocketRecv(fd, out + n, size - n);
                if (r.status == IoStatus::Ok)
                    extra = r.bytes;
            }
            *count = n + extra;
            return 1;
        }
        if (RecvExact(fd, out + n, size - n, nullptr, m_cancel) != 1) {
            CloseSide(side);
            return 0;
        }
        return 1;
    }
    if (RecvExact(fd, out, size, count, m_cancel) != 1) {
        CloseSide(side);
        return 0;
    }
    // Only a read of a side known readable can learn it is empty now; the fromWait mark carries
    // over so EndRelayPass treats the record as before.
    if (count && wasReadable && *count < size)
        SetKnown(side, Readiness::Drained, fromWait);
    return 1;
}

// Copies only the unread bytes [start, end) into a fresh block starting at 0, so the copy's
// capacity follows the other's size, not its capacity. Self-assignment is a no-op.
CAbstractNetIO::InputBuffer& CAbstractNetIO::InputBuffer::operator=(const InputBuffer& other) {
    if (this == &other)
        return *this;
    Release();
    if (other.Size() > 0) {
        Reserve(other.Size());
        std::memcpy(data.get(), other.data.get() + other.start, other.Size());
        end = other.Size();
    }
    incomplete = other.incomplete;
    return *this;
}

// Makes room for count bytes after end. Either the unread bytes move to the front, or a larger
// block is made. Example for growth: 100 unread and count 4096 give 100 + 4096 + 512 = 4708 bytes.
// Either way start becomes 0 and end the unread count.
void CAbstractNetIO::InputBuffer::Reserve(size_t count) {
    if (capacity - end >= count)
        return;
    const size_t held = Size();
    if (start > 0 && capacity - held >= count && start >= held) {
        // Taken bytes are dropped in one move once they are at least what is left.
        std::memmove(data.get(), data.get() + start, held);
    } else {
        // Not value-initialised: only the bytes a read brings are ever touched. An eighth more
        // than asked for leaves room for the part of a message that the next read finds
        // waiting, so that a stream of messages moves that part down instead of growing anew.
        const size_t size = held + count + count / 8;
        std::unique_ptr<char[]> grown(new char[size]);
        if (held > 0)
            std::memcpy(grown.get(), data.get() + start, held);
        data = std::move(grown);
        capacity = size;
    }
    start = 0;
    end = held;
}

void CAbstractNetIO::InputBuffer::Release() {
    data.reset();
    capacity = start = end = 0;
}

// Nothing readable is not an error: the answer is 1 while the side is still connected. A read
// takes what is there, up to maxBytes, through the virtual ReadLocal or ReadRemote.
int CAbstractNetIO::ReceiveInput(Side side, size_t maxBytes) {
    const int readable = side == Side::Local ? IsLocalReadable() : IsRemoteReadable();
    if (!readable)
        return (side == Side::Local ? IsLocalConnected() : IsRemoteConnected()) ? 1 : 0;
    InputBuffer& input = InputOf(side);
    input.Reserve(maxBytes);
    size_t count = 0;
    const int ok = side == Side::Local ? ReadLocal(input.data.get() + input.end, maxBytes, &count)
                                       : ReadRemote(input.data.get() + input.end, maxBytes, &count);
    if (ok)
        input.end += count;
    // A large empty block is released even when the read failed, so a closed side does not keep
    // it.
    if (input.Size() == 0 && input.capacity > kKeptInputBytes)
        input.Release();
    if (!ok)
        return 0;
    // Only new bytes end the incomplete mark; an empty read keeps waiting for the rest of a
    // message.
    if (count > 0)
        input.incomplete = false;
    return 1;
}

// The view points into the current block, so it lasts only until the next Reserve, Release or
// assignment of that buffer.
std::string_view CAbstractNetIO::Input(Side side) const {
    const InputBuffer& input = InputOf(side);
    return std::string_view(input.data.get() + input.start, input.Size());
}

void CAbstractNetIO::ConsumeInput(Side side, size_t count) {
    InputBuffer& input = InputOf(side);
    // A count past the end is clamped, so consuming too much only empties the buffer.
    input.start = std::min(input.end, input.start + count);
    input.incomplete = false;
    // An emptied block stays for the next read until the connection sleeps (TrimBuffers).
    if (input.start == input.end)
        input.start = input.end = 0;
}

// Runs only when m_keepWriteBuffers is off. Swapping with a new string gives back an empty batch's
// capacity, which clear alone keeps.
void CAbstractNetIO::TrimBuffers() {
    if (m_keepWriteBuffers)
        return;
    for (const Side side : {Side::Local, Side::Remote}) {
        InputBuffer& input = InputOf(side);
        if (input.Size() == 0 && input.capacity > kKeptInputBytes)
            input.Release();
        std::string& out = m_out[static_cast<size_t>(side)];
        if (out.empty() && out.capacity() > kKeptInputBytes)
            std::string().swap(out);
    }
}

// Counts capacities, not content: memory the connection holds even when idle.
size_t CAbstractNetIO::HeldBufferBytes() const {
    return m_localInput.capacity + m_remoteInput.capacity + m_out[0].capacity() +
           m_out[1].capacity();
}

void CAbstractNetIO::MarkInputIncomplete(Side side) {
    InputOf(side).incomplete = true;
}

// Bytes marked incomplete by MarkInputIncomplete do not count until new bytes arrive or some are
// consumed.
bool CAbstractNetIO::HasPendingInput(Side side) const {
    const InputBuffer& input = InputOf(side);
    return !input.incomplete && input.Size() > 0;
}

// Only entries for the current local or remote socket that asked for input are noted. They are
// marked fromWait, so EndRelayPass keeps them; a side that did not wake is recorded as Drained.
void CAbstractNetIO::NoteWaitResult(const PollEntry* entries, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const PollEntry& entry = entries[i];
        if (entry.fd < 0)
            continue;
        if ((entry.fd != m_local && entry.fd != m_remote) || (entry.events & kPollIn) == 0)
            continue;
        // Closed or failed counts as readable: the read finds out.
        SetKnown(entry.fd == m_local ? Side::Local : Side::Remote,
                 (entry.revents & (kPollIn | kPollHangUp | kPollError)) != 0 ? Readiness::Readable
                                                                             : Readiness::Drained,
                 true);
    }
}

// Looks from inside a pass are forgotten, while records from the wait stay until a read or a new
// socket resets them.
void CAbstractNetIO::EndRelayPass() {
    m_inPass = false;
    // What looks within the pass found holds no longer.
    for (Known& known : m_known)
        if (!known.fromWait)
            known.state = Readiness::Unknown;
}

void CAbstractNetIO::BeginWriteBatch() {
    m_batching = true;
}

// The batch is emptied even when the send fails, since the side is closed then. The held flag
// clears because this send had moreFollows false.
int CAbstractNetIO::FlushSide(Side side) {
    std::string& out = m_out[static_cast<size_t>(side)];
    if (out.empty())
        return 1;
    const int fd = SocketOf(side);
    const int r = SendAll(fd, out.data(), out.size(), m_cancel, false);
    out.clear(); // the block stays for the next batch until the connection sleeps
    m_sendsHeld[static_cast<size_t>(side)] = false;
    if (r != 0) {
        CloseSide(side);
        return 0;
    }
    return 1;
}

// Batching ends before the flush. Both sides are flushed before their results are combined, so a
// failure on the local side does not leave remote bytes unsent.
int CAbstractNetIO::FlushWrites() {
    m_batching = false;
    const int local = FlushSide(Side::Local);
    const int remote = FlushSide(Side::Remote);
    return local && remote ? 1 : 0;
}

std::optional<CNetClock::TimePoint> CAbstractNetIO::NextDeadline() const {
    return std::nullopt;
}

bool CAbstractNetIO::IsConnected() const {
    return IsLocalConnected() && IsRemoteConnected();
}

bool CAbstractNetIO::IsLocalConnected() const {
    return m_local >= 0;
}

bool CAbstractNetIO::IsRemoteConnected() const {
    return m_remote >= 0;
}

bool CAbstractNetIO::IsListening() const {
    return m_listening >= 0;
}

// The side is closed before connecting, so a failed connect leaves it closed rather than on its
// old socket.
int CAbstractNetIO::ConnectSide(Side side, const std::string& host, int port) {
    CloseSide(side);
    if (side == Side::Remote)
        m_remotePort = port;
    CSocket socket = ConnectWithTimeout(host, port, m_connectTimeout, m_cancel);
    if (side == Side::Remote)
        SetRemoteSocket(std::move(socket));
    else
        SetLocalSocket(std::move(socket));
    if (side == Side::Remote)
        m_remotePort = port; // SetRemoteSocket cleared it
    return side == Side::Remote ? IsRemoteConnected() : IsLocalConnected();
}

int CAbstractNetIO::ConnectRemote(const std::string& host, int port) {
    return ConnectSide(Side::Remote, host, port);
}

int CAbstractNetIO::ConnectLocal(const std::string& host, int port) {
    return ConnectSide(Side::Local, host, port);
}

std::string CAbstractNetIO::GetName() const {
    return FormatText(kTextMode, m_name.c_str());
}

// For the local or remote slot, batched bytes go to the old socket before it is replaced, and the
// send result is not checked. The listener slot has no batch.
void CAbstractNetIO::ReplaceSocket(int& slot, int fd) {
    for (const Side side : {Side::Local, Side::Remote}) {
        if (&slot != (side == Side::Local ? &m_local : &m_remote))
            continue;
        // What the batch holds for the old socket leaves before it closes; a new socket starts
        // with nothing known about it.
        std::string& out = m_out[static_cast<size_t>(side)];
        if (!out.empty() && slot >= 0)
            (void)SendAll(slot, out.data(), out.size(), m_cancel, false);
        out.clear();
        SetKnown(side, Readiness::Unknown);
    }
    int old;
    {
        std::lock_guard<std::mutex> lock(m_socketLock);
        old = slot;
        slot = fd;
        // After ShutdownAll, a socket set later is shut down as it arrives, so it cannot outlive
        // the shutdown.
        if (m_shutDown && fd >= 0)
            ShutdownSocket(fd);
    }
    // The old descriptor is out of the wake-up's reach now; only this thread closes it.
    CSocket(old).Close();
}

// Listener first, then local, then remote; each closes only an open slot.
void CAbstractNetIO::CloseAll() {
    CloseListener();
    CloseLocal();
    CloseRemote();
}

void CAbstractNetIO::CloseListener() {
    if (m_listening >= 0)
        ReplaceSocket(m_listening, -1);
}

void CAbstractNetIO::CloseRemote() {
    if (m_remote >= 0)
        ReplaceSocket(m_remote, -1);
}

void CAbstractNetIO::CloseLocal() {
    if (m_local >= 0)
        ReplaceSocket(m_local, -1);
}

void CAbstractNetIO::CloseSide(Side side) {
    if (side == Side::Local)
        CloseLocal();
    else
        CloseRemote();
}

int CAbstractNetIO::Flush() {
    return 1;
}

int CAbstractNetIO::GetRemoteSocket() const {
    return m_remote;
}

int CAbstractNetIO::GetLocalSocket() const {
    return m_local;
}

void CAbstractNetIO::SetListeningSocket(CSocket socket) {
    ReplaceSocket(m_listening, socket.Release());
    // The time the listener opened, from which AcceptLocalClient counts kAcceptGiveUpSeconds.
    m_listenerOpenedAt = m_clock->Now();
}

void CAbstractNetIO::SetRemoteSocket(CSocket socket) {
    if (socket) {
        (void)SetSocketNoDelay(socket.Get());
        (void)SetSocketKeepAlive(socket.Get(), kKeepAliveIdleSeconds, kKeepAliveIntervalSeconds,
                                 kKeepAliveProbes);
    }
    ReplaceSocket(m_remote, socket.Release());
    // A socket handed in from outside has no known port; DetectTraffic then asks the peer address
    // instead.
    m_remotePort = 0;
}

void CAbstractNetIO::SetLocalSocket(CSocket socket) {
    if (socket)
        (void)SetSocketNoDelay(socket.Get());
    ReplaceSocket(m_local, socket.Release());
}

// The caller takes ownership of the descriptor; the slot becomes -1 without closing it, under the
// same lock ReplaceSocket uses.
CSocket CAbstractNetIO::ForgetRemoteSocket() {
    SetKnown(Side::Remote, Readiness::Unknown);
    std::lock_guard<std::mutex> lock(m_socketLock);
    const int fd = m_remote;
    m_remote = -1;
    return CSocket(fd);
}

CSocket CAbstractNetIO::ForgetLocalSocket() {
    SetKnown(Side::Local, Readiness::Unknown);
    std::lock_guard<std::mutex> lock(m_socketLock);
    const int fd = m_local;
    m_local = -1;
    return CSocket(fd);
}

// Closed sockets are left out, so the wait never gets a -1 from here.
void CAbstractNetIO::AddIdleWaitDescriptors(std::vector<PollEntry>& out, bool local,
                                            bool remote) const {
    if (local && m_local >= 0)
        out.push_back({m_local, kPollIn, 0});
    if (remote && m_remote >= 0)
        out.push_back({m_remote, kPollIn, 0});
}

// Splits at the first ':'. For example, "host:8080" connects to "host" on 8080. No colon, or a
// port ParsePort reports as 0, gives 0 without touching the connection.
int CAbstractNetIO::ConnectRemoteAddress(const std::string& hostPort) {
    const size_t colon = hostPort.find(':');
    if (colon == std::string::npos)
        return 0;
    const int port = ParsePort(std::string_view(hostPort).substr(colon + 1));
    if (port == 0)
        return 0;
    return ConnectRemote(hostPort.substr(0, colon), port);
}

int CAbstractNetIO::OpenLocalListener(std::string& address, bool loopbackOnly, uint16_t port) {
    CloseListener();
    CSocket socket = CreateListeningSocket(port, loopbackOnly);
    if (!socket)
        return 0;
    uint32_t ip = 0;
    uint16_t bound = 0;
    if (!GetLocalEndpoint(socket.Get(), ip, bound))
        return 0;
    // The port is read back from the bound socket, so a requested port 0 reports the one actually
    // given.
    address = (loopbackOnly ? std::string("127.0.0.1") : GetLocalHostAddress()) + ":" +
              std::to_string(bound);
    SetListeningSocket(std::move(socket));
    return 1;
}

// A local side already connected ends the listening and counts as done. A negative waitMs becomes
// 0, and milliseconds become microseconds by the factor 1000. A wait that ends with no client
// returns 1 to keep waiting. With timeLimit, it gives up once kAcceptGiveUpSeconds have passed
// since SetListeningSocket.
int CAbstractNetIO::AcceptLocalClient(bool timeLimit, int waitMs) {
    if (IsLocalConnected()) {
        CloseListener();
        return 1;
    }
    if (m_listening < 0)
        return 0;
    CSocket client;
    const int r = AcceptWithTimeout(m_listening, client, nullptr,
                                    static_cast<long long>(std::max(waitMs, 0)) * 1000, m_cancel);
    if (r < 0) {
        CloseListener();
        return 0;
    }
    if (r > 0) {
        SetLocalSocket(std::move(client));
        CloseListener();
        return 1;
    }
    if (!timeLimit)
        return 1;
    if (m_clock->Now() - m_listenerOpenedAt < std::chrono::seconds(kAcceptGiveUpSeconds))
        return 1;
    CloseListener();
    return 0;
}

// Changes nothing unless both sides are connected.
void CAbstractNetIO::SetNonBlocking() {
    if (!IsConnected())
        return;
    SetSocketBlocking(m_local, false);
    SetSocketBlocking(m_remote, false);
}

// Takes over buffered bytes and pending flags only. Sockets, batches and readiness records stay as
// they are, and the input buffers are deep copies through InputBuffer's assignment.
void CAbstractNetIO::CopyBufferedState(const CAbstractNetIO& other) {
    m_localPushBack = other.m_localPushBack;
    m_remotePushBack = other.m_remotePushBack;
    m_localInput = other.m_localInput;
    m_remoteInput = other.m_remoteInput;
    m_localDataPending = other.m_localDataPending;
    m_remoteDataPending = other.m_remoteDataPending;
}

// The port comes from the target, else the remembered remote port, else the peer address. Only 443
// and 80 are sniffed. Example on 80: "GET /" matches at its fourth byte. "PUT" stops at 'U', which
// fits neither pattern, and the two bytes go back. On 443 either single byte matches at once.
// isTls is set only on a match.
int CAbstractNetIO::DetectTraffic(bool& isTls, const std::string* target) {
    int port = 0;
    if (target) {
        uint32_t ip = 0;
        uint16_t p = 0;
        if (ParseHostPort(*target, ip, p) != 1)
            return 0;
        port = p;
    } else if (m_remotePort != 0) {
        port = m_remotePort;
    } else if (m_remote >= 0) {
        uint32_t ip = 0;
        uint16_t p = 0;
        if (GetPeerEndpoint(m_remote, ip, p))
            port = p;
    }
    struct Pattern {
        const char* bytes;
        size_t length;
    };
    static constexpr Pattern kTls[] = {{"\x16", 1}, {"\x80", 1}};
    static constexpr Pattern kHttp[] = {{"GET ", 4}, {"POST ", 5}};
    const Pattern* patterns = nullptr;
    if (port == 443)
        patterns = kTls;
    else if (port == 80)
        patterns = kHttp;
    else
        return 0;

    // Reads the client's first bytes one at a time until they match a pattern, can no longer
    // match any, or the time limit passes; the bytes read always go back to the local side.
    std::array<uint8_t, 5> seen{};
    size_t length = 0;
    int matched = -1;
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kSniffLimitMs)) {
        // The poll waits only for the first byte; once some bytes are seen, a pause ends the
        // sniff. The record is reset afterwards so the next check asks the socket again.
        if (!IsLocalReadable()) {
            if (length > 0 || m_local < 0)
                break;
            PollEntry entry{m_local, kPollIn, 0};
            if (PollSockets(&entry, 1, kSniffPollMs, m_cancel) < 0)
                break;
            SetKnown(Side::Local, Readiness::Unknown);
            continue;
        }
        uint8_t byte = 0;
        if (ReadLocal(&byte, 1, nullptr) != 1)
            break;
        seen[length++] = byte;
        bool possible = false;
        for (int i = 0; i < 2; ++i) {
            const Pattern& p = patterns[i];
            if (p.length < length || std::memcmp(p.bytes, seen.data(), length) != 0)
                continue;
            if (p.length == length) {
                matched = i;
                break;
            }
            possible = true;
        }
        if (matched >= 0 || !possible || length == seen.size())
            break;
    }
    if (length > 0)
        PushBackLocal(seen.data(), length);
    if (matched < 0)
        return 0;
    isTls = port == 443;
    return 1;
}

// The flag set under the lock makes ReplaceSocket shut down any socket set later.
void CAbstractNetIO::ShutdownAll() {
    std::lock_guard<std::mutex> lock(m_socketLock);
    m_shutDown = true;
    ShutdownSocket(m_listening);
    ShutdownSocket(m_local);
    ShutdownSocket(m_remote);
}

// The direct variant reads and writes each side's socket itself through the shared side helpers.
int CDirectNetIO::ReadRemote(void* buffer, size_t size, size_t* count) {
    return ReadSide(Side::Remote, buffer, size, count);
}

int CDirectNetIO::ReadLocal(void* buffer, size_t size, size_t* count) {
    return ReadSide(Side::Local, buffer, size, count);
}

int CDirectNetIO::WriteRemote(const void* bytes, size_t count) {
    return WriteSide(Side::Remote, bytes, count);
}

int CDirectNetIO::WriteLocal(const void* bytes, size_t count) {
    return WriteSide(Side::Local, bytes, count);
}

int CDirectNetIO::WriteTextParts(Side side, std::span<const std::string_view> parts) {
    return WriteSideParts(side, parts);
}

int CDirectNetIO::WriteRelayedPiece(Side side, const void* bytes, size_t count, bool readerFull) {
    // The relay's next cycle either reads the next piece and writes it, which sends the held
    // bytes with it, or finds the other side with nothing to read and pushes them out
    // (IsSideReadable); a side closed instead sends them as it closes.
    return WriteSide(side, bytes, count, readerFull);
}

} // namespace krel

/*
 * Relays datagrams between one local UDP socket and a set of remote peer sockets, one per
 * candidate address of the far end, keyed by IPv4 address in m_peers under m_lock. ConnectLocal
 * and ConnectRemote open the sockets non-blocking; the read methods then take one datagram per
 * call, drop those from unexpected sources or too long for the buffer, and count the drops in
 * m_dropped. The local endpoint is either given or fixed by the first accepted datagram, and the
 * first remote peer that answers with data becomes the only peer. Every send or receive refreshes
 * m_lastActivity through Stamp, and the readability checks close everything once kIdleSeconds pass
 * without activity.
 */
#include "session/UDPNetIO.h"

#include "foundation/GuiGlue.h"
#include "session/SocketHelpers.h"

#include <cstring>
#include <vector>

namespace krel {
namespace {

// One datagram from the socket into a scratch buffer of the largest size; false when nothing
// came or on error (error says which).
bool ReceiveDatagram(int fd, std::vector<uint8_t>& scratch, size_t& length, uint32_t& ip,
                     uint16_t& port, bool& error) {
    // Outputs are reset first so a caller sees length 0 and no error on every false return that is
    // not an error.
    error = false;
    length = 0;
    // Sized for the largest datagram every time; callers keep the buffer thread_local so it is not
    // reallocated on each read.
    scratch.resize(CUDPNetIO::kMaxDatagram);
    const IoResult r = SocketRecvFrom(fd, scratch.data(), scratch.size(), ip, port);
    // Nothing waiting on the non-blocking socket is not an error.
    if (r.status == IoStatus::WouldBlock)
        return false;
    if (r.status != IoStatus::Ok) {
        error = true;
        return false;
    }
    length = r.bytes;
    return true;
}

std::string Endpoint(uint32_t ip, uint16_t port) {
    return FormatIPv4(ip) + ":" + std::to_string(port);
}

} // namespace

CUDPNetIO::CUDPNetIO(std::string name) : CAbstractNetIO(std::move(name)) {
    m_lastActivity = Clock().Now();
}

CUDPNetIO::~CUDPNetIO() {
    CloseRemote();
}

void CUDPNetIO::Stamp() {
    m_lastActivity = Clock().Now();
}

bool CUDPNetIO::IdleExpired() const {
    return Clock().Now() - m_lastActivity > std::chrono::seconds(kIdleSeconds);
}

int CUDPNetIO::ConnectLocal(const std::string& host, int port) {
    // Resets the learned endpoint, so a reconnect learns it again from the next datagram.
    CloseLocal();
    m_localPeerKnown = false;
    m_localPeerIp = 0;
    m_localPeerPort = 0;
    // Port 0 is allowed only without a host, where it lets the system pick the bound port; with a
    // host it is rejected below.
    if (port < 0 || port > 65535)
        return 0;
    CSocket socket;
    if (host.empty()) {
        socket = CreateUdpSocket({}, static_cast<uint16_t>(port));
    } else {
        uint32_t ip = 0;
        if (port == 0 || ResolveHostAddress(host, ip) != 1)
            return 0;
        // With a host the endpoint is fixed in advance and the socket binds any free port.
        m_localPeerIp = ip;
        m_localPeerPort = static_cast<uint16_t>(port);
        m_localPeerKnown = true;
        socket = CreateUdpSocket({}, 0);
    }
    if (socket)
        (void)SetSocketBlocking(socket.Get(), false);
    SetLocalSocket(std::move(socket));
    Stamp();
    // Returns whether the socket actually opened, so a failed creation yields 0.
    return IsLocalConnected() ? 1 : 0;
}

int CUDPNetIO::ConnectRemote(const std::string& hostList, int port) {
    CloseRemote();
    if (port < 1 || port > 65535)
        return 0;
    m_remotePortUdp = static_cast<uint16_t>(port);
    std::lock_guard lock(m_lock);
    size_t start = 0;
    // Using <= lets the last item after the final separator be read; "a, b" yields "a", an empty
    // item skipped, then "b". Parsing stops once kMaxPeers peers exist.
    while (start <= hostList.size() && m_peers.size() < kMaxPeers) {
        size_t end = hostList.find_first_of(" ,;", start);
        if (end == std::string::npos)
            end = hostList.size();
        const std::string item = hostList.substr(start, end - start);
        start = end + 1;
        uint32_t ip = 0;
        // Duplicates are judged by resolved address, so two names for the same host give one peer.
        if (item.empty() || ResolveHostAddress(item, ip) != 1 || m_peers.count(ip) != 0)
            continue;
        CSocket socket = CreateUdpSocket({}, 0);
        if (!socket)
            continue;
        (void)SetSocketBlocking(socket.Get(), false);
        m_peers[ip] = Peer{std::move(socket), m_remotePortUdp};
    }
    Stamp();
    // 1 when at least one candidate got a socket; an empty or wholly unresolvable list gives 0.
    return m_peers.empty() ? 0 : 1;
}

int CUDPNetIO::ReadLocal(void* buffer, size_t size, size_t* count) {
    // Cleared first so every path that drops or finds nothing reports zero bytes.
    if (count != nullptr)
        *count = 0;
    const int fd = GetLocalSocket();
    if (fd < 0)
        return 0;
    thread_local std::vector<uint8_t> scratch;
    size_t length = 0;
    uint32_t ip = 0;
    uint16_t port = 0;
    bool error = false;
    if (!ReceiveDatagram(fd, scratch, length, ip, port, error)) {
        if (error)
            CloseLocal();
        // Nothing waiting returns 1 with count 0; a socket error closes the local side and returns
        // 0.
        return error ? 0 : 1;
    }
    // Stamped before the source check, so even a dropped foreign datagram keeps the transport from
    // idling out.
    Stamp();
    if (m_localPeerKnown && (ip != m_localPeerIp || port != m_localPeerPort)) {
        ++m_dropped;
        return 1;
    }
    if (length > size) {
        ++m_dropped;
        PostStatusText("UDP relay " + RawName() + ": a datagram of " + std::to_string(length) +
                       " bytes was dropped.");
        return 1;
    }
    // Learned only after the size check, so an oversized first datagram does not fix the local
    // endpoint.
    if (!m_localPeerKnown) {
        m_localPeerIp = ip;
        m_localPeerPort = port;
        m_localPeerKnown = true;
    }
    std::memcpy(buffer, scratch.data(), length);
    if (count != nullptr)
        *count = length;
    return 1;
}

int CUDPNetIO::WriteLocal(const void* bytes, size_t count) {
    const int fd = GetLocalSocket();
    if (fd < 0)
        return 0;
    if (!m_localPeerKnown) {
        // Nobody to send to yet: the far end spoke first. The datagram is lost, the socket
        // stays open for the endpoint's first datagram.
        ++m_dropped;
        return 1;
    }
    const IoResult r = SocketSendTo(fd, bytes, count, m_localPeerIp, m_localPeerPort);
    // A full send queue is treated as a loss, not a failure; only other errors close the local
    // side.
    if (r.status == IoStatus::WouldBlock) {
        ++m_dropped; // a full send queue drops datagrams, as the network would
        return 1;
    }
    if (r.status != IoStatus::Ok) {
        CloseLocal();
        return 0;
    }
    Stamp();
    return 1;
}

int CUDPNetIO::WriteRemote(const void* bytes, size_t count) {
    std::lock_guard lock(m_lock);
    bool sent = false;
    for (auto it = m_peers.begin(); it != m_peers.end();) {
        const IoResult r =
            SocketSendTo(it->second.socket.Get(), bytes, count, it->first, it->second.port);
        // WouldBlock counts as sent, so a busy peer is kept; any other error removes that peer.
        if (r.status == IoStatus::Ok || r.status == IoStatus::WouldBlock) {
            sent = true;
            ++it;
        } else {
            it = m_peers.erase(it);
        }
    }
    if (sent)
        Stamp();
    return sent ? 1 : 0;
}

int CUDPNetIO::PollPeers(uint32_t* readable) {
    // Sockets and addresses are collected in parallel vectors so that peers can be erased by
    // address after polling without disturbing the iteration.
    std::vector<PollEntry> entries;
    std::vector<uint32_t> ips;
    for (const auto& [ip, peer] : m_peers) {
        entries.push_back({peer.socket.Get(), kPollIn, 0});
        ips.push_back(ip);
    }
    if (entries.empty())
        return 0;
    // A zero timeout makes this a check, not a wait.
    const int r = PollSockets(entries.data(), entries.size(), 0, nullptr);
    // A failed poll drops every peer and reports -1.
    if (r < 0) {
        m_peers.clear();
        return -1;
    }
    int found = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].revents & kPollError) {
            m_peers.erase(ips[i]);
            continue;
        }
        // Only the first readable peer is reported, but the loop continues so later peers in error
        // are still removed.
        if ((entries[i].revents & kPollIn) && found == 0) {
            found = 1;
            if (readable != nullptr)
                *readable = ips[i];
        }
    }
    return found;
}

int CUDPNetIO::IsRemoteReadable() {
    // Input already buffered by the base class counts before the idle check, so it can still be
    // drained.
    if (HasBufferedInput(Side::Remote))
        return 1;
    // The idle timeout is enforced here and in IsLocalReadable, so polling for readability is what
    // eventually closes an inactive transport.
    if (IdleExpired()) {
        CloseAll();
        return 0;
    }
    std::lock_guard lock(m_lock);
    return PollPeers(nullptr) > 0 ? 1 : 0;
}

int CUDPNetIO::IsLocalReadable() {
    if (IdleExpired()) {
        CloseAll();
        return 0;
    }
    return CAbstractNetIO::IsLocalReadable();
}

int CUDPNetIO::ReadRemote(void* buffer, size_t size, size_t* count) {
    if (count != nullptr)
        *count = 0;
    std::lock_guard lock(m_lock);
    uint32_t ip = 0;
    const int r = PollPeers(&ip);
    if (r < 0)
        return 0;
    // Nothing to read is success while peers remain; 0 only when every peer is gone.
    if (r == 0)
        return m_peers.empty() ? 0 : 1;
    // The address comes from PollPeers, which only reports peers it did not erase, so the lookup
    // finds it.
    auto it = m_peers.find(ip);
    thread_local std::vector<uint8_t> scratch;
    size_t length = 0;
    uint32_t fromIp = 0;
    uint16_t fromPort = 0;
    bool error = false;
    if (!ReceiveDatagram(it->second.socket.Get(), scratch, length, fromIp, fromPort, error)) {
        if (error)
            m_peers.erase(it);
        return m_peers.empty() ? 0 : 1;
    }
    // The peer's socket is kept; only that datagram is lost.
    if (fromIp != ip || fromPort != it->second.port) {
        // Not the addressed candidate: nobody else may take the peer's place.
        ++m_dropped;
        return 1;
    }
    // Stamped only after the source check, unlike the local side.
    Stamp();
    if (length > size) {
        ++m_dropped;
        PostStatusText("UDP relay " + RawName() + ": a datagram of " + std::to_string(length) +
                       " bytes was dropped.");
        return 1;
    }
    // An empty or oversized datagram does not select the far end, since both return or skip before
    // this; the winner is moved out before clearing so its socket survives.
    if (length > 0 && m_peers.size() > 1) {
        // The first candidate that answers is the far end; the others are closed.
        Peer winner = std::move(it->second);
        m_peers.clear();
        m_peers[ip] = std::move(winner);
    }
    std::memcpy(buffer, scratch.data(), length);
    if (count != nullptr)
        *count = length;
    return 1;
}

bool CUDPNetIO::IsRemoteConnected() const {
    std::lock_guard lock(m_lock);
    return !m_peers.empty();
}

bool CUDPNetIO::IsConnected() const {
    return IsLocalConnected() && IsRemoteConnected();
}

int CUDPNetIO::GetRemoteSocket() const {
    std::lock_guard lock(m_lock);
    // std::map orders by key, so this is the socket of the peer with the lowest address.
    return m_peers.empty() ? -1 : m_peers.begin()->second.socket.Get();
}

void CUDPNetIO::CloseRemote() {
    std::lock_guard lock(m_lock);
    m_peers.clear();
}

void CUDPNetIO::CloseAll() {
    // The base closes its side first, then every peer socket is closed under the lock.
    CAbstractNetIO::CloseAll();
    CloseRemote();
}

// Adds the local socket and every peer socket for a caller that waits for input across both sides.
void CUDPNetIO::AddIdleWaitDescriptors(std::vector<PollEntry>& out, bool local, bool remote) const {
    if (local && GetLocalSocket() >= 0)
        out.push_back({GetLocalSocket(), kPollIn, 0});
    if (remote) {
        std::lock_guard lock(m_lock);
        for (const auto& [ip, peer] : m_peers)
            out.push_back({peer.socket.Get(), kPollIn, 0});
    }
}

int CUDPNetIO::ReadRemoteText(std::string&, int) {
    return 0;
}
int CUDPNetIO::ReadLocalText(std::string&, int) {
    return 0;
}
int CUDPNetIO::WriteRemoteText(std::string_view) {
    return 0;
}
int CUDPNetIO::WriteLocalText(std::string_view) {
    return 0;
}

std::string CUDPNetIO::GetLocalEndpoints() const {
    std::lock_guard lock(m_lock);
    std::string out;
    // Listed in ascending peer address order, the order of the map.
    for (const auto& [ip, peer] : m_peers) {
        if (!out.empty())
            out += ' ';
        out += GetSocketEndpoint(peer.socket.Get(), true, false);
    }
    return out;
}

std::string CUDPNetIO::GetLocalSocketEndpoint() const {
    const int fd = GetLocalSocket();
    return fd < 0 ? std::string{} : GetSocketEndpoint(fd, true, false);
}

std::string CUDPNetIO::GetLocalPeer() const {
    return m_localPeerKnown ? Endpoint(m_localPeerIp, m_localPeerPort) : std::string{};
}

size_t CUDPNetIO::PeerCount() const {
    std::lock_guard lock(m_lock);
    return m_peers.size();
}

} // namespace krel

#pragma once

// The datagram transport of the MSN peer-to-peer relay. Its local side is one UDP socket that
// talks to one endpoint (given, or learned from the first datagram that arrives); its remote
// side is a set of UDP sockets, one per candidate address of the far end, all addressed at once
// until one of them answers. One read returns one datagram; datagram boundaries are kept.
//
// Only the addressed endpoints count: a datagram on a peer socket whose source is not that
// peer's address and port, or on the local socket from anyone but the local endpoint once it is
// known, is dropped. A datagram for the local side before the local endpoint is known is dropped
// too (the socket stays open). Sixty seconds without traffic close the whole transport.

#include "session/AbstractNetIO.h"

#include <map>
#include <mutex>
#include <string>

namespace krel {

class CUDPNetIO : public CAbstractNetIO {
public:
    // Candidate peers at most.
    static constexpr size_t kMaxPeers = 10;
    // Largest datagram received; a longer one is cut by the kernel and dropped here.
    static constexpr size_t kMaxDatagram = 64 * 1024;
    // Seconds without a successful send or receive after which the transport closes.
    static constexpr int kIdleSeconds = 60;

    explicit CUDPNetIO(std::string name = "UDP");
    ~CUDPNetIO() override;

    // Opens the local socket. Without a host the socket is bound to the port (the first free of
    // port .. port+10; 0 any) and the local endpoint is learned from the first datagram; with a
    // host, the endpoint is host:port and the socket takes any port. Returns IsLocalConnected.
    int ConnectLocal(const std::string& host, int port) override;
    // Opens one socket per address of the list (split at " ,;", each resolved; duplicates and
    // unknown names skipped; at most kMaxPeers), all addressed on the port. Returns
    // IsRemoteConnected.
    int ConnectRemote(const std::string& hostList, int port) override;

    // One datagram into the buffer (count may be 0 when what came was dropped). A datagram
    // longer than size is dropped. 0 when the side failed (it is then closed).
    int ReadLocal(void* buffer, size_t size, size_t* count) override;
    int ReadRemote(void* buffer, size_t size, size_t* count) override;
    // One datagram to the local endpoint; 1 (dropped) while it is not known yet.
    int WriteLocal(const void* bytes, size_t count) override;
    // One datagram to every peer; a peer whose send fails is closed. 1 when one send succeeded.
    int WriteRemote(const void* bytes, size_t count) override;

    int IsRemoteReadable() override;
    int IsLocalReadable() override;
    bool IsRemoteConnected() const override;
    bool IsConnected() const override;
    int GetRemoteSocket() const override;
    void CloseAll() override;
    void CloseRemote() override;
    void AddIdleWaitDescriptors(std::vector<PollEntry>& out, bool local,
                                bool remote) const override;

    // Text reads and writes are meaningless on datagrams: 0.
    int ReadRemoteText(std::string& out, int count) override;
    int ReadLocalText(std::string& out, int count) override;
    int WriteRemoteText(std::string_view text) override;
    int WriteLocalText(std::string_view text) override;

    // "address:port" of the local end of every peer socket, blank-separated (what the far end
    // is told to send to).
    std::string GetLocalEndpoints() const;
    // "address:port" of the local socket; empty when it is closed.
    std::string GetLocalSocketEndpoint() const;
    // The local endpoint, "address:port"; empty while unknown.
    std::string GetLocalPeer() const;
    size_t PeerCount() const;
    // Datagrams dropped because they came from nobody addressed, were too long, or had nowhere
    // to go.
    size_t DroppedCount() const { return m_dropped; }

private:
    struct Peer {
        CSocket socket;
        uint16_t port = 0;
    };
    void Stamp();
    bool IdleExpired() const;
    // Polls the peers; drops peers in error. Under m_lock. Fills readable with the first
    // readable peer's address.
    int PollPeers(uint32_t* readable);

    mutable std::mutex m_lock; // guards m_peers
    std::map<uint32_t, Peer> m_peers;
    uint32_t m_localPeerIp = 0;
    uint16_t m_localPeerPort = 0;
    bool m_localPeerKnown = false;
    uint16_t m_remotePortUdp = 0;
    CNetClock::TimePoint m_lastActivity{};
    size_t m_dropped = 0;
};

} // namespace krel

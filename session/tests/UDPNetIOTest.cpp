// The datagram transport on loopback: the first candidate that answers wins, strangers are
// dropped, nothing is sent before the local endpoint is known, long datagrams pass whole, and a
// minute without traffic closes it (on a clock the test moves).

#include "session/UDPNetIO.h"

#include "platform/Socket.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace krel {
namespace {

using namespace std::chrono_literals;

// A UDP endpoint of the test, bound to a loopback address.
struct Endpoint {
    // A default Endpoint, returned when binding fails, holds a socket whose truth test the tests
    // assert on.
    CSocket socket;
    uint32_t ip = 0;
    uint16_t port = 0;

    static Endpoint Bind(const std::string& address, uint16_t port) {
        Endpoint e;
        e.socket = OpenUdpSocket();
        ParseDottedIPv4(address, e.ip);
        if (!BindSocket(e.socket.Get(), e.ip, port, false))
            return {};
        uint32_t ip = 0;
        // With port 0 the system picks a port. Reading the local endpoint back stores that port in
        // e.port, and the address it reports is discarded.
        GetLocalEndpoint(e.socket.Get(), ip, e.port);
        return e;
    }
    bool SendTo(uint32_t ip, uint16_t port, const std::string& bytes) const {
        return SocketSendTo(socket.Get(), bytes.data(), bytes.size(), ip, port).status ==
               IoStatus::Ok;
    }
    // The next datagram within the limit; nullopt when none came.
    std::optional<std::string> Receive(std::chrono::milliseconds limit = 2s) const {
        // Waiting for readability first makes Receive give up after the limit instead of blocking
        // in the receive call.
        PollEntry p{socket.Get(), kPollIn, 0};
        if (PollSockets(&p, 1, static_cast<int>(limit.count()), nullptr) <= 0)
            return std::nullopt;
        // The 70000-byte buffer is larger than any UDP payload, so even the 60000-byte datagram
        // arrives whole. The resize then trims the buffer to the bytes received.
        std::string buffer(70000, '\0');
        uint32_t ip = 0;
        uint16_t port = 0;
        const IoResult r = SocketRecvFrom(socket.Get(), buffer.data(), buffer.size(), ip, port);
        if (r.status != IoStatus::Ok)
            return std::nullopt;
        buffer.resize(r.bytes);
        return buffer;
    }
};

uint16_t PortOf(const std::string& endpoint) {
    return static_cast<uint16_t>(std::stoi(endpoint.substr(endpoint.rfind(':') + 1)));
}

// Reads one side until a datagram arrives (the transport is polled as the relay would).
std::optional<std::string> ReadDatagram(CUDPNetIO& io, Side side,
                                        std::chrono::milliseconds limit = 2s) {
    const bool local = side == Side::Local;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::vector<uint8_t> buffer(CUDPNetIO::kMaxDatagram);
    while (std::chrono::steady_clock::now() < deadline) {
        std::vector<PollEntry> entries;
        // Only the side being read asks for descriptors. The 20 ms poll rounds keep the deadline
        // check frequent.
        io.AddIdleWaitDescriptors(entries, local, !local);
        (void)PollSockets(entries.data(), entries.size(), 20, nullptr);
        if (!(local ? io.IsLocalReadable() : io.IsRemoteReadable()))
            continue;
        size_t count = 0;
        const int ok = local ? io.ReadLocal(buffer.data(), buffer.size(), &count)
                             : io.ReadRemote(buffer.data(), buffer.size(), &count);
        // A failed read ends the wait at once. A successful read of zero bytes loops on until the
        // deadline, which is how a dropped datagram shows up as nullopt after the limit.
        if (!ok)
            return std::nullopt;
        if (count > 0)
            return std::string(buffer.begin(), buffer.begin() + static_cast<long>(count));
    }
    return std::nullopt;
}

std::optional<std::string> ReadRemoteDatagram(CUDPNetIO& io, std::chrono::milliseconds limit = 2s) {
    return ReadDatagram(io, Side::Remote, limit);
}

std::optional<std::string> ReadLocalDatagram(CUDPNetIO& io, std::chrono::milliseconds limit = 2s) {
    return ReadDatagram(io, Side::Local, limit);
}

TEST(UDPNetIO, FirstCandidateToAnswerBecomesTheOnlyPeer) {
    Endpoint a = Endpoint::Bind("127.0.0.1", 0);
    ASSERT_TRUE(a.socket);
    // b and c bind, on other loopback addresses, the port a was given. All three candidates then
    // share the single port passed to ConnectRemote.
    Endpoint b = Endpoint::Bind("127.0.0.2", a.port);
    Endpoint c = Endpoint::Bind("127.0.0.3", a.port);
    ASSERT_TRUE(b.socket && c.socket) << "port " << a.port << " is taken on 127.0.0.2/3";

    CUDPNetIO io;
    ASSERT_TRUE(io.ConnectRemote("127.0.0.1, 127.0.0.2;127.0.0.3 127.0.0.2", a.port));
    EXPECT_EQ(io.PeerCount(), 3u);
    const std::string endpoints = io.GetLocalEndpoints();
    // Two spaces mean three entries, one local endpoint per candidate.
    EXPECT_EQ(std::count(endpoints.begin(), endpoints.end(), ' '), 2) << endpoints;

    // Every candidate is addressed at once.
    ASSERT_TRUE(io.WriteRemote("hello", 5));
    EXPECT_EQ(a.Receive(), "hello");
    EXPECT_EQ(b.Receive(), "hello");
    EXPECT_EQ(c.Receive(), "hello");

    // The second candidate answers first (to the socket that addressed it).
    uint32_t ip = 0;
    uint16_t port = 0;
    std::vector<std::string> sockets;
    {
        std::string rest = endpoints;
        size_t start = 0;
        while (start < rest.size()) {
            size_t end = rest.find(' ', start);
            if (end == std::string::npos)
                end = rest.size();
            sockets.push_back(rest.substr(start, end - start));
            // Skipping the space moves start past the last entry, which ends the loop.
            start = end + 1;
        }
    }
    // The map is ordered by address: 127.0.0.1, .2, .3.
    ASSERT_EQ(sockets.size(), 3u);
    ParseDottedIPv4("127.0.0.1", ip);
    // b answers from its own address and port to the second socket's port, as a reply to what that
    // socket sent it.
    port = PortOf(sockets[1]);
    ASSERT_TRUE(b.SendTo(ip, port, "from b"));
    EXPECT_EQ(ReadRemoteDatagram(io), "from b");
    // After b answers, the count falls from 3 to 1. The next write reaches only b, and the short
    // waits on a and c confirm it.
    EXPECT_EQ(io.PeerCount(), 1u);
    ASSERT_TRUE(io.WriteRemote("only b", 6));
    EXPECT_EQ(b.Receive(), "only b");
    EXPECT_FALSE(a.Receive(100ms).has_value());
    EXPECT_FALSE(c.Receive(100ms).has_value());
}

TEST(UDPNetIO, DatagramFromAnUnknownSourceIsDropped) {
    Endpoint peer = Endpoint::Bind("127.0.0.1", 0);
    Endpoint stranger = Endpoint::Bind("127.0.0.1", 0);
    CUDPNetIO io;
    ASSERT_TRUE(io.ConnectRemote("127.0.0.1", peer.port));
    const uint16_t socketPort = PortOf(io.GetLocalEndpoints());
    uint32_t loopback = kLoopbackIPv4;
    // The stranger uses the peer's address but another port, so a source is matched by port as
    // well as by address.
    ASSERT_TRUE(stranger.SendTo(loopback, socketPort, "intruder"));
    // With the datagram dropped, the read polls until its 300 ms limit and returns nullopt, and
    // the drop is counted.
    EXPECT_FALSE(ReadRemoteDatagram(io, 300ms).has_value());
    EXPECT_EQ(io.DroppedCount(), 1u);
    ASSERT_TRUE(peer.SendTo(loopback, socketPort, "genuine"));
    EXPECT_EQ(ReadRemoteDatagram(io), "genuine");

    // On the local side, once the endpoint is known, nobody else is heard either.
    ASSERT_TRUE(io.ConnectLocal({}, 0));
    // ConnectLocal with no address and port 0 lets the system choose, so the port is read back
    // here.
    const uint16_t localPort = PortOf(io.GetLocalSocketEndpoint());
    Endpoint client = Endpoint::Bind("127.0.0.1", 0);
    ASSERT_TRUE(client.SendTo(loopback, localPort, "client"));
    // The first sender becomes the local peer. The later pretender is not delivered, and replies
    // go only to the client.
    EXPECT_EQ(ReadLocalDatagram(io), "client");
    ASSERT_TRUE(stranger.SendTo(loopback, localPort, "pretender"));
    EXPECT_FALSE(ReadLocalDatagram(io, 300ms).has_value());
    ASSERT_TRUE(io.WriteLocal("back", 4));
    EXPECT_EQ(client.Receive(), "back");
    EXPECT_FALSE(stranger.Receive(100ms).has_value());
}

TEST(UDPNetIO, LocalWriteBeforeTheFirstDatagramIsDroppedAndTheSocketStays) {
    CUDPNetIO io;
    ASSERT_TRUE(io.ConnectLocal({}, 0));
    // The early write still reports 1. With no peer known its bytes go nowhere, count as dropped,
    // and the socket stays open.
    EXPECT_EQ(io.WriteLocal("early", 5), 1);
    EXPECT_TRUE(io.IsLocalConnected());
    EXPECT_EQ(io.DroppedCount(), 1u);
    Endpoint client = Endpoint::Bind("127.0.0.1", 0);
    ASSERT_TRUE(client.SendTo(kLoopbackIPv4, PortOf(io.GetLocalSocketEndpoint()), "hi"));
    EXPECT_EQ(ReadLocalDatagram(io), "hi");
    // The peer is reported as "address:port" of whoever sent first.
    EXPECT_EQ(io.GetLocalPeer(), "127.0.0.1:" + std::to_string(client.port));
    ASSERT_TRUE(io.WriteLocal("late", 4));
    EXPECT_EQ(client.Receive(), "late");
}

TEST(UDPNetIO, LongDatagramsPassWholeAndTwelveAddressesOpenTen) {
    Endpoint peer = Endpoint::Bind("127.0.0.1", 0);
    CUDPNetIO io;
    ASSERT_TRUE(io.ConnectRemote("127.0.0.1", peer.port));
    // Multiplying by 7 wraps into a varied byte pattern that includes zero bytes, so truncation,
    // reordering or stopping at a zero byte would all show as a mismatch.
    std::string big(60000, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(io.WriteRemote(big.data(), big.size()));
    EXPECT_EQ(peer.Receive(), big);
    // The same size travels the other way, through the transport's kMaxDatagram read buffer.
    ASSERT_TRUE(peer.SendTo(kLoopbackIPv4, PortOf(io.GetLocalEndpoints()), big));
    EXPECT_EQ(ReadRemoteDatagram(io), big);

    std::string twelve;
    for (int i = 1; i <= 12; ++i)
        twelve += "127.0.1." + std::to_string(i) + " ";
    CUDPNetIO many;
    // ConnectRemote still succeeds with twelve addresses (the trailing space included), but the
    // peer count stops at kMaxPeers.
    ASSERT_TRUE(many.ConnectRemote(twelve, 5000));
    EXPECT_EQ(many.PeerCount(), CUDPNetIO::kMaxPeers);
}

TEST(UDPNetIO, AMinuteWithoutTrafficClosesEverything) {
    // Stands still between the steps: just before the limit is just before it, however slowly
    // the test runs.
    CSteppedNetClock clock;
    CUDPNetIO io;
    io.SetClock(&clock);
    ASSERT_TRUE(io.ConnectLocal({}, 0));
    ASSERT_TRUE(io.ConnectRemote("127.0.0.1 127.0.0.2", 5000));
    // At 59 s, still under the minute, the readiness check leaves everything connected. At 61 s in
    // total, the same check finds both sides closed.
    clock.Advance(59s);
    EXPECT_EQ(io.IsRemoteReadable(), 0);
    EXPECT_TRUE(io.IsConnected());
    clock.Advance(2s);
    EXPECT_EQ(io.IsRemoteReadable(), 0);
    EXPECT_FALSE(io.IsRemoteConnected());
    EXPECT_FALSE(io.IsLocalConnected());
}

} // namespace
} // namespace krel

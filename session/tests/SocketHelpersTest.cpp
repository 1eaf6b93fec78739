/*
 * Exercises the socket helpers over real loopback sockets: port parsing, listener backlog, exact
 * and line reads, cancellable connects and reads, parallel connects, UDP port fallback, and the
 * server side of the SOCKS 4, 4a and 5 handshakes. Most tests build a TcpPair, write on its client
 * end and read with the helper under test on its server end. Every listener binds port 0, so each
 * test gets fresh ports. Blocking calls that must be interrupted wait on a CWakeEvent that a
 * second thread signals. That thread is joined before the test returns, so the locals its lambda
 * captures stay alive.
 */
#include "session/SocketHelpers.h"

#include "ProxyTestSupport.h"

#include <array>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace krel {
namespace {

using namespace krel::test;
using namespace std::chrono_literals;

// A connected pair of loopback TCP sockets.
struct TcpPair {
    CSocket client;
    CSocket server;
    TcpPair() {
        // Port 0 lets the system choose a free port, which LocalPort reads back. The connect
        // completes against the backlog before accept runs, so one thread can set up both ends.
        CSocket listening = CreateListeningSocket(0, true);
        client = Connect(LocalPort(listening.Get()));
        // AcceptWithTimeout must return 1 and fill server; a failure is only reported, so a test
        // using the pair would then fail on its first read.
        EXPECT_EQ(AcceptWithTimeout(listening.Get(), server, nullptr, 2000000), 1);
    }
};

// Builds a byte string from integers so binary protocol messages, zero bytes included, can be
// written inline; each value is narrowed to char, so 255 becomes the byte 0xff.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out.push_back(static_cast<char>(v));
    return out;
}

// ParsePort accepts only plain decimal text from 1 to 65535. A sign, trailing letters, an empty
// string and out-of-range values all give 0, so 0 doubles as the failure result.
TEST(SocketHelpers, PortsOutsideTheRangeAreRefused) {
    struct Case {
        const char* text;
        int port;
    } cases[] = {{"1", 1}, {"65535", 65535}, {"0", 0},   {"65536", 0}, {"-1", 0},
                 {"", 0},  {"80x", 0},       {"+80", 0}, {"999999", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(ParsePort(c.text), c.port) << c.text;
    uint32_t ip = 0;
    uint16_t port = 0;
    // ParseHostPort needs an explicit port and rejects port 0 and ports above 65535 by returning
    // 0; the outputs are checked only after the successful call.
    EXPECT_EQ(ParseHostPort("127.0.0.1:0", ip, port), 0);
    EXPECT_EQ(ParseHostPort("127.0.0.1:70000", ip, port), 0);
    EXPECT_EQ(ParseHostPort("127.0.0.1", ip, port), 0);
    ASSERT_EQ(ParseHostPort("127.0.0.1:443", ip, port), 1);
    EXPECT_EQ(ip, kLoopbackIPv4);
    EXPECT_EQ(port, 443);
    // Both connect helpers turn down an invalid port; ConnectWithTimeout takes the port as an int,
    // so 65536 reaches it without being narrowed to 0.
    EXPECT_FALSE(ConnectToAddress("127.0.0.1:0", 1));
    EXPECT_FALSE(ConnectWithTimeout("127.0.0.1", 65536, 1));
}

// A burst of clients before the listener gets to accept any is queued, not dropped: every
// connect completes at once (a dropped one would wait for the kernel's retry, a second on).
TEST(SocketHelpers, ListeningSocketQueuesABurstOfClients) {
    // 300 non-blocking connects are started before anything is accepted, so the whole burst must
    // sit in the listener's backlog.
    CSocket listening = CreateListeningSocket(0, true);
    const uint16_t port = LocalPort(listening.Get());
    constexpr int kClients = 300;
    std::vector<CSocket> clients;
    for (int i = 0; i < kClients; ++i) {
        CSocket s = OpenTcpSocket();
        ASSERT_TRUE(s && SetSocketBlocking(s.Get(), false));
        // A non-blocking connect may report that it is still in progress; only Failed ends the
        // test here.
        ASSERT_NE(StartConnect(s.Get(), kLoopbackIPv4, port), ConnectStatus::Failed);
        clients.push_back(std::move(s));
    }
    // A single 800 ms deadline covers all clients, so a connect retried by the kernel would miss
    // it. The time left is recomputed for each socket and clamped at 0, so once it is spent each
    // poll only checks the socket's current state.
    const auto deadline = std::chrono::steady_clock::now() + 800ms;
    int connected = 0;
    for (CSocket& s : clients) {
        PollEntry entry{s.Get(), kPollOut, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // A socket counts only when it turns writable and its pending error is 0; writable with an
        // error would mean the connect failed.
        if (PollSockets(&entry, 1, std::max<int>(0, static_cast<int>(left.count())), nullptr) ==
                1 &&
            PendingSocketError(s.Get()) == 0)
            ++connected;
    }
    EXPECT_EQ(connected, kClients);
}

TEST(SocketHelpers, RecvExactWithCountOnAnIdleNonBlockingSocketGivesOneAndNoBytes) {
    TcpPair pair;
    ASSERT_TRUE(SetSocketBlocking(pair.server.Get(), false));
    std::array<char, 16> buffer{};
    // Preset to 99, so reading back 0 proves that RecvExact wrote the count.
    size_t received = 99;
    // When given a count pointer, RecvExact on a non-blocking socket returns 1 with whatever bytes
    // are ready, even none.
    EXPECT_EQ(RecvExact(pair.server.Get(), buffer.data(), buffer.size(), &received), 1);
    EXPECT_EQ(received, 0u);

    ASSERT_EQ(SendText(pair.client.Get(), "abc"), 0);
    // The bytes may not have arrived yet, and a single read could legitimately return 0 bytes, so
    // the read is retried until some come.
    ASSERT_TRUE(WaitFor([&] {
        return RecvExact(pair.server.Get(), buffer.data(), buffer.size(), &received) == 1 &&
               received > 0;
    }));
    EXPECT_EQ(std::string(buffer.data(), received), "abc");

    // Without a count the read waits for exactly that many bytes, across several sends.
    std::thread writer([&] {
        (void)SendText(pair.client.Get(), "12");
        std::this_thread::sleep_for(20ms);
        (void)SendText(pair.client.Get(), "345");
    });
    // Without a count pointer, RecvExact waits for all 5 bytes even on this non-blocking socket,
    // joining two sends that arrive 20 ms apart.
    EXPECT_EQ(RecvExact(pair.server.Get(), buffer.data(), 5), 1);
    writer.join();
    EXPECT_EQ(std::string(buffer.data(), 5), "12345");

    pair.client.Close();
    // After the peer closes, a read that cannot be filled returns -1.
    EXPECT_EQ(RecvExact(pair.server.Get(), buffer.data(), 1), -1);
}

// Nothing is ever sent, so both reads would wait forever. Signal is called only once, so the
// ReadLine call relies on the event still being signalled after RecvExact has returned -1.
TEST(SocketHelpers, CancelEndsABlockingReadAndALineRead) {
    TcpPair pair;
    CWakeEvent cancel;
    std::thread waker([&] {
        std::this_thread::sleep_for(50ms);
        cancel.Signal();
    });
    std::array<char, 4> buffer{};
    EXPECT_EQ(RecvExact(pair.server.Get(), buffer.data(), buffer.size(), nullptr, &cancel), -1);
    std::string line;
    EXPECT_EQ(ReadLine(pair.server.Get(), line, &cancel), -1);
    waker.join();
}

TEST(SocketHelpers, ReadLineKeepsTheLineFeedAndLeavesTheRestAndStopsAt4096) {
    TcpPair pair;
    ASSERT_EQ(SendText(pair.client.Get(), "first line\nsecond"), 0);
    std::string line;
    // The returned length includes the line feed: 10 characters plus '\n' gives 11. Reading stops
    // there, so the next 6 bytes are still on the socket.
    EXPECT_EQ(ReadLine(pair.server.Get(), line), 11);
    EXPECT_EQ(line, "first line\n");
    std::array<char, 6> rest{};
    EXPECT_EQ(RecvExact(pair.server.Get(), rest.data(), rest.size()), 1);
    EXPECT_EQ(std::string(rest.data(), rest.size()), "second");

    const std::string longText(5000, 'x');
    ASSERT_EQ(SendText(pair.client.Get(), longText), 0);
    // Text without a line feed is cut at 4096 bytes, and ReadLine returns 4096; the remaining 904
    // 'x' bytes stay unread.
    EXPECT_EQ(ReadLine(pair.server.Get(), line), 4096);
    EXPECT_EQ(line, std::string(4096, 'x'));
}

TEST(SocketHelpers, ConnectParallelNeverPicksARefusedSocket) {
    // A port that refuses (bound, not listening) listed first, a listening one second.
    CSocket closed = OpenTcpSocket();
    // A port that is bound but not listening refuses loopback connects at once.
    ASSERT_TRUE(BindSocket(closed.Get(), kLoopbackIPv4, 0, false));
    const uint16_t refusing = LocalPort(closed.Get());
    CSocket listening = CreateListeningSocket(0, true);
    const uint16_t open = LocalPort(listening.Get());

    // The refusing pair is listed first, so the call has to pass over the refused attempt instead
    // of taking the first pair it was given.
    CSocket winner = ConnectParallel("127.0.0.1", refusing, "127.0.0.1", open, 0);
    ASSERT_TRUE(winner);
    uint32_t ip = 0;
    uint16_t peerPort = 0;
    ASSERT_TRUE(GetPeerEndpoint(winner.Get(), ip, peerPort));
    EXPECT_EQ(peerPort, open);
    // The winning socket is handed back in blocking mode.
    EXPECT_TRUE(IsSocketBlocking(winner.Get()));

    // A list naming the refused address twice, and a pair of empty hosts, both yield no socket.
    EXPECT_FALSE(ConnectParallel("127.0.0.1, 127.0.0.1;", refusing, "", 0, 0));
    EXPECT_FALSE(ConnectParallel("", 1, "", 2, 0));
    // Spaces around the host are tolerated, and the call succeeds because the second address
    // listens.
    EXPECT_TRUE(ConnectToAnyAddress("127.0.0.1:" + std::to_string(refusing),
                                    " 127.0.0.1 :" + std::to_string(open), 0));
}

TEST(SocketHelpers, ConnectIsCancellable) {
    CBlackHole hole;
    // Hangs() confirms first that connects to this port really stall; otherwise a quick failure
    // would pass the test without showing cancellation.
    ASSERT_TRUE(hole.Hangs());
    CWakeEvent cancel;
    std::thread waker([&] {
        std::this_thread::sleep_for(100ms);
        cancel.Signal();
    });
    const auto start = std::chrono::steady_clock::now();
    // The timeout argument is 0, so the test relies on the cancel event, signalled after 100 ms,
    // to end the wait; the 3 s bound checks that it did.
    CSocket s = ConnectWithTimeout("127.0.0.1", hole.Port(), 0, &cancel);
    const auto took = std::chrono::steady_clock::now() - start;
    waker.join();
    EXPECT_FALSE(s);
    EXPECT_LT(took, 3s);
}

TEST(SocketHelpers, UdpSocketTakesTheFirstFreeOfElevenPorts) {
    // Find a base port whose eleven ports are free, then occupy the first ten.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // Port 0 picks a free base port. The probe is closed before the run is occupied, so
        // another process may take one of the ports in between, and the attempt is then retried.
        CSocket probe = CreateUdpSocket("127.0.0.1", 0);
        uint16_t base = LocalPort(probe.Get());
        probe.Close();
        // Keeps base+10 below 65536.
        if (base > 65000)
            continue;
        std::vector<CSocket> busy;
        for (uint16_t p = base; p < base + 10; ++p) {
            CSocket s = OpenUdpSocket();
            if (!BindSocket(s.Get(), kLoopbackIPv4, p, false))
                break;
            busy.push_back(std::move(s));
        }
        if (busy.size() != 10)
            continue;
        // With base through base+9 held, base+10 is the only free candidate among the eleven
        // CreateUdpSocket tries in order.
        CSocket s = CreateUdpSocket("127.0.0.1", base);
        if (!s)
            continue; // the eleventh was taken by someone else meanwhile
        EXPECT_EQ(LocalPort(s.Get()), base + 10);
        // s now holds the eleventh port, so no port in the run is free and the call must fail.
        CSocket none = CreateUdpSocket("127.0.0.1", base);
        CSocket alsoBusy = OpenUdpSocket();
        EXPECT_FALSE(none) << "all eleven ports are busy";
        return;
    }
    FAIL() << "no free run of eleven UDP ports";
}

// ---- The SOCKS server side, byte by byte.

struct SocksCase {
    const char* name;
    std::string request;
    std::string expectedReply;
    std::string expectedDestination;
};

// Lets gtest print a case by its name instead of dumping its byte strings.
void PrintTo(const SocksCase& c, std::ostream* os) {
    *os << c.name;
}

class SocksServerSide : public ::testing::TestWithParam<SocksCase> {};

TEST_P(SocksServerSide, RepliesAndYieldsTheDestination) {
    const SocksCase& c = GetParam();
    TcpPair pair;
    // The whole request is sent before the reader starts. The reply is read on the client side
    // with a 3 s limit while ReadSocksRequest runs on its own thread. An expected reply of ""
    // means the server must send nothing, and the destination then stays empty.
    ASSERT_EQ(SendText(pair.client.Get(), c.request), 0);
    std::string destination;
    std::thread reader([&] { destination = ReadSocksRequest(pair.server.Get()); });
    const std::string reply = RecvBytes(pair.client.Get(), c.expectedReply.size(), 3000ms);
    reader.join();
    EXPECT_EQ(reply, c.expectedReply);
    EXPECT_EQ(destination, c.expectedDestination);
}

std::string Socks4a(const std::string& user, const std::string& host) {
    return Bytes({4, 1, 0x1f, 0x90, 0, 0, 0, 1}) + user + std::string(1, '\0') + host +
           std::string(1, '\0');
}

// In SOCKS 4, 90 grants and 91 refuses, and the reply echoes the request's port and address. Host
// names of 255 bytes pass, and hosts or user ids of 256 are refused. A SOCKS 5 reply is the method
// choice followed by a reply with address type 1 and an all-zero address. Method 255 refuses a
// client that offers only user/password, code 7 refuses BIND, and code 8 refuses IPv6.
INSTANTIATE_TEST_SUITE_P(
    Requests, SocksServerSide,
    ::testing::Values(
        SocksCase{"socks4", Bytes({4, 1, 0x1f, 0x90, 10, 1, 2, 3}) + "me" + std::string(1, '\0'),
                  Bytes({4, 90, 0x1f, 0x90, 10, 1, 2, 3}), "10.1.2.3:8080"},
        SocksCase{"socks4a", Socks4a("", "example.org"), Bytes({4, 90, 0x1f, 0x90, 0, 0, 0, 1}),
                  "example.org:8080"},
        SocksCase{"socks4AddressZeroRefused",
                  Bytes({4, 1, 0x1f, 0x90, 0, 0, 0, 0}) + std::string(2, '\0'),
                  Bytes({4, 91, 0x1f, 0x90, 0, 0, 0, 0}), ""},
        SocksCase{"socks4BindRefused",
                  Bytes({4, 2, 0x1f, 0x90, 10, 1, 2, 3}) + "me" + std::string(1, '\0'),
                  Bytes({4, 91, 0x1f, 0x90, 10, 1, 2, 3}), ""},
        SocksCase{"socks4aEmptyHostRefused", Socks4a("u", ""),
                  Bytes({4, 91, 0x1f, 0x90, 0, 0, 0, 1}), ""},
        SocksCase{"socks4aHostOf255", Socks4a("u", std::string(255, 'h')),
                  Bytes({4, 90, 0x1f, 0x90, 0, 0, 0, 1}), std::string(255, 'h') + ":8080"},
        SocksCase{"socks4aHostOf256Refused", Socks4a("u", std::string(256, 'h')),
                  Bytes({4, 91, 0x1f, 0x90, 0, 0, 0, 1}), ""},
        SocksCase{"socks4UserIdOf256Refused",
                  Bytes({4, 1, 0x1f, 0x90, 10, 1, 2, 3}) + std::string(256, 'u') +
                      std::string(1, '\0'),
                  Bytes({4, 91, 0x1f, 0x90, 10, 1, 2, 3}), ""},
        SocksCase{"socks5Address", Bytes({5, 1, 0, 5, 1, 0, 1, 127, 0, 0, 1, 0x07, 0x4f}),
                  Bytes({5, 0, 5, 0, 0, 1, 0, 0, 0, 0, 0, 0}), "127.0.0.1:1871"},
        SocksCase{"socks5Name",
                  Bytes({5, 2, 2, 0, 5, 1, 0, 3, 9}) + "localhost" + Bytes({0x07, 0x4f}),
                  Bytes({5, 0, 5, 0, 0, 1, 0, 0, 0, 0, 0, 0}), "localhost:1871"},
        SocksCase{"socks5OnlyUserPassword", Bytes({5, 1, 2}), Bytes({5, 255}), ""},
        SocksCase{"socks5BindRefused", Bytes({5, 1, 0, 5, 2, 0, 1, 127, 0, 0, 1, 0, 80}),
                  Bytes({5, 0, 5, 7, 0, 1, 0, 0, 0, 0, 0, 0}), ""},
        SocksCase{"socks5Ipv6Refused", Bytes({5, 1, 0, 5, 1, 0, 4}),
                  Bytes({5, 0, 5, 8, 0, 1, 0, 0, 0, 0, 0, 0}), ""},
        SocksCase{"unknownVersion", Bytes({6, 1}), "", ""},
        SocksCase{"notSocksAtAll", "GET / HTTP/1.0\r\n\r\n", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The handshake takes exactly the request: what the client sends right after it stays on the
// socket for the relay.
TEST(SocketHelpers, SocksRequestLeavesTheBytesAfterIt) {
    TcpPair pair;
    // The request and the next protocol line go out in one send, so any read past the request's
    // end would swallow the line.
    ASSERT_EQ(SendText(pair.client.Get(), Bytes({4, 1, 0x1f, 0x90, 10, 1, 2, 3}) + "me" +
                                              std::string(1, '\0') + "VER 1 MSNP12\r\n"),
              0);
    EXPECT_EQ(ReadSocksRequest(pair.server.Get()), "10.1.2.3:8080");
    std::string line;
    EXPECT_GT(ReadLine(pair.server.Get(), line), 0);
    EXPECT_EQ(line, "VER 1 MSNP12\r\n");
}

// A client that sends part of its request and then waits is given up once the limit has
// passed on the handshake's clock.
TEST(SocketHelpers, SocksHandshakeEndsAtItsLimit) {
    TcpPair pair;
    // Only the first two bytes of a request are sent, so the reader keeps waiting for the rest.
    ASSERT_EQ(SendText(pair.client.Get(), Bytes({4, 1})), 0);
    CManualNetClock clock;
    std::atomic<bool> done{false};
    std::string destination = "unset";
    std::thread reader([&] {
        destination = ReadSocksRequest(pair.server.Get(), nullptr, &clock);
        done = true;
    });
    // The clock moves a second at a time until the handshake gives up.
    EXPECT_TRUE(WaitFor([&] {
        clock.Advance(1s);
        return done.load();
    }));
    reader.join();
    EXPECT_EQ(destination, "");
}

TEST(SocketHelpers, SocksRequestCutShortGivesNothing) {
    TcpPair pair;
    ASSERT_EQ(SendText(pair.client.Get(), Bytes({4, 1, 0x1f})), 0);
    // Closing after three bytes ends the stream mid-request; an empty string is the failure
    // result.
    pair.client.Close();
    EXPECT_EQ(ReadSocksRequest(pair.server.Get()), "");
}

TEST(SocketHelpers, AddressTexts) {
    TcpPair pair;
    EXPECT_EQ(GetSocketIPAddress(pair.client.Get(), true, true), "127.0.0.1");
    // The server's port read with false equals the client's read with true, so the flag switches
    // between the two ends of the connection.
    EXPECT_EQ(GetSocketPort(pair.server.Get(), false), GetSocketPort(pair.client.Get(), true));
    // An invalid descriptor gives the text "0" instead of an error.
    EXPECT_EQ(GetSocketPort(-1, true), "0");
    EXPECT_EQ(GetSocketEndpoint(pair.client.Get(), true, false),
              "127.0.0.1:" + GetSocketPort(pair.client.Get(), false));
    // A dotted address passes through unchanged, and an empty name gives an empty result.
    EXPECT_EQ(ResolveToDottedAddress("10.0.0.7"), "10.0.0.7");
    EXPECT_EQ(ResolveToDottedAddress(""), "");
    uint32_t ip = 0;
    EXPECT_EQ(ResolveHostAddress("localhost", ip), 1);
    EXPECT_EQ(ip >> 24, 127u);
}

} // namespace
} // namespace krel

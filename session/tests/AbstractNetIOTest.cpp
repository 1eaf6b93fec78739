#include "session/AbstractNetIO.h"

#include "ProxyTestSupport.h"
#include "session/Message.h"

#include <array>
#include <cerrno>
#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>

namespace krel {
namespace {

using namespace krel::test;
using namespace std::chrono_literals;

// A direct transport whose local side is one end of a loopback pair; the test holds the other
// end as "the client".
struct LocalClientTransport {
    CDirectNetIO transport;
    CSocket client;
    LocalClientTransport() {
        CSocket listening = CreateListeningSocket(0, true);
        client = Connect(LocalPort(listening.Get()));
        CSocket accepted;
        EXPECT_EQ(AcceptWithTimeout(listening.Get(), accepted, nullptr, 2000000), 1);
        transport.SetLocalSocket(std::move(accepted));
    }
};

TEST(AbstractNetIO, PushBackHoldsAtMostTenBytes) {
    CDirectNetIO transport;
    const std::string eleven(11, 'x');
    EXPECT_EQ(transport.PushBackLocal(eleven.data(), 11), 0);
    EXPECT_EQ(transport.PushBackLocal(eleven.data(), 10), 1);
    EXPECT_EQ(transport.PushBackLocalByte('y'), 0);
    EXPECT_EQ(transport.PushBackRemote(nullptr, 1), 0);
    EXPECT_EQ(transport.PushBackRemote(eleven.data(), 4), 1);
    EXPECT_EQ(transport.PushBackRemote(eleven.data(), 6), 1);
    EXPECT_EQ(transport.PushBackRemoteByte('z'), 0);
}

TEST(AbstractNetIO, PushedBackBytesAreReadableAndReadWithoutWaitingOnTheSocket) {
    LocalClientTransport t;
    EXPECT_EQ(t.transport.IsLocalReadable(), 0);
    ASSERT_EQ(t.transport.PushBackLocal("abc", 3), 1);
    EXPECT_EQ(t.transport.IsLocalReadable(), 1);

    // The socket is blocking and holds nothing: the read must still return at once.
    std::array<char, 64> buffer{};
    size_t count = 0;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(t.transport.ReadLocal(buffer.data(), buffer.size(), &count), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    EXPECT_EQ(std::string(buffer.data(), count), "abc");
    EXPECT_EQ(t.transport.IsLocalReadable(), 0);

    // Push-back first, then what the socket already has.
    ASSERT_EQ(SendText(t.client.Get(), "def"), 0);
    ASSERT_TRUE(WaitFor([&] { return t.transport.IsLocalReadable() == 1; }));
    ASSERT_EQ(t.transport.PushBackLocal("12", 2), 1);
    ASSERT_EQ(t.transport.ReadLocal(buffer.data(), buffer.size(), &count), 1);
    EXPECT_EQ(std::string(buffer.data(), count), "12def");

    // A read smaller than the push-back takes its head and keeps the tail.
    ASSERT_EQ(t.transport.PushBackLocal("wxyz", 4), 1);
    ASSERT_EQ(t.transport.ReadLocal(buffer.data(), 3, &count), 1);
    EXPECT_EQ(std::string(buffer.data(), count), "wxy");
    ASSERT_EQ(t.transport.ReadLocal(buffer.data(), buffer.size(), &count), 1);
    EXPECT_EQ(std::string(buffer.data(), count), "z");
}

TEST(AbstractNetIO, TextReadsTakePushedBackBytesFirst) {
    LocalClientTransport t;
    ASSERT_EQ(t.transport.PushBackLocal("GE", 2), 1);
    ASSERT_EQ(SendText(t.client.Get(), "T /x\nrest"), 0);
    std::string text;
    ASSERT_EQ(t.transport.ReadLocalText(text, -1), 1);
    EXPECT_EQ(text, "GET /x\n");
    ASSERT_EQ(t.transport.PushBackLocal("ab\ncd", 5), 1);
    ASSERT_EQ(t.transport.ReadLocalText(text, -1), 1);
    EXPECT_EQ(text, "ab\n");
    ASSERT_EQ(t.transport.ReadLocalText(text, 6), 1);
    EXPECT_EQ(text, "cdrest");
    // A line of pushed-back bytes and socket bytes still stops at 4096 characters.
    ASSERT_EQ(t.transport.PushBackLocal("0123456789", 10), 1);
    ASSERT_EQ(SendText(t.client.Get(), std::string(5000, 'y')), 0);
    ASSERT_EQ(t.transport.ReadLocalText(text, -1), 1);
    EXPECT_EQ(text.size(), 4096u);
    EXPECT_EQ(text.substr(0, 11), "0123456789y");
}

TEST(AbstractNetIO, SniffedPostIsReadAgainFirst) {
    LocalClientTransport t;
    ASSERT_EQ(SendText(t.client.Get(), "POST /index HTTP/1.0\r\n\r\n"), 0);
    bool tls = true;
    const std::string target = "127.0.0.1:80";
    ASSERT_EQ(t.transport.DetectTraffic(tls, &target), 1);
    EXPECT_FALSE(tls);
    CGenericMessage message;
    std::string relayed;
    ASSERT_TRUE(WaitFor([&] {
        if (t.transport.IsLocalReadable() && message.ReadFrom(t.transport, Side::Local))
            relayed.append(reinterpret_cast<const char*>(message.Data()), message.Length());
        return relayed.size() >= 24;
    }));
    EXPECT_EQ(relayed, "POST /index HTTP/1.0\r\n\r\n");
}

TEST(AbstractNetIO, SniffOnlyOnPorts80And443) {
    struct Case {
        std::string target;
        std::string first;
        int detected;
        bool tls;
    } cases[] = {{"127.0.0.1:443", "\x16\x03\x01", 1, true}, {"127.0.0.1:443", "\x80\x2e", 1, true},
                 {"127.0.0.1:443", "GET ", 0, false},        {"127.0.0.1:80", "GET /", 1, false},
                 {"127.0.0.1:80", "GEX", 0, false},          {"127.0.0.1:1863", "GET /", 0, false}};
    for (const Case& c : cases) {
        LocalClientTransport t;
        ASSERT_EQ(SendText(t.client.Get(), c.first), 0);
        // The sniff stops early when nothing is there yet.
        ASSERT_TRUE(WaitFor([&] { return t.transport.IsLocalReadable() == 1; }));
        bool tls = false;
        EXPECT_EQ(t.transport.DetectTraffic(tls, &c.target), c.detected) << c.target << c.first;
        EXPECT_EQ(tls, c.tls) << c.target;
        // Whatever was read is still there for the relay.
        std::string again;
        CGenericMessage message;
        ASSERT_TRUE(WaitFor([&] {
            if (t.transport.IsLocalReadable() && message.ReadFrom(t.transport, Side::Local))
                again.append(reinterpret_cast<const char*>(message.Data()), message.Length());
            return again.size() >= c.first.size();
        }));
        EXPECT_EQ(again, c.first);
    }
}

TEST(AbstractNetIO, LocalListenerGivesUpAfterElevenSeconds) {
    // Stands still between the steps: just before the limit is just before it, however slowly
    // the test runs.
    CSteppedNetClock clock;
    CDirectNetIO transport;
    transport.SetClock(&clock);
    std::string address;
    ASSERT_EQ(transport.OpenLocalListener(address, true, 0), 1);
    ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u);
    EXPECT_EQ(transport.AcceptLocalClient(true, 0), 1);
    EXPECT_EQ(transport.AcceptLocalClient(false, 0), 1);
    clock.Advance(10900ms);
    EXPECT_EQ(transport.AcceptLocalClient(true, 0), 1);
    clock.Advance(200ms);
    EXPECT_EQ(transport.AcceptLocalClient(true, 0), 0);
    EXPECT_FALSE(transport.IsListening());
    EXPECT_EQ(transport.AcceptLocalClient(true, 0), 0);
    // The port no longer takes clients.
    EXPECT_FALSE(ConnectToAddress(address, 1));
}

TEST(AbstractNetIO, AClientOfTheLocalListenerBecomesTheLocalSide) {
    CDirectNetIO transport;
    std::string address;
    ASSERT_EQ(transport.OpenLocalListener(address, true, 0), 1);
    CSocket client = ConnectToAddress(address, 2);
    ASSERT_TRUE(client);
    ASSERT_EQ(transport.AcceptLocalClient(true), 1);
    EXPECT_TRUE(transport.IsLocalConnected());
    EXPECT_FALSE(transport.IsListening());
    ASSERT_EQ(transport.WriteLocalText("hello\n"), 1);
    EXPECT_EQ(RecvBytes(client.Get(), 6), "hello\n");
}

TEST(AbstractNetIO, ShutdownFromAnotherThreadWakesABlockedRead) {
    LocalClientTransport t;
    std::thread waker([&] {
        std::this_thread::sleep_for(50ms);
        t.transport.ShutdownAll();
    });
    std::array<char, 8> buffer{};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(t.transport.ReadLocal(buffer.data(), buffer.size(), nullptr), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    waker.join();
    EXPECT_FALSE(t.transport.IsLocalConnected());
}

TEST(AbstractNetIO, FailedWriteClosesThatSide) {
    LocalClientTransport t;
    t.client.Close();
    std::string big(1 << 20, 'x');
    // The first write may still be taken by the kernel; a later one fails on the reset.
    ASSERT_TRUE(WaitFor([&] { return t.transport.WriteLocal(big.data(), big.size()) == 0; }));
    EXPECT_FALSE(t.transport.IsLocalConnected());
}

int IntOption(int fd, int level, int name) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &length), 0);
    return value;
}

// Both relayed sockets send short lines at once; the server side also probes a silent peer.
TEST(AbstractNetIO, RelayedSocketsSendAtOnceAndTheServerSideKeepsAlive) {
    CSocket server = CreateListeningSocket(0, true);
    LocalClientTransport t;
    ASSERT_EQ(
        t.transport.ConnectRemoteAddress("127.0.0.1:" + std::to_string(LocalPort(server.Get()))),
        1);
    const int local = t.transport.GetLocalSocket();
    const int remote = t.transport.GetRemoteSocket();
    EXPECT_EQ(IntOption(local, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(IntOption(remote, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(IntOption(remote, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(IntOption(remote, IPPROTO_TCP, TCP_KEEPIDLE), CAbstractNetIO::kKeepAliveIdleSeconds);
    EXPECT_EQ(IntOption(remote, IPPROTO_TCP, TCP_KEEPCNT), CAbstractNetIO::kKeepAliveProbes);
}

// Bytes written to a socket that the kernel has not sent yet (held back, or waiting for room).
int UnsentBytes(int fd) {
    int bytes = -1;
    EXPECT_EQ(::ioctl(fd, SIOCOUTQNSD, &bytes), 0);
    return bytes;
}

// A relayed piece that filled the reader's buffer may wait in the kernel for the next one; it
// leaves as soon as the relay finds nothing more to read on the other side (here the remote
// side, which is not even connected). A shorter piece, a line, is never held.
TEST(AbstractNetIO, AFullRelayedPieceIsHeldOnlyWhileMoreMayFollow) {
    LocalClientTransport t;
    const int fd = t.transport.GetLocalSocket();
    const std::string piece(CGenericMessage::kCapacity, 'p');
    ASSERT_EQ(t.transport.WriteRelayedPiece(Side::Local, piece.data(), 100, false), 1);
    EXPECT_EQ(UnsentBytes(fd), 0);
    ASSERT_EQ(t.transport.WriteRelayedPiece(Side::Local, piece.data(), piece.size(), true), 1);
    EXPECT_EQ(t.transport.IsRemoteReadable(), 0);
    EXPECT_EQ(UnsentBytes(fd), 0);
    EXPECT_EQ(RecvBytes(t.client.Get(), 100 + piece.size()).size(), 100 + piece.size());
}

// A batch holds its writes until it ends, except what SendHeld sends at once; the batch goes
// on after it.
TEST(AbstractNetIO, SendHeldSendsABatchsWritesSoFarAndTheBatchGoesOn) {
    LocalClientTransport t;
    const auto nothingWaiting = [&] {
        char byte = 0;
        return ::recv(t.client.Get(), &byte, 1, MSG_DONTWAIT) < 0 && errno == EAGAIN;
    };
    t.transport.BeginWriteBatch();
    ASSERT_EQ(t.transport.WriteLocal("one ", 4), 1);
    EXPECT_TRUE(nothingWaiting());
    ASSERT_EQ(t.transport.SendHeld(Side::Local), 1);
    EXPECT_EQ(RecvBytes(t.client.Get(), 4), "one ");
    ASSERT_EQ(t.transport.WriteLocal("two", 3), 1);
    EXPECT_TRUE(t.transport.IsBatching());
    EXPECT_TRUE(nothingWaiting());
    EXPECT_EQ(t.transport.SendHeld(Side::Remote), 1); // nothing held there, no socket either
    ASSERT_EQ(t.transport.FlushWrites(), 1);
    EXPECT_EQ(RecvBytes(t.client.Get(), 3), "two");
}

// Bytes sent to the transport's local side have come into its socket.
void WaitUntilReadable(int fd) {
    PollEntry entry{fd, kPollIn, 0};
    ASSERT_EQ(PollSockets(&entry, 1, 5000, nullptr), 1);
}

// What the transport knows of a side without asking its socket, and how long that holds:
// outside a relay pass every look asks; a look within a pass holds until the pass ends; what
// the connection's wait found holds for a few passes, so that a side the wait found empty is
// looked at again while the other side streams on and the connection never waits.
TEST(AbstractNetIO, WhatIsKnownOfASideHoldsForAPassOrAFewAfterAWait) {
    LocalClientTransport t;
    const int fd = t.transport.GetLocalSocket();
    EXPECT_EQ(t.transport.IsLocalReadable(), 0);
    ASSERT_EQ(SendText(t.client.Get(), "one\r\n"), 0);
    WaitUntilReadable(fd);
    EXPECT_EQ(t.transport.IsLocalReadable(), 1); // outside a pass: asked again
    std::array<char, 64> buffer{};
    size_t count = 0;
    ASSERT_EQ(t.transport.ReadLocal(buffer.data(), buffer.size(), &count), 1);

    // A look within a pass holds until the pass ends.
    t.transport.BeginRelayPass();
    EXPECT_EQ(t.transport.IsLocalReadable(), 0);
    ASSERT_EQ(SendText(t.client.Get(), "two\r\n"), 0);
    WaitUntilReadable(fd);
    EXPECT_EQ(t.transport.IsLocalReadable(), 0);
    EXPECT_TRUE(t.transport.IsKnownDrained(Side::Local));
    t.transport.EndRelayPass();
    EXPECT_FALSE(t.transport.IsKnownDrained(Side::Local));
    t.transport.BeginRelayPass();
    EXPECT_EQ(t.transport.IsLocalReadable(), 1);
    ASSERT_EQ(t.transport.ReadLocal(buffer.data(), buffer.size(), &count), 1);
    EXPECT_EQ(std::string(buffer.data(), count), "two\r\n");
    t.transport.EndRelayPass();

    // The wait found the side empty; bytes come after it. The side counts as drained for the
    // pass that follows the wait and kDrainedPasses more, then it is asked again.
    PollEntry waited{fd, kPollIn, 0};
    t.transport.NoteWaitResult(&waited, 1);
    ASSERT_EQ(SendText(t.client.Get(), "three\r\n"), 0);
    WaitUntilReadable(fd);
    for (uint32_t pass = 1; pass <= CAbstractNetIO::kDrainedPasses + 1; ++pass) {
        SCOPED_TRACE(pass);
        t.transport.BeginRelayPass();
        const bool drained = pass <= CAbstractNetIO::kDrainedPasses;
        EXPECT_EQ(t.transport.IsKnownDrained(Side::Local), drained);
        EXPECT_EQ(t.transport.IsLocalReadable(), drained ? 0 : 1);
        t.transport.EndRelayPass();
    }
}

// A busy transport keeps the blocks of its input and of its write batches from read to read
// and batch to batch; TrimBuffers, called before the connection sleeps, lets the emptied ones
// go, and keeps a block that still holds part of a message.
TEST(AbstractNetIO, BlocksStayWhileBusyAndGoWhenTrimmed) {
    LocalClientTransport t;
    const std::string big(20000, 'b');
    ASSERT_EQ(SendAll(t.client.Get(), big.data(), big.size()), 0);
    size_t taken = 0;
    while (taken < big.size()) {
        WaitUntilReadable(t.transport.GetLocalSocket());
        ASSERT_EQ(t.transport.ReceiveInput(Side::Local, 64 * 1024), 1);
        taken += t.transport.Input(Side::Local).size();
        t.transport.ConsumeInput(Side::Local, t.transport.Input(Side::Local).size());
    }
    t.transport.BeginWriteBatch();
    ASSERT_EQ(t.transport.WriteLocal(big.data(), big.size()), 1);
    ASSERT_EQ(t.transport.FlushWrites(), 1);
    EXPECT_EQ(RecvBytes(t.client.Get(), big.size()).size(), big.size());
    EXPECT_GT(t.transport.HeldBufferBytes(), 2 * big.size());
    t.transport.TrimBuffers();
    EXPECT_LT(t.transport.HeldBufferBytes(), CAbstractNetIO::kKeptInputBytes);

    // Part of a message waits in the input: its block stays.
    const std::string part = "MSG 1 N 9000\r\n" + std::string(5000, 'p');
    ASSERT_EQ(SendAll(t.client.Get(), part.data(), part.size()), 0);
    while (t.transport.Input(Side::Local).size() < part.size()) {
        WaitUntilReadable(t.transport.GetLocalSocket());
        ASSERT_EQ(t.transport.ReceiveInput(Side::Local, 64 * 1024), 1);
    }
    t.transport.TrimBuffers();
    EXPECT_EQ(t.transport.Input(Side::Local), part);
}

TEST(AbstractNetIO, NamesAndRemoteAddresses) {
    CDirectNetIO direct;
    EXPECT_EQ(direct.GetName(), "Direct mode");
    EXPECT_EQ(direct.ConnectRemoteAddress("127.0.0.1"), 0);
    EXPECT_EQ(direct.ConnectRemoteAddress("127.0.0.1:0"), 0);
    EXPECT_EQ(direct.ConnectRemoteAddress("127.0.0.1:99999"), 0);
    CSocket listening = CreateListeningSocket(0, true);
    const uint16_t port = LocalPort(listening.Get());
    ASSERT_EQ(direct.ConnectRemoteAddress("127.0.0.1:" + std::to_string(port)), 1);
    EXPECT_EQ(direct.RemotePort(), port);
    EXPECT_TRUE(direct.IsRemoteConnected());
    EXPECT_FALSE(direct.IsConnected());
    CSocket taken = direct.ForgetRemoteSocket();
    EXPECT_TRUE(taken);
    EXPECT_FALSE(direct.IsRemoteConnected());
}

} // namespace
} // namespace krel

// The direct links of P2P sessions, run by a listener of the proxy: a TCP link carries frames
// of a 4-byte little-endian length and encrypts them toward the peer's proxy; a UDP relay does
// the same with datagrams and lets only the addressed endpoints in. An end the link connects
// to gives up with the connection's stop or after its time limit.

#include "BlackHole.h"
#include "MSNScript.h"
#include "MSNTestEnvironment.h"
#include "crypto/CryptoHelpers.h"
#include "msn/MSNTransferLink.h"
#include "msn/MSNUDPP2PSessionConnection.h"
#include "session/SocketHelpers.h"

#include <atomic>
#include <cryptopp/aes.h>
#include <future>
#include <gtest/gtest.h>

namespace krel {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

const uint8_t kKey[16] = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6};

std::unique_ptr<CMSNTransferKeys> Keys() {
    auto keys = std::make_unique<CMSNTransferKeys>();
    keys->encryptor = std::make_unique<CryptoPP::AES::Encryption>(kKey, 16);
    keys->decryptor = std::make_unique<CryptoPP::AES::Decryption>(kKey, 16);
    return keys;
}

// What the proxy on the other end does: the same keys, the same chained format.
std::string Seal(std::string bytes) {
    auto keys = Keys();
    EncryptBufferChained(keys->encryptor.get(), bytes.data(), bytes.size(), true);
    return bytes;
}
std::string Open(std::string bytes) {
    auto keys = Keys();
    DecryptBufferChained(keys->decryptor.get(), bytes.data(), bytes.size(), keys->encryptor.get());
    return bytes;
}

std::string Frame(const std::string& bytes) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<char>((bytes.size() >> (8 * i)) & 0xff);
    return out + bytes;
}

// A P2P data message: session id 7 in the first word, then 44 more header bytes and data.
std::string DataFrame(char fill, size_t size) {
    std::string bytes(size, fill);
    bytes[0] = 7;
    bytes[1] = bytes[2] = bytes[3] = 0;
    return bytes;
}

std::optional<std::string> ReadFrame(TestSocket& s) {
    auto header = s.ReadExact(4, 5s);
    if (!header)
        return std::nullopt;
    size_t n = 0;
    for (int i = 0; i < 4; ++i)
        n |= static_cast<size_t>(static_cast<uint8_t>((*header)[i])) << (8 * i);
    return s.ReadExact(n, 5s);
}

class MSNP2PLink : public ::testing::Test {
protected:
    FreshHome home;
    ScriptedSwitchboard sb{12};
    ScriptedNotificationServer ns{12, &sb};
};

TEST_F(MSNP2PLink, TcpFramesPassWholeAndAreEncryptedTowardThePeer) {
    ProxyUnderTest proxy(ns.Address());
    TestListener client; // the own client offered to listen here
    auto setup = std::make_unique<CMSNTransferSetup>();
    setup->kind = MsnConnectionKind::P2P;
    setup->clientTarget = client.Address();
    setup->peerListener = CreateListeningSocket(0, true);
    const std::string peerAddress = "127.0.0.1:" + GetSocketPort(setup->peerListener.Get(), false);
    setup->keys = Keys();
    setup->encryptFrames = true;
    proxy.Direct()->RequestTransfer(nullptr, std::move(setup));

    TestSocket toClient = client.Accept(5s);
    ASSERT_TRUE(toClient.Valid());
    TestSocket peer = TestSocket::Connect(peerAddress);
    ASSERT_TRUE(peer.Valid());

    // The direct connection's handshake and a data frame, from the peer's proxy (sealed).
    ASSERT_TRUE(peer.SendAll(Frame(Seal(std::string("foo\0", 4)))));
    EXPECT_EQ(ReadFrame(toClient), std::string("foo\0", 4));
    const std::string data = DataFrame('d', 1300);
    ASSERT_TRUE(peer.SendAll(Frame(Seal(data))));
    EXPECT_EQ(ReadFrame(toClient), data);

    // From the own client: sealed on the way to the peer.
    const std::string answer = DataFrame('a', 32768);
    ASSERT_TRUE(toClient.SendAll(Frame(answer)));
    auto sealed = ReadFrame(peer);
    ASSERT_TRUE(sealed.has_value());
    EXPECT_NE(*sealed, answer);
    EXPECT_EQ(Open(*sealed), answer);

    // A frame announcing more than 32768 bytes ends the link.
    ASSERT_TRUE(peer.SendAll(std::string("\x01\x80\x00\x00", 4)));
    EXPECT_TRUE(toClient.WaitClosed(5s));
}

TEST_F(MSNP2PLink, UdpRelayCarriesATrudpExchangeEncryptedTowardThePeer) {
    ProxyUnderTest proxy(ns.Address());
    // The own client offered a UDP endpoint: the relay addresses it, and waits for the peer's
    // proxy on its own socket.
    CSocket clientSocket = CreateUdpSocket("127.0.0.1", 0);
    const uint16_t clientPort =
        static_cast<uint16_t>(std::stoi(GetSocketPort(clientSocket.Get(), false)));
    auto io = std::make_unique<CUDPNetIO>("UDP");
    ASSERT_TRUE(io->ConnectRemote("127.0.0.1", clientPort));
    ASSERT_TRUE(io->ConnectLocal({}, 0));
    const std::string relayPeerSide = io->GetLocalSocketEndpoint();
    const std::string relayClientSide = io->GetLocalEndpoints();
    auto parts = std::make_shared<std::unique_ptr<CUDPNetIO>>(std::move(io));
    CMSNMainConnection* listener = proxy.Direct();
    listener->RequestConnection(nullptr, [listener, parts]() {
        return static_cast<CSessionConnection*>(
            new CMSNUDPP2PSessionConnection(listener, std::move(*parts), Keys(), true, true));
    });

    CSocket peer = CreateUdpSocket("127.0.0.1", 0);
    auto send = [](const CSocket& from, const std::string& to, const std::string& bytes) {
        return SendToHost(from.Get(), "127.0.0.1", std::stoi(to.substr(to.rfind(':') + 1)),
                          bytes.data(), bytes.size()) == 0;
    };
    auto receive = [](const CSocket& at) -> std::optional<std::string> {
        PollEntry p{at.Get(), kPollIn, 0};
        if (PollSockets(&p, 1, 5000, nullptr) <= 0)
            return std::nullopt;
        std::string buffer(70000, '\0');
        size_t count = 0;
        std::string address;
        uint16_t port = 0;
        if (RecvFrom(at.Get(), buffer.data(), buffer.size(), count, address, port) != 1)
            return std::nullopt;
        buffer.resize(count);
        return buffer;
    };

    // A TRUDPv1 datagram of the peer: 28 bytes and more, bytes 24 to 27 not zero.
    std::string syn(40, 's');
    std::string ack(1200, 'k');
    // The relay starts only on the listener's next idle step: send until it answers.
    std::optional<std::string> atClient;
    for (int i = 0; i < 50 && !atClient; ++i) {
        ASSERT_TRUE(send(peer, relayPeerSide, Seal(syn)));
        PollEntry p{clientSocket.Get(), kPollIn, 0};
        if (PollSockets(&p, 1, 100, nullptr) > 0)
            atClient = receive(clientSocket);
    }
    ASSERT_TRUE(atClient.has_value());
    EXPECT_EQ(*atClient, syn);

    ASSERT_TRUE(send(clientSocket, relayClientSide, ack));
    auto atPeer = receive(peer);
    ASSERT_TRUE(atPeer.has_value());
    EXPECT_NE(*atPeer, ack);
    EXPECT_EQ(Open(*atPeer), ack);

    // A stranger on the client's side is not heard.
    CSocket stranger = CreateUdpSocket("127.0.0.1", 0);
    ASSERT_TRUE(send(stranger, relayClientSide, std::string(64, 'x')));
    PollEntry p{peer.Get(), kPollIn, 0};
    EXPECT_EQ(PollSockets(&p, 1, 300, nullptr), 0);
}

// Counts its readings, so that a test knows the link's wait has begun, and that it has looked
// at the time again after the clock was moved.
class CountingClock : public CSteppedNetClock {
public:
    TimePoint Now() const override {
        ++m_reads;
        return CSteppedNetClock::Now();
    }
    int Reads() const { return m_reads.load(); }

private:
    mutable std::atomic<int> m_reads{0};
};

// Stops a connect however the test case ends, before its link goes.
struct SignalOnExit {
    const CWakeEvent& event;
    ~SignalOnExit() { event.Signal(); }
};

// An end connected to an address that does not answer: the own client's one address, or the
// peer's two addresses tried at once. The connect ends with the connection's stop, and on its
// own once 30 seconds have passed on the link's clock, not before.
TEST(MSNTransferLinkEnd, AConnectThatHangsEndsWithTheStopOrAfterThirtySeconds) {
    FreshHome home;
    test::CBlackHole hole;
    test::CBlackHole hole2;
    ASSERT_TRUE(hole.Hangs());
    ASSERT_TRUE(hole2.Hangs());
    TestListener client; // the own client, for the peer's end
    struct Case {
        const char* name;
        bool peerEnd;
        bool stop;
    };
    const Case cases[] = {
        {"own client's address, stopped", false, true},
        {"own client's address, time limit", false, false},
        {"peer's two addresses, stopped", true, true},
        {"peer's two addresses, time limit", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto setup = std::make_unique<CMSNTransferSetup>();
        setup->kind = MsnConnectionKind::P2P;
        if (c.peerEnd) {
            setup->clientTarget = client.Address();
            setup->peerTarget = hole.Address();
            setup->peerTarget2 = hole2.Address();
        } else {
            setup->clientTarget = hole.Address();
        }
        CMSNTransferLink link(std::move(setup));
        CWakeEvent cancel;
        std::atomic<bool> stop{false};
        CountingClock clock;
        std::atomic<int> readsAtLastEnd{0}; // the clock's readings when an end was last made
        auto connected = std::async(std::launch::async, [&] {
            return link.Connect(
                cancel, clock, [&] { return stop.load(); },
                [&](const std::string&) { readsAtLastEnd = clock.Reads(); }, "P2P");
        });
        const SignalOnExit stopAtTheEnd{cancel}; // a failed check does not wait for the kernel
        // The hanging connect has begun once it read the clock for its limit and once more,
        // after the own client's end was made where there is one.
        ASSERT_TRUE(WaitFor(
            [&] {
                const int made = readsAtLastEnd.load();
                return (made > 0) == c.peerEnd && clock.Reads() >= made + 2;
            },
            10s));

        if (c.stop) {
            stop = true;
            cancel.Signal();
        } else {
            clock.Advance(29s);
            const int before = clock.Reads();
            ASSERT_TRUE(WaitFor([&] { return clock.Reads() >= before + 2; }, 10s));
            EXPECT_EQ(connected.wait_for(300ms), std::future_status::timeout)
                << "gave up before 30 seconds";
            clock.Advance(2s);
        }
        ASSERT_EQ(connected.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(connected.get(), nullptr);
    }
}

} // namespace
} // namespace krel

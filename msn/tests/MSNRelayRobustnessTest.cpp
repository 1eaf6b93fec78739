// The relay under slow links, departures, bursts and hostile peers: what a real MSN server and
// real clients do that the plain chat tests do not, each through a proxy of its own between
// scripted clients and the scripted servers.

#include "MSNProgram.h"
#include "MSNScript.h"
#include "MSNTestEnvironment.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "msn/MSNMainConnection.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace krel {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

class MSNRelayRobustness : public ::testing::Test {
protected:
    // Opens a conversation of caller and callee, both through the proxy's direct listener.
    void Open(ScriptedMSNClient& caller, ScriptedMSNClient& callee) {
        auto answered = std::async(std::launch::async, [&] { return callee.Answer(); });
        ASSERT_TRUE(caller.Call(callee.Account())) << caller.Error();
        ASSERT_TRUE(answered.get()) << callee.Error();
        ASSERT_TRUE(caller.WaitJoin()) << caller.Error();
    }

    FreshHome home;
    ScriptedSwitchboard sb{12};
    ScriptedNotificationServer ns{12, &sb};
};

// The switchboard tells the one who stays that the last other participant left ("BYE"); the
// conversation then ends. The client reads the BYE first and only then sees its connection
// close, as it would without the proxy.
TEST_F(MSNRelayRobustness, LastParticipantsByeReachesTheClientBeforeTheClose) {
    ProxyUnderTest proxy(ns.Address());
    ScriptedMSNClient alice("alice@example.com", 12);
    ScriptedMSNClient bob("bob@example.com", 12);
    ASSERT_TRUE(alice.Login(proxy.DirectAddress())) << alice.Error();
    ASSERT_TRUE(bob.Login(proxy.DirectAddress())) << bob.Error();
    Open(alice, bob);

    ASSERT_TRUE(bob.Switchboard().SendAll("OUT\r\n"));
    std::optional<MSNCommand> bye;
    for (int i = 0; i < 20 && (!bye || bye->Command() != "BYE"); ++i)
        bye = ReadMSNCommand(alice.Switchboard(), 12, true);
    ASSERT_TRUE(bye.has_value()) << "the client's switchboard connection closed without a BYE";
    EXPECT_EQ(bye->line, "BYE bob@example.com");
    EXPECT_TRUE(alice.Switchboard().WaitClosed());
}

// Puts a client socket into delayed-acknowledgement mode, as a client that is not answering
// at once is; the kernel leaves the mode again when its delayed acknowledgement has gone out.
void DelayAcknowledgements(TestSocket& socket) {
    const int off = 0;
    ::setsockopt(socket.Fd(), IPPROTO_TCP, TCP_QUICKACK, &off, sizeof off);
}

// Two short server lines a few milliseconds apart: the second must not wait for the client to
// acknowledge the first. Held back by the proxy's socket until then (about 40 ms of delayed
// acknowledgement), an interactive line such as a JOI after "CAL ... RINGING" arrives late.
TEST_F(MSNRelayRobustness, ShortLineReachesTheClientWithoutWaitingForAnAcknowledgement) {
    ProxyUnderTest proxy(ns.Address());
    ScriptedMSNClient alice("alice@example.com", 12);
    ASSERT_TRUE(alice.Login(proxy.DirectAddress())) << alice.Error();
    ASSERT_TRUE(ns.WaitOnline("alice@example.com"));
    std::vector<double> delays;
    for (int round = 0; round < 5; ++round) {
        DelayAcknowledgements(alice.Notification());
        ASSERT_TRUE(ns.PushTo("alice@example.com", "CHG 0 NLN 0\r\n"));
        ASSERT_TRUE(alice.ExpectNs("CHG").has_value());
        std::this_thread::sleep_for(5ms); // the first line is out, its acknowledgement held
        DelayAcknowledgements(alice.Notification());
        const auto sent = std::chrono::steady_clock::now();
        ASSERT_TRUE(ns.PushTo("alice@example.com", "ILN 0 NLN bob@example.com Bob\r\n"));
        ASSERT_TRUE(alice.ExpectNs("ILN").has_value());
        delays.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent)
                .count());
    }
    std::sort(delays.begin(), delays.end());
    // A delayed acknowledgement takes at least 40 ms; a relayed line well under a millisecond.
    EXPECT_LT(delays[delays.size() / 2], 20.0);
}

// A switchboard connection made for a rewritten referral is started the moment the referral
// is seen, not at the end of the listener's accept round: with the round stretched far beyond
// the client's patience, the proxy still connects to the switchboard after the client's "USR"
// and the client is answered.
TEST_F(MSNRelayRobustness, SwitchboardConnectionStartsWithoutTheAcceptRoundsDelay) {
    ProxyUnderTest proxy(ns.Address(),
                         [](CMSNMainConnection& l) { l.SetAcceptWaitMs(10 * 60 * 1000); });
    ScriptedMSNClient alice("alice@example.com", 12);
    ASSERT_TRUE(alice.Login(proxy.DirectAddress())) << alice.Error();
    for (int round = 0; round < 3; ++round) {
        const int before = sb.ConnectionCount();
        ASSERT_TRUE(alice.Call("bob@example.com")) << round << ": " << alice.Error();
        EXPECT_EQ(sb.ConnectionCount(), before + 1);
        alice.Switchboard().Close();
    }
}

// A server that sends referral after referral makes the proxy keep at most a fixed number
// waiting per notification connection, each with a listening socket and a thread (direct
// listener) or an entry (SOCKS listener). The oldest go, with a status line; the newest still
// works.
TEST_F(MSNRelayRobustness, PendingReferralsOfOneConnectionAreCapped) {
    constexpr int kReferrals = 100;
    const std::size_t cap = CMSNMainConnection::kMaxPendingReferrals;
    const std::string dropped =
        "Too many switchboard referrals wait on one MSN connection: the oldest is dropped.";
    for (const bool socks : {false, true}) {
        SCOPED_TRACE(socks ? "SOCKS listener" : "direct listener");
        StatusLines status;
        ProxyUnderTest proxy(ns.Address(), {}, {.dispatcher = status.Dispatcher()});
        const MSNRoute route =
            socks ? MSNRoute{MSNRoute::Socks4, proxy.SocksAddress()} : MSNRoute{};
        ScriptedMSNClient alice(socks ? "carol@example.com" : "alice@example.com", 12, route);
        ASSERT_TRUE(alice.Login(socks ? ns.Address() : proxy.DirectAddress())) << alice.Error();
        ASSERT_TRUE(ns.WaitOnline(alice.Account()));
        std::string burst;
        for (int i = 0; i < kReferrals; ++i)
            burst += "RNG " + std::to_string(i) + " " + sb.Address() + " CKI " +
                     std::to_string(5000 + i) + ".1 bob@example.com Bob\r\n";
        ASSERT_TRUE(ns.PushTo(alice.Account(), burst));
        std::vector<MSNCommand> rings;
        for (int i = 0; i < kReferrals; ++i) {
            auto ring = alice.ExpectNs("RNG");
            ASSERT_TRUE(ring.has_value()) << i;
            rings.push_back(*ring);
        }
        EXPECT_TRUE(WaitFor([&] { return status.HasStatus(dropped); }));
        CMSNMainConnection* listener = socks ? proxy.Socks() : proxy.Direct();
        if (socks) {
            EXPECT_EQ(listener->ReferralCount(), cap);
            continue;
        }
        // The notification connection and the switchboards that wait for the client.
        ASSERT_TRUE(WaitFor([&] { return listener->ConnectionCount() == 1 + cap; }))
            << listener->ConnectionCount();
        // Those are the newest referrals' switchboards: each takes its client and only then
        // connects to the server's switchboard. (A port of a dropped referral proves nothing:
        // once closed, another listener may be given it.)
        const int before = sb.ConnectionCount();
        std::vector<TestSocket> clients;
        for (std::size_t i = kReferrals - cap; i < kReferrals; ++i) {
            clients.push_back(TestSocket::Connect(rings[i].Field(2)));
            EXPECT_TRUE(clients.back().Valid()) << i;
        }
        EXPECT_TRUE(WaitFor([&] { return sb.ConnectionCount() == before + static_cast<int>(cap); }))
            << sb.ConnectionCount() - before;
    }
}

// An accept that fails for want of descriptors leaves the client queued and the listening
// socket readable: the listener pauses before it tries again instead of spinning at full
// speed, and takes the client once a descriptor is free.
TEST_F(MSNRelayRobustness, ListenerPausesWhileNoDescriptorIsLeft) {
    ProxyUnderTest proxy(ns.Address());
    CMSNMainConnection* listener = proxy.Direct();
    const std::size_t before = listener->ConnectionCount();
    TestSocket client;
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<int> fillers;
    // Taken before the client connects: the listener's first failed accept may come at once.
    std::chrono::steady_clock::time_point start;
    {
        // Every descriptor in use: the next one the process asks for fails with EMFILE.
        rlimit low = saved;
        low.rlim_cur = 512;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
        for (int fd; (fd = ::dup(0)) >= 0;)
            fillers.push_back(fd);
        // The last free descriptor goes to the client; the listener's accept finds none.
        ASSERT_FALSE(fillers.empty());
        ::close(fillers.back());
        fillers.pop_back();
        start = std::chrono::steady_clock::now();
        client = TestSocket::Connect(proxy.DirectAddress());
        ASSERT_TRUE(client.Valid());
    }
    const bool paused = WaitFor([&] { return listener->DescriptorShortages() >= 3; });
    const auto elapsed = std::chrono::steady_clock::now() - start;
    for (const int fd : fillers)
        ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    ASSERT_TRUE(paused);
    // Three failed accepts take at least two pauses.
    EXPECT_GE(elapsed, 2 * std::chrono::milliseconds(CMainConnection::kDescriptorBackoffMs));
    EXPECT_TRUE(WaitFor([&] { return listener->ConnectionCount() == before + 1; }));
}

// The program's files hold proxy passwords among its settings: everything it creates under
// KREL_HOME is readable and writable by the user alone.
TEST_F(MSNRelayRobustness, EveryFileOfTheProgramIsPrivateToItsUser) {
    const mode_t saved = ::umask(022);
    MSNProgramUnderTest program(ns.Address());
    ASSERT_TRUE(program.WaitListening()) << program.Log();
    ScriptedMSNClient alice("alice@example.com", 12);
    ASSERT_TRUE(alice.Login(program.DirectAddress())) << alice.Error();
    EXPECT_EQ(program.Stop(), 0) << program.Log();
    ::umask(saved);
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(program.Home())) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        EXPECT_EQ(entry.status().permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
            << entry.path();
    }
    EXPECT_GE(files, 1);
}

// A client whose command is half sent holds up nothing but itself: a server line reaches it
// meanwhile, and the rest of its command goes out whole once it comes. The same holds the
// other way for a server stuck in the middle of a line.
TEST_F(MSNRelayRobustness, EachDirectionMovesWhileTheOtherHoldsAPartialMessage) {
    ProxyUnderTest proxy(ns.Address());
    ScriptedMSNClient alice("alice@example.com", 12);
    ASSERT_TRUE(alice.Login(proxy.DirectAddress())) << alice.Error();
    ASSERT_TRUE(ns.WaitOnline("alice@example.com"));

    const std::string payload = std::string(90, 'p') + "0123456789";
    ASSERT_TRUE(alice.Notification().SendAll("UUX 7 100\r\n" + payload.substr(0, 10)));
    ASSERT_TRUE(ns.PushTo("alice@example.com", "CHG 0 BSY 0\r\n"));
    EXPECT_TRUE(alice.ExpectNs("CHG").has_value()) << "a half-sent command held up the server";
    ASSERT_TRUE(alice.Notification().SendAll(payload.substr(10)));
    auto answer = alice.ExpectNs("UUX");
    ASSERT_TRUE(answer.has_value());
    ASSERT_TRUE(WaitFor([&] {
        const auto received = ns.Received();
        return !received.empty() && received.back().Command() == "UUX";
    }));
    EXPECT_EQ(ns.Received().back().payload, payload);

    // The server stops in the middle of a line; a client command (one the scripted server
    // leaves unanswered) still reaches it.
    ASSERT_TRUE(ns.PushTo("alice@example.com", "CHG 0 NL"));
    ASSERT_TRUE(alice.SendNs("BLP 8 AL"));
    ASSERT_TRUE(WaitFor([&] { return ns.Received().back().Command() == "BLP"; }))
        << "a server stuck mid-line held up the client";
    ASSERT_TRUE(ns.PushTo("alice@example.com", "N 0\r\n"));
    auto chg = alice.ExpectNs("CHG");
    ASSERT_TRUE(chg.has_value());
    EXPECT_EQ(chg->line, "CHG 0 NLN 0");
}

// Clients that leave while their server is stuck in the middle of a line end their
// connections: no worker stays behind waiting for the rest of the line.
TEST_F(MSNRelayRobustness, ConnectionsEndWhenTheirClientsLeaveAServerStuckMidLine) {
    ProxyUnderTest proxy(ns.Address());
    constexpr int kClients = 10;
    std::vector<std::unique_ptr<ScriptedMSNClient>> clients;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(
            std::make_unique<ScriptedMSNClient>("c" + std::to_string(i) + "@example.com", 12));
        ASSERT_TRUE(clients.back()->Login(proxy.DirectAddress())) << clients.back()->Error();
        ASSERT_TRUE(ns.WaitOnline(clients.back()->Account()));
        ASSERT_TRUE(ns.PushTo(clients.back()->Account(), "MSG Hotmail Hot"));
    }
    ASSERT_EQ(proxy.Direct()->ConnectionCount(), static_cast<std::size_t>(kClients));
    clients.clear();
    EXPECT_TRUE(WaitFor([&] { return proxy.Direct()->ConnectionCount() == 0; }))
        << proxy.Direct()->ConnectionCount() << " connections stay";
}

// What a SOCKS listener refuses, or does not understand, ends the connection: the client is
// never relayed to the login server instead.
TEST_F(MSNRelayRobustness, RefusedOrMalformedSocksRequestsCloseTheConnection) {
    ProxyUnderTest proxy(ns.Address());
    const auto request4 = [](uint8_t command, const std::string& user) {
        return std::string{4, static_cast<char>(command), 0x07, 0x47, 127, 0, 0, 1} + user +
               std::string(1, '\0');
    };
    struct Case {
        const char* name;
        std::string request;
        std::string reply;
    };
    const std::string refused{4, 91, 0x07, 0x47, 127, 0, 0, 1};
    const Case cases[] = {
        {"user id of 256 bytes", request4(1, std::string(256, 'u')), refused},
        {"BIND", request4(2, "me"), refused},
        {"not SOCKS", "GET / HTTP/1.0\r\n\r\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSocket client = TestSocket::Connect(proxy.SocksAddress());
        ASSERT_TRUE(client.Valid());
        ASSERT_TRUE(client.SendAll(c.request + "VER 1 MSNP12 CVR0\r\n"));
        if (!c.reply.empty()) {
            EXPECT_EQ(client.ReadExact(c.reply.size()), c.reply);
        }
        EXPECT_TRUE(client.WaitClosed());
        EXPECT_EQ(client.Buffered(), "") << "relayed after the refusal";
    }
    EXPECT_EQ(ns.ConnectionCount(), 0);
}

// A client that sends two bytes of its SOCKS request, or connects and says nothing, is given
// up after 30 seconds on the connection's clock, with a status line; a client that has spoken
// stays however long it is idle. A switchboard the client is referred to but never comes to is
// given up after 60 seconds, with a status line.
TEST_F(MSNRelayRobustness, HandshakeAndFirstLineHaveALimitButAnIdleClientStays) {
    // Stands still between the test's steps: at 29 s nothing has timed out, however slowly
    // the test got there.
    CSteppedNetClock clock;
    StatusLines status;
    ProxyUnderTest proxy(ns.Address(), [&](CMSNMainConnection& l) { l.SetNetClock(&clock); },
                         {.dispatcher = status.Dispatcher()});
    ScriptedMSNClient alice("alice@example.com", 12);
    ASSERT_TRUE(alice.Login(proxy.DirectAddress())) << alice.Error();

    TestSocket halfSocks = TestSocket::Connect(proxy.SocksAddress());
    ASSERT_TRUE(halfSocks.SendAll(std::string{4, 1}));
    TestSocket silent = TestSocket::Connect(proxy.DirectAddress());
    ASSERT_TRUE(halfSocks.Valid() && silent.Valid());
    ASSERT_TRUE(WaitFor([&] { return proxy.Direct()->ConnectionCount() == 2; }));
    ASSERT_TRUE(WaitFor([&] { return proxy.Socks()->ConnectionCount() == 1; }));

    clock.Advance(std::chrono::seconds(29));
    EXPECT_FALSE(halfSocks.WaitClosed(0ms));
    EXPECT_FALSE(silent.WaitClosed(0ms));
    EXPECT_TRUE(WaitFor([&] {
        clock.Advance(1s);
        return halfSocks.WaitClosed(0ms) && silent.WaitClosed(0ms);
    }));
    // A connection leaves the listener's list only after it closed its socket.
    EXPECT_TRUE(WaitFor([&] { return proxy.Socks()->ConnectionCount() == 0u; }));
    // The status lines come from the text table.
    EXPECT_TRUE(status.HasStatus(FormatText(kTextClientSilent, 30)));
    EXPECT_TRUE(
        status.HasStatus("The client sent nothing within 30 seconds; its connection is closed."));
    // The logged-in client, idle all this time, keeps its connection.
    ASSERT_TRUE(alice.SendNs("PNG"));
    EXPECT_TRUE(alice.ExpectNs("QNG").has_value());

    // A referral the client never follows.
    ASSERT_TRUE(ns.WaitOnline(alice.Account()));
    ASSERT_TRUE(ns.PushTo(alice.Account(),
                          "RNG 7 " + sb.Address() + " CKI 5000.1 bob@example.com Bob\r\n"));
    ASSERT_TRUE(alice.ExpectNs("RNG").has_value());
    const std::string gaveUp = FormatText(kTextSwitchboardNotJoined, sb.Address().c_str(), 60);
    EXPECT_EQ(gaveUp,
              "The client did not come to the switchboard " + sb.Address() + " within 60 seconds.");
    EXPECT_TRUE(WaitFor([&] {
        clock.Advance(1s);
        return status.HasStatus(gaveUp);
    }));
}

} // namespace
} // namespace krel

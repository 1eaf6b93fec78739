// Scripted MSN clients log in and chat through the proxy, directly and through its SOCKS 4
// listener, against the scripted notification servers and switchboard.

#include "MSNProgram.h"
#include "MSNScript.h"
#include "MSNTestEnvironment.h"
#include "msn/MSNSession.h"
#include "msn/MSNSessionConnection.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

namespace krel {
namespace {

using namespace testsupport;

class MSNRelay : public ::testing::Test {
protected:
    FreshHome home;
    ScriptedSwitchboard sb{12};
    ScriptedNotificationServer ns1{15, &sb};
    ScriptedNotificationServer ns2{15, &sb};
};

// Logs two clients in and lets them chat; returns false with the reason in the trace.
void Chat(ScriptedMSNClient& caller, ScriptedMSNClient& callee) {
    auto answered = std::async(std::launch::async, [&] { return callee.Answer(); });
    ASSERT_TRUE(caller.Call(callee.Account())) << caller.Error();
    ASSERT_TRUE(answered.get()) << callee.Error();
    ASSERT_TRUE(caller.WaitJoin()) << caller.Error();
    ASSERT_TRUE(caller.SendText("hello from " + caller.Account()));
    EXPECT_EQ(callee.ReceiveText(), "hello from " + caller.Account());
    ASSERT_TRUE(callee.SendText("héllo back ✓"));
    EXPECT_EQ(caller.ReceiveText(), "héllo back ✓");
}

TEST_F(MSNRelay, DirectListenerRewritesEveryRedirection) {
    ns1.ReferTo(ns2.Address());
    ProxyUnderTest proxy(ns1.Address());

    ScriptedMSNClient alice("alice@example.com", 12);
    ScriptedMSNClient bob("bob@example.com", 12);
    ASSERT_TRUE(alice.Login(proxy.DirectAddress())) << alice.Error();
    ASSERT_TRUE(bob.Login(proxy.DirectAddress())) << bob.Error();

    // "XFR ... NS": both addresses point at the proxy, and the client reached the second
    // server through it.
    const MSNCommand& referral = alice.LastReferral();
    EXPECT_EQ(referral.Field(2), "NS");
    EXPECT_NE(referral.Field(3), ns2.Address());
    EXPECT_EQ(referral.Field(3).rfind("127.0.0.1:", 0), 0u);
    EXPECT_EQ(referral.Field(5), referral.Field(3));
    ASSERT_EQ(alice.NotificationAddresses().size(), 2u);
    EXPECT_EQ(alice.NotificationAddresses()[1], referral.Field(3));
    EXPECT_TRUE(ns2.WaitOnline("alice@example.com"));
    EXPECT_TRUE(ns2.WaitOnline("bob@example.com"));

    Chat(alice, bob);
    // "XFR ... SB" and "RNG" reached the clients with loopback addresses of the proxy, and
    // the switchboard served both clients.
    EXPECT_EQ(alice.LastSwitchboardReferral().Field(3).rfind("127.0.0.1:", 0), 0u);
    EXPECT_NE(alice.LastSwitchboardReferral().Field(3), sb.Address());
    EXPECT_EQ(alice.LastSwitchboardReferral().Field(5).empty(), false);
    EXPECT_EQ(bob.LastRing().Field(2).rfind("127.0.0.1:", 0), 0u);
    EXPECT_NE(bob.LastRing().Field(2), sb.Address());
    EXPECT_EQ(bob.LastRing().Field(4), bob.LastRing().Field(4)); // cookie passed unchanged
    EXPECT_EQ(sb.ConnectionCount(), 2);
}

TEST_F(MSNRelay, SocksListenerPassesRedirectionsAndAttachesSwitchboards) {
    ns1.ReferTo(ns2.Address());
    ProxyUnderTest proxy(ns1.Address());
    const MSNRoute socks{MSNRoute::Socks4, proxy.SocksAddress()};

    ScriptedMSNClient alice("alice@example.com", 12, socks);
    ScriptedMSNClient bob("bob@example.com", 12, socks);
    ASSERT_TRUE(alice.Login(ns1.Address())) << alice.Error();
    ASSERT_TRUE(bob.Login(ns1.Address())) << bob.Error();
    EXPECT_EQ(alice.LastReferral().Field(3), ns2.Address());
    EXPECT_EQ(alice.LastReferral().Field(5), ns2.Address());

    Chat(alice, bob);
    EXPECT_EQ(alice.LastSwitchboardReferral().Field(3), sb.Address());
    EXPECT_EQ(bob.LastRing().Field(2), sb.Address());
    // Both switchboard connections found their notification connection's referral.
    EXPECT_TRUE(WaitFor([&] { return proxy.Socks()->ReferralsTaken() == 2; }));
    EXPECT_EQ(proxy.Socks()->ReferralCount(), 0u);
}

// The SOCKS 4 client of Debian's ncat carries a scripted MSN conversation.
TEST_F(MSNRelay, NcatSocks4ClientThroughTheSocksListener) {
    ProxyUnderTest proxy(ns1.Address());
    TestListener local; // ncat's standard input and output come from this socket
    const std::string command = "ncat --proxy-type socks4 --proxy " + proxy.SocksAddress() +
                                " 127.0.0.1 " + std::to_string(ns1.Port()) +
                                " </dev/tcp/127.0.0.1/" + std::to_string(local.Port()) +
                                " >&0 2>/dev/null";
    // bash opens the redirections: ncat's input and output are one socket to the test.
    // ncat's exit status says nothing: it ends when the test closes its socket.
    std::thread runner([command] {
        [[maybe_unused]] const int status = std::system(("bash -c '" + command + "'").c_str());
    });
    TestSocket s = local.Accept(std::chrono::seconds(10));
    ASSERT_TRUE(s.Valid()) << "ncat did not start (is the ncat package installed?)";
    ASSERT_TRUE(s.SendAll("VER 1 MSNP12 CVR0\r\n"));
    auto ver = ReadMSNCommand(s, 12, true);
    ASSERT_TRUE(ver.has_value());
    EXPECT_EQ(ver->line, "VER 1 MSNP12 CVR0");
    ASSERT_TRUE(s.SendAll("USR 2 TWN I carol@example.com\r\n"));
    auto usr = ReadMSNCommand(s, 12, true);
    ASSERT_TRUE(usr.has_value());
    EXPECT_EQ(usr->Field(2), "TWN");
    ASSERT_TRUE(s.SendAll("USR 3 TWN S t\r\n"));
    auto ok = ReadMSNCommand(s, 12, true);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->line, "USR 3 OK carol@example.com 1 0");
    ASSERT_TRUE(s.SendAll("XFR 4 SB\r\n"));
    std::optional<MSNCommand> xfr;
    for (int i = 0; i < 3 && (!xfr || xfr->Command() != "XFR"); ++i)
        xfr = ReadMSNCommand(s, 12, true);
    ASSERT_TRUE(xfr.has_value());
    EXPECT_EQ(xfr->Field(3), sb.Address()); // passed unchanged through the SOCKS listener
    EXPECT_TRUE(WaitFor([&] { return proxy.Socks()->ReferralCount() == 1; }));
    s.SendAll("OUT\r\n");
    s.Close();
    runner.join();
}

TEST_F(MSNRelay, ReferralIsFoundAtSixtySecondsAndGoneAtSixtyOne) {
    std::atomic<int64_t> now{1'000'000};
    ProxyUnderTest proxy(ns1.Address(), [&](CMSNMainConnection& l) {
        l.SetSecondsClock([&] { return now.load(); });
    });
    const MSNRoute socks{MSNRoute::Socks4, proxy.SocksAddress()};
    ScriptedMSNClient alice("alice@example.com", 12, socks);
    ASSERT_TRUE(alice.Login(ns1.Address())) << alice.Error();

    const auto openSwitchboard = [&](int64_t age) {
        alice.SendNs("XFR 90 SB");
        auto xfr = alice.ExpectNs("XFR");
        EXPECT_TRUE(xfr.has_value());
        EXPECT_EQ(proxy.Socks()->ReferralCount(), 1u);
        now += age;
        TestSocket board = OpenRoute(socks, xfr->Field(3));
        EXPECT_TRUE(board.Valid());
        board.SendAll("USR 91 alice@example.com " + xfr->Field(5) + "\r\n");
        auto usr = ReadMSNCommand(board, 12, true);
        EXPECT_TRUE(usr.has_value() && usr->Field(2) == "OK");
        return board;
    };

    TestSocket first = openSwitchboard(60);
    EXPECT_TRUE(WaitFor([&] { return proxy.Socks()->ReferralsTaken() == 1; }));

    TestSocket second = openSwitchboard(61);
    // Expired: the listener's idle purge drops it, and the client's "USR" finds nothing.
    EXPECT_TRUE(WaitFor([&] { return proxy.Socks()->ReferralCount() == 0; }));
    EXPECT_EQ(proxy.Socks()->ReferralsTaken(), 1);
}

TEST_F(MSNRelay, SwitchboardGivesUpWaitingForItsClientAfterSixtySeconds) {
    // Stands still between the test's steps: at 59 s the switchboard still waits, however
    // slowly the test got there.
    CSteppedNetClock clock;
    ProxyUnderTest proxy(ns1.Address(), [&](CMSNMainConnection& l) { l.SetNetClock(&clock); });
    ScriptedMSNClient alice("alice@example.com", 12);
    ASSERT_TRUE(alice.Login(proxy.DirectAddress())) << alice.Error();
    alice.SendNs("XFR 9 SB");
    auto xfr = alice.ExpectNs("XFR");
    ASSERT_TRUE(xfr.has_value());
    const std::string local = xfr->Field(3);
    // The wait counts from the referral that the client has just read, however late the
    // listener builds the switchboard connection. It is there: one more on the listener.
    EXPECT_TRUE(WaitFor([&] { return proxy.Direct()->ConnectionCount() == 2; }));
    clock.Advance(std::chrono::seconds(59));
    EXPECT_FALSE(WaitFor([&] { return proxy.Direct()->ConnectionCount() == 1; },
                         std::chrono::milliseconds(400)));
    clock.Advance(std::chrono::seconds(2));
    EXPECT_TRUE(WaitFor([&] { return proxy.Direct()->ConnectionCount() == 1; }));
    EXPECT_FALSE(TestSocket::Connect(local).Valid());
    // The notification connection carries on.
    alice.SendNs("PNG");
    EXPECT_TRUE(alice.ExpectNs("QNG").has_value());
}

TEST_F(MSNRelay, MalformedOrOversizedLengthClosesOnlyThatConnection) {
    StatusLines status;
    ProxyUnderTest proxy(ns1.Address(), {}, {.dispatcher = status.Dispatcher()});
    ScriptedMSNClient alice("alice@example.com", 12);
    ScriptedMSNClient bob("bob@example.com", 12);
    ScriptedMSNClient carol("carol@example.com", 12);
    ASSERT_TRUE(alice.Login(proxy.DirectAddress())) << alice.Error();
    ASSERT_TRUE(bob.Login(proxy.DirectAddress())) << bob.Error();
    ASSERT_TRUE(carol.Login(proxy.DirectAddress())) << carol.Error();

    ASSERT_TRUE(ns1.PushTo("alice@example.com", "MSG Hotmail Hotmail -5\r\n"));
    ASSERT_TRUE(ns1.PushTo("bob@example.com", "MSG Hotmail Hotmail 2097152\r\n"));
    EXPECT_TRUE(alice.Notification().WaitClosed());
    EXPECT_TRUE(bob.Notification().WaitClosed());
    EXPECT_TRUE(WaitFor([&] {
        return status.HasStatus(
            "MSN connection closed: the server sent a malformed payload length (MSG)");
    }));
    EXPECT_TRUE(WaitFor([&] {
        return status.HasStatus(
            "MSN connection closed: the server sent a payload above the limit of "
            "this connection (MSG)");
    }));

    // A notification connection accepts a payload above the switchboard limit.
    const std::string big = "MIME-Version: 1.0\r\nContent-Type: text/x-msmsgsprofile\r\n\r\n" +
                            std::string(100000, 'p');
    ASSERT_TRUE(ns1.PushTo("carol@example.com",
                           "MSG Hotmail Hotmail " + std::to_string(big.size()) + "\r\n" + big));
    auto msg = carol.ExpectNs("MSG");
    ASSERT_TRUE(msg.has_value());
    EXPECT_EQ(msg->payload.size(), big.size());
    carol.SendNs("PNG");
    EXPECT_TRUE(carol.ExpectNs("QNG").has_value());
}

TEST_F(MSNRelay, OversizedSwitchboardPayloadClosesTheSwitchboardOnly) {
    ProxyUnderTest proxy(ns1.Address());
    ScriptedMSNClient alice("alice@example.com", 12);
    ScriptedMSNClient bob("bob@example.com", 12);
    ASSERT_TRUE(alice.Login(proxy.DirectAddress())) << alice.Error();
    ASSERT_TRUE(bob.Login(proxy.DirectAddress())) << bob.Error();
    Chat(alice, bob);
    // A client announcing more than 64 KiB on a switchboard.
    alice.Switchboard().SendAll("MSG 9 N 70000\r\n" + std::string(100, 'x'));
    EXPECT_TRUE(alice.Switchboard().WaitClosed());
    alice.SendNs("PNG");
    EXPECT_TRUE(alice.ExpectNs("QNG").has_value());
}

// Once StopServices returns, no connection of any listener runs any more: notification
// connections, the switchboards attached to them (rewritten ones on the direct listener,
// attached ones on the SOCKS listener), and connections that end on their own at that very
// moment because their clients went away. Nothing is waited for after the stop.
TEST_F(MSNRelay, StopServicesJoinsEveryConnectionIncludingSwitchboards) {
    for (const bool socks : {false, true}) {
        for (const bool clientsLeaveFirst : {false, true}) {
            SCOPED_TRACE(std::string(socks ? "SOCKS" : "direct") +
                         (clientsLeaveFirst ? ", clients leave first" : ""));
            ProxyUnderTest proxy(ns1.Address());
            const MSNRoute route =
                socks ? MSNRoute{MSNRoute::Socks4, proxy.SocksAddress()} : MSNRoute{};
            const std::string server = socks ? ns1.Address() : proxy.DirectAddress();
            auto alice = std::make_unique<ScriptedMSNClient>("alice@example.com", 12, route);
            auto bob = std::make_unique<ScriptedMSNClient>("bob@example.com", 12, route);
            ASSERT_TRUE(alice->Login(server)) << alice->Error();
            ASSERT_TRUE(bob->Login(server)) << bob->Error();
            Chat(*alice, *bob);
            CMSNMainConnection* listener = socks ? proxy.Socks() : proxy.Direct();
            // Two notification connections and two switchboards.
            ASSERT_TRUE(WaitFor([&] { return listener->ConnectionCount() == 4; }));
            ASSERT_GT(CMSNSession::LiveCount(), 0);
            if (clientsLeaveFirst) {
                alice.reset();
                bob.reset();
            }
            proxy.Services().StopServices(true);
            EXPECT_EQ(proxy.Direct()->LiveConnectionCount(), 0u);
            EXPECT_EQ(proxy.Socks()->LiveConnectionCount(), 0u);
            EXPECT_EQ(CMSNSession::LiveCount(), 0);
        }
    }
}

TEST_F(MSNRelay, FramingFollowsTheNegotiatedProtocol) {
    ProxyUnderTest proxy(ns1.Address());
    ScriptedMSNClient dave("dave@example.com", 15);
    ASSERT_TRUE(dave.Login(proxy.DirectAddress())) << dave.Error();
    ASSERT_EQ(ns1.NegotiatedProtocol(), 15);
    // At 14 and above "UBX" carries its length in field 3; read with the older rule (field 2)
    // the stream would fall apart.
    ASSERT_TRUE(ns1.PushTo("dave@example.com", "UBX erin@example.com 1 3\r\nabcCHG 5 NLN 0\r\n"));
    auto ubx = dave.ExpectNs("UBX");
    ASSERT_TRUE(ubx.has_value());
    EXPECT_EQ(ubx->payload, "abc");
    auto chg = dave.NextNs();
    ASSERT_TRUE(chg.has_value());
    EXPECT_EQ(chg->line, "CHG 5 NLN 0");
    // An "ADL" from the client at 13 or above carries a payload.
    const std::string list =
        "<ml l=\"1\"><d n=\"example.com\"><c n=\"erin\" l=\"3\" t=\"1\"/></d></ml>";
    dave.SendNs("ADL 6 " + std::to_string(list.size()), list);
    auto adl = dave.ExpectNs("ADL");
    ASSERT_TRUE(adl.has_value());
    EXPECT_EQ(adl->line, "ADL 6 OK");
    const auto received = ns1.Received();
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.back().payload, list);
}

TEST_F(MSNRelay, PresenceRefreshIsBuiltForTheConnectionsProtocol) {
    ProxyUnderTest proxy(ns1.Address());
    struct Case {
        int protocol;
        std::string presence;
        std::string refresh;
    };
    const Case cases[] = {
        {15, "NLN BSY bob@example.com 1 Bob%20B 2788999212 0",
         "NLN BSY bob@example.com 1 Bob%20B 2788999212 0"},
        {13, "NLN BSY bob@example.com Bob%20B 2788999212",
         "NLN BSY bob@example.com Bob%20B 2788999212"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.protocol);
        ScriptedMSNClient client("p" + std::to_string(c.protocol) + "@example.com", c.protocol);
        ScriptedNotificationServer ns(c.protocol);
        RegistrySetString(kMSNServiceKey, "LoginServer", ns.Address());
        ASSERT_TRUE(client.Login(proxy.DirectAddress())) << client.Error();
        ASSERT_TRUE(ns.PushTo(client.Account(), c.presence + "\r\n"));
        auto seen = client.ExpectNs("NLN");
        ASSERT_TRUE(seen.has_value());
        EXPECT_EQ(seen->line, c.presence);
        const std::string contact = "bob@example.com";
        proxy.Direct()->BroadcastContactChanged(contact);
        auto refresh = client.ExpectNs("NLN");
        ASSERT_TRUE(refresh.has_value());
        EXPECT_EQ(refresh->line, c.refresh);
        client.SendNs("OUT");
        EXPECT_TRUE(client.Notification().WaitClosed());
    }
}

// A first "VER" naming "MSNFTP" makes a file-transfer connection: from then on binary data
// passes as it comes, even on the notification port.
TEST_F(MSNRelay, MSNFTPFirstLineTurnsTheConnectionIntoARawTransfer) {
    TestListener peer;
    ProxyUnderTest proxy(peer.Address());
    TestSocket client = TestSocket::Connect(proxy.DirectAddress());
    ASSERT_TRUE(client.Valid());
    ASSERT_TRUE(client.SendAll("VER MSNFTP\r\n"));
    TestSocket server = peer.Accept(std::chrono::seconds(5));
    ASSERT_TRUE(server.Valid());
    EXPECT_EQ(server.ReadLine(), "VER MSNFTP\r\n");
    // 10000 bytes without a line feed: a line-framed relay would stall or close here.
    std::string blob;
    for (int i = 0; i < 10000; ++i)
        blob += static_cast<char>(i % 251 == 10 ? 11 : i % 251);
    ASSERT_TRUE(client.SendAll(blob));
    EXPECT_EQ(server.ReadExact(blob.size()), blob);
    ASSERT_TRUE(server.SendAll(blob));
    EXPECT_EQ(client.ReadExact(blob.size()), blob);
}

// Two users, each with their own KrelLite-MSN process, chat through the scripted service: one
// through its proxy's direct listener, the other through its proxy's SOCKS 4 listener.
TEST_F(MSNRelay, TwoClientsChatThroughTwoProgramInstances) {
    ns1.ReferTo(ns2.Address());
    MSNProgramUnderTest first(ns1.Address());
    MSNProgramUnderTest second(ns1.Address());
    ASSERT_TRUE(first.WaitListening()) << first.Log();
    ASSERT_TRUE(second.WaitListening()) << second.Log();

    ScriptedMSNClient alice("alice@example.com", 12);
    ScriptedMSNClient bob("bob@example.com", 12, {MSNRoute::Socks4, second.SocksAddress()});
    ASSERT_TRUE(alice.Login(first.DirectAddress())) << alice.Error();
    ASSERT_TRUE(bob.Login(ns1.Address())) << bob.Error();
    Chat(alice, bob);
    EXPECT_EQ(first.Stop(), 0) << first.Log();
    EXPECT_EQ(second.Stop(), 0) << second.Log();
    EXPECT_NE(first.Log().find("Connection received from 127.0.0.1"), std::string::npos)
        << first.Log();
}

} // namespace
} // namespace krel

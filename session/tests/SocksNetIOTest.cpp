/*
 * Tests CSocksNetIO, the client side of SOCKS 4, 4a and 5, in two ways. One uses real proxy
 * daemons that relay to an echo server; the other uses CTestServer scripts that capture the exact
 * bytes sent and answer with chosen replies. Each test builds a transport from the proxy address,
 * port, version and optional user and password, and may install a resolver or a cancel event
 * before calling ConnectRemote. ConnectRemote returns 1 on success and 0 on failure, with
 * LastError set. Captured bytes are compared only after the scope holding the scripted server has
 * closed.
 */
#include "session/SocksNetIO.h"

#include "ProxyDaemons.h"
#include "ProxyTransportTestSupport.h"

#include <gtest/gtest.h>

namespace krel::test {
namespace {

using testsupport::CDantedDaemon;
using testsupport::CEchoDaemon;
using testsupport::CMicrosocksDaemon;
using testsupport::CSocks4aDaemon;

// Builds a byte string from integer values so binary SOCKS messages, zero bytes included, can be
// written inline.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values)
        out += static_cast<char>(v);
    return out;
}

// A resolver that knows no name at all, so that every target goes to the proxy by name.
std::string ResolveNothing(const std::string&) {
    return {};
}

// Against the real daemons: each test starts its proxy and an echo server as the target.
class SocksDaemonTest : public ProxyFixture {
protected:
    // The echo server is started for every test in this fixture and is the target of each
    // successful ConnectRemote.
    void SetUp() override {
        ProxyFixture::SetUp();
        ASSERT_TRUE(m_echo.Start());
    }
    CEchoDaemon m_echo;
};

TEST_F(SocksDaemonTest, DantedRelaysThroughSocks4AndSocks5) {
    CDantedDaemon danted;
    ASSERT_TRUE(danted.Start());
    for (int version : {4, 5}) {
        SCOPED_TRACE(version);
        // A fresh transport is built for each version against the same running proxy.
        CSocksNetIO transport("127.0.0.1", danted.Port(), version);
        ASSERT_EQ(transport.ConnectRemote("127.0.0.1", m_echo.Port()), 1)
            << transport.LastError() << "\n"
            << danted.Output();
        // The target is a literal address, so it is resolved locally and the proxy is not asked to
        // resolve it.
        EXPECT_FALSE(transport.ResolvesAtProxy());
        EXPECT_EQ(transport.RemotePort(), m_echo.Port());
        EXPECT_EQ(transport.GetName(), (version == 4 ? "SOCKS4 through 127.0.0.1:"
                                                     : "SOCKS5 "
                                                       "through "
                                                       "127.0.0.1:") +
                                           std::to_string(danted.Port()));
        EXPECT_TRUE(RelaysIntact(transport, 512 * 1024, version));
    }
}

TEST_F(SocksDaemonTest, DantedResolvesANameThatTheLocalResolverDoesNotKnow) {
    CDantedDaemon danted;
    ASSERT_TRUE(danted.Start());
    // SOCKS5 sends the name (address type 3) and danted resolves it.
    CSocksNetIO socks5("127.0.0.1", danted.Port(), 5);
    // With no local answer, the name goes to the proxy, which ResolvesAtProxy then reports even
    // when the proxy refuses.
    socks5.SetResolver(ResolveNothing);
    ASSERT_EQ(socks5.ConnectRemote("localhost", m_echo.Port()), 1) << socks5.LastError();
    EXPECT_TRUE(socks5.ResolvesAtProxy());
    EXPECT_TRUE(RelaysIntact(socks5, 64 * 1024, 7));

    // danted has no SOCKS 4a: it takes the marker address 0.0.0.1 literally, fails to reach
    // it, and answers 91. The transport reports the refusal and closes its socket.
    CSocksNetIO socks4a("127.0.0.1", danted.Port(), 4);
    socks4a.SetResolver(ResolveNothing);
    EXPECT_EQ(socks4a.ConnectRemote("localhost", m_echo.Port()), 0);
    EXPECT_TRUE(socks4a.ResolvesAtProxy());
    EXPECT_FALSE(socks4a.IsRemoteConnected());
    EXPECT_NE(socks4a.LastError().find("code 91"), std::string::npos) << socks4a.LastError();
}

TEST_F(SocksDaemonTest, Socks4aServerResolvesTheNameItIsSent) {
    CSocks4aDaemon server;
    ASSERT_TRUE(server.Start());
    CSocksNetIO transport("127.0.0.1", server.Port(), 4);
    transport.SetResolver(ResolveNothing);
    ASSERT_EQ(transport.ConnectRemote("localhost", m_echo.Port()), 1)
        << transport.LastError() << "\n"
        << server.Output();
    EXPECT_TRUE(transport.ResolvesAtProxy());
    EXPECT_TRUE(RelaysIntact(transport, 256 * 1024, 11));
    // The daemon's output has to show the host name it received, not an address.
    EXPECT_NE(server.Output().find("CONNECT localhost:" + std::to_string(m_echo.Port())),
              std::string::npos)
        << server.Output();
}

TEST_F(SocksDaemonTest, MicrosocksChecksUserAndPassword) {
    CMicrosocksDaemon microsocks;
    ASSERT_TRUE(microsocks.Start("alice", "s3cret pass"));

    CSocksNetIO good("127.0.0.1", microsocks.Port(), 5, "alice", "s3cret pass");
    ASSERT_EQ(good.ConnectRemote("127.0.0.1", m_echo.Port()), 1) << good.LastError();
    EXPECT_TRUE(RelaysIntact(good, 512 * 1024, 3));

    const struct {
        const char* user;
        const char* password;
    } refused[] = {{"alice", "wrong"}, {"bob", "s3cret pass"}, {"", ""}};
    for (const auto& c : refused) {
        SCOPED_TRACE(c.user);
        CSocksNetIO bad("127.0.0.1", microsocks.Port(), 5, c.user, c.password);
        EXPECT_EQ(bad.ConnectRemote("127.0.0.1", m_echo.Port()), 0);
        EXPECT_FALSE(bad.IsRemoteConnected());
        EXPECT_NE(bad.LastError().find("refused the user name or password"), std::string::npos)
            << bad.LastError();
    }
}

// Byte-scripted proxies for what no daemon does.
class SocksScriptTest : public ProxyFixture {};

TEST_F(SocksScriptTest, Socks4RequestBytesAndTheRefusalCode91) {
    std::string request;
    {
        CTestServer proxy([&](CSocket s) {
            request = Expect(s.Get(), 9);
            // A reply with code 91 must give 0 and a LastError naming the code.
            Reply(s.Get(), Bytes({0, 91, 0, 0, 0, 0, 0, 0}));
            SeesEnd(s.Get());
        });
        CSocksNetIO transport("127.0.0.1", proxy.Port(), 4);
        EXPECT_EQ(transport.ConnectRemote("10.1.2.3", 1863), 0);
        EXPECT_FALSE(transport.IsRemoteConnected());
        EXPECT_NE(transport.LastError().find("code 91"), std::string::npos);
    }
    EXPECT_EQ(request, Bytes({4, 1, 0x07, 0x47, 10, 1, 2, 3, 0}));
}

TEST_F(SocksScriptTest, Socks4aSendsTheNameAfterTheMarkerAddress) {
    std::string request;
    {
        CTestServer proxy([&](CSocket s) {
            // 9 bytes of header, marker address and empty user id, then the 15-byte name and its
            // NUL; port 443 goes out as 0x01 0xbb.
            request = Expect(s.Get(), 10 + 15);
            // "after" follows the 8-byte reply; the handshake must leave it unread, so that
            // ReadRemote returns it.
            Reply(s.Get(), Bytes({0, 90, 0, 0, 0, 0, 0, 0}) + "after");
            SeesEnd(s.Get());
        });
        CSocksNetIO transport("127.0.0.1", proxy.Port(), 4);
        transport.SetResolver(ResolveNothing);
        ASSERT_EQ(transport.ConnectRemote("msn.example.org", 443), 1) << transport.LastError();
        char after[5];
        ASSERT_EQ(transport.ReadRemote(after, 5, nullptr), 1);
        EXPECT_EQ(std::string(after, 5), "after");
        transport.CloseAll();
    }
    EXPECT_EQ(request, Bytes({4, 1, 1, 0xbb, 0, 0, 0, 1, 0}) + "msn.example.org" + Bytes({0}));
}

// SOCKS5: the scripted proxy picks a method, checks the authentication and request bytes and
// answers with a given reply followed by "hello"; the transport must stop reading exactly at
// the end of the reply.
struct Socks5Case {
    const char* name;
    std::string user;
    std::string password;
    // The method the proxy selects: 0 none, 2 user/password, 0xff none acceptable.
    int method;
    std::string expectedAuth; // bytes the proxy expects for method 2
    std::string reply;        // reply to the connect request
    bool succeeds;
};

TEST_F(SocksScriptTest, Socks5HandshakesByteForByte) {
    // Successful replies whose bound address is IPv4 (4 bytes), IPv6 (16) or a name with a length
    // byte. Their lengths differ, so "hello" comes through intact only if the transport reads
    // exactly to each reply's end.
    const std::string ok4 = Bytes({5, 0, 0, 1, 192, 0, 2, 1, 0x1f, 0x90});
    const std::string ok6 = Bytes({5, 0, 0, 4}) + std::string(16, '\x20') + Bytes({0x1f, 0x90});
    const std::string okName = Bytes({5, 0, 0, 3, 4}) + "host" + Bytes({0x1f, 0x90});
    const Socks5Case cases[] = {
        {"no authentication", "", "", 0, "", ok4, true},
        {"user and password", "alice", "pw", 2, Bytes({1, 5}) + "alice" + Bytes({2}) + "pw", ok4,
         true},
        {"user/password chosen but none configured", "", "", 2, Bytes({1, 0, 0}), ok4, true},
        {"bound address IPv6", "", "", 0, "", ok6, true},
        {"bound address as a name", "", "", 0, "", okName, true},
        {"unknown address type", "", "", 0, "", Bytes({5, 0, 0, 9, 0, 0}), false},
        {"connection refused (code 5)", "", "", 0, "", Bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}),
         false},
        {"no acceptable method", "", "", 0xff, "", "", false},
        {"not SOCKS5", "", "", 0, "", Bytes({4, 0, 0, 1, 0, 0, 0, 0, 0, 0}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string greeting, auth, request;
        {
            CTestServer proxy([&](CSocket s) {
                // Every case checks this greeting against 5 2 0 2, so the transport offers methods
                // 0 and 2 whether or not credentials are set.
                greeting = Expect(s.Get(), 4);
                Reply(s.Get(), Bytes({5, c.method}));
                // With no acceptable method, the transport must hang up without sending a request.
                if (c.method == 0xff) {
                    SeesEnd(s.Get());
                    return;
                }
                if (c.method == 2) {
                    // Version 1, user length and user, password length and password. Without
                    // credentials this is 1 0 0.
                    auth = Expect(s.Get(), c.expectedAuth.size());
                    Reply(s.Get(), Bytes({1, 0}));
                }
                request = Expect(s.Get(), 10);
                Reply(s.Get(), c.reply + "hello");
                SeesEnd(s.Get());
            });
            CSocksNetIO transport("127.0.0.1", proxy.Port(), 5, c.user, c.password);
            EXPECT_EQ(transport.ConnectRemote("10.0.0.7", 8080), c.succeeds ? 1 : 0)
                << transport.LastError();
            EXPECT_EQ(transport.IsRemoteConnected(), c.succeeds);
            if (c.succeeds) {
                char hello[5];
                ASSERT_EQ(transport.ReadRemote(hello, 5, nullptr), 1);
                EXPECT_EQ(std::string(hello, 5), "hello");
            } else {
                EXPECT_FALSE(transport.LastError().empty());
            }
            transport.CloseAll();
        }
        EXPECT_EQ(greeting, Bytes({5, 2, 0, 2}));
        EXPECT_EQ(auth, c.expectedAuth);
        // When no method is accepted, no request is sent, so request stays empty.
        if (c.method != 0xff) {
            EXPECT_EQ(request, Bytes({5, 1, 0, 1, 10, 0, 0, 7, 0x1f, 0x90}));
        }
    }
}

TEST_F(SocksScriptTest, Socks5SendsAnUnresolvedNameWithItsLength) {
    // 255 bytes is the longest name the one-byte length field holds.
    const std::string name(255, 'n');
    std::string request;
    {
        CTestServer proxy([&](CSocket s) {
            Expect(s.Get(), 4);
            Reply(s.Get(), Bytes({5, 0}));
            // The request is 7 bytes (version, command, reserved, type 3, length, two port bytes)
            // plus the name.
            request = Expect(s.Get(), 7 + name.size());
            Reply(s.Get(), Bytes({5, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
            SeesEnd(s.Get());
        });
        CSocksNetIO transport("127.0.0.1", proxy.Port(), 5);
        transport.SetResolver(ResolveNothing);
        EXPECT_EQ(transport.ConnectRemote(name, 1863), 1) << transport.LastError();
        transport.CloseAll();
    }
    EXPECT_EQ(request, Bytes({5, 1, 0, 3, 255}) + name + Bytes({0x07, 0x47}));
}

TEST_F(SocksScriptTest, RefusesFieldsLongerThan255BytesBeforeContactingTheProxy) {
    // The proxy only watches for the end; Accepted() staying 0 shows that every check happened
    // before any connection.
    CTestServer proxy([](CSocket s) { SeesEnd(s.Get()); });
    const std::string longText(256, 'x');
    struct Case {
        const char* what;
        int version;
        std::string user, password, host;
    } cases[] = {
        {"user", 5, longText, "pw", "10.0.0.1"},
        {"password", 5, "alice", longText, "10.0.0.1"},
        {"SOCKS5 host name", 5, "", "", longText},
        {"SOCKS4a host name", 4, "", "", longText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        CSocksNetIO transport("127.0.0.1", proxy.Port(), c.version, c.user, c.password);
        transport.SetResolver(
            [](const std::string& name) { return name == "10.0.0.1" ? name : std::string{}; });
        EXPECT_EQ(transport.ConnectRemote(c.host, 1863), 0);
        EXPECT_NE(transport.LastError().find("longer than 255 bytes"), std::string::npos)
            << transport.LastError();
    }
    EXPECT_EQ(proxy.Accepted(), 0);
}

// A proxy that answers with random bytes and then hangs up: the handshake fails cleanly (or,
// by chance, succeeds) and never reads past what it was sent.
TEST_F(SocksScriptTest, RandomAnswersEndTheHandshakeCleanly) {
    for (uint32_t seed = 0; seed < 40; ++seed) {
        SCOPED_TRACE(seed);
        // The answer is 1 to 24 bytes long, depending on the seed, and the seed's parity
        // alternates between versions 4 and 5.
        const std::string answer = RandomBytes(1 + seed % 24, seed);
        CTestServer proxy([&](CSocket s) {
            // Reads up to 4 bytes with a 200 ms limit, answers, then returns so the connection
            // ends.
            RecvBytes(s.Get(), 4, 200ms);
            Reply(s.Get(), answer);
        });
        CSocksNetIO transport("127.0.0.1", proxy.Port(), seed % 2 ? 4 : 5, "u", "p");
        const int connected = transport.ConnectRemote("10.0.0.1", 1863);
        // Whatever the bytes, success, a connected transport and an empty LastError must all go
        // together.
        EXPECT_EQ(transport.IsRemoteConnected(), connected == 1);
        EXPECT_EQ(connected == 1, transport.LastError().empty());
        transport.CloseAll();
    }
}

TEST_F(SocksScriptTest, StopWakeUpEndsAHandshakeThatWaitsForTheProxy) {
    // Each pass runs once without SetCancelEvent and once with it; GivesUpOnWakeUp is handed the
    // event only in the second pass.
    for (bool useCancelEvent : {false, true}) {
        SCOPED_TRACE(useCancelEvent);
        std::atomic<bool> requestSeen{false};
        CWakeEvent release;
        CTestServer proxy([&](CSocket s) {
            Expect(s.Get(), 9);
            requestSeen = true; // the transport now waits for a reply that never comes
            // The server keeps the connection open, waiting on release for up to 10000, so only
            // the wake-up can end the transport's wait for a reply.
            PollEntry entry{s.Get(), kPollIn, 0};
            (void)PollSockets(&entry, 1, 10000, &release);
        });
        CWakeEvent cancel;
        CSocksNetIO transport("127.0.0.1", proxy.Port(), 4);
        if (useCancelEvent)
            transport.SetCancelEvent(&cancel);
        EXPECT_TRUE(GivesUpOnWakeUp(
            transport, "10.0.0.1", 1863, [&] { return requestSeen.load(); },
            useCancelEvent ? &cancel : nullptr));
        EXPECT_FALSE(transport.IsRemoteConnected());
        // Lets the server callback return once the transport has given up.
        release.Signal();
    }
}

TEST_F(SocksScriptTest, StopWakeUpEndsAConnectToAProxyThatDoesNotAnswer) {
    CBlackHole hole;
    // Confirms that connects to this port stall, so the transport is stuck in its connect to the
    // proxy when the wake-up comes.
    ASSERT_TRUE(hole.Hangs());
    CWakeEvent cancel;
    CSocksNetIO transport("127.0.0.1", hole.Port(), 5);
    transport.SetCancelEvent(&cancel);
    // The connect has started once the wait has begun; give the condition a short delay.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(GivesUpOnWakeUp(
        transport, "10.0.0.1", 1863,
        [&] { return std::chrono::steady_clock::now() - start > 100ms; }, &cancel));
}

} // namespace
} // namespace krel::test

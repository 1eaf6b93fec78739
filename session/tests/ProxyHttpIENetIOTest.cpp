// The HTTP request transport over the MSN gateway: a scripted gateway of the tests answers
// directly, or behind tinyproxy and squid as forward proxies; the transport's clock is injected.

#include "MSNGatewayScript.h"
#include "ProxyDaemons.h"
#include "ProxyTestSupport.h"
#include "ScopedEnvironment.h"
#include "session/ProxyHttpIENetIOForMSN.h"
#include "session/SocketHelpers.h"

#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace krel {
namespace {

using namespace krel::test;
using namespace std::chrono_literals;
using testsupport::GatewayRequest;
using testsupport::HttpResponseBytes;
using testsupport::HttpTestReply;
using testsupport::ProxyEnvironment;
using testsupport::ScriptedMSNGateway;
using Table = CProxyHttpIENetIOForMSN::GatewayTable;

enum SelectedApi { kPlainOnly = 0, kLibraryOnly = 1, kPlainFirst = 2, kLibraryFirst = 3 };

// The plain path reads bodies only as they are: it does not ask for an encoding.
const std::string kOpenHeaders =
    "Accept: */*\r\nAccept-Language: en-us\r\nUser-Agent: MSMSGS\r\nHost: ";

// The client's socket pair: the transport's local side and the test's end of it.
struct LocalPair {
    CSocket transportSide;
    CSocket client;
};

LocalPair MakeLocalPair() {
    LocalPair pair;
    CSocket listening = CreateListeningSocket(0, true);
    pair.client = Connect(LocalPort(listening.Get()));
    (void)AcceptWithTimeout(listening.Get(), pair.transportSide, nullptr, 5'000'000);
    return pair;
}

class GatewayTransport : public ProxyFixture {
protected:
    void SetUp() override {
        ProxyFixture::SetUp();
        m_pair = MakeLocalPair();
        ASSERT_TRUE(m_pair.client);
    }
    void TearDown() override {
        m_transport.reset();
        ProxyFixture::TearDown();
    }

    Table TableOf(const std::string& gateway) const {
        return Table{
            {{gateway, "ns0.example"}, {gateway, "ns1.example"}, {gateway, "ns2.example"}}};
    }
    // Straight to the gateway: the environment's proxy (none) for the library, the gateway host
    // itself for the plain path.
    CProxyHttpIENetIOForMSN& Direct(const Table& table, int api) {
        SetIntSetting(HTTPSelectedAPI, api);
        return Adopt(std::make_unique<CProxyHttpIENetIOForMSN>(table));
    }
    CProxyHttpIENetIOForMSN& ViaProxy(uint16_t port, const std::string& user,
                                      const std::string& password, const Table& table, int api) {
        SetIntSetting(HTTPSelectedAPI, api);
        return Adopt(
            std::make_unique<CProxyHttpIENetIOForMSN>("127.0.0.1", port, user, password, table));
    }
    // Where a transport's requests go: straight to the gateway, or through tinyproxy or squid
    // (Basic, as alice); by the HTTP library or by the plain path.
    enum class Via { Direct, Tinyproxy, Squid };
    struct Route {
        const char* name;
        Via via;
        int api;
    };
    static constexpr Route kRoutes[] = {
        {"library, direct", Via::Direct, kLibraryOnly},
        {"plain, direct", Via::Direct, kPlainOnly},
        {"library through tinyproxy", Via::Tinyproxy, kLibraryOnly},
        {"plain through tinyproxy", Via::Tinyproxy, kPlainOnly},
        {"library through squid with Basic", Via::Squid, kLibraryOnly},
        {"plain through squid with Basic", Via::Squid, kPlainOnly},
    };
    void StartProxies() {
        ASSERT_TRUE(m_tinyproxy.Start());
        ASSERT_TRUE(m_squid.Start({{{"alice", "s3cret"}}, false, {}}));
    }
    // A transport to the gateway on the route (StartProxies first), on a fresh client pair.
    CProxyHttpIENetIOForMSN& Open(const Route& route, const std::string& gateway) {
        m_pair = MakeLocalPair();
        switch (route.via) {
        case Via::Tinyproxy:
            return ViaProxy(m_tinyproxy.Port(), "", "", TableOf(gateway), route.api);
        case Via::Squid:
            return ViaProxy(m_squid.Port(), "alice", "s3cret", TableOf(gateway), route.api);
        case Via::Direct:
            break;
        }
        return Direct(TableOf(gateway), route.api);
    }
    CProxyHttpIENetIOForMSN& Adopt(std::unique_ptr<CProxyHttpIENetIOForMSN> t) {
        m_transport = std::move(t);
        m_transport->SetClock(&m_clock);
        m_transport->SetLocalSocket(std::move(m_pair.transportSide));
        EXPECT_EQ(m_transport->ConnectRemote("127.0.0.1", 1863), 1);
        return *m_transport;
    }
    // Everything the gateway answered so far, read as lines.
    std::string ReadLine() {
        std::string line;
        if (!m_transport->IsRemoteReadable() || m_transport->ReadRemoteText(line, -1) != 1)
            return "<nothing>";
        return line;
    }

    const ProxyEnvironment m_env;
    ScriptedMSNGateway m_gateway;
    // Stands still between the steps: the checks just before an interval ends do not depend on
    // how fast the test gets there.
    CSteppedNetClock m_clock;
    LocalPair m_pair;
    // Started only by the tests that go through them.
    testsupport::CTinyproxyDaemon m_tinyproxy;
    testsupport::CSquidDaemon m_squid;
    std::unique_ptr<CProxyHttpIENetIOForMSN> m_transport;
};

TEST_F(GatewayTransport, OpensWithTheExactRequestAndRelaysOnEveryRoute) {
    StartProxies();
    size_t seen = 0;
    for (const auto& route : kRoutes) {
        SCOPED_TRACE(route.name);
        auto& t = Open(route, m_gateway.Address());
        EXPECT_EQ(t.UsesHttpLibrary(), route.api == kLibraryOnly);
        const std::string ver = "VER 1 MSNP8 CVR0\r\n";
        ASSERT_EQ(t.WriteRemoteText(ver), 1); // the client has nothing more: sent at once
        ASSERT_EQ(t.QueuedRequests(), 0u) << t.LastError() << "\n" << m_squid.Output();
        EXPECT_EQ(ReadLine(), ver);
        ASSERT_EQ(t.WriteRemoteText("CVR 2 0x0409\r\n"), 1);
        EXPECT_EQ(ReadLine(), "CVR 2 0x0409\r\n");
        EXPECT_EQ(t.RequestsAnswered(), 2);

        const auto requests = m_gateway.Requests();
        ASSERT_EQ(requests.size(), seen + 2);
        const GatewayRequest& open = requests[seen];
        const GatewayRequest& next = requests[seen + 1];
        seen = requests.size();
        EXPECT_EQ(open.http.PathAndQuery(),
                  "/gateway/gateway.dll?Action=open&Server=NS&IP=127.0.0.1");
        EXPECT_EQ(open.http.body, ver);
        EXPECT_EQ(next.http.PathAndQuery(), "/gateway/gateway.dll?SessionID=" + t.SessionId());
        EXPECT_EQ(open.http.Header("User-Agent"), "MSMSGS");
        EXPECT_EQ(open.http.Header("Content-Type"), "application/x-msn-messenger");
        EXPECT_EQ(open.http.Header("Accept-Encoding"),
                  route.api == kPlainOnly ? "" : "gzip, deflate");
        if (route.via == Via::Direct) {
            EXPECT_EQ(open.http.Header("Host"), m_gateway.Address());
            EXPECT_EQ(open.http.Header("Accept-Language"), "en-us");
            EXPECT_EQ(open.http.Header("Pragma"), "no-cache");
        }
        if (route.via == Via::Direct && route.api == kPlainOnly) {
            // The plain path writes the request exactly as built.
            EXPECT_EQ(open.http.head,
                      "POST http://" + m_gateway.Address() +
                          "/gateway/gateway.dll?Action=open&Server=NS&IP=127.0.0.1 HTTP/1.1\r\n" +
                          kOpenHeaders + m_gateway.Address() +
                          "\r\nProxy-Connection: Keep-Alive\r\nConnection: Keep-Alive\r\nPragma: "
                          "no-cache\r\nContent-Type: application/x-msn-messenger\r\n"
                          "Content-Length: 18\r\n\r\n");
        }
    }
    EXPECT_NE(m_squid.AccessLog().find("alice"), std::string::npos) << m_squid.AccessLog();
}

TEST_F(GatewayTransport, WritesAreBatchedUpTo4096BytesWhileTheClientKeepsSending) {
    StartProxies();
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.name);
        ScriptedMSNGateway gateway;
        auto& t = Open(route, gateway.Address());
        // The client has more waiting: nothing goes out until a request body is full.
        ASSERT_EQ(SendAll(m_pair.client.Get(), "x", 1), 0);
        ASSERT_TRUE(WaitFor([&] { return t.IsLocalReadable() == 1; }, 5000ms));
        const std::string a(3000, 'a');
        const std::string b(3000, 'b');
        ASSERT_EQ(t.WriteRemote(a.data(), a.size()), 1);
        EXPECT_EQ(gateway.Requests().size(), 0u);
        ASSERT_EQ(t.WriteRemote(b.data(), b.size()), 1); // would pass 4096: a goes out now
        ASSERT_EQ(gateway.Requests().size(), 1u);
        EXPECT_EQ(gateway.Requests()[0].http.body, a);
        EXPECT_EQ(t.QueuedRequests(), 1u);
        std::string echo;
        ASSERT_EQ(t.ReadRemoteText(echo, 3000), 1);
        EXPECT_EQ(echo, a);
        // What waited more than a second goes with the next look at the remote side.
        m_clock.Advance(900ms);
        (void)t.IsRemoteReadable();
        EXPECT_EQ(gateway.Requests().size(), 1u);
        m_clock.Advance(200ms);
        (void)t.IsRemoteReadable();
        ASSERT_EQ(gateway.Requests().size(), 2u);
        EXPECT_EQ(gateway.Requests()[1].http.body, b);

        // Small writes merge.
        for (int i = 0; i < 10; ++i) {
            const std::string piece(400, static_cast<char>('0' + i));
            ASSERT_EQ(t.WriteRemote(piece.data(), piece.size()), 1);
        }
        EXPECT_EQ(gateway.Requests().size(), 2u);
        const std::string last(400, 'z');
        ASSERT_EQ(t.WriteRemote(last.data(), last.size()), 1);
        ASSERT_EQ(gateway.Requests().size(), 3u);
        EXPECT_EQ(gateway.Requests()[2].http.body.size(), 4000u);
    }
}

TEST_F(GatewayTransport, PollsOnlyAfterTheFirstBodyThenOnTheNotificationProfile) {
    // The opening answer carries no body.
    m_gateway.SetOverride([](const GatewayRequest&, int n) -> std::optional<HttpTestReply> {
        if (n != 0)
            return std::nullopt;
        return HttpTestReply{
            HttpResponseBytes(200, "OK", {"X-MSN-Messenger: SessionID=7.7; GW-IP=127.0.0.1"}, "")};
    });
    auto& t = Direct(TableOf(m_gateway.Address()), kLibraryOnly);
    ASSERT_EQ(t.WriteRemoteText("VER 1 MSNP8\r\n"), 1);
    ASSERT_EQ(m_gateway.Requests().size(), 1u);
    EXPECT_EQ(t.SessionId(), "7.7");
    m_gateway.SetOverride({});
    for (int i = 0; i < 6; ++i) {
        m_clock.Advance(30s);
        EXPECT_EQ(t.IsRemoteReadable(), 0);
    }
    EXPECT_EQ(m_gateway.Requests().size(), 1u) << "a poll before the first body";
    EXPECT_FALSE(t.PollingEnabled());
    EXPECT_EQ(t.GatewayHost(), "127.0.0.1"); // GW-IP names the host of the next requests
}

TEST_F(GatewayTransport, PollingProfiles) {
    StartProxies();
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.name);
        ScriptedMSNGateway gateway;
        struct Profile {
            int type;
            const char* session;
            std::chrono::milliseconds shortInterval;
            std::chrono::milliseconds longInterval;
        };
        const Profile profiles[] = {{0, "NS", 2s, 20s}, {1, "SB", 1s, 4s}, {2, "SB", 2s, 8s}};
        for (const auto& p : profiles) {
            SCOPED_TRACE(p.type);
            auto& t = Open(route, gateway.Address());
            t.SetConnectionType(0, p.type);
            t.SetConnectionType(1, 0); // ignored: the flag is set
            ASSERT_EQ(t.WriteRemoteText("PNG\r\n"), 1);
            ASSERT_EQ(ReadLine(), "PNG\r\n"); // the first body: polling starts
            const size_t before = gateway.Requests().size();
            EXPECT_EQ(
                gateway.Requests().back().http.Query().find("Server=" + std::string(p.session)),
                std::string("Action=open&").size());
            auto polls = [&] { return gateway.Requests().size() - before; };
            // Data came recently: the short interval.
            m_clock.Advance(p.shortInterval - 100ms);
            (void)t.IsRemoteReadable();
            EXPECT_EQ(polls(), 0u);
            m_clock.Advance(200ms);
            (void)t.IsRemoteReadable();
            ASSERT_EQ(polls(), 1u);
            EXPECT_TRUE(gateway.Requests().back().IsPoll());
            // Every further poll of a quiet session waits the long interval (a switchboard keeps
            // the short one for four requests after data).
            const int shortOnes = p.type == 1 ? 3 : 0;
            for (int i = 0; i < shortOnes; ++i) {
                m_clock.Advance(p.shortInterval + 100ms);
                (void)t.IsRemoteReadable();
            }
            ASSERT_EQ(polls(), 1u + shortOnes);
            for (int i = 0; i < 3; ++i) {
                m_clock.Advance(p.longInterval - 100ms);
                (void)t.IsRemoteReadable();
                EXPECT_EQ(polls(), 1u + shortOnes + i);
                m_clock.Advance(200ms);
                (void)t.IsRemoteReadable();
                EXPECT_EQ(polls(), 2u + shortOnes + i);
            }
            // Data pushed by the server comes with the next poll.
            ASSERT_TRUE(gateway.Push(t.SessionId(), "CHL 0 29409134351025259292\r\n"));
            m_clock.Advance(p.longInterval + 100ms);
            EXPECT_EQ(ReadLine(), "CHL 0 29409134351025259292\r\n");
        }
    }
}

TEST_F(GatewayTransport, TheGatewayEntryFollowsTheClientsProtocolAndTheServerAddress) {
    ScriptedMSNGateway second;
    ScriptedMSNGateway third;
    const Table table{{{m_gateway.Address(), "ns0.example"},
                       {second.Address(), "ns1.example"},
                       {third.Address(), "ns2.example"}}};
    struct Case {
        const char* first;
        const char* server;
        ScriptedMSNGateway* gateway;
        const char* ip;
        int index;
    };
    const Case cases[] = {
        {"VER 1 MSNP14 MSNP13 CVR0\r\n", "127.0.0.1", &second, "127.0.0.1", 1},
        {"VER 1 MSNP13 CVR0\r\n", "127.0.0.1", &second, "127.0.0.1", 1},
        {"VER 1 MSNP12 MSNP11 CVR0\r\n", "127.0.0.1", &m_gateway, "127.0.0.1", 0},
        {"VER 1 MSNP8 CVR0\r\n", "no-such-host.invalid", &m_gateway, "ns0.example", 0},
        {"VER 1 MSNP14\r\n", "no-such-host.invalid", &second, "ns1.example", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        m_pair = MakeLocalPair();
        SetIntSetting(HTTPSelectedAPI, kLibraryOnly);
        m_transport = std::make_unique<CProxyHttpIENetIOForMSN>(table);
        m_transport->SetClock(&m_clock);
        m_transport->SetLocalSocket(std::move(m_pair.transportSide));
        ASSERT_EQ(m_transport->ConnectRemote(c.server, 1863), 1);
        const size_t before = c.gateway->Requests().size();
        ASSERT_EQ(m_transport->WriteRemoteText(c.first), 1);
        ASSERT_EQ(c.gateway->Requests().size(), before + 1) << m_transport->LastError();
        EXPECT_EQ(c.gateway->Requests().back().Param("IP"), c.ip);
        EXPECT_EQ(m_transport->GatewayIndex(), c.index);
    }
    // A proxy that is a gateway host at port 80 is the gateway: plain requests to it.
    const Table named{{{"gw.example", "a"}, {"gw2.example", "b"}, {"gw3.example", "c"}}};
    SetIntSetting(HTTPSelectedAPI, kLibraryFirst);
    EXPECT_FALSE(CProxyHttpIENetIOForMSN("GW2.example", 80, "", "", named).UsesHttpLibrary());
    EXPECT_TRUE(CProxyHttpIENetIOForMSN("GW2.example", 8080, "", "", named).UsesHttpLibrary());
    EXPECT_TRUE(CProxyHttpIENetIOForMSN("proxy.example", 80, "", "", named).UsesHttpLibrary());
}

TEST_F(GatewayTransport, SessionCloseDeliversTheLastBodyThenEndsTheTransport) {
    StartProxies();
    for (const Route& route : kRoutes) {
        SCOPED_TRACE(route.name);
        ScriptedMSNGateway gateway;
        auto& t = Open(route, gateway.Address());
        ASSERT_EQ(t.WriteRemoteText("VER 1 MSNP8\r\n"), 1);
        ASSERT_EQ(ReadLine(), "VER 1 MSNP8\r\n");
        ASSERT_TRUE(gateway.CloseSession(t.SessionId()));
        ASSERT_EQ(t.WriteRemoteText("OUT\r\n"), 1);
        EXPECT_TRUE(t.SessionEnded());
        EXPECT_TRUE(t.IsRemoteConnected()); // the last body is still to be read
        EXPECT_EQ(ReadLine(), "OUT\r\n");
        EXPECT_FALSE(t.IsRemoteConnected());
        const size_t requests = gateway.Requests().size();
        ASSERT_EQ(t.WriteRemoteText("PNG\r\n"), 1);
        m_clock.Advance(60s);
        EXPECT_EQ(t.IsRemoteReadable(), 0);
        EXPECT_EQ(gateway.Requests().size(), requests) << "a request after the session ended";
    }
}

TEST_F(GatewayTransport, OnlyTheGatewaysOwnAnswersReachTheClient) {
    // A proxy's error page, a 200 page without the gateway's header, and an answer that
    // announces more than 1 MiB: none of their bytes are relayed, and the queued body goes
    // again once the gateway answers.
    const std::vector<HttpTestReply> bad{
        {HttpResponseBytes(502, "Bad Gateway", {}, "<html>502</html>")},
        {HttpResponseBytes(200, "OK", {}, "<html>login</html>")},
        {"HTTP/1.1 200 OK\r\nX-MSN-Messenger: SessionID=1.31337\r\n"
         "Content-Length: 1048577\r\n\r\nCHL 0 1\r\n",
         true},
    };
    for (int api : {kLibraryOnly, kPlainOnly}) {
        for (size_t b = 0; b < bad.size(); ++b) {
            SCOPED_TRACE(std::to_string(api) + " / answer " + std::to_string(b));
            m_pair = MakeLocalPair();
            auto& t = Direct(TableOf(m_gateway.Address()), api);
            ASSERT_EQ(t.WriteRemoteText("VER 1 MSNP8\r\n"), 1);
            ASSERT_EQ(ReadLine(), "VER 1 MSNP8\r\n");
            const int next = static_cast<int>(m_gateway.Requests().size());
            m_gateway.SetOverride([next, reply = bad[b]](const GatewayRequest&,
                                                         int n) -> std::optional<HttpTestReply> {
                if (n == next)
                    return reply;
                return std::nullopt;
            });
            ASSERT_EQ(t.WriteRemoteText("PNG\r\n"), 1);
            EXPECT_EQ(t.QueuedRequests(), 1u);
            EXPECT_FALSE(t.HasBufferedInput(Side::Remote));
            EXPECT_EQ(t.IsRemoteReadable(), 0); // within the second: no retry yet
            if (b == 2) {
                EXPECT_NE(t.LastError().find("1 MiB"), std::string::npos) << t.LastError();
            }
            m_clock.Advance(1100ms);
            EXPECT_EQ(ReadLine(), "PNG\r\n"); // the gateway's echo, and only it
            EXPECT_EQ(t.QueuedRequests(), 0u);
            m_gateway.SetOverride({});
        }
    }
}

TEST_F(GatewayTransport, AMessageCutBetweenAnswersIsReadWhole) {
    m_gateway.SetMaxAnswerBytes(7);
    auto& t = Direct(TableOf(m_gateway.Address()), kLibraryOnly);
    const std::string line = "MSG Hotmail Hotmail 5\r\n";
    ASSERT_EQ(t.WriteRemoteText(line + "hello"), 1);
    EXPECT_EQ(ReadLine(), line);
    std::string payload;
    ASSERT_EQ(t.ReadRemoteText(payload, 5), 1);
    EXPECT_EQ(payload, "hello");
}

TEST_F(GatewayTransport, AFailingLibraryPathFallsBackToPlainAndStoresIt) {
    // The library goes through the environment's proxy, which is gone; the plain path goes to
    // the gateway itself.
    const uint16_t dead = testsupport::FreeLoopbackPort();
    const std::string proxy = "http://127.0.0.1:" + std::to_string(dead);
    const ProxyEnvironment env(proxy.c_str());
    auto& t = Direct(TableOf(m_gateway.Address()), kLibraryFirst);
    EXPECT_TRUE(t.UsesHttpLibrary());
    ASSERT_EQ(t.WriteRemoteText("VER 1 MSNP8\r\n"), 1);
    EXPECT_EQ(ReadLine(), "VER 1 MSNP8\r\n");
    EXPECT_FALSE(t.UsesHttpLibrary());
    EXPECT_EQ(GetIntSetting(HTTPSelectedAPI), kPlainFirst);
}

// Hostile answers, each on a connection that then closes: a redirection without a place and
// then a folded header line (through the HTTP library this sequence used to reach memory that
// the first answer had freed; the AddressSanitizer build shows it), and folded lines within an
// answer. The first fails the request that the write sends (its body stays queued), the second
// the retry of the polling, which closes the transport; nothing of either reaches the client.
// The next transport's session is served as usual.
TEST_F(GatewayTransport, AnswersWithFoldedHeaderLinesAreRefusedOnBothPaths) {
    for (int api : {kLibraryOnly, kPlainOnly}) {
        ScriptedMSNGateway gateway;
        const std::string live = "X-MSN-Messenger: SessionID=1.31337; GW-IP=" + gateway.Address();
        const std::vector<std::vector<std::string>> sequences{
            {"HTTP/1.1 302\n:\n", "HTTP/.\n\t:\n"},
            {"HTTP/1.1 200 OK\r\n" + live + "\r\n\tfolded\r\nContent-Length: 5\r\n\r\nVER 9",
             "HTTP/1.1 200 OK\r\n" + live + "\r\n continued\r\n\r\nVER 9"},
        };
        for (const auto& answers : sequences) {
            SCOPED_TRACE(std::to_string(api) + ": " + answers[0]);
            const int first = static_cast<int>(gateway.Requests().size());
            gateway.SetOverride(
                [first, answers](const GatewayRequest&, int n) -> std::optional<HttpTestReply> {
                    if (n >= first && n < first + 2)
                        return HttpTestReply{answers[static_cast<size_t>(n - first)], true};
                    return std::nullopt;
                });
            m_pair = MakeLocalPair();
            auto& t = Direct(TableOf(gateway.Address()), api);
            ASSERT_EQ(t.WriteRemoteText("VER 1 MSNP8\r\n"), 1);
            EXPECT_EQ(t.QueuedRequests(), 1u);
            EXPECT_FALSE(t.HasBufferedInput(Side::Remote));
            m_clock.Advance(1100ms);
            EXPECT_EQ(t.IsRemoteReadable(), 0);
            EXPECT_FALSE(t.IsRemoteConnected());
            EXPECT_FALSE(t.HasBufferedInput(Side::Remote));
            EXPECT_EQ(gateway.Requests().size(), static_cast<size_t>(first + 2));

            m_pair = MakeLocalPair();
            auto& next = Direct(TableOf(gateway.Address()), api);
            ASSERT_EQ(next.WriteRemoteText("VER 1 MSNP8\r\n"), 1);
            EXPECT_EQ(ReadLine(), "VER 1 MSNP8\r\n");
        }
    }
}

// A gateway or proxy that answers in the manner of HTTP/1.0, without a length, ends the body by
// closing the connection: the body is read to the close (within the body cap) on both paths.
TEST_F(GatewayTransport, ABodyEndedByTheClosedConnectionIsDelivered) {
    for (int api : {kLibraryOnly, kPlainOnly}) {
        SCOPED_TRACE(api);
        ScriptedMSNGateway gateway;
        const std::string head =
            "HTTP/1.0 200 OK\r\nX-MSN-Messenger: SessionID=1.31337; GW-IP=" + gateway.Address() +
            "\r\n\r\n";
        gateway.SetOverride([head](const GatewayRequest&, int n) -> std::optional<HttpTestReply> {
            if (n == 0)
                return HttpTestReply{head + "VER 1 MSNP8 CVR0\r\n", true};
            if (n == 1)
                return HttpTestReply{head + std::string(CProxyHttpIENetIO::kMaxBodyBytes + 1, 'x'),
                                     true};
            return std::nullopt;
        });
        m_pair = MakeLocalPair();
        auto& t = Direct(TableOf(gateway.Address()), api);
        ASSERT_EQ(t.WriteRemoteText("VER 1 MSNP8 CVR0\r\n"), 1);
        EXPECT_EQ(t.QueuedRequests(), 0u) << t.LastError();
        EXPECT_EQ(ReadLine(), "VER 1 MSNP8 CVR0\r\n");
        // Past the cap, nothing of it is delivered.
        ASSERT_EQ(t.WriteRemoteText("PNG\r\n"), 1);
        EXPECT_EQ(t.QueuedRequests(), 1u);
        EXPECT_NE(t.LastError().find("1 MiB"), std::string::npos) << t.LastError();
        EXPECT_FALSE(t.HasBufferedInput(Side::Remote));
    }
}

// A gateway that trickles its answer, two bytes at a time (never slow enough to count as a
// stall), cannot hold the connection: each request ends within three times "HTTPWininetTimeout".
TEST_F(GatewayTransport, ATricklingGatewayCannotHoldARequest) {
    SetIntSetting(HTTPWininetTimeout, 1);
    m_gateway.SetOverride([](const GatewayRequest&, int) -> std::optional<HttpTestReply> {
        return HttpTestReply::Trickle(
            "HTTP/1.1 200 OK\r\nX-MSN-Messenger: SessionID=1.1\r\nContent-Length: 100000\r\n\r\n" +
                std::string(100000, 'x'),
            250ms);
    });
    for (int api : {kLibraryOnly, kPlainOnly}) {
        SCOPED_TRACE(api);
        m_pair = MakeLocalPair();
        auto& t = Direct(TableOf(m_gateway.Address()), api);
        std::atomic<bool> done{false};
        std::thread worker([&] {
            (void)t.WriteRemoteText("VER 1 MSNP8\r\n");
            done = true;
        });
        const bool ended = WaitFor([&] { return done.load(); }, 60s);
        if (!ended)
            t.ShutdownAll(); // frees the worker; the test has failed
        worker.join();
        EXPECT_TRUE(ended) << "the request went on for a minute";
        EXPECT_EQ(t.QueuedRequests(), 1u);
        EXPECT_FALSE(t.HasBufferedInput(Side::Remote));
        const std::string& why = t.LastError();
        EXPECT_TRUE(why.find("timed out") != std::string::npos ||
                    why.find("within 3 seconds") != std::string::npos)
            << why;
    }
}

TEST_F(GatewayTransport, TheStopWakeUpEndsAWaitingRequest) {
    m_gateway.SetOverride([](const GatewayRequest&, int) -> std::optional<HttpTestReply> {
        return HttpTestReply::Hold();
    });
    for (int api : {kLibraryOnly, kPlainOnly}) {
        SCOPED_TRACE(api);
        m_pair = MakeLocalPair();
        auto& t = Direct(TableOf(m_gateway.Address()), api);
        std::atomic<bool> done{false};
        const size_t before = m_gateway.Requests().size();
        std::thread worker([&] {
            (void)t.WriteRemoteText("VER 1 MSNP8\r\n");
            done = true;
        });
        EXPECT_TRUE(m_gateway.WaitRequests(before + 1));
        EXPECT_FALSE(done.load());
        t.ShutdownAll();
        EXPECT_TRUE(WaitFor([&] { return done.load(); }, 5000ms));
        worker.join();
        EXPECT_EQ(t.QueuedRequests(), 1u);
    }
}

// A gateway (or a proxy on the way) that compresses its answers whenever the request allows it:
// the library path asks for gzip and decodes it, the plain path, which cannot read an encoded
// body, does not ask for one. Each path delivers the answer.
TEST_F(GatewayTransport, ACompressingGatewayIsReadOnBothPaths) {
    // "VER 1 MSNP8 CVR0\r\n", gzip-compressed.
    const std::string gzipped("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x0b\x73\x0d\x52\x30\x54"
                              "\xf0\x0d\xf6\x0b\xb0\x50\x70\x0e\x0b\x32\xe0\xe5\x02\x00\x2f\x16"
                              "\x95\x1c\x12\x00\x00\x00",
                              38);
    const std::string live = "X-MSN-Messenger: SessionID=1.31337; GW-IP=" + m_gateway.Address();
    m_gateway.SetOverride(
        [live, gzipped](const GatewayRequest& r, int) -> std::optional<HttpTestReply> {
            if (r.http.Header("Accept-Encoding").find("gzip") == std::string::npos)
                return HttpTestReply{HttpResponseBytes(200, "OK", {live}, "VER 1 MSNP8 CVR0\r\n")};
            return HttpTestReply{
                HttpResponseBytes(200, "OK", {live, "Content-Encoding: gzip"}, gzipped)};
        });
    for (int api : {kLibraryOnly, kPlainOnly, kLibraryFirst}) {
        SCOPED_TRACE(api);
        m_pair = MakeLocalPair();
        auto& t = Direct(TableOf(m_gateway.Address()), api);
        ASSERT_EQ(t.WriteRemoteText("VER 1 MSNP8 CVR0\r\n"), 1);
        EXPECT_EQ(t.QueuedRequests(), 0u) << t.LastError();
        EXPECT_EQ(ReadLine(), "VER 1 MSNP8 CVR0\r\n");
        EXPECT_EQ(GetIntSetting(HTTPSelectedAPI), api) << "the path that worked first was changed";
    }
}

// The session connection collects a step's writes and sends them together once the step ends;
// a plain request must not wait in that batch (the answer it waits for would never come).
TEST_F(GatewayTransport, APlainRequestLeavesAtOnceWhileTheConnectionBatchesItsWrites) {
    SetIntSetting(HTTPWininetTimeout, 2);
    auto& t = Direct(TableOf(m_gateway.Address()), kPlainOnly);
    t.BeginWriteBatch();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(t.WriteRemoteText("VER 1 MSNP8 CVR0\r\n"), 1);
    EXPECT_EQ(t.QueuedRequests(), 0u) << t.LastError();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_EQ(ReadLine(), "VER 1 MSNP8 CVR0\r\n");
    ASSERT_EQ(t.WriteRemoteText("PNG\r\n"), 1); // on the kept-alive connection, still batching
    EXPECT_EQ(ReadLine(), "PNG\r\n");
    EXPECT_EQ(t.FlushWrites(), 1);
}

// The gateway's last answer may come with a poll: its body still reaches the client before the
// transport ends.
TEST_F(GatewayTransport, APollThatEndsTheSessionStillDeliversItsBody) {
    for (int api : {kLibraryOnly, kPlainOnly}) {
        SCOPED_TRACE(api);
        ScriptedMSNGateway gateway;
        m_pair = MakeLocalPair();
        auto& t = Direct(TableOf(gateway.Address()), api);
        ASSERT_EQ(t.WriteRemoteText("VER 1 MSNP8\r\n"), 1);
        ASSERT_EQ(ReadLine(), "VER 1 MSNP8\r\n"); // the first body: polling starts
        ASSERT_TRUE(gateway.Push(t.SessionId(), "OUT OTH\r\n"));
        ASSERT_TRUE(gateway.CloseSession(t.SessionId()));
        m_clock.Advance(25s);
        EXPECT_EQ(t.IsRemoteReadable(), 1) << t.LastError();
        EXPECT_TRUE(t.SessionEnded());
        EXPECT_EQ(ReadLine(), "OUT OTH\r\n");
        EXPECT_FALSE(t.IsRemoteConnected());
        EXPECT_TRUE(m_sink.Status().empty()) << m_sink.Status().front();
    }
}

// When the gateway route gives up on a request, the client's connection closes at once and a
// status line says why: a request cut by its time limit is not tried again (on every path it may
// take, each gets the limit once), and a refused answer is tried once more a second later. No
// part of the queued body is lost without a word.
TEST_F(GatewayTransport, AGatewayThatGivesUpClosesTheClientAtOnceAndSaysWhy) {
    SetIntSetting(HTTPWininetTimeout, 1); // a request's limit: 3 s
    const std::string live = "X-MSN-Messenger: SessionID=1.31337; GW-IP=" + m_gateway.Address();
    struct Case {
        const char* what;
        int api;
        HttpTestReply reply;
        bool retried; // tried once more by the polling a second later
        const char* why;
    };
    const Case cases[] = {
        {"stalled, library", kLibraryOnly, HttpTestReply::Hold(), false, "timed out"},
        {"stalled, plain", kPlainOnly, HttpTestReply::Hold(), false, "within 3 seconds"},
        {"stalled, both paths", kLibraryFirst, HttpTestReply::Hold(), false, "within 3 seconds"},
        {"2 GB announced, library", kLibraryOnly,
         HttpTestReply{"HTTP/1.1 200 OK\r\n" + live + "\r\nContent-Length: 2147483648\r\n\r\n" +
                           std::string(65536, 'x'),
                       true},
         true, "1 MiB"},
        {"2 GB announced, plain", kPlainOnly,
         HttpTestReply{"HTTP/1.1 200 OK\r\n" + live + "\r\nContent-Length: 2147483648\r\n\r\n" +
                           std::string(65536, 'x'),
                       true},
         true, "1 MiB"},
        {"a proxy's error page", kPlainOnly,
         HttpTestReply{HttpResponseBytes(502, "Bad Gateway", {}, "<html>502</html>")}, true,
         "502 Bad Gateway"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The answer is the override's own copy: a request still on its way when the test ends
        // is answered by a server thread after this case's table is gone.
        m_gateway.SetOverride(
            [reply = c.reply](const GatewayRequest&, int) -> std::optional<HttpTestReply> {
                return reply;
            });
        m_pair = MakeLocalPair();
        auto& t = Direct(TableOf(m_gateway.Address()), c.api);
        const size_t linesBefore = m_sink.Status().size();
        const auto start = std::chrono::steady_clock::now();
        (void)t.WriteRemoteText("VER 1 MSNP8\r\n");
        if (c.retried) {
            EXPECT_TRUE(t.IsRemoteConnected());
            EXPECT_EQ(t.QueuedRequests(), 1u);
            m_clock.Advance(1100ms);
            EXPECT_EQ(t.IsRemoteReadable(), 0);
        }
        const auto gaveUp = std::chrono::steady_clock::now();
        // Each path the request may take gets its limit once.
        EXPECT_LT(gaveUp - start, c.api == kLibraryFirst ? 9s : 5s);
        EXPECT_FALSE(t.IsRemoteConnected());
        EXPECT_TRUE(SeesEnd(m_pair.client.Get(), 500ms)) << "the client's connection stays open";
        const auto lines = m_sink.Status();
        ASSERT_EQ(lines.size(), linesBefore + 1);
        EXPECT_NE(lines.back().find("HTTP through"), std::string::npos) << lines.back();
        EXPECT_NE(lines.back().find(c.why), std::string::npos) << lines.back();
        // The transport is over: nothing more goes to the gateway.
        const size_t requests = m_gateway.Requests().size();
        m_clock.Advance(30s);
        EXPECT_EQ(t.IsRemoteReadable(), 0);
        EXPECT_EQ(m_gateway.Requests().size(), requests);
    }
    m_gateway.SetOverride({});
}

// A request that runs out of time on a kept-alive connection is not sent again on a new one: a
// kept-alive connection is tried again only when it fails before any answer could come (the
// proxy closed it meanwhile), and the time that ran out was the request's own. Before, the
// plain path waited out the limit twice.
TEST_F(GatewayTransport, ARequestStalledOnAKeptAliveConnectionIsNotSentAgain) {
    SetIntSetting(HTTPWininetTimeout, 1); // a request's limit: 3 s
    m_gateway.SetOverride([](const GatewayRequest&, int n) -> std::optional<HttpTestReply> {
        if (n == 0)
            return std::nullopt; // the first is answered, on a connection kept alive
        return HttpTestReply::Hold();
    });
    auto& t = Direct(TableOf(m_gateway.Address()), kPlainOnly);
    ASSERT_EQ(t.WriteRemoteText("VER 1 MSNP8\r\n"), 1);
    ASSERT_EQ(ReadLine(), "VER 1 MSNP8\r\n");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(t.WriteRemoteText("PNG\r\n"), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    EXPECT_EQ(m_gateway.Requests().size(), 2u);
    EXPECT_EQ(m_gateway.Connections(), 1);
    EXPECT_FALSE(t.IsRemoteConnected());
    m_gateway.SetOverride({});
}

} // namespace
} // namespace krel

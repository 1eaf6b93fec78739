/*
 * Tests CProxyHttpConnectModeNetIO, which opens a tunnel through an HTTP proxy with a CONNECT
 * request. Most tests put a CScriptedHttpProxy on a local CTestServer. Its script picks the answer
 * to each request head, and the recorded heads, with the connection each came on, show what the
 * transport sent, how often, and whether it reused the connection. The cases cover the request
 * text, the retry on port 443, 407 bodies, the NTLM step limit, refusals, the header cap, random
 * answers, bad host names and cancellation. A last fixture runs real proxy daemons in front of an
 * echo server.
 */
#include "session/ProxyHttpConnectModeNetIO.h"

#include "ProxyDaemons.h"
#include "ProxyTransportTestSupport.h"

#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <random>
#include <vector>

namespace krel::test {
namespace {

using testsupport::CEchoDaemon;
using testsupport::CSquidDaemon;
using testsupport::CTinyproxyDaemon;
using testsupport::SquidOptions;

// The shortest success answer. Tests append bytes right after its blank line to check that the
// transport hands over the stream from exactly there.
const std::string kEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";
// A challenge as squid's ntlm_fake_auth helper sends it (no target information: NTLM v1).
const std::string kChallenge =
    "TlRMTVNTUAACAAAACQAJAK6qqqoGgggAfzn2GMZIRoEAAAAAAAA6AFdPUktHUk9VUA==";
// Request heads are searched for these two prefixes to tell which NTLM message a request carries:
// the first one, or the one sent in answer to a challenge.
const std::string kNegotiatePrefix = "Proxy-Authorization: NTLM TlRMTVNTUAAB";
const std::string kAuthenticatePrefix = "Proxy-Authorization: NTLM TlRMTVNTUAAD";

// authenticate and extra must each end in CRLF. The lone CRLF closes the head and the body follows
// raw, so the body's framing is only what extra declares.
std::string Answer407(const std::string& authenticate, const std::string& extra,
                      const std::string& body) {
    return "HTTP/1.1 407 Proxy Authentication Required\r\n" + authenticate + extra + "\r\n" + body;
}

// A scripted HTTP proxy: for every request head it reads, the script gives the bytes to send
// back (empty: close the connection). Heads and the connection they came on are recorded.
class CScriptedHttpProxy {
public:
    using Script = std::function<std::string(int request, const std::string& head)>;
    // With closeAfterReply, the connection ends after each answer.
    explicit CScriptedHttpProxy(Script script, bool closeAfterReply = false)
        : m_script(std::move(script)), m_closeAfterReply(closeAfterReply),
          m_server([this](CSocket s) { Serve(std::move(s)); }) {}

    uint16_t Port() const { return m_server.Port(); }
    int Connections() const { return m_server.Accepted(); }
    // Returns a copy under the lock because server threads append to m_heads while the test reads.
    std::vector<std::pair<int, std::string>> Heads() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_heads;
    }

private:
    // Runs once per accepted connection, on the server's thread. It reads heads until the client
    // closes, which gives an empty head, and answers each with the script's text.
    void Serve(CSocket s) {
        int connection = 0;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            // Connection numbers start at 1 and come from one counter shared by all connections.
            connection = ++m_connections;
        }
        for (;;) {
            const std::string head = ReadRequestHead(s.Get());
            if (head.empty())
                return;
            int request = 0;
            {
                std::lock_guard<std::mutex> lock(m_lock);
                m_heads.emplace_back(connection, head);
                // The request number counts heads over all connections. After a reconnect the
                // script sees 2, not 1 again.
                request = static_cast<int>(m_heads.size());
            }
            const std::string answer = m_script(request, head);
            if (answer.empty())
                return;
            Reply(s.Get(), answer);
            if (m_closeAfterReply)
                return;
        }
    }

    Script m_script;
    const bool m_closeAfterReply;
    std::mutex m_lock;
    int m_connections = 0;
    std::vector<std::pair<int, std::string>> m_heads;
    CTestServer m_server; // last: its threads use the members above
};

class HttpConnectScriptTest : public ProxyFixture {};

// The whole CONNECT text is fixed, header by header. The Basic line is the one BasicAuthorization
// builds and is placed last before the blank line.
TEST_F(HttpConnectScriptTest, RequestTextAndBasicLine) {
    EXPECT_EQ(CProxyHttpConnectModeNetIO::BuildRequest(
                  "msn.example.org", 1863,
                  CProxyHttpConnectModeNetIO::BasicAuthorization("alice", "s3cret")),
              "CONNECT msn.example.org:1863 HTTP/1.1\r\n"
              "Host: msn.example.org\r\n"
              "User-Agent: Krel/2.0 (Windows; I; 32-bit )\r\n"
              "Content-Length: 0\r\n"
              "Proxy-Connection: Keep-Alive\r\n"
              "Pragma: no-cache\r\n"
              "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n"
              "\r\n");
    // User names of one to four characters with an empty password give every Base64 padding. a: is
    // 2 bytes and gets one =, ab: is 3 and none, abc: is 4 and two, abcd: is 5 and one. An empty
    // user gives no line at all.
    const struct {
        const char* user;
        const char* password;
        const char* line;
    } cases[] = {
        {"", "ignored", ""},
        {"a", "", "Proxy-Authorization: Basic YTo=\r\n"},
        {"ab", "", "Proxy-Authorization: Basic YWI6\r\n"},
        {"abcd", "", "Proxy-Authorization: Basic YWJjZDo=\r\n"},
        {"abc", "", "Proxy-Authorization: Basic YWJjOg==\r\n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CProxyHttpConnectModeNetIO::BasicAuthorization(c.user, c.password), c.line);
}

TEST_F(HttpConnectScriptTest, SendsTheRequestAndHandsOverTheStreamAfterTheAnswer) {
    // after is sent in the same write as the answer, so it can only reach ReadRemote if the
    // transport stops reading at the end of the head.
    CScriptedHttpProxy proxy([](int, const std::string&) { return kEstablished + "after"; });
    CProxyHttpConnectModeNetIO transport("127.0.0.1", proxy.Port(), "alice", "s3cret");
    ASSERT_EQ(transport.ConnectRemote("10.0.0.5", 1863), 1) << transport.LastError();
    EXPECT_EQ(transport.GetName(), "HTTP CONNECT mode");
    EXPECT_EQ(transport.RemotePort(), 1863);
    char after[5];
    ASSERT_EQ(transport.ReadRemote(after, 5, nullptr), 1);
    EXPECT_EQ(std::string(after, 5), "after");
    const auto heads = proxy.Heads();
    ASSERT_EQ(heads.size(), 1u);
    EXPECT_EQ(heads[0].second,
              CProxyHttpConnectModeNetIO::BuildRequest(
                  "10.0.0.5", 1863, "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n"));
    transport.CloseAll();
}

TEST_F(HttpConnectScriptTest, ARefusedPortIsAskedOnceMoreForPort443) {
    for (bool secondRefused : {false, true}) {
        SCOPED_TRACE(secondRefused);
        // The first request is always refused. The second is refused too or accepted, depending on
        // secondRefused.
        CScriptedHttpProxy proxy([&](int request, const std::string&) {
            if (request == 1 || secondRefused)
                return std::string("HTTP/1.1 403 Forbidden\r\nContent-Length: 5\r\n\r\nnope!");
            return kEstablished;
        });
        CProxyHttpConnectModeNetIO transport("127.0.0.1", proxy.Port(), "", "");
        // Either way two requests go out. LastStatus is that of the second answer, and a success
        // still reports the port first asked for.
        EXPECT_EQ(transport.ConnectRemote("10.0.0.5", 1863), secondRefused ? 0 : 1);
        EXPECT_EQ(transport.RequestsSent(), 2);
        EXPECT_EQ(transport.LastStatus(), secondRefused ? 403 : 200);
        const auto heads = proxy.Heads();
        ASSERT_EQ(heads.size(), 2u);
        EXPECT_EQ(heads[0].second.rfind("CONNECT 10.0.0.5:1863 HTTP/1.1\r\n", 0), 0u);
        EXPECT_EQ(heads[1].second.rfind("CONNECT 10.0.0.5:443 HTTP/1.1\r\n", 0), 0u);
        EXPECT_NE(heads[0].first, heads[1].first); // on a new connection
        if (!secondRefused) {
            EXPECT_EQ(transport.RemotePort(), 1863); // the port first asked for
        }
        transport.CloseAll();
    }
}

// After a 407 the refusal's body is read away before the next request goes on the same
// connection; when its end is unknown, the next request goes on a new connection. The body
// here looks like a success answer: a transport that read the next status line from it would
// hand over a stream that starts in the middle of the proxy's page.
TEST_F(HttpConnectScriptTest, TheBodyOf407IsReadAwayOrTheConnectionRenewed) {
    // kEstablished is 39 bytes, so the cases with a length announce Content-Length: 39. The reader
    // must skip exactly those bytes, which look like a success answer.
    const std::string fakeSuccess = kEstablished;
    const struct {
        const char* name;
        std::string answer;
        bool sameConnection;
    } cases[] = {
        {"Content-Length",
         Answer407("Proxy-Authenticate: NTLM\r\n",
                   "Content-Length: " + std::to_string(fakeSuccess.size()) + "\r\n", fakeSuccess),
         true},
        {"Negotiate with Content-Length",
         Answer407("Proxy-Authenticate: Negotiate\r\nProxy-Authenticate: Basic realm=\"x\"\r\n",
                   "Content-Length: " + std::to_string(fakeSuccess.size()) + "\r\n", fakeSuccess),
         true},
        {"Connection: close",
         Answer407("Proxy-Authenticate: NTLM\r\n", "Connection: close\r\n", fakeSuccess), false},
        {"no length", Answer407("Proxy-Authenticate: NTLM\r\n", "", fakeSuccess), false},
        {"chunked",
         Answer407("Proxy-Authenticate: NTLM\r\n", "Transfer-Encoding: chunked\r\n",
                   "5\r\nhello\r\n0\r\n\r\n"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CScriptedHttpProxy proxy([&](int request, const std::string&) {
            return request == 1 ? c.answer : kEstablished + "after";
        });
        CProxyHttpConnectModeNetIO transport("127.0.0.1", proxy.Port(), "alice", "pw");
        ASSERT_EQ(transport.ConnectRemote("10.0.0.5", 1863), 1) << transport.LastError();
        char after[5];
        ASSERT_EQ(transport.ReadRemote(after, 5, nullptr), 1);
        EXPECT_EQ(std::string(after, 5), "after");
        EXPECT_EQ(transport.AuthenticationSteps(), 1);
        const auto heads = proxy.Heads();
        ASSERT_EQ(heads.size(), 2u);
        // Only a known Content-Length lets the transport stay on the same connection.
        EXPECT_EQ(heads[0].first == heads[1].first, c.sameConnection);
        // Even where Negotiate and Basic are offered, the second request carries the first NTLM
        // message and never Basic credentials.
        EXPECT_NE(heads[1].second.find(kNegotiatePrefix), std::string::npos) << heads[1].second;
        EXPECT_EQ(heads[1].second.find("Basic"), std::string::npos);
        transport.CloseAll();
    }
}

TEST_F(HttpConnectScriptTest, AProxyThatKeepsAnswering407GetsAtMostThreeSteps) {
    // Odd requests are offered NTLM, even ones get the challenge: without a limit this would
    // go on for ever.
    CScriptedHttpProxy proxy([](int request, const std::string&) {
        // Trace: request 1 gets a bare offer, so request 2 sends the first message. Request 2 gets
        // the challenge, so request 3 answers it. Request 3 gets a bare offer again, so request 4
        // starts over. Request 4 gets a challenge, but three steps are used up, so the transport
        // stops.
        const std::string offer = request % 2 == 1
                                      ? "Proxy-Authenticate: NTLM\r\n"
                                      : "Proxy-Authenticate: NTLM " + kChallenge + "\r\n";
        // Content-Length: 0 keeps every step on the same connection.
        return Answer407(offer, "Content-Length: 0\r\n", "");
    });
    CProxyHttpConnectModeNetIO transport("127.0.0.1", proxy.Port(), "alice", "pw");
    EXPECT_EQ(transport.ConnectRemote("10.0.0.5", 1863), 0);
    EXPECT_EQ(transport.AuthenticationSteps(), 3);
    EXPECT_EQ(transport.RequestsSent(), 4);
    EXPECT_EQ(transport.LastStatus(), 407);
    EXPECT_FALSE(transport.IsRemoteConnected());
    const auto heads = proxy.Heads();
    ASSERT_EQ(heads.size(), 4u);
    EXPECT_NE(heads[1].second.find(kNegotiatePrefix), std::string::npos);
    EXPECT_NE(heads[2].second.find(kAuthenticatePrefix), std::string::npos);
    EXPECT_NE(heads[3].second.find(kNegotiatePrefix), std::string::npos);
}

TEST_F(HttpConnectScriptTest, RefusalsThatEndTheHandshake) {
    const struct {
        const char* name;
        std::string user;
        std::string answer;
        const char* error;
    } cases[] = {
        {"only Basic offered", "alice",
         Answer407("Proxy-Authenticate: Basic realm=\"x\"\r\n", "Content-Length: 0\r\n", ""),
         "other than NTLM"},
        {"NTLM without a user", "",
         Answer407("Proxy-Authenticate: NTLM\r\n", "Content-Length: 0\r\n", ""),
         "needs a user name"},
        {"challenge that is not Base64", "alice",
         Answer407("Proxy-Authenticate: NTLM %%%%\r\n", "Content-Length: 0\r\n", ""), "not Base64"},
        {"401", "", "HTTP/1.1 401 Unauthorized\r\nContent-Length: 0\r\n\r\n", "401"},
        {"closed before the end of the answer", "", "HTTP/1.1 200 Connection established\r\n",
         "closed the connection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the last case sends a head with no blank line. That proxy closes after it, so the
        // transport meets the end of the connection mid-head.
        const bool halfAnswer = std::string(c.name).rfind("closed", 0) == 0;
        CScriptedHttpProxy proxy([&](int, const std::string&) { return c.answer; }, halfAnswer);
        CProxyHttpConnectModeNetIO transport("127.0.0.1", proxy.Port(), c.user, "pw");
        EXPECT_EQ(transport.ConnectRemote("10.0.0.5", 1863), 0);
        EXPECT_FALSE(transport.IsRemoteConnected());
        EXPECT_NE(transport.LastError().find(c.error), std::string::npos) << transport.LastError();
    }
}

TEST_F(HttpConnectScriptTest, ResponseHeadersAreCappedAt64KiB) {
    // Each filler line is 10 + 990 + 2 = 1002 bytes, and lines are added until the size reaches
    // filler. 60 KiB gives 62 lines (62124 bytes) and 70 KiB gives 72 (72144), one below and one
    // above a cap of 64 KiB.
    for (size_t filler : {60 * 1024, 70 * 1024}) {
        SCOPED_TRACE(filler);
        std::string headers;
        while (headers.size() < filler)
            headers += "X-Filler: " + std::string(990, 'a') + "\r\n";
        CScriptedHttpProxy proxy([&](int, const std::string&) {
            return "HTTP/1.1 200 Connection established\r\n" + headers + "\r\n";
        });
        CProxyHttpConnectModeNetIO transport("127.0.0.1", proxy.Port(), "", "");
        const bool underCap = filler < CProxyHttpConnectModeNetIO::kMaxHeaderBytes;
        EXPECT_EQ(transport.ConnectRemote("10.0.0.5", 1863), underCap ? 1 : 0);
        if (!underCap) {
            EXPECT_NE(transport.LastError().find("64 KiB"), std::string::npos);
        }
        transport.CloseAll();
    }
}

// Answers made of random header-like lines, then the end of the connection: the handshake
// ends (success only for a 200) without hanging or reading outside its buffers.
TEST_F(HttpConnectScriptTest, RandomAnswersEndTheHandshakeCleanly) {
    const char* pieces[] = {"HTTP/1.1 ",
                            "407",
                            "403",
                            "200",
                            " x\r\n",
                            "\r\n",
                            "\n",
                            "Proxy-Authenticate: NTLM",
                            " TlRMTVNTUAACAAAA",
                            "==\r\n",
                            "Content-Length: ",
                            "99999999999",
                            "12",
                            "Connection: close\r\n",
                            "\x00\xff",
                            " ",
                            ":",
                            "Negotiate\r\n"};
    // A fixed seed, so every run builds the same 40 answers of 1 to 16 pieces.
    std::mt19937 random(99);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        std::string answer;
        const int count = 1 + static_cast<int>(random() % 16);
        for (int k = 0; k < count; ++k)
            answer += pieces[random() % std::size(pieces)];
        // closeAfterReply: each answer is followed by the end of the connection, so no handshake
        // can wait for more.
        CScriptedHttpProxy proxy([&](int, const std::string&) { return answer; }, true);
        CProxyHttpConnectModeNetIO transport("127.0.0.1", proxy.Port(), "alice", "pw");
        const int connected = transport.ConnectRemote("10.0.0.5", 1863);
        // Success must coincide with a 200 status, and the connection flag must agree with the
        // result.
        EXPECT_EQ(connected == 1, transport.LastStatus() == 200);
        EXPECT_EQ(transport.IsRemoteConnected(), connected == 1);
        EXPECT_LE(transport.RequestsSent(), 5);
        transport.CloseAll();
    }
}

TEST_F(HttpConnectScriptTest, RefusesHostNamesThatWouldBreakTheRequest) {
    CScriptedHttpProxy proxy([](int, const std::string&) { return kEstablished; });
    CProxyHttpConnectModeNetIO transport("127.0.0.1", proxy.Port(), "", "");
    // A CR LF pair, a space, an empty name, 256 characters and an embedded NUL are all refused.
    for (const std::string& host :
         {std::string("evil\r\nX-Injected: 1"), std::string("a b"), std::string(),
          std::string(256, 'h'), std::string("nul\0byte", 8)}) {
        EXPECT_EQ(transport.ConnectRemote(host, 1863), 0);
    }
    EXPECT_EQ(transport.ConnectRemote("10.0.0.5", 0), 0);
    // None of the refusals opened a connection to the proxy, so the host and port are checked
    // before connecting.
    EXPECT_EQ(proxy.Connections(), 0);
}

TEST_F(HttpConnectScriptTest, StopWakeUpEndsAHandshakeThatWaitsForTheProxy) {
    for (bool useCancelEvent : {false, true}) {
        SCOPED_TRACE(useCancelEvent);
        std::atomic<bool> requestSeen{false};
        CWakeEvent release;
        // The proxy reads the request and then waits, never answering, until release is signalled
        // or 10 seconds pass.
        CTestServer proxy([&](CSocket s) {
            ReadRequestHead(s.Get());
            requestSeen = true; // the transport now waits for an answer that never comes
            PollEntry entry{s.Get(), kPollIn, 0};
            (void)PollSockets(&entry, 1, 10000, &release);
        });
        CWakeEvent cancel;
        CProxyHttpConnectModeNetIO transport("127.0.0.1", proxy.Port(), "", "");
        if (useCancelEvent)
            transport.SetCancelEvent(&cancel);
        // Checked once with a cancel event set on the transport and once without one.
        EXPECT_TRUE(GivesUpOnWakeUp(
            transport, "10.0.0.5", 1863, [&] { return requestSeen.load(); },
            useCancelEvent ? &cancel : nullptr));
        EXPECT_FALSE(transport.IsRemoteConnected());
        // Ends the server's wait at once instead of after its 10-second poll.
        release.Signal();
    }
}

// Against the real daemons, with an echo server as the target.
class HttpConnectDaemonTest : public ProxyFixture {
protected:
    // A fresh echo server per test is the target behind each proxy.
    void SetUp() override {
        ProxyFixture::SetUp();
        ASSERT_TRUE(m_echo.Start());
    }
    CEchoDaemon m_echo;
};

TEST_F(HttpConnectDaemonTest, TinyproxyWithAndWithoutBasicAuthentication) {
    CTinyproxyDaemon open;
    ASSERT_TRUE(open.Start());
    CProxyHttpConnectModeNetIO plain("127.0.0.1", open.Port(), "", "");
    ASSERT_EQ(plain.ConnectRemote("127.0.0.1", m_echo.Port()), 1) << plain.LastError() << "\n"
                                                                  << open.Output();
    EXPECT_TRUE(RelaysIntact(plain, 512 * 1024, 21));

    CTinyproxyDaemon guarded;
    ASSERT_TRUE(guarded.Start("alice", "s3cret"));
    CProxyHttpConnectModeNetIO good("127.0.0.1", guarded.Port(), "alice", "s3cret");
    ASSERT_EQ(good.ConnectRemote("127.0.0.1", m_echo.Port()), 1) << good.LastError();
    EXPECT_TRUE(RelaysIntact(good, 512 * 1024, 22));

    CProxyHttpConnectModeNetIO bad("127.0.0.1", guarded.Port(), "alice", "wrong");
    // Wrong Basic credentials get 401 from this proxy, and the transport does not send a second
    // request.
    EXPECT_EQ(bad.ConnectRemote("127.0.0.1", m_echo.Port()), 0);
    EXPECT_EQ(bad.LastStatus(), 401); // tinyproxy's answer to wrong credentials
    EXPECT_EQ(bad.RequestsSent(), 1);
}

TEST_F(HttpConnectDaemonTest, TinyproxyRefusesThePortAndTheRetryAsksFor443) {
    CTinyproxyDaemon tinyproxy;
    // Only port 443 is allowed, so the echo port is refused and the retry to 443 goes out.
    ASSERT_TRUE(tinyproxy.Start("", "", {443}));
    CProxyHttpConnectModeNetIO transport("127.0.0.1", tinyproxy.Port(), "", "");
    // The echo port is refused with 403; port 443 is allowed but nothing serves it here, so the
    // outcome depends on the machine: what matters is what the proxy was asked.
    (void)transport.ConnectRemote("127.0.0.1", m_echo.Port());
    EXPECT_EQ(transport.RequestsSent(), 2);
    // RemotePort keeps the echo port asked for, not the 443 of the retry.
    EXPECT_EQ(transport.RemotePort(), m_echo.Port());
    const std::string log = tinyproxy.Output();
    EXPECT_NE(log.find("CONNECT 127.0.0.1:" + std::to_string(m_echo.Port())), std::string::npos)
        << log;
    EXPECT_NE(log.find("CONNECT 127.0.0.1:443"), std::string::npos) << log;
}

TEST_F(HttpConnectDaemonTest, SquidWithBasicAuthentication) {
    CSquidDaemon squid;
    ASSERT_TRUE(squid.Start(SquidOptions{{{"alice", "s3cret"}, {"bob", "other"}}, false, {}}));
    CProxyHttpConnectModeNetIO good("127.0.0.1", squid.Port(), "alice", "s3cret");
    ASSERT_EQ(good.ConnectRemote("127.0.0.1", m_echo.Port()), 1) << good.LastError() << "\n"
                                                                 << squid.Output();
    EXPECT_TRUE(RelaysIntact(good, 512 * 1024, 31));

    CProxyHttpConnectModeNetIO bad("127.0.0.1", squid.Port(), "alice", "other");
    EXPECT_EQ(bad.ConnectRemote("127.0.0.1", m_echo.Port()), 0);
    // The 407 offers only Basic, which the transport does not answer. Basic credentials go only in
    // the first request.
    EXPECT_EQ(bad.LastStatus(), 407);
    EXPECT_NE(bad.LastError().find("other than NTLM"), std::string::npos) << bad.LastError();
}

TEST_F(HttpConnectDaemonTest, SquidWithNtlmThroughTheFakeHelper) {
    CSquidDaemon squid;
    ASSERT_TRUE(squid.Start(SquidOptions{{}, true, {}}));
    // A domain and user joined by a backslash; the access-log check at the end expects both.
    CProxyHttpConnectModeNetIO transport("127.0.0.1", squid.Port(), "WORKGROUP\\alice", "pw");
    ASSERT_EQ(transport.ConnectRemote("127.0.0.1", m_echo.Port()), 1)
        << transport.LastError() << "\n"
        << squid.Output();
    // Two steps and three requests: the plain CONNECT, the first NTLM message, then the answer to
    // the challenge.
    EXPECT_EQ(transport.AuthenticationSteps(), 2);
    EXPECT_EQ(transport.RequestsSent(), 3);
    EXPECT_TRUE(RelaysIntact(transport, 512 * 1024, 41));
    transport.CloseAll();
    // squid names the user that the helper took from the authenticate message.
    EXPECT_TRUE(
        WaitFor([&] { return squid.AccessLog().find("TCP_TUNNEL") != std::string::npos; }, 10000ms))
        << squid.AccessLog();
    const std::string log = squid.AccessLog();
    const size_t tunnel = log.find("TCP_TUNNEL/200 ");
    ASSERT_NE(tunnel, std::string::npos) << log;
    const std::string line = log.substr(tunnel, log.find('\n', tunnel) - tunnel);
    // The domain and the user, as squid writes them (its log escapes the backslash).
    EXPECT_NE(line.find(R"( WORKGROUP\\alice )"), std::string::npos) << line;
}

TEST_F(HttpConnectDaemonTest, SquidThatKeepsAnswering407GetsAtMostThreeSteps) {
    CSquidDaemon squid;
    // Every NTLM user is accepted by the helper, but only "bob" may pass: alice is asked again.
    ASSERT_TRUE(squid.Start(SquidOptions{{}, true, "bob"}));
    CProxyHttpConnectModeNetIO transport("127.0.0.1", squid.Port(), "alice", "pw");
    EXPECT_EQ(transport.ConnectRemote("127.0.0.1", m_echo.Port()), 0);
    EXPECT_EQ(transport.LastStatus(), 407);
    EXPECT_EQ(transport.AuthenticationSteps(), 3);
    EXPECT_EQ(transport.RequestsSent(), 4);
    EXPECT_NE(transport.LastError().find("after 3 steps"), std::string::npos)
        << transport.LastError();
}

} // namespace
} // namespace krel::test

// A network where the MSN servers cannot be reached directly: the proxy falls back to the MSN
// HTTP gateway (a scripted one of the tests, which also serves as the HTTP proxy of the
// environment), and a scripted client logs in and chats through it.

#include "MSNGatewayScript.h"
#include "MSNProgram.h"
#include "MSNScript.h"
#include "MSNTestEnvironment.h"
#include "ScopedEnvironment.h"
#include "msn/MSNSessionConnection.h"
#include "msn/ServiceList.h"
#include "session/ProxyHttpIENetIOForMSN.h"
#include "session/SocketHelpers.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <thread>

namespace krel {
namespace {

using namespace testsupport;

// An address on port 1863 that refuses connections: a loopback address whose port 1863 this
// object holds bound without listening, so that nothing else can listen there meanwhile.
class RefusingAddress {
public:
    RefusingAddress() {
        for (int host = 2; host < 255 && m_fd < 0; ++host) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(1863);
            a.sin_addr.s_addr = htonl((127u << 24) | static_cast<uint32_t>(host));
            if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
                m_fd = fd;
                m_ip = "127.0.0." + std::to_string(host);
            } else {
                ::close(fd);
            }
        }
    }
    ~RefusingAddress() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    const std::string& Ip() const { return m_ip; }
    std::string Address() const { return m_ip + ":1863"; }

private:
    int m_fd = -1;
    std::string m_ip;
};

// Moves the proxy's clock forward while a test waits, so that the gateway's polls (every 20 s
// on an idle notification session) come within moments.
class ClockPump {
public:
    explicit ClockPump(CManualNetClock& clock)
        : m_thread([this, &clock] {
              while (!m_stop.load()) {
                  clock.Advance(std::chrono::milliseconds(200));
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
              }
          }) {}
    ~ClockPump() {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class MSNGatewayFallback : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_refusing.Ip().empty()) << "no loopback address with a free port 1863";
        m_gateway.MapServer(m_refusing.Ip(), ns.Address());
        m_gateway.MapServer("127.0.0.1", sb.Address());
    }

    FreshHome home;
    ScriptedSwitchboard sb{12};
    ScriptedNotificationServer ns{12, &sb};
    RefusingAddress m_refusing;
    ScriptedMSNGateway m_gateway;
    const std::string m_proxyUrl = "http://" + m_gateway.Address();
};

TEST_F(MSNGatewayFallback, LogsInAndChatsThroughTheGatewayWhenTheServerRefusesDirectConnections) {
    const ProxyEnvironment env(m_proxyUrl.c_str());
    CManualNetClock clock;
    ProxyUnderTest proxy(m_refusing.Address(),
                         [&](CMSNMainConnection& listener) { listener.SetNetClock(&clock); });
    SetIntSetting(Bypass, 1); // the contact does not run the program: a plain relay
    ClockPump pump(clock);

    ScriptedMSNClient alice("alice@example.com", 12);
    ScriptedMSNClient bob("bob@example.com", 12);
    ASSERT_TRUE(alice.Login(proxy.DirectAddress())) << alice.Error();
    ASSERT_TRUE(bob.Login(ns.Address())) << bob.Error();

    // The notification session was opened at the built-in gateway, through the proxy of the
    // environment, for the address the client was configured with.
    const auto requests = m_gateway.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].http.target,
              "http://" + CProxyHttpIENetIOForMSN::BuiltInGateways()[0].gatewayHost +
                  "/gateway/gateway.dll?Action=open&Server=NS&IP=" + m_refusing.Ip());
    EXPECT_TRUE(proxy.Direct()->FallbackNeeded());

    // A ping is answered by the proxy itself and never reaches the server.
    ASSERT_TRUE(alice.SendNs("PNG"));
    const auto qng = alice.ExpectNs("QNG");
    ASSERT_TRUE(qng.has_value()) << alice.Error();
    EXPECT_EQ(qng->line, "QNG");
    for (const auto& c : ns.Received())
        EXPECT_NE(c.Command(), "PNG");

    // The switchboard is reached through the gateway too; the contact's answers come with the
    // switchboard session's polls.
    auto answered = std::async(std::launch::async, [&] { return bob.Answer(); });
    ASSERT_TRUE(alice.Call(bob.Account())) << alice.Error();
    ASSERT_TRUE(answered.get()) << bob.Error();
    ASSERT_TRUE(alice.WaitJoin(std::chrono::seconds(10))) << alice.Error();
    ASSERT_TRUE(alice.SendText("hello through the gateway"));
    EXPECT_EQ(bob.ReceiveText(), "hello through the gateway");
    ASSERT_TRUE(bob.SendText("héllo back ✓"));
    EXPECT_EQ(alice.ReceiveText(std::chrono::seconds(10)), "héllo back ✓");

    int switchboardOpens = 0;
    for (const auto& r : m_gateway.Requests())
        switchboardOpens += r.IsOpen() && r.Param("Server") == "SB" && r.Param("IP") == "127.0.0.1";
    EXPECT_EQ(switchboardOpens, 1);
}

TEST_F(MSNGatewayFallback, AConfiguredHttpProxyCarriesMSNAsGatewayRequests) {
    // The program-wide proxy settings name an HTTP proxy (here the scripted gateway itself):
    // the MSN protocol goes through it as gateway requests, and the built-in notification
    // server is asked for at its own gateway.
    const ProxyEnvironment env;
    const std::string builtIn = ServiceList::BuiltInLoginServer("MSN");
    const std::string serverHost = builtIn.substr(0, builtIn.find(':'));
    m_gateway.MapServer(serverHost, ns.Address());
    CManualNetClock clock;
    ProxyUnderTest proxy(builtIn,
                         [&](CMSNMainConnection& listener) { listener.SetNetClock(&clock); });
    SetIntSetting(UseSettingsFromDefaultClients, 0);
    SetIntSetting(ProxyType, 1); // HTTP, enabled
    SetStringSetting(HTTPProxyName, "127.0.0.1");
    SetIntSetting(HTTPProxyPort, m_gateway.Port());
    ClockPump pump(clock);

    ScriptedMSNClient alice("alice@example.com", 12);
    ASSERT_TRUE(alice.Login(proxy.DirectAddress())) << alice.Error();
    const auto requests = m_gateway.Requests();
    ASSERT_FALSE(requests.empty());
    const auto& edge = CProxyHttpIENetIOForMSN::BuiltInGateways()[2];
    EXPECT_EQ(requests[0].http.target,
              "http://" + edge.gatewayHost +
                  "/gateway/gateway.dll?Action=open&Server=NS&IP=" + edge.defaultServer);
    EXPECT_FALSE(proxy.Direct()->FallbackNeeded()); // the configured route, not the fallback
    ASSERT_TRUE(alice.SendNs("PNG"));
    EXPECT_TRUE(alice.ExpectNs("QNG").has_value()) << alice.Error();
}

TEST_F(MSNGatewayFallback, TwoProgramsChatEncryptedWhileOneReachesMSNOnlyThroughTheGateway) {
    // The first program's user sits behind a network that lets only HTTP requests out, through
    // the proxy of the environment; the second one's reaches the servers directly.
    const ProxyEnvironment env(m_proxyUrl.c_str());
    MSNProgramUnderTest behindProxy(m_refusing.Address());
    MSNProgramUnderTest open(ns.Address());
    ASSERT_TRUE(behindProxy.WaitListening()) << behindProxy.Log();
    ASSERT_TRUE(open.WaitListening()) << open.Log();

    ScriptedMSNClient alice("alice@example.com", 12);
    ScriptedMSNClient bob("bob@example.com", 12);
    ASSERT_TRUE(alice.Login(behindProxy.DirectAddress())) << alice.Error() << behindProxy.Log();
    ASSERT_TRUE(bob.Login(open.DirectAddress())) << bob.Error();

    auto answered = std::async(std::launch::async, [&] { return bob.Answer(); });
    ASSERT_TRUE(alice.Call(bob.Account())) << alice.Error();
    ASSERT_TRUE(answered.get()) << bob.Error();
    ASSERT_TRUE(alice.WaitJoin(std::chrono::seconds(20))) << alice.Error();
    ASSERT_TRUE(alice.SendText("hello through the gateway"));
    EXPECT_EQ(bob.ReceiveText(std::chrono::seconds(30)), "hello through the gateway");
    ASSERT_TRUE(bob.SendText("héllo back ✓"));
    EXPECT_EQ(alice.ReceiveText(std::chrono::seconds(30)), "héllo back ✓");

    // What crossed the switchboard was encrypted: no text in clear reached the server.
    for (const auto& c : sb.Received()) {
        EXPECT_EQ(c.payload.find("hello through the gateway"), std::string::npos);
        EXPECT_EQ(c.payload.find("héllo back"), std::string::npos);
    }
    EXPECT_EQ(behindProxy.Stop(), 0) << behindProxy.Log();
    EXPECT_EQ(open.Stop(), 0) << open.Log();
    const std::string log = behindProxy.Log();
    EXPECT_NE(log.find("HTTP through"), std::string::npos) << log;
}

// The program reaches MSN only through an HTTP proxy, and the gateway behind it stalls, or
// answers with a body far over the cap. Once the gateway route gives up, the client's connection
// closes within moments and the program's log says why; before, the client was held for several
// of the request's limits, the refusal without a word.
TEST_F(MSNGatewayFallback, AGatewayThatGivesUpClosesTheClientAtOnceAndSaysWhy) {
    const ProxyEnvironment env;
    constexpr int kTimeout = 1; // "HTTPWininetTimeout": a request's limit is three times that
    struct Case {
        const char* what;
        HttpTestReply reply;
        const char* why;
    };
    const std::string head =
        "HTTP/1.1 200 OK\r\nX-MSN-Messenger: SessionID=1.31337; GW-IP=127.0.0.1\r\n";
    const Case cases[] = {
        {"stalls", HttpTestReply::Hold(), "within 3 seconds"},
        {"announces 2 GB",
         {head + "Content-Length: 2147483648\r\n\r\n" + std::string(65536, 'x'), true},
         "1 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedMSNGateway gateway;
        gateway.SetOverride(
            [reply = c.reply](const GatewayRequest&, int) -> std::optional<HttpTestReply> {
                return reply;
            });
        MSNProgramUnderTest program("messenger.hotmail.com:1863",
                                    {{"HTTPWininetTimeout", kTimeout},
                                     {"UseSettingsFromDefaultClients", 0},
                                     {"ProxyType", 1},
                                     {"HTTPProxyPort", gateway.Port()}},
                                    [] {
                                        RegistrySetString("Software\\Velmar\\Krel\\Settings",
                                                          "HTTPProxyName", "127.0.0.1");
                                    });
        ASSERT_TRUE(program.WaitListening()) << program.Log();
        const size_t colon = program.DirectAddress().find(':');
        CSocket client = ConnectWithTimeout(
            "127.0.0.1",
            static_cast<uint16_t>(std::stoi(program.DirectAddress().substr(colon + 1))), 5);
        ASSERT_TRUE(client);
        const std::string ver = "VER 1 MSNP8 CVR0\r\n";
        ASSERT_EQ(SendAll(client.Get(), ver.data(), ver.size()), 0);
        const auto start = std::chrono::steady_clock::now();

        // The log's line and the client's end, each seen as it comes.
        std::optional<std::chrono::steady_clock::time_point> said;
        std::optional<std::chrono::steady_clock::time_point> closed;
        char buffer[4096];
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(40) &&
               !(said && closed)) {
            if (!said && program.Log().find("gave up") != std::string::npos)
                said = std::chrono::steady_clock::now();
            PollEntry entry{client.Get(), kPollIn, 0};
            if (!closed && PollSockets(&entry, 1, 20, nullptr) > 0) {
                const IoResult r = SocketRecv(client.Get(), buffer, sizeof buffer);
                if (r.status == IoStatus::Closed || r.status == IoStatus::Error)
                    closed = std::chrono::steady_clock::now();
            }
            if (!closed)
                continue;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const std::string log = program.Log();
        ASSERT_TRUE(closed) << "the client's connection stayed open\n" << log;
        ASSERT_TRUE(said) << "no status line says why\n" << log;
        // Within moments of giving up, and never after more than the two paths' limits.
        EXPECT_LT(*closed - *said, std::chrono::seconds(2));
        EXPECT_LT(*closed - start, std::chrono::seconds(2 * 3 * kTimeout + 3)) << log;
        const size_t line = log.find("gave up");
        EXPECT_NE(log.find(c.why, line), std::string::npos) << log;
        EXPECT_NE(log.rfind("HTTP through 127.0.0.1:" + std::to_string(gateway.Port()), line),
                  std::string::npos)
            << log;
        EXPECT_EQ(program.Stop(), 0) << program.Log();
    }
}

} // namespace
} // namespace krel

// The listener and its session connections as a whole, over a relay of raw bytes: real clients
// (curl, byte-scripted SOCKS clients) and real servers (python3 -m http.server, loopback test
// servers).

#include "ProxyDaemons.h"
#include "ProxyTestSupport.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "session/MainConnection.h"
#include "session/SessionConnection.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <thread>

namespace krel {
namespace {

using namespace krel::test;
using namespace std::chrono_literals;

// A session connection that relays bytes as they come: every message is a raw CGenericMessage,
// so no protocol hook sees one and what is tested is the listener and the session connection.
class CRelayConnection : public CSessionConnection {
public:
    using CSessionConnection::CSessionConnection;
    // Stop runs here, while the object is still a CRelayConnection, so the worker is halted before
    // the derived part is destroyed and before any virtual call could fall back to the base
    // class's CreateMessage.
    ~CRelayConnection() override { Stop(); }

    std::unique_ptr<CMessage> CreateMessage() override {
        return std::make_unique<CGenericMessage>();
    }
};

// A listener whose connections relay to a fixed server, or, as a SOCKS listener with no server,
// to whatever each client's SOCKS request names.
class CRelayListener : public CMainConnection {
public:
    CRelayListener(uint16_t port, std::string serviceName, ListenerKind kind, std::string server)
        : CMainConnection(port, std::move(serviceName), 0, kind), m_server(std::move(server)) {}
    // Stopping here, before the base destructor runs, ends accepting while OnAccept is still this
    // class's override, so no connection is started against a half-destroyed listener.
    ~CRelayListener() override { Stop(); }

    void OnAccept(CSocket socket) override {
        // A self-deleting worker: it ends on its own, or this listener's StopAll deletes it.
        auto* connection = new CRelayConnection(this, std::move(socket), m_server);
        // If Start fails, no worker holds the connection and nothing else owns it, so it must be
        // freed here or it would leak.
        if (!connection->Start())
            delete connection;
    }

private:
    // The fixed target passed to every connection. An empty string on a SOCKS listener means each
    // client's request names the target. On a Direct listener it means there is nowhere to
    // connect, so the connection ends at once.
    const std::string m_server;
};

// Sends back each chunk it receives until a receive or a send fails, which lets a test check a
// relay by matching what it sent with what comes back.
void Echo(CSocket socket) {
    std::array<char, 65536> buffer{};
    for (;;) {
        size_t n = 0;
        // Any result other than 1 ends the loop, so a closed or failed peer returns without
        // sending anything more.
        if (RecvExact(socket.Get(), buffer.data(), buffer.size(), &n) != 1)
            return;
        // Only the n bytes actually received are returned, so a short read of a few bytes echoes
        // just those bytes and not the whole 64 KiB buffer.
        if (SendAll(socket.Get(), buffer.data(), n) != 0)
            return;
    }
}

// Each test gets a fresh site directory under the fixture's home. It holds a short page and a
// larger random blob, which CHttpServer serves and which the tests compare byte for byte with what
// arrives through a listener.
class ProxyRelay : public ProxyFixture {
protected:
    void SetUp() override {
        ProxyFixture::SetUp();
        m_site = m_home / "site";
        std::filesystem::create_directories(m_site);
        m_page = "<html>hello through the proxy</html>\n";
        WriteFile(m_site / "index.txt", m_page);
        // 3 << 20 is 3,145,728 bytes, so the blob has to cross the relay in many reads and writes.
        m_blob = RandomBytes(3 << 20, 7);
        WriteFile(m_site / "blob.bin", m_blob);
    }

    // Starts a listener and waits until it listens.
    static void StartListening(CMainConnection& listener) {
        ASSERT_TRUE(listener.Start());
        // The listen address stays the not-running text until the listener has bound, so polling
        // it is how the test knows a client can connect.
        ASSERT_TRUE(WaitFor([&] { return listener.GetListenAddress() != Text(kTextNotRunning); }))
            << "the listener never bound";
    }

    std::filesystem::path m_site;
    std::string m_page;
    std::string m_blob;
};

TEST_F(ProxyRelay, CurlReachesARealHttpServerThroughTheListener) {
    CHttpServer http(m_site);
    ASSERT_NE(http.Port(), 0) << "python3 -m http.server did not start";
    const std::string server = "127.0.0.1:" + std::to_string(http.Port());
    CRelayListener listener(0, "TEST", ListenerKind::Direct, server);
    StartListening(listener);
    const std::string base = "http://127.0.0.1:" + std::to_string(listener.GetListenPort());

    // RunCurl yields curl's exit status, so 0 means the transfer through the listener succeeded.
    ASSERT_EQ(RunCurl({base + "/index.txt"}, m_home / "page.out"), 0);
    EXPECT_EQ(ReadFile(m_home / "page.out"), m_page);
    ASSERT_EQ(RunCurl({base + "/blob.bin"}, m_home / "blob.out"), 0);
    // The blob is compared inside EXPECT_TRUE rather than EXPECT_EQ, so a mismatch reports a short
    // message instead of printing megabytes of bytes.
    EXPECT_TRUE(ReadFile(m_home / "blob.out") == m_blob) << "the download arrived altered";

    // The status lines name the client, the listener and the server.
    ASSERT_TRUE(WaitFor([&] { return m_sink.ended.load() >= 2; }));
    const auto status = m_sink.Status();
    const std::string received = FormatText(
        350, "127.0.0.1", std::to_string(listener.GetListenPort()).c_str(), "TEST - Direct mode");
    const std::string connected =
        FormatText(kTextConnected, server.c_str(), "Direct mode", "TEST - Direct mode");
    EXPECT_NE(std::find(status.begin(), status.end(), received), status.end());
    EXPECT_NE(std::find(status.begin(), status.end(), connected), status.end());
}

TEST_F(ProxyRelay, FiftyMegabytesArriveIntactInBothDirections) {
    // 50u << 20 is 52,428,800 bytes each way.
    constexpr size_t kSize = 50u << 20;
    const std::string up = RandomBytes(kSize, 1);
    const std::string down = RandomBytes(kSize, 2);
    std::atomic<bool> upIntact{false};
    CTestServer server([&](CSocket s) {
        // The server sends on its own thread while it reads. If it did one after the other, both
        // ends could fill their socket buffers and block in send forever.
        std::thread sender([&] { (void)SendAll(s.Get(), down.data(), down.size()); });
        // This is atomic because the server thread writes it and the test thread reads it.
        upIntact = RecvBytes(s.Get(), kSize, 120s) == up;
        sender.join();
    });
    CRelayListener listener(0, "TEST", ListenerKind::Direct,
                            "127.0.0.1:" + std::to_string(server.Port()));
    StartListening(listener);
    CSocket client = Connect(listener.GetListenPort());
    ASSERT_TRUE(client);
    // The client likewise sends and receives at the same time, for the same reason as the server:
    // with 50 MB each way, a one-way order would deadlock once the buffers fill.
    std::thread sender([&] { (void)SendAll(client.Get(), up.data(), up.size()); });
    const bool downIntact = RecvBytes(client.Get(), kSize, 120s) == down;
    sender.join();
    EXPECT_TRUE(downIntact) << "server to client";
    // The server thread may finish checking the upload after the client has its download, so the
    // test waits up to the same 120 seconds for the result.
    ASSERT_TRUE(WaitFor([&] { return upIntact.load(); }, 120s)) << "client to server";
}

TEST_F(ProxyRelay, ARelayedConversationTellsTheTrayOnceNotPerMessage) {
    CTestServer server([](CSocket s) { Echo(std::move(s)); });
    CRelayListener listener(0, "TEST", ListenerKind::Direct,
                            "127.0.0.1:" + std::to_string(server.Port()));
    StartListening(listener);
    CSocket client = Connect(listener.GetListenPort());
    ASSERT_TRUE(client);
    const std::string line = "PNG\r\n";
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(SendAll(client.Get(), line.data(), line.size()), 0);
        // Each round trip waits for the echo before the next send, so the 200 lines cross the
        // relay as separate messages rather than one merged stream.
        ASSERT_EQ(RecvBytes(client.Get(), line.size(), 10s), line) << "round trip " << i;
    }
    // Closing the client ends the conversation, and that is what produces the single ended notice
    // awaited below.
    client.Close();
    ASSERT_TRUE(WaitFor([&] { return m_sink.ended.load() == 1; }));
    // 400 messages each way: one traffic state (the window's timer collects the rest), and no
    // idle state at all.
    EXPECT_EQ(m_sink.started.load(), 1);
    // With hundreds of messages and one traffic notice, the notice cannot be sent once per
    // message.
    EXPECT_EQ(m_sink.traffic.load(), 1);
    EXPECT_EQ(m_sink.idle.load(), 0);
}

TEST_F(ProxyRelay, SocksListenerServesCurlSocks5AndSocks5Hostname) {
    CHttpServer http(m_site);
    ASSERT_NE(http.Port(), 0) << "python3 -m http.server did not start";
    // A SOCKS listener with no fixed server, so curl's SOCKS request alone picks the target.
    CRelayListener listener(0, "TEST", ListenerKind::Socks, "");
    StartListening(listener);
    const std::string proxy = "127.0.0.1:" + std::to_string(listener.GetListenPort());
    const std::string port = std::to_string(http.Port());

    ASSERT_EQ(
        RunCurl({"--socks5", proxy, "http://127.0.0.1:" + port + "/blob.bin"}, m_home / "a.out"),
        0);
    EXPECT_TRUE(ReadFile(m_home / "a.out") == m_blob);
    // With --socks5-hostname, curl sends the name "localhost" and the listener must resolve it
    // itself. The first request, by contrast, carried a numeric address.
    ASSERT_EQ(RunCurl({"--socks5-hostname", proxy, "http://localhost:" + port + "/index.txt"},
                      m_home / "b.out"),
              0);
    EXPECT_EQ(ReadFile(m_home / "b.out"), m_page);
}

TEST_F(ProxyRelay, SocksListenerServesScriptedSocks4And4a) {
    CHttpServer http(m_site);
    ASSERT_NE(http.Port(), 0) << "python3 -m http.server did not start";
    CRelayListener listener(0, "TEST", ListenerKind::Socks, "");
    StartListening(listener);
    // The http server's port split into its high and low bytes, in the order the SOCKS4 request
    // and reply carry it.
    const uint8_t hi = static_cast<uint8_t>(http.Port() >> 8);
    const uint8_t lo = static_cast<uint8_t>(http.Port() & 0xff);

    struct Case {
        const char* name;
        std::string request;
        // Each reply must echo the port and address bytes of its own request, so the two cases
        // expect different last four bytes.
        std::string reply;
    } cases[] = {
        {"socks4", std::string{4, 1, char(hi), char(lo), 127, 0, 0, 1} + "user" + '\0',
         std::string{4, 90, char(hi), char(lo), 127, 0, 0, 1}},
        {"socks4a", std::string{4, 1, char(hi), char(lo), 0, 0, 0, 9} + '\0' + "localhost" + '\0',
         std::string{4, 90, char(hi), char(lo), 0, 0, 0, 9}},
    };
    // Each case uses a new connection, because after the SOCKS reply the socket is a plain relay
    // to the http server.
    for (const Case& c : cases) {
        CSocket client = Connect(listener.GetListenPort());
        ASSERT_TRUE(client);
        ASSERT_EQ(SendText(client.Get(), c.request), 0);
        // The reply keeps version byte 4, as IM clients expect.
        EXPECT_EQ(RecvBytes(client.Get(), 8), c.reply) << c.name;
        ASSERT_EQ(SendText(client.Get(), "GET /index.txt HTTP/1.0\r\n\r\n"), 0);
        // An HTTP/1.0 server closes the connection after its response, so reading until the end
        // collects the whole reply.
        const std::string response = RecvUntilEnd(client.Get());
        EXPECT_NE(response.find(m_page), std::string::npos) << c.name << ": " << response;
        // rfind with position 0 only matches at the start, so this checks that the response begins
        // with a 200 status line.
        EXPECT_EQ(response.rfind("HTTP/1.0 200", 0), 0u) << c.name;
    }
}

TEST_F(ProxyRelay, ProgramWideSocksProxyIsUsedAndAProxyThatIsTheListenerItselfIsSkipped) {
    CTestServer echo(Echo);
    // The program's own SOCKS listener serves as the configured proxy.
    CRelayListener proxy(0, "PROXY", ListenerKind::Socks, "");
    StartListening(proxy);
    CRelayListener listener(0, "TEST", ListenerKind::Direct,
                            "127.0.0.1:" + std::to_string(echo.Port()));
    StartListening(listener);
    const std::string viaProxy = FormatText(
        350, "127.0.0.1", std::to_string(proxy.GetListenPort()).c_str(), "PROXY - SOCKS mode");
    // Counts the status lines in which the PROXY listener reports a connection from this test.
    // Each connection that really went through the configured proxy adds one.
    auto proxied = [&] {
        const auto status = m_sink.Status();
        return std::count(status.begin(), status.end(), viaProxy);
    };
    // One full connect, send and echo through the TEST listener. It is true only if the four bytes
    // come back unchanged, whatever route the connection took.
    auto relays = [&] {
        CSocket client = Connect(listener.GetListenPort());
        return client && SendText(client.Get(), "ping") == 0 &&
               RecvBytes(client.Get(), 4) == "ping";
    };

    SetIntSetting(UseSettingsFromDefaultClients, 0);
    SetIntSetting(ProxyType, 5); // SOCKS5 enabled
    SetStringSetting(SOCKS5ProxyName, "127.0.0.1");
    SetIntSetting(SOCKS5ProxyPort, proxy.GetListenPort());
    ASSERT_TRUE(relays());
    // The first relay went through the SOCKS5 setting, so the PROXY listener has seen exactly one
    // connection.
    EXPECT_EQ(proxied(), 1);
    SetIntSetting(ProxyType, 3); // SOCKS4 enabled
    SetStringSetting(SOCKS4ProxyName, "127.0.0.1");
    SetIntSetting(SOCKS4ProxyPort, proxy.GetListenPort());
    ASSERT_TRUE(relays());
    // Switching to the SOCKS4 setting, with the same listener as proxy, adds a second proxied
    // connection.
    EXPECT_EQ(proxied(), 2);

    // Each kind of proxy set to this very listener: skipped, the connection goes direct.
    const int own = listener.GetListenPort();
    SetIntSetting(SOCKS4ProxyPort, own);
    SetIntSetting(SOCKS5ProxyPort, own);
    SetStringSetting(HTTPProxyName, "127.0.0.1");
    SetIntSetting(HTTPProxyPort, own);
    // Types 1, 3 and 5 are the HTTP, SOCKS4 and SOCKS5 settings used above, so each kind in turn
    // points at the listener itself.
    for (int type : {1, 3, 5}) {
        SetIntSetting(ProxyType, type);
        EXPECT_TRUE(relays()) << "proxy type " << type;
    }
    EXPECT_EQ(proxied(), 2);
}

TEST_F(ProxyRelay, ProgramWideHttpProxyCarriesTheConnectionThroughTinyproxy) {
    CTestServer echo(Echo);
    testsupport::CTinyproxyDaemon tinyproxy;
    ASSERT_TRUE(tinyproxy.Start());
    CRelayListener listener(0, "TEST", ListenerKind::Direct,
                            "127.0.0.1:" + std::to_string(echo.Port()));
    StartListening(listener);
    SetIntSetting(UseSettingsFromDefaultClients, 0);
    SetIntSetting(ProxyType, 1); // HTTP enabled
    SetStringSetting(HTTPProxyName, "127.0.0.1");
    SetIntSetting(HTTPProxyPort, tinyproxy.Port());

    CSocket client = Connect(listener.GetListenPort());
    ASSERT_TRUE(client);
    // 256 KiB of random bytes, sent while the reply is read so neither side blocks on full
    // buffers.
    const std::string payload = RandomBytes(256 * 1024, 9);
    std::thread sender([&] { (void)SendAll(client.Get(), payload.data(), payload.size()); });
    const std::string back = RecvBytes(client.Get(), payload.size(), 20s);
    sender.join();
    EXPECT_TRUE(back == payload);
    // Tinyproxy's log has to show a CONNECT to the echo server's address. That proves the
    // connection went through the HTTP proxy and did not go directly to the echo server.
    EXPECT_NE(tinyproxy.Output().find("CONNECT 127.0.0.1:" + std::to_string(echo.Port())),
              std::string::npos)
        << tinyproxy.Output();
}

TEST_F(ProxyRelay, ListenerBindsLoopbackUnlessRemoteAccessIsAllowed) {
    CTestServer echo(Echo);
    const std::string server = "127.0.0.1:" + std::to_string(echo.Port());
    {
        CRelayListener listener(0, "TEST", ListenerKind::Direct, server);
        StartListening(listener);
        // With default settings, a new listener binds only to loopback.
        EXPECT_EQ(listener.GetListenAddress(), "127.0.0.1");
        EXPECT_FALSE(listener.IsBoundToAllInterfaces());

        // Allowing remote access re-binds on the next step, to all interfaces.
        listener.RequestRebind(true);
        // The rebind happens on the listener's own thread, so the test waits for it. The echo
        // round trip below then confirms the re-bound socket still accepts and relays.
        ASSERT_TRUE(WaitFor([&] { return listener.IsBoundToAllInterfaces(); }));
        CSocket client = Connect(listener.GetListenPort());
        ASSERT_TRUE(client);
        ASSERT_EQ(SendText(client.Get(), "ping"), 0);
        EXPECT_EQ(RecvBytes(client.Get(), 4), "ping");
    }
    // With the setting on from the start, a new listener binds to all interfaces without any
    // rebind request.
    SetIntSetting(BindToAllInterfaces, 1);
    CRelayListener open(0, "TEST", ListenerKind::Direct, server);
    StartListening(open);
    EXPECT_TRUE(open.IsBoundToAllInterfaces());
}

// A listener whose OnStart the test calls itself.
class CBindProbe : public CMainConnection {
public:
    // Id 7 is the number that appears in the bind error text checked below.
    CBindProbe(uint16_t port) : CMainConnection(port, "TEST", 7, ListenerKind::Direct) {}
    ~CBindProbe() override { Stop(); }
    using CMainConnection::OnStart;
    using CMainConnection::OnStop;
};

TEST_F(ProxyRelay, BusyPortShowsTheBindErrorAndFailsTheStart) {
    // A listening socket on an ephemeral port keeps that port busy, so the probe's bind on the
    // same port must fail.
    CSocket busy = CreateListeningSocket(0, true);
    const uint16_t port = LocalPort(busy.Get());
    CBindProbe probe(port);
    // OnStart is called directly, with no worker, so its -1 and the alert it raises can be checked
    // synchronously.
    EXPECT_EQ(probe.OnStart(), -1);
    const auto errors = m_sink.AlertTexts();
    ASSERT_EQ(errors.size(), 1u);
    // The text carries the busy port and the probe's service name and id, for example "Can't bind
    // on port 40000 (Service TEST, Id: 7).".
    EXPECT_EQ(errors[0], "Can't bind on port " + std::to_string(port) + " (Service TEST, Id: 7).");
    EXPECT_EQ(m_sink.LastAlertCaption(), Text(kTextAppTitle));
    EXPECT_EQ(probe.GetListenAddress(), "NOT RUNNING");

    // Started as a worker, the listener ends by itself.
    CBindProbe worker(port);
    ASSERT_TRUE(worker.Start());
    // Start still succeeds because it only launches the worker. The worker's own OnStart then
    // fails to bind, and the worker stops by itself.
    EXPECT_TRUE(WaitFor([&] { return !worker.IsRunning(); }));
}

TEST_F(ProxyRelay, ListenerTexts) {
    CRelayListener socks(0, "TEST", ListenerKind::Socks, "");
    EXPECT_EQ(socks.GetDescription(), "TEST - SOCKS mode");
    EXPECT_EQ(socks.GetModeName(false), "SOCKS4");
    // Before Start, the listen address reads "NOT RUNNING", the text StartListening polls for.
    EXPECT_EQ(socks.GetListenAddress(), "NOT RUNNING");
    EXPECT_FALSE(socks.AllowsRemote());
    CRelayListener http(0, "TEST", ListenerKind::Http, "");
    EXPECT_EQ(http.GetModeName(true), "HTTP");
    CRelayListener direct2(0, "TEST", ListenerKind::DirectNoRewrite, "");
    EXPECT_EQ(direct2.GetModeName(true), "Direct");
}

// A Direct listener with an empty server has nothing to connect to. The client is closed without
// any started or ended notice, and the connection is removed from the listener's count.
TEST_F(ProxyRelay, ConnectionWithoutTargetEndsWithoutStartNotice) {
    CRelayListener listener(0, "TEST", ListenerKind::Direct, "");
    StartListening(listener);
    CSocket client = Connect(listener.GetListenPort());
    ASSERT_TRUE(client);
    EXPECT_TRUE(SeesEnd(client.Get()));
    ASSERT_TRUE(WaitFor([&] { return listener.ConnectionCount() == 0; }));
    EXPECT_EQ(m_sink.started.load(), 0);
    EXPECT_EQ(m_sink.ended.load(), 0);
}

TEST_F(ProxyRelay, ServerThatEndsEndsTheClientConnection) {
    // The server sends three bytes and returns, which closes its side. The relay must pass the
    // bytes along and then close the client side too.
    CTestServer server([](CSocket s) { (void)SendText(s.Get(), "bye"); });
    CRelayListener listener(0, "TEST", ListenerKind::Direct,
                            "127.0.0.1:" + std::to_string(server.Port()));
    StartListening(listener);
    CSocket client = Connect(listener.GetListenPort());
    ASSERT_TRUE(client);
    EXPECT_EQ(RecvBytes(client.Get(), 3), "bye");
    EXPECT_TRUE(SeesEnd(client.Get()));
    ASSERT_TRUE(WaitFor([&] { return m_sink.ended.load() == 1; }));
    EXPECT_EQ(m_sink.started.load(), 1);
    EXPECT_TRUE(WaitFor([&] { return listener.ConnectionCount() == 0; }));
}

TEST_F(ProxyRelay, StopUnderLoadReturnsPromptly) {
    CBlackHole hole;
    // The test needs connects that stay pending. If that cannot be arranged here, the test stops
    // at this point.
    ASSERT_TRUE(hole.Hangs()) << "cannot hold a connect open here";
    CTestServer echo(Echo);
    // A server that never reads: a client that floods it keeps the relay blocked in a send.
    CWakeEvent release;
    CTestServer sink([&](CSocket s) {
        // An empty poll set means this waits only for the release event or 30000 ms. The accepted
        // socket stays open but unread all that time.
        PollEntry e{-1, 0, 0};
        (void)PollSockets(&e, 0, 30000, &release);
        (void)s;
    });

    CRelayListener toHole(0, "TEST", ListenerKind::Direct,
                          "127.0.0.1:" + std::to_string(hole.Port()));
    CRelayListener socks(0, "TEST", ListenerKind::Socks, "");
    CRelayListener toEcho(0, "TEST", ListenerKind::Direct,
                          "127.0.0.1:" + std::to_string(echo.Port()));
    CRelayListener toSink(0, "TEST", ListenerKind::Direct,
                          "127.0.0.1:" + std::to_string(sink.Port()));
    for (CMainConnection* l :
         {static_cast<CMainConnection*>(&toHole), static_cast<CMainConnection*>(&socks),
          static_cast<CMainConnection*>(&toEcho), static_cast<CMainConnection*>(&toSink)})
        StartListening(*l);

    std::vector<CSocket> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(Connect(toHole.GetListenPort())); // worker blocked in connect
        clients.push_back(Connect(socks.GetListenPort()));  // worker blocked reading the request
        // A single byte is too short to be a complete request, so the SOCKS worker stays blocked
        // waiting for more.
        ASSERT_EQ(SendText(clients.back().Get(), std::string(1, '\x05')), 0);
        clients.push_back(Connect(toEcho.GetListenPort())); // relay waiting for traffic
        ASSERT_EQ(SendText(clients.back().Get(), "x"), 0);
        // The echo round trip shows the relay is fully set up before the stop starts.
        ASSERT_EQ(RecvBytes(clients.back().Get(), 1), "x");
    }
    CSocket flooder = Connect(toSink.GetListenPort());
    ASSERT_TRUE(flooder);
    // Non-blocking, so a full send buffer shows up as a non-Ok status instead of hanging the test.
    SetSocketBlocking(flooder.Get(), false);
    const std::string chunk(1 << 16, 'f');
    // Fill every buffer between the flooder and the sink, so the relay waits in a send.
    ASSERT_TRUE(WaitFor([&] {
        // Up to 64 chunks of 64 KiB (4 MiB) per attempt. The first send that does not complete
        // means every buffer on the way to the sink is full.
        for (int i = 0; i < 64; ++i)
            if (SocketSend(flooder.Get(), chunk.data(), chunk.size()).status != IoStatus::Ok)
                return true;
        return false;
    }));
    ASSERT_TRUE(WaitFor([&] {
        // Three of each kind were opened in the loop above, plus the one flooder.
        return toHole.ConnectionCount() == 3 && socks.ConnectionCount() == 3 &&
               toEcho.ConnectionCount() == 3 && toSink.ConnectionCount() == 1;
    }));
    std::this_thread::sleep_for(200ms); // let the workers settle into their waits

    for (CMainConnection* l :
         {static_cast<CMainConnection*>(&toHole), static_cast<CMainConnection*>(&socks),
          static_cast<CMainConnection*>(&toEcho), static_cast<CMainConnection*>(&toSink)}) {
        const auto start = std::chrono::steady_clock::now();
        // Every listener must report a successful stop while its workers are blocked in connect,
        // in a read, in a wait or in a send.
        EXPECT_EQ(l->Stop(), 1);
        const auto took = std::chrono::steady_clock::now() - start;
        // The kernel's own connect time-out is over a minute; a prompt stop is well under one
        // second even on a loaded machine.
        EXPECT_LT(took, 2s) << l->GetDescription();
        // Once stopped, a listener must hold no connections, so every worker it owned has ended.
        EXPECT_EQ(l->ConnectionCount(), 0u);
    }
    for (CSocket& c : clients)
        EXPECT_TRUE(SeesEnd(c.Get()));
    // Wakes the sink's handler so it returns and the sink server can shut down without waiting out
    // its 30 seconds.
    release.Signal();
}

} // namespace
} // namespace krel

// The session connection's hook chain and its redirect handling, with a small line protocol:
// "MSG ..." lines are data messages, "BYE" a leave message, "OUT" ends the connection and
// "XFR host:port" sends the client to another server.

#include "ProxyTestSupport.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "session/MainConnection.h"
#include "session/SessionConnection.h"

#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace krel {
namespace {

using namespace krel::test;
using namespace std::chrono_literals;

class CLineMessage : public CMessage {
public:
    bool IsDataMessage() const override { return Starts("MSG "); }
    bool IsLeaveMessage() const override { return Starts("BYE"); }
    bool IsServerRedirect() const override { return Starts("XFR "); }
    bool IsEndOfConnection() const override { return Starts("OUT"); }
    int SetBody(const std::string& body) override {
        m_line = "MSG " + body + "\n";
        return 1;
    }
    int GetBody(std::string& body) const override {
        body = m_line.substr(std::min<size_t>(4, m_line.size()));
        return 1;
    }
    int SetMessage(const std::string& header, const std::string& body) override {
        m_line = header + body;
        return 1;
    }
    int GetMessage(std::string& header, std::string& body) const override {
        header = m_line;
        body.clear();
        return 1;
    }
    void AfterCrypto() override { m_line.insert(0, "AC "); }
    void SetRedirectAddress(const std::string& hostPort) override {
        m_line = "XFR " + hostPort + "\n";
    }
    std::string GetRedirectAddress() const override {
        std::string a = m_line.substr(4);
        while (!a.empty() && (a.back() == '\n' || a.back() == '\r'))
            a.pop_back();
        return a;
    }
    std::string GetContactAddress() const override { return {}; }
    void BuildFromText(const std::string& text) override { m_line = "MSG " + text + "\n"; }
    void BuildLocalNotice(const std::string& text) override { m_line = "NOTE " + text + "\n"; }
    int ReadFrom(CAbstractNetIO& transport, Side side) override {
        const int ok = side == Side::Remote ? transport.ReadRemoteText(m_line, -1)
                                            : transport.ReadLocalText(m_line, -1);
        return ok && !m_line.empty();
    }
    int WriteTo(CAbstractNetIO& transport, Side side) override {
        return side == Side::Remote ? transport.WriteRemoteText(m_line)
                                    : transport.WriteLocalText(m_line);
    }
    const std::string& Line() const { return m_line; }

private:
    bool Starts(const char* prefix) const { return m_line.rfind(prefix, 0) == 0; }
    std::string m_line;
};

// What the test connections report.
struct LineState {
    CSteppedNetClock clock;   // moves only when a test advances it
    bool systemClock = false; // the connections keep the real clock instead
    // NextWakeDelay as the connection saw it just before it last went to sleep; -2 before.
    std::atomic<int> lastWakeDelay{-2};
    std::atomic<int> switched{0};
    std::atomic<int> pendingFailed{0};
    std::atomic<int> processed{0};
    std::atomic<int> filtered{0};
    std::atomic<int> disconnects{0};
    std::atomic<CSessionConnection*> connection{nullptr};
    std::mutex lock;
    std::vector<std::string> crypto; // lines the crypto hook saw
    std::vector<int> stopOrder;
    // When holdDestruction is set, a connection's destructor waits until it is cleared.
    std::condition_variable gate;
    bool holdDestruction = false;
    bool inDestructor = false;
    std::atomic<bool> destroyed{false};
};

class CLineConnection : public CSessionConnection {
public:
    CLineConnection(CMainConnection* listener, CSocket client, std::string server, LineState& state,
                    int rank)
        : CSessionConnection(listener, std::move(client), std::move(server)), m_state(state),
          m_rank(rank) {
        if (!state.systemClock)
            SetClock(&state.clock);
    }
    ~CLineConnection() override {
        Stop();
        std::unique_lock<std::mutex> lock(m_state.lock);
        m_state.inDestructor = true;
        m_state.gate.notify_all();
        m_state.gate.wait(lock, [this] { return !m_state.holdDestruction; });
        m_state.destroyed = true;
    }

    std::unique_ptr<CMessage> CreateMessage() override { return std::make_unique<CLineMessage>(); }
    int GetStopRank() const override { return m_rank; }
    void OnStarting() override { m_state.connection = this; }
    void OnStopping() override {
        m_state.connection = nullptr;
        std::lock_guard<std::mutex> lock(m_state.lock);
        m_state.stopOrder.push_back(m_rank);
    }
    void OnIdle() override { m_state.lastWakeDelay = NextWakeDelay(); }
    void OnServerSwitched() override { ++m_state.switched; }
    void OnPendingFailed() override { ++m_state.pendingFailed; }
    void OnDisconnect(DisconnectReason) override { ++m_state.disconnects; }
    RelayVerdict FilterMessage(CAbstractNetIO&, CMessage& message, Side) override {
        ++m_state.filtered;
        // "HIDE" lines are never forwarded.
        return static_cast<CLineMessage&>(message).Line().find("HIDE") == std::string::npos
                   ? RelayVerdict::Forward
                   : RelayVerdict::Swallow;
    }
    RelayVerdict ProcessMessage(CAbstractNetIO&, CMessage& message, Side) override {
        ++m_state.processed;
        const std::string& line = static_cast<CLineMessage&>(message).Line();
        {
            std::lock_guard<std::mutex> lock(m_state.lock);
            m_state.crypto.push_back(line);
        }
        if (line.find("DROP") != std::string::npos)
            return RelayVerdict::Swallow;
        if (line.find("KILL") != std::string::npos)
            return RelayVerdict::Close;
        return RelayVerdict::Forward;
    }

private:
    LineState& m_state;
    int m_rank;
};

class CLineListener : public CMainConnection {
public:
    CLineListener(LineState& state, std::string server)
        : CMainConnection(0, "LINE", 1, ListenerKind::Direct), m_state(state),
          m_server(std::move(server)) {}
    ~CLineListener() override { Stop(); }
    void OnAccept(CSocket socket) override {
        auto* c = new CLineConnection(this, std::move(socket), m_server, m_state,
                                      m_next++ % 2 == 0 ? 1 : 0);
        if (!c->Start())
            delete c;
    }

private:
    LineState& m_state;
    std::string m_server;
    int m_next = 0;
};

// A line server: greets, answers "GO" with a redirect to another server when one is given,
// and echoes everything else with its tag.
CTestServer::Handler LineServer(const std::string& tag, const uint16_t* redirectPort = nullptr) {
    return [tag, redirectPort](CSocket s) {
        (void)SendText(s.Get(), "HELLO " + tag + "\n");
        for (;;) {
            std::string line;
            if (ReadLine(s.Get(), line) <= 0)
                return;
            if (line == "GO\n" && redirectPort)
                (void)SendText(s.Get(), "XFR 127.0.0.1:" + std::to_string(*redirectPort) + "\n");
            else if (line.rfind("MSG ", 0) == 0 &&
                     SendText(s.Get(), "MSG " + tag + ":" + line.substr(4)) != 0)
                return;
            else if (line.rfind("MSG ", 0) != 0 && SendText(s.Get(), tag + ":" + line) != 0)
                return;
        }
    };
}

std::string ReadLineFrom(int fd) {
    std::string line;
    while (line.empty() || line.back() != '\n') {
        const std::string c = RecvBytes(fd, 1, 3000ms);
        if (c.empty())
            return line + "<timeout>";
        line += c;
    }
    return line;
}

class SessionHookChain : public ProxyFixture {
protected:
    LineState m_state;
};

TEST_F(SessionHookChain, RedirectSwitchesToThePendingTransportWhenTheClientComes) {
    CTestServer serverB(LineServer("B"));
    const uint16_t portB = serverB.Port();
    CTestServer serverA(LineServer("A", &portB));
    CLineListener listener(m_state, "127.0.0.1:" + std::to_string(serverA.Port()));
    ASSERT_TRUE(listener.Start());
    ASSERT_TRUE(WaitFor([&] { return listener.GetListenAddress() != Text(kTextNotRunning); }));

    CSocket client = Connect(listener.GetListenPort());
    ASSERT_TRUE(client);
    EXPECT_EQ(ReadLineFrom(client.Get()), "HELLO A\n");
    ASSERT_EQ(SendText(client.Get(), "GO\n"), 0);
    const std::string redirect = ReadLineFrom(client.Get());
    ASSERT_EQ(redirect.rfind("XFR 127.0.0.1:", 0), 0u) << redirect;
    const std::string local = redirect.substr(4, redirect.size() - 5);
    EXPECT_NE(local, "127.0.0.1:" + std::to_string(portB)) << "the redirect was not rewritten";
    ASSERT_TRUE(WaitFor([&] { return serverB.Accepted() == 1; }));
    EXPECT_EQ(m_state.switched.load(), 0);

    CSocket second = ConnectToAddress(local, 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(ReadLineFrom(second.Get()), "HELLO B\n");
    ASSERT_TRUE(WaitFor([&] { return m_state.switched.load() == 1; }));
    // The new server is the main transport: its data messages reach the crypto hook.
    ASSERT_EQ(SendText(second.Get(), "MSG to B\n"), 0);
    EXPECT_EQ(ReadLineFrom(second.Get()), "AC MSG B:to B\n");
    // The old one relays on, without the hooks, until it closes.
    const int before = m_state.processed.load();
    ASSERT_EQ(SendText(client.Get(), "MSG to A\n"), 0);
    EXPECT_EQ(ReadLineFrom(client.Get()), "MSG A:to A\n");
    EXPECT_EQ(m_state.processed.load(), before);
    client.Close();
    ASSERT_TRUE(WaitFor([&] { return m_state.pendingFailed.load() == 1; }));
    ASSERT_EQ(SendText(second.Get(), "still\n"), 0);
    EXPECT_EQ(ReadLineFrom(second.Get()), "B:still\n");
}

TEST_F(SessionHookChain, RedirectListenerGivesUpAfterElevenSeconds) {
    CTestServer serverB(LineServer("B"));
    const uint16_t portB = serverB.Port();
    CTestServer serverA(LineServer("A", &portB));
    CLineListener listener(m_state, "127.0.0.1:" + std::to_string(serverA.Port()));
    ASSERT_TRUE(listener.Start());
    ASSERT_TRUE(WaitFor([&] { return listener.GetListenAddress() != Text(kTextNotRunning); }));

    CSocket client = Connect(listener.GetListenPort());
    ASSERT_TRUE(client);
    EXPECT_EQ(ReadLineFrom(client.Get()), "HELLO A\n");
    ASSERT_EQ(SendText(client.Get(), "GO\n"), 0);
    const std::string redirect = ReadLineFrom(client.Get());
    const std::string local = redirect.substr(4, redirect.size() - 5);
    CSessionConnection* connection = m_state.connection.load();
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(connection->HasPendingTransport());

    m_state.clock.Advance(10500ms);
    // Two lines relayed after the advance: the step that relays the second one began after the
    // first was answered, so its look at the redirect listener came after the advance too.
    for (const std::string line : {"one\n", "two\n"}) {
        ASSERT_EQ(SendText(client.Get(), line), 0);
        EXPECT_EQ(ReadLineFrom(client.Get()), "A:" + line);
    }
    EXPECT_TRUE(connection->HasPendingTransport());
    m_state.clock.Advance(600ms);
    ASSERT_TRUE(WaitFor([&] { return !connection->HasPendingTransport(); }));
    EXPECT_FALSE(ConnectToAddress(local, 1)) << "the redirect listener is still open";
    EXPECT_EQ(m_state.switched.load(), 0);
    // The main transport carries on.
    ASSERT_EQ(SendText(client.Get(), "after\n"), 0);
    EXPECT_EQ(ReadLineFrom(client.Get()), "A:after\n");
}

TEST_F(SessionHookChain, AnIdleConnectionSleepsUntilItsNextTimeLimitOrWithoutOne) {
    m_state.systemClock = true;
    CTestServer server(LineServer("S"));
    CLineListener listener(m_state, "127.0.0.1:" + std::to_string(server.Port()));
    ASSERT_TRUE(listener.Start());
    ASSERT_TRUE(WaitFor([&] { return listener.GetListenAddress() != Text(kTextNotRunning); }));
    CSocket client = Connect(listener.GetListenPort());
    ASSERT_TRUE(client);
    EXPECT_EQ(ReadLineFrom(client.Get()), "HELLO S\n");
    // The client has not spoken: the connection sleeps no longer than its first-message limit.
    ASSERT_TRUE(WaitFor([&] { return m_state.lastWakeDelay.load() > 0; }));
    EXPECT_LE(m_state.lastWakeDelay.load(), 30'000);
    EXPECT_GT(m_state.lastWakeDelay.load(), 20'000);
    // It has: nothing left to wait for but its sockets, its queue and a stop.
    ASSERT_EQ(SendText(client.Get(), "one\n"), 0);
    EXPECT_EQ(ReadLineFrom(client.Get()), "S:one\n");
    EXPECT_TRUE(WaitFor([&] { return m_state.lastWakeDelay.load() == -1; }));
}

TEST_F(SessionHookChain, OnlyDataAndLeaveMessagesReachTheCryptoHook) {
    CTestServer server(LineServer("S"));
    CLineListener listener(m_state, "127.0.0.1:" + std::to_string(server.Port()));
    ASSERT_TRUE(listener.Start());
    ASSERT_TRUE(WaitFor([&] { return listener.GetListenAddress() != Text(kTextNotRunning); }));
    CSocket client = Connect(listener.GetListenPort());
    ASSERT_TRUE(client);
    EXPECT_EQ(ReadLineFrom(client.Get()), "HELLO S\n");

    ASSERT_EQ(SendText(client.Get(), "PNG 1\n"), 0);
    EXPECT_EQ(ReadLineFrom(client.Get()), "S:PNG 1\n");
    ASSERT_EQ(SendText(client.Get(), "MSG DROP this\n"), 0); // swallowed towards the server
    ASSERT_EQ(SendText(client.Get(), "MSG HIDE this\n"), 0); // filtered out
    ASSERT_EQ(SendText(client.Get(), "MSG hi\n"), 0);
    // The server's echo is a data message too: on its way to the client it is fixed up.
    EXPECT_EQ(ReadLineFrom(client.Get()), "AC MSG S:hi\n");
    ASSERT_EQ(SendText(client.Get(), "BYE\n"), 0);
    EXPECT_EQ(ReadLineFrom(client.Get()), "S:BYE\n");
    {
        std::lock_guard<std::mutex> lock(m_state.lock);
        // Swallowed and filtered messages are seen too; "PNG" and the echo "S:BYE" are
        // neither data nor leave messages.
        EXPECT_EQ(m_state.crypto, (std::vector<std::string>{"MSG DROP this\n", "MSG HIDE this\n",
                                                            "MSG hi\n", "MSG S:hi\n", "BYE\n"}));
    }

    // With Bypass on, the crypto hook is never called.
    SetIntSetting(Bypass, 1);
    const int before = m_state.processed.load();
    ASSERT_EQ(SendText(client.Get(), "MSG DROP bypassed\n"), 0);
    EXPECT_EQ(ReadLineFrom(client.Get()), "MSG S:DROP bypassed\n");
    EXPECT_EQ(m_state.processed.load(), before);
    SetIntSetting(Bypass, 0);

    // The close bit ends the connection; OUT from the client would too.
    ASSERT_EQ(SendText(client.Get(), "MSG KILL\n"), 0);
    EXPECT_TRUE(SeesEnd(client.Get()));
}

TEST_F(SessionHookChain, EndOfConnectionMessageClosesTheClientSide) {
    CTestServer server(LineServer("S"));
    CLineListener listener(m_state, "127.0.0.1:" + std::to_string(server.Port()));
    ASSERT_TRUE(listener.Start());
    ASSERT_TRUE(WaitFor([&] { return listener.GetListenAddress() != Text(kTextNotRunning); }));
    CSocket client = Connect(listener.GetListenPort());
    ASSERT_TRUE(client);
    EXPECT_EQ(ReadLineFrom(client.Get()), "HELLO S\n");
    ASSERT_EQ(SendText(client.Get(), "OUT\n"), 0);
    EXPECT_TRUE(SeesEnd(client.Get()));
    ASSERT_TRUE(WaitFor([&] { return listener.ConnectionCount() == 0; }));
    EXPECT_GE(m_state.disconnects.load(), 1);
}

// A connection that ended on its own has left the listener's array but may still be deleting
// itself on its thread: stopping the listener waits for it too.
TEST_F(SessionHookChain, StopWaitsForAConnectionStillDeletingItself) {
    CTestServer server(LineServer("S"));
    CLineListener listener(m_state, "127.0.0.1:" + std::to_string(server.Port()));
    ASSERT_TRUE(listener.Start());
    ASSERT_TRUE(WaitFor([&] { return listener.GetListenAddress() != Text(kTextNotRunning); }));
    {
        std::lock_guard<std::mutex> lock(m_state.lock);
        m_state.holdDestruction = true;
    }
    CSocket client = Connect(listener.GetListenPort());
    ASSERT_TRUE(client);
    EXPECT_EQ(ReadLineFrom(client.Get()), "HELLO S\n");
    ASSERT_EQ(SendText(client.Get(), "OUT\n"), 0);
    {
        std::unique_lock<std::mutex> lock(m_state.lock);
        ASSERT_TRUE(m_state.gate.wait_for(lock, 10s, [&] { return m_state.inDestructor; }));
    }
    EXPECT_EQ(listener.ConnectionCount(), 0u);
    EXPECT_EQ(listener.LiveConnectionCount(), 1u);

    auto stopped = std::async(std::launch::async, [&] {
        listener.Stop();
        return m_state.destroyed.load();
    });
    EXPECT_EQ(stopped.wait_for(300ms), std::future_status::timeout);
    {
        std::lock_guard<std::mutex> lock(m_state.lock);
        m_state.holdDestruction = false;
        m_state.gate.notify_all();
    }
    ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(stopped.get()); // the connection was gone before Stop returned
    EXPECT_EQ(listener.LiveConnectionCount(), 0u);
}

TEST_F(SessionHookChain, StopAllStopsLowerRanksFirstAndQueuedMessagesGoOut) {
    CTestServer server(LineServer("S"));
    CLineListener listener(m_state, "127.0.0.1:" + std::to_string(server.Port()));
    ASSERT_TRUE(listener.Start());
    ASSERT_TRUE(WaitFor([&] { return listener.GetListenAddress() != Text(kTextNotRunning); }));
    std::vector<CSocket> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(Connect(listener.GetListenPort()));
        EXPECT_EQ(ReadLineFrom(clients.back().Get()), "HELLO S\n");
    }
    ASSERT_EQ(listener.ConnectionCount(), 4u);

    // A message queued from another thread reaches the client without traffic to wake it.
    CSessionConnection* last = m_state.connection.load();
    ASSERT_NE(last, nullptr);
    auto notice = std::make_unique<CLineMessage>();
    notice->BuildLocalNotice("queued");
    std::thread([&] { last->QueueToClient(std::move(notice)); }).join();
    EXPECT_EQ(ReadLineFrom(clients.back().Get()), "NOTE queued\n");

    listener.Stop();
    std::lock_guard<std::mutex> lock(m_state.lock);
    EXPECT_EQ(m_state.stopOrder, (std::vector<int>{0, 0, 1, 1}));
}

} // namespace
} // namespace krel

// Presence refreshes that the notification connection queues for the client, and the fresh
// presence lines from the server that make them stale.

#include "msn/MSNSessionConnection.h"
#include "session/AbstractNetIO.h"

#include <array>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace krel {
namespace {

// A notification connection that the test steps itself, without a thread of its own: the
// order in which a server line, a queued refresh and the client queue's write meet is then
// the test's, not the scheduler's. The client and the server are the far ends of two socket
// pairs.
class SteppedNotification : public CMSNSessionConnection {
public:
    SteppedNotification() : CMSNSessionConnection(nullptr, CSocket()) {
        std::array<int, 2> client{};
        std::array<int, 2> server{};
        m_ready = ::socketpair(AF_UNIX, SOCK_STREAM, 0, client.data()) == 0 &&
                  ::socketpair(AF_UNIX, SOCK_STREAM, 0, server.data()) == 0;
        if (!m_ready)
            return;
        auto transport = std::make_unique<CDirectNetIO>();
        transport->SetLocalSocket(CSocket(client[0]));
        transport->SetRemoteSocket(CSocket(server[0]));
        SetMainTransport(std::move(transport));
        m_client = CSocket(client[1]);
        m_server = CSocket(server[1]);
    }
    [[nodiscard]] bool Ready() const { return m_ready; }
    // One relay step: at most one message each way, then the client queue.
    int StepOnce() { return Step(); }
    // What the client or the server sends; it waits in the proxy's socket until a step reads
    // it.
    [[nodiscard]] bool FromClient(const std::string& text) const { return Send(m_client, text); }
    [[nodiscard]] bool FromServer(const std::string& text) const { return Send(m_server, text); }
    // The lines the client has been sent so far (a step writes before it returns).
    std::vector<std::string> ClientLines() {
        char chunk[4096];
        for (;;) {
            const ssize_t got = ::recv(m_client.Get(), chunk, sizeof chunk, MSG_DONTWAIT);
            if (got <= 0)
                break;
            m_received.append(chunk, static_cast<size_t>(got));
        }
        std::vector<std::string> lines;
        for (size_t end; (end = m_received.find("\r\n")) != std::string::npos;) {
            lines.push_back(m_received.substr(0, end));
            m_received.erase(0, end + 2);
        }
        return lines;
    }

private:
    static bool Send(const CSocket& socket, const std::string& text) {
        return ::send(socket.Get(), text.data(), text.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(text.size());
    }

    bool m_ready = false;
    CSocket m_client;
    CSocket m_server;
    std::string m_received;
};

// A refresh is made stale only by a presence line of its own contact, even when that line
// arrives in the very step that writes the refresh; a line of another contact whose account
// merely contains the refreshed one leaves it to be written.
TEST(MSNPresenceRefresh, OnlyTheContactsOwnPresenceMakesItsRefreshStale) {
    const struct {
        const char* line;
        bool refreshWritten;
    } cases[] = {
        {"NLN NLN jimbob@example.com 1 Jim 0", true}, // someone else
        {"NLN AWY bob@example.com 1 Bob 0", false},   // the contact's own, fresher state
        {"FLN bob@example.com 1", false},             // the contact went offline
    };
    const std::string refresh = "NLN NLN bob@example.com 1 Bob 0";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        SteppedNotification connection;
        ASSERT_TRUE(connection.Ready());
        // The protocol, then the contact's presence, which the converter learns.
        ASSERT_TRUE(connection.FromClient("VER 1 MSNP15 CVR0\r\n"));
        ASSERT_TRUE(connection.FromServer("VER 1 MSNP15 CVR0\r\n"));
        ASSERT_EQ(connection.StepOnce(), 0);
        ASSERT_TRUE(connection.FromServer(refresh + "\r\n"));
        ASSERT_EQ(connection.StepOnce(), 0);
        ASSERT_EQ(connection.ClientLines(),
                  (std::vector<std::string>{"VER 1 MSNP15 CVR0", refresh}));

        // The server's next line waits unread while the refresh is queued; the next step reads
        // the line first and writes the client queue after it.
        ASSERT_TRUE(connection.FromServer(std::string(c.line) + "\r\n"));
        connection.OnContactChanged("bob@example.com");
        ASSERT_EQ(connection.StepOnce(), 0);
        std::vector<std::string> expected{c.line};
        if (c.refreshWritten)
            expected.push_back(refresh);
        EXPECT_EQ(connection.ClientLines(), expected);
    }
}

} // namespace
} // namespace krel

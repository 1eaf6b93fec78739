/*
 * Tests a per-user instance channel in which a CInstanceChannelServer registers a service name as
 * a Unix socket in the runtime folder. It passes each client's topic, executes and requests to a
 * CInstanceChannelHandler, while CInstanceConversation is the client side. RecordingHandler logs
 * every call under a mutex, so tests can wait for a number of calls and compare their order.
 * RawClient bypasses the client to send raw frames built by Header and to notice when the server
 * closes, which probes malformed input, time-outs and the conversation limit. The last test checks
 * CStartupLock, a named lock that a second object or process cannot take while it is held.
 */
#include "platform/InstanceChannel.h"

#include "TempHome.h"
#include "platform/InstanceChannelServer.h"
#include "platform/InstanceConversation.h"
#include "platform/Paths.h"
#include "platform/StartupLock.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace krel {
namespace {

// Every server and client here uses this name; the first test finds its socket at
// RuntimeFolder()/TEST_SERVER.
constexpr const char* kService = "TEST_SERVER";

// Records what clients did; accepts every topic but "closed".
class RecordingHandler : public CInstanceChannelHandler {
public:
    // The return value decides acceptance: a false here reaches the client as
    // InstanceConnect::Refused. notify_all runs under the lock so WaitForEvents sees the new
    // entry.
    bool OnConnect(const std::string& topic) override {
        std::lock_guard guard(m_lock);
        m_events.push_back("connect " + topic);
        m_changed.notify_all();
        return topic != "closed";
    }
    // A false return here makes the client's Execute report false.
    bool OnExecute(const std::string& topic, std::string data) override {
        std::lock_guard guard(m_lock);
        m_events.push_back("execute " + topic + " " + data);
        m_changed.notify_all();
        return data != "refuse me";
    }
    // "big" answers one byte over kInstanceDataCap; the client then gets nullopt, as for an
    // unknown item.
    std::optional<std::string> OnRequest(const std::string& topic,
                                         const std::string& item) override {
        std::lock_guard guard(m_lock);
        m_events.push_back("request " + topic + " " + item);
        m_changed.notify_all();
        if (item == "big")
            return std::string(kInstanceDataCap + 1, 'x');
        if (item == "version")
            return std::string("Test 1.0");
        return std::nullopt;
    }
    std::vector<std::string> Events() {
        std::lock_guard guard(m_lock);
        return m_events;
    }
    // Waits up to ten seconds, rechecking the count on every notify; returns false if fewer than
    // count events arrived by then.
    bool WaitForEvents(std::size_t count) {
        std::unique_lock guard(m_lock);
        return m_changed.wait_for(guard, std::chrono::seconds(10),
                                  [&] { return m_events.size() >= count; });
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

// A raw client that writes whatever bytes a test wants.
class RawClient {
public:
    // The connect result is stored instead of asserted, so each test asserts Connected itself.
    RawClient() {
        const std::string path = InstanceSocketPath(kService);
        m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(m_fd); }
    bool Connected() const { return m_connected; }
    // MSG_NOSIGNAL turns a send to a closed peer into an error instead of SIGPIPE. A failing
    // ASSERT here only leaves Send, not the calling test.
    void Send(const std::string& bytes) {
        ASSERT_EQ(::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // True when the server closed the conversation within the time (end of stream).
    bool ClosedByServer(std::chrono::seconds limit = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char byte;
        while (std::chrono::steady_clock::now() < deadline) {
            // Non-blocking read every 5 ms: 0 is end of stream, and an error other than EAGAIN or
            // EWOULDBLOCK, such as a reset, also counts as closed. A byte or no data yet keeps
            // waiting.
            const ssize_t n = ::recv(m_fd, &byte, 1, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    int Fd() const { return m_fd; }

private:
    int m_fd = -1;
    bool m_connected = false;
};

// A frame header is a kind byte followed by a 32-bit length, most significant byte first:
// Header('T', 5) gives 'T', 0, 0, 0, 5.
std::string Header(char kind, uint32_t length) {
    std::string h(1, kind);
    for (int shift = 24; shift >= 0; shift -= 8)
        h += static_cast<char>((length >> shift) & 0xFF);
    return h;
}

using InstanceChannelTest = ::testsupport::TempHomeTest;

// Registration must create a real socket file readable and writable only by its owner. The data
// cap is inclusive: exactly kInstanceDataCap is executed, while one byte more fails and never
// reaches the handler, since the expected events lack it.
TEST_F(InstanceChannelTest, ConversationsCarryTopicsExecutesAndRequests) {
    RecordingHandler handler;
    CInstanceChannelServer server(kService, handler);
    ASSERT_EQ(server.Register(), InstanceRegistration::Registered);
    struct stat st {};
    ASSERT_EQ(::lstat((RuntimeFolder() + "/" + kService).c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    CInstanceConversation conversation;
    ASSERT_EQ(conversation.Connect(kService, "topic"), InstanceConnect::Accepted);
    // A space and a line break in the payload must arrive unchanged, since payloads travel as
    // counted bytes.
    const std::string path = "/home/user/My keys/key\nwith a line break.kkf";
    EXPECT_TRUE(conversation.Execute(path));
    EXPECT_FALSE(conversation.Execute("refuse me"));
    EXPECT_EQ(conversation.Request("version"), "Test 1.0");
    EXPECT_EQ(conversation.Request("unknown"), std::nullopt);
    EXPECT_EQ(conversation.Request("big"), std::nullopt); // the server never sends over the cap
    EXPECT_FALSE(conversation.Execute(std::string(kInstanceDataCap + 1, 'p')));
    EXPECT_TRUE(conversation.Execute(std::string(kInstanceDataCap, 'p')));
    conversation.Disconnect();

    // A refused topic leaves the conversation unconnected.
    CInstanceConversation refused;
    EXPECT_EQ(refused.Connect(kService, "closed"), InstanceConnect::Refused);
    EXPECT_FALSE(refused.IsConnected());

    // Eight events: one connect, six calls on "topic" and the refused "closed" connect.
    ASSERT_TRUE(handler.WaitForEvents(8));
    const std::vector<std::string> expected = {"connect topic",
                                               "execute topic " + path,
                                               "execute topic refuse me",
                                               "request topic version",
                                               "request topic unknown",
                                               "request topic big",
                                               "execute topic " +
                                                   std::string(kInstanceDataCap, 'p'),
                                               "connect closed"};
    EXPECT_EQ(handler.Events(), expected);
}

// Each case opens a fresh raw connection and sends a malformed, oversized or incomplete frame, and
// the server must close that connection. The third constructor argument is the frame time-out,
// kept short so the silent and cut-off cases end quickly.
TEST_F(InstanceChannelTest, OverlongUnknownAndSilentInputEndsOnlyThatConversation) {
    RecordingHandler handler;
    CInstanceChannelServer server(kService, handler, 300);
    ASSERT_EQ(server.Register(), InstanceRegistration::Registered);
    struct Case {
        const char* what;
        std::string bytes;
    };
    // 'T' opens a topic, 'X' executes and 'A' is the server's answer kind. "a cut-off header" is
    // two bytes of a five-byte header.
    const Case cases[] = {
        {"a topic longer than its cap", Header('T', kInstanceNameCap + 1)},
        {"a gigabyte announced", Header('T', 1u << 30)},
        {"an unknown kind", Header('Z', 0)},
        {"an answer kind from a client", Header('A', 0)},
        {"a cut-off header", std::string("T\0", 2)},
        {"a promised payload that never comes", Header('T', 10) + "abc"},
        {"nothing at all", ""},
        {"an execute over the cap after a topic",
         Header('T', 5) + "topic" + Header('X', kInstanceDataCap + 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RawClient client;
        ASSERT_TRUE(client.Connected());
        if (!c.bytes.empty())
            client.Send(c.bytes);
        EXPECT_TRUE(client.ClosedByServer());
    }
    // Only the one well-formed topic reached the handler, and the server still serves.
    CInstanceConversation conversation;
    EXPECT_EQ(conversation.Connect(kService, "after"), InstanceConnect::Accepted);
    ASSERT_TRUE(handler.WaitForEvents(2));
    // "connect topic" comes from the last case, whose topic frame is well formed; only the
    // oversized execute after it ended that conversation.
    EXPECT_EQ(handler.Events(), (std::vector<std::string>{"connect topic", "connect after"}));
}

TEST_F(InstanceChannelTest, LeftoversOfAKilledInstanceAreReplacedButALiveServiceIsNot) {
    RecordingHandler handler;
    const std::string path = InstanceSocketPath(kService);
    ASSERT_FALSE(path.empty());

    // A socket file whose owner is gone: bound, never unlinked, closed.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(::listen(fd, 1), 0);
        ::close(fd);
    }
    CInstanceConversation nobody;
    EXPECT_EQ(nobody.Connect(kService, "topic"), InstanceConnect::NoServer);
    {
        CInstanceChannelServer server(kService, handler);
        EXPECT_EQ(server.Register(), InstanceRegistration::Registered);
        // A second server while the first serves is refused, and leaves the first alone.
        CInstanceChannelServer second(kService, handler);
        EXPECT_EQ(second.Register(), InstanceRegistration::InUse);
        CInstanceConversation conversation;
        EXPECT_EQ(conversation.Connect(kService, "topic"), InstanceConnect::Accepted);
    }
    // Unregistered: the name is gone.
    struct stat st {};
    // Destroying the server at the end of the block removed its socket file.
    EXPECT_NE(::lstat(path.c_str(), &st), 0);

    // A plain file of that name is a leftover too; a folder is not removed.
    std::ofstream(path) << "junk";
    {
        CInstanceChannelServer server(kService, handler);
        EXPECT_EQ(server.Register(), InstanceRegistration::Registered);
    }
    // Something other than a leftover file at the name makes Register fail instead of deleting it.
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    CInstanceChannelServer blocked(kService, handler);
    EXPECT_EQ(blocked.Register(), InstanceRegistration::Failed);
    ::rmdir(path.c_str());

    // Names that are not plain file names are never used as paths.
    EXPECT_TRUE(InstanceSocketPath("../escape").empty());
    EXPECT_TRUE(InstanceSocketPath("").empty());
    EXPECT_TRUE(InstanceSocketPath(".hidden").empty());
}

// kMaxConversations - 1 silent clients take every place but one, and both time-outs are long. A
// real client must still be served within five seconds. The next client waits rather than being
// refused, and is answered once a silent client leaves.
TEST_F(InstanceChannelTest, SilentClientsHoldUpNobodyAndTheirNumberIsBounded) {
    RecordingHandler handler;
    CInstanceChannelServer server(kService, handler, 60000, 60000);
    ASSERT_EQ(server.Register(), InstanceRegistration::Registered);
    std::vector<std::unique_ptr<RawClient>> silent;
    // i + 1 < kMaxConversations makes one fewer than the limit, leaving exactly one place for the
    // served conversation.
    for (std::size_t i = 0; i + 1 < CInstanceChannelServer::kMaxConversations; ++i) {
        silent.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(silent.back()->Connected());
    }
    // Served at once beside the silent ones (each of which could wait a minute).
    const auto start = std::chrono::steady_clock::now();
    CInstanceConversation served;
    ASSERT_EQ(served.Connect(kService, "topic"), InstanceConnect::Accepted);
    EXPECT_EQ(served.Request("version"), "Test 1.0");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    // The house is full now: a newcomer is not turned away but waits for its turn, and is
    // served as soon as a conversation ends.
    RawClient newcomer;
    ASSERT_TRUE(newcomer.Connected());
    newcomer.Send(Header('T', 5) + "later");
    pollfd entry{newcomer.Fd(), POLLIN, 0};
    // For 200 ms the newcomer must get neither an answer nor a close while every place is taken.
    EXPECT_EQ(::poll(&entry, 1, 200), 0) << "answered or closed while every place was taken";
    // pop_back destroys a RawClient, whose destructor closes its socket and frees that place.
    silent.pop_back();
    ASSERT_EQ(::poll(&entry, 1, 10000), 1);
    char answer[5] = {};
    // An answer header is five bytes like those Header builds, with 'A' as its kind.
    ASSERT_EQ(::recv(newcomer.Fd(), answer, sizeof answer, 0), 5);
    EXPECT_EQ(answer[0], 'A');
}

// Silent conversations give up their places within the frame time-out, so that a real
// client behind a crowd of them gets through: in its turn, not turned away.
TEST_F(InstanceChannelTest, ACrowdOfSilentClientsHoldsUpARealOneOnlyForAWhile) {
    RecordingHandler handler;
    CInstanceChannelServer server(kService, handler, 500);
    ASSERT_EQ(server.Register(), InstanceRegistration::Registered);
    std::vector<std::unique_ptr<RawClient>> silent;
    for (std::size_t i = 0; i < 2 * CInstanceChannelServer::kMaxConversations; ++i) {
        silent.push_back(std::make_unique<RawClient>());
        ASSERT_TRUE(silent.back()->Connected());
    }
    CInstanceConversation real;
    ASSERT_EQ(real.Connect(kService, "topic"), InstanceConnect::Accepted);
    EXPECT_EQ(real.Request("version"), "Test 1.0");
    for (auto& client : silent)
        EXPECT_TRUE(client->ClosedByServer());
    // A client that trickles its frame in, a byte at a time, gains no time by it: only a whole
    // frame counts.
    RawClient trickler;
    ASSERT_TRUE(trickler.Connected());
    // Ten bytes 200 ms apart take about two seconds: each gap is shorter than the frame time-out,
    // but the whole frame is four times longer.
    for (const char byte : Header('T', 5) + "slow!") {
        (void)::send(trickler.Fd(), &byte, 1, MSG_NOSIGNAL);
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the trickle itself
    }
    EXPECT_TRUE(trickler.ClosedByServer());
    const auto events = handler.Events();
    EXPECT_EQ(std::count(events.begin(), events.end(), "connect slow!"), 0);
}

// A raw client has its topic accepted and then stays silent under a long frame time-out.
// Unregister must still return within five seconds, close that client, and remove the name so a
// new connect gets NoServer.
TEST_F(InstanceChannelTest, UnregisterCutsAConversationInProgressAndTheNameGoesFirst) {
    RecordingHandler handler;
    CInstanceChannelServer server(kService, handler, 60000);
    ASSERT_EQ(server.Register(), InstanceRegistration::Registered);
    RawClient silent; // holds the server in a conversation that would last a minute
    ASSERT_TRUE(silent.Connected());
    silent.Send(Header('T', 5) + "topic");
    // Waiting for the connect event ensures the server is inside the conversation before
    // Unregister runs.
    ASSERT_TRUE(handler.WaitForEvents(1));
    const auto start = std::chrono::steady_clock::now();
    server.Unregister();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(silent.ClosedByServer());
    CInstanceConversation after;
    EXPECT_EQ(after.Connect(kService, "topic"), InstanceConnect::NoServer);
}

TEST_F(InstanceChannelTest, ClientsOfAnotherUserAreNotServed) {
    // Switching to another user's ids needs root, so other users skip the test.
    if (::getuid() != 0)
        GTEST_SKIP() << "acting as another user needs root";
    RecordingHandler handler;
    CInstanceChannelServer server(kService, handler);
    ASSERT_EQ(server.Register(), InstanceRegistration::Registered);
    // Open the folder and the socket to everyone, so that only the peer check stands in the way.
    const std::string folder = RuntimeFolder();
    // Home, runtime folder and socket are opened to everyone, so only the server's check of the
    // peer's identity can turn the child away.
    ASSERT_EQ(::chmod(m_home.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((folder + "/" + kService).c_str(), 0777), 0);
    const std::string path = folder + "/" + kService;
    const pid_t child = ::fork();
    if (child == 0) {
        // The group ids change before the user ids, because after giving up root the process could
        // no longer change its groups. Exit codes 3, 4 and 5 name the step that failed.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(3);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.data(), path.size());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            ::_exit(4);
        const std::string frame = Header('T', 5) + "topic";
        (void)::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL);
        char answer[8];
        // The server closes without a word (the unread topic makes that a reset), never an
        // answer.
        const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
        ::_exit(n == 0 || (n < 0 && errno == ECONNRESET) ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // Exit status 0 means the child's connection was closed without any answer.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    CInstanceConversation own;
    EXPECT_EQ(own.Connect(kService, "mine"), InstanceConnect::Accepted);
    ASSERT_TRUE(handler.WaitForEvents(1));
    // Only the parent's own topic reached the handler, never the child's.
    EXPECT_EQ(handler.Events(), std::vector<std::string>{"connect mine"});
}

// A held lock must report Held to a second object in the same process and to another process.
// Release lets the second object acquire it. A symbolic link in place of the lock file and a name
// that climbs out of the folder both give Unusable.
TEST_F(InstanceChannelTest, TheStartupLockIsHeldByOneHolderAtATime) {
    CStartupLock first;
    CStartupLock second;
    ASSERT_EQ(first.TryAcquire("StartLock"), LockAttempt::Acquired);
    EXPECT_EQ(second.TryAcquire("StartLock"), LockAttempt::Held);
    // Another process cannot take it either.
    const pid_t child = ::fork();
    // The child uses _exit so it skips the exit handlers and test framework teardown inherited
    // from the parent.
    if (child == 0) {
        CStartupLock other;
        ::_exit(other.TryAcquire("StartLock") == LockAttempt::Held ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    first.Release();
    EXPECT_EQ(second.TryAcquire("StartLock"), LockAttempt::Acquired);
    second.Release();

    // A symbolic link in place of the lock file is never followed.
    const std::string target = m_home + "/elsewhere";
    std::ofstream(target) << "keep";
    // The link target holds "keep", so a lock that followed the link would write through it into
    // another file.
    ASSERT_EQ(::symlink(target.c_str(), (RuntimeFolder() + "/Linked.lock").c_str()), 0);
    CStartupLock linked;
    EXPECT_EQ(linked.TryAcquire("Linked"), LockAttempt::Unusable);
    EXPECT_EQ(linked.TryAcquire("../escape"), LockAttempt::Unusable);
}

} // namespace
} // namespace krel

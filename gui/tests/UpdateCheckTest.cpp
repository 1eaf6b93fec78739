// The program's HTTP GET and the update check against HTTP servers of the test on loopback: the
// exact request, bodies whole and in pieces, one redirection followed and no second one,
// statuses passed on, refused connections, the body cap, the proxy of the settings and of the
// environment, and the check's worker posting its result. Also python's http.server as a real
// peer.

#include "ChildProcess.h"
#include "HttpTestServer.h"
#include "ScopedEnvironment.h"
#include "TempHome.h"
#include "foundation/ConfigManager.h"
#include "foundation/GuiDispatcher.h"
#include "foundation/GuiEvents.h"
#include "foundation/ProgramVersion.h"
#include "gui/update/MyInternetSession.h"

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace krel {
namespace {

using testsupport::HttpResponseBytes;
using testsupport::HttpTestReply;
using testsupport::HttpTestRequest;
using testsupport::HttpTestServer;
using testsupport::ProxyEnvironment;

// The exact target the update check asks for. The first test compares UpdateCheckPath with it, and
// the worker test's server answers 200 only for it.
const std::string kPath =
    "/current/krellite-msn.php?lang=us&version=Krel%20Lite%2DMSN%202%2E2%2E2%2E5";

// A whole response built by HttpResponseBytes from the status line, the extra header lines and the
// body.
HttpTestReply Reply(int status, const std::string& reason, const std::string& body,
                    std::vector<std::string> headers = {}) {
    return {HttpResponseBytes(status, reason, headers, body)};
}

// The same body in chunks of the given size.
HttpTestReply Chunked(const std::string& body, size_t piece) {
    // No Content-Length is sent; the chunked framing alone bounds the body. Example: 5000 bytes in
    // pieces of 700 give seven chunks of size "2bc" and one of size "64".
    std::string bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (size_t at = 0; at < body.size(); at += piece) {
        const std::string part = body.substr(at, piece);
        char size[16];
        // Chunk sizes are written in lowercase hexadecimal without a prefix.
        std::snprintf(size, sizeof size, "%zx", part.size());
        bytes += std::string(size) + "\r\n" + part + "\r\n";
    }
    // The zero-size chunk with an empty trailer ends the body.
    bytes += "0\r\n\r\n";
    return {bytes};
}

// A loopback port on which nothing listens.
int ClosedPort() {
    // Binds to port 0 on loopback so the kernel assigns a free port, reads that port back, then
    // closes the socket. A connect to the port is then refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// The config manager is installed globally for the test's lifetime and cleared before the members
// are destroyed. m_home is declared first, so the fresh home exists before the manager is
// constructed.
class UpdateCheck : public ::testing::Test {
protected:
    UpdateCheck() { SetConfigManager(m_settings.get()); }
    ~UpdateCheck() override { ClearConfigManager(); }

    // Asks the loopback address at the test server's port and returns the status, with the body in
    // body.
    int Get(const HttpTestServer& server, std::string& body, const std::string& path = kPath) {
        return HttpGet(kUpdateAgent, "127.0.0.1", server.Port(), path, body);
    }

    ::testsupport::FreshHome m_home;
    std::unique_ptr<CConfigManager> m_settings = std::make_unique<CConfigManager>();
    const ProxyEnvironment m_noProxy;
};

TEST_F(UpdateCheck, TheRequestLineAgentAndAcceptHeader) {
    EXPECT_EQ(UpdateCheckPath(), kPath);
    HttpTestServer server([](const HttpTestRequest&) { return Reply(200, "OK", "2.2.2.5\n"); });
    // Pre-filled to show that the body is replaced, not appended to.
    std::string body = "left over";
    EXPECT_EQ(Get(server, body), 200);
    EXPECT_EQ(body, "2.2.2.5\n");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    const HttpTestRequest& r = requests[0];
    // The request line is the head up to its first CRLF.
    EXPECT_EQ(r.head.substr(0, r.head.find("\r\n")), "GET " + kPath + " HTTP/1.1");
    EXPECT_EQ(r.Header("User-Agent"), "Updater/1.1");
    EXPECT_EQ(r.Header("Accept"),
              "audio/x-aiff, audio/basic, audio/midi, audio/mpeg, audio/wav, image/jpeg, "
              "image/gif, image/jpg, image/png, image/mng, image/bmp, text/plain, text/html, "
              "text/htm");
    // Address() is host:port, so the Host header carries the port too.
    EXPECT_EQ(r.Header("Host"), server.Address());
}

TEST_F(UpdateCheck, StatusesAndBodies) {
    const std::string big(5000, 'v');
    HttpTestServer server([&](const HttpTestRequest& r) {
        // Replies are chosen by target; any other target, such as /empty, gets an empty 200.
        if (r.target == "/pieces")
            return Chunked(big, 700);
        if (r.target == "/denied")
            return Reply(401, "Unauthorized", "who are you");
        if (r.target == "/broken")
            return Reply(500, "Internal Server Error", "oops");
        if (r.target == "/missing")
            return Reply(404, "Not Found", "nothing here");
        // One byte over kHttpGetMaxBody makes the whole GET fail with 0 and an empty body; exactly
        // the cap still passes whole.
        if (r.target == "/huge")
            return Reply(200, "OK", std::string(kHttpGetMaxBody + 1, 'x'));
        if (r.target == "/limit")
            return Reply(200, "OK", std::string(kHttpGetMaxBody, 'x'));
        return Reply(200, "OK", "");
    });
    struct Case {
        std::string path;
        int status;
        size_t bodySize;
    } cases[] = {
        {"/pieces", 200, 5000}, {"/denied", 401, 0}, {"/broken", 500, 0},
        {"/missing", 404, 0},   {"/huge", 0, 0},     {"/limit", 200, kHttpGetMaxBody},
        {"/empty", 200, 0},
    };
    for (const Case& c : cases) {
        // Each case starts from a non-empty body. The 401, 500 and 404 cases expect size 0 even
        // though their servers send a body, so the body is emptied for those statuses.
        std::string body = "left over";
        EXPECT_EQ(Get(server, body, c.path), c.status) << c.path;
        EXPECT_EQ(body.size(), c.bodySize) << c.path;
        if (c.path == "/pieces") {
            EXPECT_EQ(body, big);
        }
    }
    // Nothing listens: 0.
    std::string body;
    EXPECT_EQ(HttpGet(kUpdateAgent, "127.0.0.1", ClosedPort(), "/", body), 0);
}

TEST_F(UpdateCheck, OneRedirectionIsFollowedAndNoSecond) {
    // The second server is built first, so the first one's Location headers can name its address.
    HttpTestServer second([](const HttpTestRequest& r) {
        if (r.target == "/again")
            return Reply(302, "Found", "", {"Location: http://127.0.0.1:1/never"});
        return Reply(200, "OK", "2.3.0.0\nhttp://www.krel.example.org/new\n");
    });
    const std::string there = "http://" + second.Address();
    HttpTestServer first([&](const HttpTestRequest& r) {
        if (r.target == "/moved")
            return Reply(302, "Found", "moved", {"Location: " + there + "/news?x=1"});
        if (r.target == "/moved-twice")
            return Reply(302, "Found", "moved", {"Location: " + there + "/again"});
        // A lowercase header name is still followed, so the Location header is matched without
        // regard to case.
        if (r.target == "/see-other")
            return Reply(303, "See Other", "", {"location: " + there + "/other"});
        if (r.target == "/nowhere")
            return Reply(302, "Found", "no location");
        if (r.target == "/secure")
            return Reply(301, "Moved Permanently", "", {"Location: https://127.0.0.1/"});
        // The default reply, used by /relative, is a Location with no scheme or host, which ends
        // in 0.
        return Reply(301, "Moved Permanently", "", {"Location: /relative"});
    });
    struct Case {
        std::string path;
        int status;
        std::string body;
    } cases[] = {
        {"/moved", 200, "2.3.0.0\nhttp://www.krel.example.org/new\n"},
        {"/see-other", 200, "2.3.0.0\nhttp://www.krel.example.org/new\n"},
        {"/moved-twice", 302, ""}, // the second server's redirection is its answer
        {"/nowhere", 0, ""},       // no Location
        {"/secure", 0, ""},        // not an http:// location
        {"/relative", 0, ""},
    };
    for (const Case& c : cases) {
        std::string body;
        EXPECT_EQ(Get(first, body, c.path), c.status) << c.path;
        EXPECT_EQ(body, c.body) << c.path;
    }
    // The redirected request carries the agent and Accept header too, and asks for the
    // location's own path.
    const auto requests = second.Requests();
    // Three requests reached the second server: /news?x=1, /other and /again. The one to port 1
    // was never made.
    ASSERT_EQ(requests.size(), 3u);
    // The target is the Location's own path and query, not the original path.
    EXPECT_EQ(requests[0].target, "/news?x=1");
    EXPECT_EQ(requests[0].Header("User-Agent"), "Updater/1.1");
    EXPECT_FALSE(requests[0].Header("Accept").empty());
    EXPECT_EQ(requests[0].Header("Host"), second.Address());
}

TEST_F(UpdateCheck, UrlsOfTheGetRoutine) {
    HttpTestServer server([](const HttpTestRequest& r) { return Reply(200, "OK", r.target); });
    std::string body;
    // An empty URL answers 401 without a request; any scheme but http answers 0.
    EXPECT_EQ(CMyInternetSession::GetUrl(kUpdateAgent, "", body), 401);
    EXPECT_EQ(CMyInternetSession::GetUrl(kUpdateAgent, "https://" + server.Address() + "/", body),
              0);
    EXPECT_EQ(CMyInternetSession::GetUrl(kUpdateAgent, "ftp://x/", body), 0);
    EXPECT_EQ(server.Requests().size(), 0u);
    EXPECT_EQ(CMyInternetSession::GetUrl(kUpdateAgent, "HTTP://" + server.Address(), body), 200);
    EXPECT_EQ(body, "/");
    EXPECT_EQ(
        CMyInternetSession::GetUrl(kUpdateAgent, "http://" + server.Address() + "/a/b?c", body),
        200);
    EXPECT_EQ(body, "/a/b?c");

    // Table of SplitHttpUrl results. The default port is 80, ports 1 to 65535 are accepted, and 0,
    // 65536, non-digits, an empty or spaced host, a missing host and https are refused.
    struct Split {
        std::string url;
        bool ok;
        std::string host;
        int port;
        std::string path;
    } splits[] = {
        {"http://host", true, "host", 80, "/"},
        {"http://host:8080/p?q", true, "host", 8080, "/p?q"},
        {"http://host:0/", false, "", 80, ""},
        {"http://host:65536/", false, "", 80, ""},
        {"http://host:8x/", false, "", 80, ""},
        {"http://:80/", false, "", 80, ""},
        {"http://a b/", false, "", 80, ""},
        {"http://", false, "", 80, ""},
        {"https://host/", false, "", 80, ""},
    };
    for (const Split& s : splits) {
        HttpUrlParts parts;
        EXPECT_EQ(SplitHttpUrl(s.url, parts), s.ok) << s.url;
        // Parts are compared only for URLs that split.
        if (s.ok) {
            EXPECT_EQ(parts.host, s.host);
            EXPECT_EQ(parts.port, s.port);
            EXPECT_EQ(parts.path, s.path);
        }
    }
}

TEST_F(UpdateCheck, TheProxyOfTheSettingsElseOfTheEnvironment) {
    // A proxy sees absolute targets; it answers for the update server.
    HttpTestServer proxy([](const HttpTestRequest& r) { return Reply(200, "OK", r.target); });
    // With UseSettingsFromDefaultClients at 0 the settings' HTTP proxy is used. The proxy sees the
    // absolute target, with the default port 80 left out.
    SetIntSetting(UseSettingsFromDefaultClients, 0);
    SetIntSetting(ProxyType, 1); // a proxy, of the HTTP kind
    SetStringSetting(HTTPProxyName, "127.0.0.1");
    SetIntSetting(HTTPProxyPort, proxy.Port());
    std::string body;
    EXPECT_EQ(HttpGet(kUpdateAgent, "update.krel.example.org", 80, kPath, body), 200);
    EXPECT_EQ(body, "http://update.krel.example.org" + kPath);

    // The settings name no proxy of their own: the environment's.
    SetIntSetting(UseSettingsFromDefaultClients, 1);
    {
        const std::string address = "http://" + proxy.Address();
        const ProxyEnvironment env(address.c_str());
        EXPECT_EQ(HttpGet(kUpdateAgent, "update.krel.example.org", 80, "/env", body), 200);
        EXPECT_EQ(body, "http://update.krel.example.org/env");
    }
    // Both requests went through the proxy.
    EXPECT_EQ(proxy.Requests().size(), 2u);
}

// Collects what the check posts to the main window.
class ResultCollector : public CGuiDispatcher {
public:
    // Runs on the check's worker thread. The lock guards results, and every post wakes the waiter,
    // even one that is not an update result.
    bool Post(GuiEnvelope envelope) override {
        std::lock_guard lock(m_lock);
        if (const auto* r = envelope.As<UpdateCheckResultEvent>())
            results.emplace_back(r->httpStatus, r->body);
        m_changed.notify_all();
        return true;
    }
    std::optional<intptr_t> Send(GuiMessage, uint64_t, GuiPayload*) override { return {}; }
    // Waits up to ten seconds and returns false on timeout. The predicate is checked under the
    // lock, so results posted before the wait began still count.
    bool WaitResults(size_t n) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::seconds(10),
                                  [&] { return results.size() >= n; });
    }
    std::vector<std::pair<int, std::string>> results;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
};

// One session runs three checks in turn, each started only after the last result and after IsBusy
// turns false. The three results are a 200 with its CRLF kept, 0 with an empty body for the closed
// port, and the proxy's echo of the absolute target.
TEST_F(UpdateCheck, TheCheckRunsOnItsWorkerAndPostsItsResult) {
    ResultCollector window;
    SetGuiDispatcher(&window);
    HttpTestServer server([](const HttpTestRequest& r) {
        // 200 only for the exact path and agent, so a 200 result proves what the worker asked for.
        if (r.PathAndQuery() == kPath && r.Header("User-Agent") == "Updater/1.1")
            return Reply(200, "OK", "2.2.3.0\r\n");
        return Reply(404, "Not Found", "");
    });
    HttpTestServer proxy([](const HttpTestRequest& r) { return Reply(200, "OK", r.target); });
    {
        CMyInternetSession check;
        check.SetServer("127.0.0.1", server.Port());
        // Results reach the collector through the dispatcher set above.
        check.SetOwnerWindow(PostUpdateResultToMainWindow);
        ASSERT_TRUE(check.StartUpdateCheck());
        ASSERT_TRUE(window.WaitResults(1));
        // Once the result is out the object takes the next check.
        ASSERT_TRUE(test::WaitFor([&] { return !check.IsBusy(); }));
        check.SetServer("127.0.0.1", ClosedPort());
        ASSERT_TRUE(check.StartUpdateCheck());
        ASSERT_TRUE(window.WaitResults(2));
        // A proxy put in the settings after the object was made carries the next check.
        ASSERT_TRUE(test::WaitFor([&] { return !check.IsBusy(); }));
        // The proxy is set only after the session was built, and the third result shows the check
        // still read it.
        SetIntSetting(UseSettingsFromDefaultClients, 0);
        SetIntSetting(ProxyType, 1);
        SetStringSetting(HTTPProxyName, "127.0.0.1");
        SetIntSetting(HTTPProxyPort, proxy.Port());
        check.SetServer("update.krel.example.org", 80);
        ASSERT_TRUE(check.StartUpdateCheck());
        ASSERT_TRUE(window.WaitResults(3));
    }
    // Cleared while the collector is still alive.
    SetGuiDispatcher(nullptr);
    ASSERT_EQ(window.results.size(), 3u);
    EXPECT_EQ(window.results[0], (std::pair<int, std::string>{200, "2.2.3.0\r\n"}));
    EXPECT_EQ(window.results[1], (std::pair<int, std::string>{0, ""}));
    EXPECT_EQ(window.results[2],
              (std::pair<int, std::string>{200, "http://update.krel.example.org" + kPath}));
}

TEST_F(UpdateCheck, ASecondCheckWaitsAndDestructionCancelsTheRequest) {
    // Hold makes the server keep the request unanswered.
    HttpTestServer silent([](const HttpTestRequest&) { return HttpTestReply::Hold(); });
    int calls = 0;
    {
        CMyInternetSession check;
        check.SetServer("127.0.0.1", silent.Port());
        check.SetOwnerWindow([&](int, std::string) { ++calls; });
        ASSERT_TRUE(check.StartUpdateCheck());
        EXPECT_TRUE(check.IsBusy());
        // A second start while one check is running is refused.
        EXPECT_FALSE(check.StartUpdateCheck());
        // Waits until the request has arrived, so the session is destroyed mid-request.
        ASSERT_TRUE(silent.WaitRequests(1));
        // The object goes while the server holds the request: the request ends at once and
        // nobody hears of it.
    }
    // The owner callback was never called.
    EXPECT_EQ(calls, 0);
}

// The file is written under the fresh home and served from there by a python http.server child.
TEST_F(UpdateCheck, APythonServerAsTheUpdateServer) {
    const std::filesystem::path root = std::filesystem::path(m_home.Path()) / "www";
    std::filesystem::create_directories(root / "current");
    std::ofstream(root / "current" / "update.txt") << "2.2.2.6\nhttp://www.krel.example.org/\n";
    test::CHttpServer python(root);
    // Port 0 would mean the server never came up.
    ASSERT_NE(python.Port(), 0);
    std::string body;
    EXPECT_EQ(HttpGet(kUpdateAgent, "127.0.0.1", python.Port(), "/current/update.txt", body), 200);
    EXPECT_EQ(body, "2.2.2.6\nhttp://www.krel.example.org/\n");
    EXPECT_EQ(HttpGet(kUpdateAgent, "127.0.0.1", python.Port(), "/current/none.txt", body), 404);
    // The body still held the file from the previous call, so the 404 cleared it.
    EXPECT_TRUE(body.empty());
}

} // namespace
} // namespace krel

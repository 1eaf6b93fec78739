/*
 * Tests CHttpSession against local HttpTestServer instances whose handler lambdas decide each
 * reply: a full byte string, a held answer or a trickled one. Each test builds options through
 * Options, calls Perform with a method, a URL, header lines, a body and an HttpResponse to fill.
 * It then checks the response, the session's LastFailure and LastError, and the requests and
 * connections the server recorded. A ProxyEnvironment is alive while each session runs; the proxy
 * test gives it per-case values. Cancellation and the watchdog pass an eventfd as Perform's last
 * argument, and writing its 8-byte counter is what ends a waiting request.
 */
#include "platform/HttpSession.h"

#include "HttpTestServer.h"
#include "ScopedEnvironment.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

namespace krel {
namespace {

using testsupport::HttpResponseBytes;
using testsupport::HttpTestReply;
using testsupport::HttpTestRequest;
using testsupport::HttpTestServer;
using testsupport::ProxyEnvironment;

// 1,048,576 bytes, the body size the cap test probes from both sides: exactly kMiB must pass, and
// kMiB + 1 announced must fail.
constexpr size_t kMiB = size_t{1} << 20;

// Only the proxy mode is set, so every other field keeps its default unless a test changes it
// afterwards, as the trickle test does with its time limits.
HttpSessionOptions Options(HttpProxyMode mode) {
    HttpSessionOptions options;
    options.proxyMode = mode;
    return options;
}

// A POST and then a GET go to one server through one session. The caller's header lines must reach
// the server unchanged, including the Host and Content-Length it would otherwise derive. No Expect
// header may be sent, both requests must share a single connection, and a 302 must come back as
// the answer.
TEST(HttpSession, KeepsOneConnectionSendsTheCallersHeadersAndReturnsRedirectsUnfollowed) {
    const ProxyEnvironment env;
    // /moved answers 302 with a Location on loopback port 1; every other path echoes the method in
    // X-Echo and returns the request body unchanged.
    HttpTestServer server([](const HttpTestRequest& r) {
        if (r.PathAndQuery() == "/moved")
            return HttpTestReply{
                HttpResponseBytes(302, "Found", {"Location: http://127.0.0.1:1/elsewhere"}, "")};
        return HttpTestReply{HttpResponseBytes(200, "OK", {"X-Echo: " + r.method}, r.body)};
    });
    CHttpSession session(Options(HttpProxyMode::None));
    const std::string url = "http://" + server.Address() + "/gateway?Action=open";
    const std::vector<std::string> headers{"Accept: */*", "User-Agent: MSMSGS",
                                           "Host: gateway.example", "Content-Type: text/x-test",
                                           "Content-Length: 5000"};
    const std::string body(5000, 'b'); // large enough that a library would ask for 100-continue
    HttpResponse response;
    ASSERT_TRUE(session.Perform("POST", url, headers, body, response)) << session.LastError();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, body);
    // rawHeaders keeps every header line with its CRLF, so the echoed method can be matched
    // exactly.
    EXPECT_NE(response.rawHeaders.find("X-Echo: POST\r\n"), std::string::npos);
    // rfind with position 0 only matches at the start, so this checks that rawHeaders begins with
    // the status line.
    EXPECT_EQ(response.rawHeaders.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);

    HttpResponse moved;
    ASSERT_TRUE(session.Perform("GET", "http://" + server.Address() + "/moved", {}, {}, moved));
    EXPECT_EQ(moved.status, 302);
    EXPECT_NE(moved.rawHeaders.find("Location: http://127.0.0.1:1/elsewhere"), std::string::npos);

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u); // the redirect was not followed
    const HttpTestRequest& first = requests[0];
    EXPECT_EQ(first.target, "/gateway?Action=open");
    // The caller's Host wins over the host:port in the URL, which would otherwise be the server's
    // loopback address.
    EXPECT_EQ(first.Header("Host"), "gateway.example");
    EXPECT_EQ(first.Header("User-Agent"), "MSMSGS");
    EXPECT_EQ(first.Header("Accept"), "*/*");
    EXPECT_EQ(first.Header("Content-Type"), "text/x-test");
    EXPECT_EQ(first.Header("Content-Length"), "5000");
    // The 5000-byte body must follow the headers directly, with no 100-continue handshake for the
    // server to answer first.
    EXPECT_FALSE(first.HasHeader("Expect"));
    // Same connection id on both recorded requests, same single accept on the server and one
    // connection opened by the session: the second request reused the first connection.
    EXPECT_EQ(requests[1].connection, first.connection);
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(session.ConnectionsOpened(), 1);
}

// /exact sends exactly kMiB and must succeed. /announced declares one byte more in Content-Length
// but sends only three bytes. Any other path streams a chunked body with no length up front. Both
// oversized paths must fail with TooLarge and leave no more than kMiB in the body.
TEST(HttpSession, BodiesAreCappedWhetherAnnouncedOrStreamed) {
    const ProxyEnvironment env;
    HttpTestServer server([](const HttpTestRequest& r) {
        const std::string path = r.PathAndQuery();
        if (path == "/exact")
            return HttpTestReply{HttpResponseBytes(200, "OK", {}, std::string(kMiB, 'x'))};
        if (path == "/announced") // a length beyond the cap; the body never comes
            return HttpTestReply{"HTTP/1.1 200 OK\r\nContent-Length: 1048577\r\n\r\nabc"};
        // Chunked, without a length up front: 2 MiB in 64 KiB chunks.
        std::string bytes = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        // Chunk sizes are hexadecimal in chunked encoding: "10000" is 65536, so 32 chunks make
        // 2,097,152 bytes, twice the cap.
        const std::string chunk(65536, 'y');
        for (int i = 0; i < 32; ++i)
            bytes += "10000\r\n" + chunk + "\r\n";
        bytes += "0\r\n\r\n";
        return HttpTestReply{bytes, true};
    });
    CHttpSession session(Options(HttpProxyMode::None));
    const std::string base = "http://" + server.Address();
    HttpResponse response;
    ASSERT_TRUE(session.Perform("GET", base + "/exact", {}, {}, response)) << session.LastError();
    EXPECT_EQ(response.body.size(), kMiB);
    // "/streamed" matches neither named path, so it gets the chunked reply.
    for (const char* path : {"/announced", "/streamed"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(session.Perform("GET", base + path, {}, {}, response));
        EXPECT_EQ(session.LastFailure(), HttpFailure::TooLarge);
        // Even on failure the body must not have grown past the cap, whichever way the size was
        // learned.
        EXPECT_LE(response.body.size(), kMiB);
    }
}

// The server holds the request unanswered while a worker thread runs Perform with the eventfd as
// cancel descriptor. Writing to the eventfd must end Perform within five seconds with a false
// result and a Cancelled failure.
TEST(HttpSession, ACancelDescriptorEndsAWaitingRequest) {
    const ProxyEnvironment env;
    HttpTestServer server([](const HttpTestRequest&) { return HttpTestReply::Hold(); });
    CHttpSession session(Options(HttpProxyMode::None));
    // The eventfd counter starts at 0, so it is not readable until the test writes to it.
    const int cancel = ::eventfd(0, EFD_CLOEXEC);
    std::atomic<bool> done{false};
    // Starts true so that the final EXPECT_FALSE only passes if Perform itself returned false.
    bool ok = true;
    std::thread worker([&] {
        HttpResponse response;
        ok = session.Perform("GET", "http://" + server.Address() + "/", {}, {}, response, {cancel});
        done = true;
    });
    // Once the server has the request, done still being false shows Perform is waiting on the held
    // reply rather than having returned early.
    ASSERT_TRUE(server.WaitRequests(1));
    EXPECT_FALSE(done.load());
    const uint64_t one = 1;
    // An eventfd write must be exactly 8 bytes, one uint64_t added to the counter.
    ASSERT_EQ(::write(cancel, &one, sizeof one), 8);
    // Polling every 5 ms up to five seconds, instead of joining, turns a Perform that ignores the
    // descriptor into a failed expectation rather than a hung test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(done.load());
    server.Stop(); // frees a worker that would still be waiting
    worker.join();
    ::close(cancel);
    // Read after join, so the worker's assignment is visible here.
    EXPECT_FALSE(ok);
    EXPECT_EQ(session.LastFailure(), HttpFailure::Cancelled);
}

// Answers that fold a header line, each on a connection of its own, one after the other
// through one session. Reusing one transfer handle, the second answer of the first two
// sequences made the library read a header that the first answer had freed (AddressSanitizer
// reports it; a release build crashed). Now a folded line fails its own request, nothing of an
// answer reaches the next one, and the session goes on serving.
TEST(HttpSession, FoldedHeaderLinesFailTheirRequestAndNeverReachTheNextAnswer) {
    const ProxyEnvironment env;
    const std::string ok = HttpResponseBytes(200, "OK", {"X-MSN-Messenger: SessionID=1.1"}, "ok");
    struct Case {
        const char* name;
        std::vector<std::string> answers;
    };
    // Each case lists the raw answers the server gives in turn, one per request. A header line
    // starting with a tab or a space folds onto the line before it; the bare "\n" line ends and
    // broken status lines are deliberately mangled input.
    const Case cases[] = {
        {"a redirection, then a folded line", {"HTTP/1.1 302\n:\n", "HTTP/.\n\t:\n"}},
        {"a gateway answer, then a folded line", {ok, "HTTP/.\n\t:\n"}},
        {"a folded line within an answer",
         {"HTTP/1.1 200 OK\r\nX-A: b\r\n\tcontinued\r\nContent-Length: 2\r\n\r\nok"}},
        {"a folded line after a redirection's header",
         {"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/\r\n continued\r\n\r\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<size_t> next{0};
        // next counts requests to this case's server. Once the listed answers run out, each
        // request gets ok, which the closing Perform relies on.
        HttpTestServer server([&](const HttpTestRequest&) {
            const size_t n = next++;
            return HttpTestReply{n < c.answers.size() ? c.answers[n] : ok, true};
        });
        CHttpSession session(Options(HttpProxyMode::None));
        const std::string url = "http://" + server.Address() + "/gateway/gateway.dll";
        for (const std::string& answer : c.answers) {
            HttpResponse response;
            const bool done = session.Perform("POST", url, {}, "VER 1 MSNP8\r\n", response);
            // Only answers containing a tab, or a newline followed by a space, are folded; only
            // those must fail with an empty body, while a plain 302 or ok answer may go either
            // way.
            if (answer.find("\t") != std::string::npos || answer.find("\n ") != std::string::npos) {
                EXPECT_FALSE(done) << answer;
                EXPECT_TRUE(response.body.empty());
            }
        }
        // A fresh request after the sequence must get status 200 and exactly "ok": nothing from
        // earlier answers carried over, and the session still serves.
        HttpResponse last;
        ASSERT_TRUE(session.Perform("POST", url, {}, "PNG\r\n", last)) << session.LastError();
        EXPECT_EQ(last.status, 200);
        EXPECT_EQ(last.body, "ok");
    }
    // A folded line within an answer names why it was refused.
    HttpTestServer folded([](const HttpTestRequest&) {
        return HttpTestReply{
            "HTTP/1.1 200 OK\r\nX-A: b\r\n\tcontinued\r\nContent-Length: 0\r\n\r\n"};
    });
    CHttpSession session(Options(HttpProxyMode::None));
    HttpResponse response;
    EXPECT_FALSE(session.Perform("GET", "http://" + folded.Address() + "/", {}, {}, response));
    // Malformed, rather than some other failure, is what a folded line alone must report.
    EXPECT_EQ(session.LastFailure(), HttpFailure::Malformed);
}

// An answer that trickles in never ends the request's own time: the whole request is limited.
TEST(HttpSession, ATricklingAnswerEndsAtTheRequestLimit) {
    const ProxyEnvironment env;
    // The headers and a 100000-byte body are trickled out with 250 ms pauses, far too slowly to
    // finish within the two-second request limit.
    HttpTestServer server([](const HttpTestRequest&) {
        return HttpTestReply::Trickle("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" +
                                          std::string(100000, 'x'),
                                      std::chrono::milliseconds(250));
    });
    HttpSessionOptions options = Options(HttpProxyMode::None);
    options.timeoutSeconds = 1; // eight bytes a second never count as a stall
    // The whole request is capped at two seconds, while the one-second setting alone would never
    // fire because bytes keep arriving.
    options.requestLimitSeconds = 2;
    CHttpSession session(options);
    // Should the limit not hold, the watchdog ends the request and the test fails.
    const int watchdog = ::eventfd(0, EFD_CLOEXEC);
    std::mutex lock;
    std::condition_variable changed;
    bool finished = false;
    // The guard waits up to 60 seconds for finished. If Perform is still running then, the guard
    // writes the watchdog eventfd, which ends Perform through its cancel descriptor so the test
    // cannot hang; the final TimedOut check tells the two endings apart.
    std::thread guard([&] {
        std::unique_lock hold(lock);
        // wait_for with a predicate returns false only when time ran out with finished still
        // false, so spurious wakeups and a notify before the wait are both covered.
        if (!changed.wait_for(hold, std::chrono::seconds(60), [&] { return finished; })) {
            const uint64_t one = 1;
            EXPECT_EQ(::write(watchdog, &one, sizeof one), 8);
        }
    });
    HttpResponse response;
    EXPECT_FALSE(
        session.Perform("GET", "http://" + server.Address() + "/", {}, {}, response, {watchdog}));
    {
        // finished is set under the lock before notify_all, so the guard either sees it in its
        // predicate or is woken by the notify.
        std::lock_guard hold(lock);
        finished = true;
    }
    changed.notify_all();
    guard.join();
    ::close(watchdog);
    // TimedOut rather than Cancelled shows the request limit ended the request, not the watchdog.
    EXPECT_EQ(session.LastFailure(), HttpFailure::TimedOut) << session.LastError();
}

// One server plays the proxy and answers "via proxy", the other is the origin and answers
// "direct", so the body shows which route each mode took. Explicit mode uses proxyHost and
// proxyPort even with no_proxy set to "*". Environment mode follows the proxy variable and goes
// direct without one, and None ignores the variable.
TEST(HttpSession, ProxyFromTheOptionsOrTheEnvironment) {
    HttpTestServer proxy([](const HttpTestRequest&) {
        return HttpTestReply{HttpResponseBytes(200, "OK", {}, "via proxy")};
    });
    HttpTestServer origin([](const HttpTestRequest&) {
        return HttpTestReply{HttpResponseBytes(200, "OK", {}, "direct")};
    });
    const std::string proxyUrl = "http://" + proxy.Address();
    const std::string target = "http://" + origin.Address() + "/page";
    struct Case {
        const char* name;
        HttpProxyMode mode;
        const char* httpProxy;
        const char* noProxy;
        const char* expected;
    };
    const Case cases[] = {
        {"explicit", HttpProxyMode::Explicit, nullptr, nullptr, "via proxy"},
        {"explicit ignores no_proxy", HttpProxyMode::Explicit, nullptr, "*", "via proxy"},
        {"environment", HttpProxyMode::Environment, proxyUrl.c_str(), nullptr, "via proxy"},
        {"environment without proxy", HttpProxyMode::Environment, nullptr, nullptr, "direct"},
        {"none ignores the environment", HttpProxyMode::None, proxyUrl.c_str(), nullptr, "direct"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each iteration sets its own proxy variables, which last only until the end of that
        // iteration.
        const ProxyEnvironment env(c.httpProxy, c.noProxy);
        HttpSessionOptions options = Options(c.mode);
        // Only explicit mode is given a host and port; the other modes must find the proxy in the
        // environment or use none.
        if (c.mode == HttpProxyMode::Explicit) {
            options.proxyHost = "127.0.0.1";
            options.proxyPort = proxy.Port();
        }
        CHttpSession session(options);
        HttpResponse response;
        ASSERT_TRUE(session.Perform("GET", target, {}, {}, response)) << session.LastError();
        EXPECT_EQ(response.body, c.expected);
    }
    // A proxy is asked with the absolute address of the target.
    ASSERT_FALSE(proxy.Requests().empty());
    // The proxy's first recorded request comes from the first case, and its target must be the
    // origin's full absolute URL, not just a path.
    EXPECT_EQ(proxy.Requests()[0].target, target);
}

} // namespace
} // namespace krel

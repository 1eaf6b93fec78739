#pragma once

// HTTP requests over libcurl: the only place that includes the curl headers. One session keeps
// the library's connection cache (and with it the open keep-alive connections) across its
// requests, so that a sequence of requests to the same server or proxy reuses one connection.
// Each request gets a transfer handle of its own: nothing the library keeps of one answer (its
// header store) can reach the next one.
//
// An answer with a folded header line (a line starting with a blank or a tab, the obsolete
// continuation of the line before) is refused: no client needs it, and it has been a way into
// the library's header store.
//
// The layer performs exactly one request per call: redirections are returned to the caller
// (status and raw headers), which decides whether and how often to follow them. Response bodies
// are capped: a body, announced or received, longer than the cap fails the request. Every wait
// of a request ends when one of the caller's cancel descriptors (eventfds, pipes) becomes
// readable.
//
// Threading: a session is used by one thread at a time.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace krel {

// Where a session's requests go.
enum class HttpProxyMode {
    // The proxy of the user's environment (http_proxy, all_proxy; no_proxy exempts hosts), else
    // straight to the server.
    Environment,
    // The given proxy, whatever the environment says.
    Explicit,
    // Straight to the server, whatever the environment says.
    None,
};

struct HttpSessionOptions {
    HttpProxyMode proxyMode = HttpProxyMode::Environment;
    std::string proxyHost; // Explicit only
    int proxyPort = 0;     // Explicit only
    std::string proxyUser; // Basic or NTLM towards the proxy, as the proxy asks; empty: none
    std::string proxyPassword;
    // Seconds for the connect, and for any wait without a single byte moving.
    int timeoutSeconds = 20;
    // Seconds for a whole request, however the bytes trickle in; 0: no such limit.
    int requestLimitSeconds = 0;
    // Most bytes of one response body, and of one response's header block.
    size_t maxBodyBytes = size_t{1} << 20;
    size_t maxHeaderBytes = 64 * 1024;
};

struct HttpResponse {
    int status = 0;
    // The header block of the final response (after any "100 Continue" or proxy authentication
    // round), status line included, lines ended by CR LF, closed by an empty line.
    std::string rawHeaders;
    std::string body;
};

enum class HttpFailure {
    None,
    Cancelled, // a cancel descriptor became readable
    TooLarge,  // the body or the headers exceed their cap
    TimedOut,  // connect or transfer stalled, or the whole request took too long
    Malformed, // the answer has a folded header line
    Transport, // anything else: resolve, connect, protocol, bad URL
};

class CHttpSession {
public:
    explicit CHttpSession(HttpSessionOptions options);
    ~CHttpSession(); // wipes the proxy password
    CHttpSession(const CHttpSession&) = delete;
    CHttpSession& operator=(const CHttpSession&) = delete;

    // One request to an "http://" URL. headers are whole lines ("Name: value", without CR LF);
    // a header given here replaces the one the library would send, and no "Expect" is sent.
    // The body is sent as is (POST and PUT). True when a complete response arrived, whatever
    // its status; false with LastFailure and LastError set.
    [[nodiscard]] bool Perform(const std::string& method, const std::string& url,
                               const std::vector<std::string>& headers, const std::string& body,
                               HttpResponse& response, const std::vector<int>& cancelFds = {});

    HttpFailure LastFailure() const { return m_failure; }
    const std::string& LastError() const { return m_error; }
    // Connections the session opened so far (a reused keep-alive connection counts once).
    long ConnectionsOpened() const { return m_connections; }

private:
    struct Handles;
    bool Fail(HttpFailure failure, std::string why);

    HttpSessionOptions m_options;
    std::unique_ptr<Handles> m_handles;
    HttpFailure m_failure = HttpFailure::None;
    std::string m_error;
    long m_connections = 0;
};

} // namespace krel

#pragma once

#include "platform/HttpSession.h"
#include "platform/Socket.h"
#include "session/AbstractNetIO.h"
#include "session/HttpResponseHead.h"

#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

namespace krel {

// What a response says about the session it answers.
enum class GatewayAnswer {
    Foreign, // not an answer of the gateway (a proxy's page, a broken answer): its body is dropped
    Live,    // the gateway's answer; the session goes on
    Closing, // the gateway's last answer: its body is delivered, then the session is over
};

// Carries the server side of a connection as a sequence of HTTP POST requests, for networks
// that let only HTTP out. Whatever the session connection writes to the remote side is queued
// and sent as request bodies; the bodies of the answers become the data read from the remote
// side; idle periods are bridged by polling requests. A request goes either through the
// platform's HTTP library (which applies the proxy of the settings or of the environment, and
// answers the proxy's authentication) or as a plain HTTP request over a socket to the proxy or
// the gateway. The request form and the reading of the answer's headers belong to a subclass.
//
// When the route gives up (a request ran out of time, or failed again on its second try), the
// transport closes the client's side at once and a status line names the route and says why.
//
// Threading: as every transport, used by the session connection's thread; ShutdownAll (any
// thread) also ends a request that is waiting.
class CProxyHttpIENetIO : public CDirectNetIO {
public:
    // Bytes merged into one request body.
    static constexpr size_t kBatchLimit = 4096;
    // Largest body of one answer; a longer one, announced or sent, fails the request.
    static constexpr size_t kMaxBodyBytes = size_t{1} << 20;
    static constexpr size_t kMaxHeaderBytes = 64 * 1024;
    // Redirections followed for one request.
    static constexpr int kMaxRedirects = 4;
    // Sends of one request through the library, authentication rounds included.
    static constexpr int kMaxSendAttempts = 5;
    // A read that needs more bytes than the answers brought polls for the rest this often,
    // this far apart, before it fails.
    static constexpr int kReadPolls = 20;
    static constexpr std::chrono::milliseconds kReadPollPause{250};

    // Through an explicit proxy (host, port, user and password for Basic or NTLM).
    CProxyHttpIENetIO(std::string proxyHost, int proxyPort, std::string user, std::string password);
    // Through the proxy of the environment ("use preconfigured settings").
    CProxyHttpIENetIO();
    ~CProxyHttpIENetIO() override;

    // ---- Transport operations ----

    // Stores the dotted address of the host as the server address (empty when it does not
    // resolve here: the gateway resolves it) and the port; opens nothing, the first request
    // opens the session. Then the connect hook.
    int ConnectRemote(const std::string& host, int port) override;
    // True until the transport is closed, or the gateway ended the session and every byte of
    // its answers has been read.
    bool IsRemoteConnected() const override;
    // Queue the bytes; a request goes out now when the bytes started a new request body because
    // the last one was full, or when the client has nothing more waiting. A refused request keeps
    // its body queued for one more try by the polling (1); one that ran out of time ends the
    // transport at once (0, see GiveUp).
    int WriteRemote(const void* bytes, size_t count) override;
    int WriteRemoteText(std::string_view text) override;
    // Toward the gateway the parts are put together and go as one text (one request body
    // piece); toward the client as the direct transport sends them.
    int WriteTextParts(Side side, std::span<const std::string_view> parts) override;
    // Pieces toward the gateway are batched by WriteRemote; pieces toward the client are sent
    // at once (the gateway's answers are no socket the hint could look at).
    int WriteRelayedPiece(Side side, const void* bytes, size_t count, bool readerFull) override;
    // The polling: sends what waited more than a second, polls the gateway when the profile
    // says so (see SetPollProfile); 1 when answer bytes wait to be read. A request that fails
    // here ends the transport.
    int IsRemoteReadable() override;
    // With count: what the answers brought, up to size. Without: exactly size bytes, polling
    // for the rest when they are not all there yet.
    int ReadRemote(void* buffer, size_t size, size_t* count) override;
    // count -1: one line, up to and including its line feed (at most 4096 characters); else
    // exactly count bytes. Polls for the rest like ReadRemote.
    int ReadRemoteText(std::string& out, int count) override;
    // Sends requests until the queue is empty; 0 when one fails.
    int Flush() override;
    // Text 355: "HTTP through host:port".
    std::string GetName() const override;
    void CloseAll() override;
    void AddIdleWaitDescriptors(std::vector<PollEntry>& out, bool local,
                                bool remote) const override;
    bool HasBufferedInput(Side side) const override;
    // The next moment IsRemoteReadable has a request to make: a queued body that waited a
    // second, or the next poll of the gateway.
    std::optional<CNetClock::TimePoint> NextDeadline() const override;
    void ShutdownAll() override;

    // ---- What the subclass provides ----

    // An answer carried a body that is delivered.
    virtual void OnResponseData(const std::string& body);
    // Whether an answer with status 200 belongs to a live session, given its headers.
    virtual GatewayAnswer AcceptResponseHeaders(const CHttpResponseHead& head) = 0;
    // The request for a body (empty for a pure poll): method, absolute "http://" URL and header
    // lines, each ended by CR LF. False when no request can be made.
    virtual bool BuildRequest(const std::string& body, bool poll, bool open, std::string& method,
                              std::string& url, std::string& headers) = 0;
    // Called by ConnectRemote with the host; 1 here.
    virtual int OnConnectRemote(const std::string& host);

    // ---- State, for the subclass and for tests ----

    bool UsesHttpLibrary() const { return m_useLibrary; }
    const std::string& ServerAddress() const { return m_serverAddress; }
    const std::string& ProxyHost() const { return m_proxyHost; }
    int ProxyPort() const { return m_proxyPort; }
    bool UsesPreconfiguredSettings() const { return m_usePreconfigured; }
    size_t QueuedRequests() const { return m_queue.size(); }
    // Requests that got an answer of the gateway (retries and redirections not counted twice).
    int RequestsAnswered() const { return m_answered; }
    bool PollingEnabled() const { return m_pollingEnabled; }
    bool SessionEnded() const { return m_sessionEnded; }
    // Why the last request failed; empty after a success.
    const std::string& LastError() const { return m_lastError; }

protected:
    // Idle times after which a poll goes out (the long one always, the short one while data
    // arrived recently), and the number of requests that keep the short one after data came.
    void SetPollProfile(std::chrono::seconds longInterval, std::chrono::seconds shortInterval,
                        int burstReload);
    void SetProxy(std::string host, int port) {
        m_proxyHost = std::move(host);
        m_proxyPort = port;
    }
    void SetUseHttpLibrary(bool on) { m_useLibrary = on; }
    void EnablePolling() { m_pollingEnabled = true; }
    // Asks for the session-opening request again (a new session).
    void RequestOpen() { m_openRequested = true; }
    const std::string& ProxyUser() const { return m_user; }
    const std::string& ProxyPassword() const { return m_password; }

private:
    enum class Outcome { Answered, Failed, Ended };

    void Enqueue(const void* bytes, size_t count, bool& startedFull);
    bool SendNext();
    Outcome Send(bool library, const std::string& method, const std::string& url,
                 const std::string& headers, const std::string& body);
    Outcome LibraryRequest(const std::string& method, std::string url, std::string headers,
                           const std::string& body);
    Outcome PlainRequest(const std::string& method, const std::string& url,
                         const std::string& headers, const std::string& body);
    Outcome PlainExchange(const std::string& request, const std::string& body, bool& reused);
    Outcome TakeAnswer(int status, const CHttpResponseHead& head, const std::string& body);
    bool Cancelled() const;
    // Polls until the answers hold enough for a read; false when they never do.
    bool WaitForAnswerBytes(size_t count, bool line);
    bool Fail(std::string why);
    // The route gives up: a status line says why (unless the connection is stopping), and the
    // transport closes both sides.
    void GiveUp();

    std::string m_proxyHost;
    int m_proxyPort = 0;
    std::string m_user;
    std::string m_password;
    std::string m_basicHeader;
    std::string m_serverAddress;
    bool m_usePreconfigured = false;
    bool m_useLibrary = true;
    std::chrono::seconds m_longInterval{20};
    std::chrono::seconds m_shortInterval{2};
    int m_burstCount = 0;
    int m_burstReload = 0;
    bool m_receiving = false;
    bool m_pollingEnabled = false;
    bool m_pollRequested = false;
    bool m_openRequested = true;
    bool m_reconnectNeeded = true;
    bool m_closed = false;
    bool m_sessionEnded = false;
    CNetClock::TimePoint m_lastExchange;
    CNetClock::TimePoint m_lastWrite;
    std::string m_response;
    std::deque<std::string> m_queue;
    std::unique_ptr<CHttpSession> m_http;
    CWakeEvent m_abort; // signalled by ShutdownAll; ends library requests at once
    int m_answered = 0;
    std::string m_lastError;
    // The last request failed because its time ran out (connect, answer, or the whole request).
    bool m_timedOut = false;
};

} // namespace krel

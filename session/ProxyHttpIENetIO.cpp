#include "session/ProxyHttpIENetIO.h"

#include "crypto/CryptoListManager.h"
#include "foundation/ConfigManager.h"
#include "foundation/GuiGlue.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "platform/SecureWipe.h"
#include "session/ProxyHttpConnectModeNetIO.h"
#include "session/SocketHelpers.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace krel {
namespace {

constexpr int kMaxInterimAnswers = 5;

// Which paths a request may take, from the integer setting "HTTPSelectedAPI": bit 0 starts with
// the library; 3 falls back from the library to the plain path and 2 the other way round,
// storing the path that worked; 0 and 1 never switch.
enum SelectedApi : int { kPlainOnly = 0, kLibraryOnly = 1, kPlainFirst = 2, kLibraryFirst = 3 };

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && NamesEqual(text.substr(0, prefix.size()), prefix);
}

std::vector<std::string> HeaderLines(const std::string& headers) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < headers.size()) {
        size_t end = headers.find("\r\n", start);
        if (end == std::string::npos)
            end = headers.size();
        if (end > start)
            lines.push_back(headers.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The host part ("host" or "host:port") of an "http://" URL; empty when it is not one.
std::string UrlHost(const std::string& url) {
    if (url.size() < 8 || !StartsWithNoCase(url, "http://"))
        return {};
    const size_t end = url.find_first_of("/?#", 7);
    return url.substr(7, end == std::string::npos ? std::string::npos : end - 7);
}

// A redirection target is followed only when it is a plain "http://" URL with a host and no
// character that could break the request line.
bool UsableUrl(const std::string& url) {
    if (UrlHost(url).empty() || url.size() > 2048)
        return false;
    return std::none_of(url.begin(), url.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u >= 0x7F;
    });
}

// A number of decimal digits no larger than the cap; false for anything else.
bool ParseLength(const std::string& text, size_t cap, size_t& value) {
    if (text.empty() || text.size() > 9 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    value = std::stoul(text);
    return value <= cap;
}

// Seconds that a request's connect, and any wait without a byte moving, may take: the setting
// "HTTPWininetTimeout". The whole request, however its answer trickles in, gets
// kRequestLimitFactor times that.
int RequestTimeoutSeconds() {
    return std::clamp(GetIntSetting(HTTPWininetTimeout), 1, 600);
}
constexpr int kRequestLimitFactor = 3;

// Reads one answer on the plain path from the gateway's (or the proxy's) socket, by the
// request's deadline: every wait ends when the deadline passes, or when the transport is
// stopped. Bytes read past what the caller took stay in the buffer.
class CAnswerReader {
public:
    CAnswerReader(int socket, int abortFd, const CWakeEvent* cancel,
                  std::chrono::steady_clock::time_point deadline, int limitSeconds)
        : m_socket(socket), m_abortFd(abortFd), m_cancel(cancel), m_deadline(deadline),
          m_limitSeconds(limitSeconds) {}

    // One line up to and including its line feed, or a piece of kMaxLineLength bytes of a
    // longer one; 1, or 0 when the answer ends or fails first.
    int Line(std::string& out) {
        for (;;) {
            const size_t lf = m_buffer.find('\n');
            if (lf != std::string::npos || m_buffer.size() >= kMaxLineLength) {
                const size_t take =
                    lf != std::string::npos ? std::min(lf + 1, kMaxLineLength) : kMaxLineLength;
                out = m_buffer.substr(0, take);
                m_buffer.erase(0, take);
                return 1;
            }
            if (!More())
                return 0;
        }
    }
    // Exactly count bytes.
    bool Exact(std::string& out, size_t count) {
        while (m_buffer.size() < count) {
            if (!More())
                return false;
        }
        out = m_buffer.substr(0, count);
        m_buffer.erase(0, count);
        return true;
    }
    // Everything up to the peer's close; false when it fails first or passes the cap.
    bool ToClose(std::string& out, size_t cap) {
        while (!m_closed) {
            if (m_buffer.size() > cap) {
                m_tooLarge = true;
                return false;
            }
            if (!More() && !m_closed)
                return false;
        }
        if (m_buffer.size() > cap) {
            m_tooLarge = true;
            return false;
        }
        out = std::move(m_buffer);
        m_buffer.clear();
        return true;
    }

    bool Closed() const { return m_closed; }
    bool TooLarge() const { return m_tooLarge; }
    // The request's deadline passed before the answer was whole.
    bool TimedOut() const { return m_timedOut; }
    // Bytes that came after what was taken.
    bool HasLeftover() const { return !m_buffer.empty(); }
    // Why the last read failed, as a phrase after the peer's name; empty when the peer closed.
    const std::string& Error() const { return m_error; }

private:
    // Waits for bytes and appends them; false at the peer's close (Closed) or on a failure
    // (Error).
    bool More() {
        if (m_closed)
            return false;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                m_deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                m_error = "did not answer within " + std::to_string(m_limitSeconds) + " seconds";
                m_timedOut = true;
                return false;
            }
            PollEntry entries[2] = {{m_socket, kPollIn, 0}, {m_abortFd, kPollIn, 0}};
            const int ready = PollSockets(entries, 2, static_cast<int>(left.count()), m_cancel);
            if (ready == kPollWoken || (ready > 0 && entries[1].revents != 0)) {
                m_error = "was left: the connection is stopping";
                return false;
            }
            if (ready < 0) {
                m_error = "could not be read";
                return false;
            }
            if (ready == 0)
                continue; // the deadline is checked above
            char bytes[16384];
            const IoResult r = SocketRecv(m_socket, bytes, sizeof bytes);
            if (r.status == IoStatus::Ok && r.bytes > 0) {
                m_buffer.append(bytes, r.bytes);
                return true;
            }
            if (r.status == IoStatus::WouldBlock)
                continue;
            if (r.status == IoStatus::Closed || r.status == IoStatus::Ok) {
                m_closed = true;
                return false;
            }
            m_error = "broke the connection";
            return false;
        }
    }

    int m_socket;
    int m_abortFd;
    const CWakeEvent* m_cancel;
    std::chrono::steady_clock::time_point m_deadline;
    int m_limitSeconds;
    std::string m_buffer;
    bool m_closed = false;
    bool m_tooLarge = false;
    bool m_timedOut = false;
    std::string m_error;
};

// The request's header lines without its "Accept-Encoding": the plain path reads a body only as
// it comes, and asks for no encoding that it would then have to refuse.
std::string WithoutAcceptEncoding(const std::string& headers) {
    std::string kept;
    for (const auto& line : HeaderLines(headers)) {
        if (!StartsWithNoCase(line, "Accept-Encoding:"))
            kept += line + "\r\n";
    }
    return kept;
}

} // namespace

CProxyHttpIENetIO::CProxyHttpIENetIO(std::string proxyHost, int proxyPort, std::string user,
                                     std::string password)
    : CDirectNetIO("HTTP"), m_proxyHost(std::move(proxyHost)), m_proxyPort(proxyPort),
      m_user(std::move(user)), m_password(std::move(password)),
      m_basicHeader(CProxyHttpConnectModeNetIO::BasicAuthorization(m_user, m_password)),
      m_useLibrary((GetIntSetting(HTTPSelectedAPI) & 1) != 0) {}

CProxyHttpIENetIO::CProxyHttpIENetIO()
    : CDirectNetIO("HTTP"), m_proxyPort(80), m_usePreconfigured(true),
      m_useLibrary((GetIntSetting(HTTPSelectedAPI) & 1) != 0) {}

CProxyHttpIENetIO::~CProxyHttpIENetIO() {
    m_http.reset();
    SecureWipeText(m_password);
    SecureWipeText(m_basicHeader);
}

void CProxyHttpIENetIO::SetPollProfile(std::chrono::seconds longInterval,
                                       std::chrono::seconds shortInterval, int burstReload) {
    m_longInterval = longInterval;
    m_shortInterval = shortInterval;
    m_burstReload = burstReload;
}

bool CProxyHttpIENetIO::Fail(std::string why) {
    m_lastError = std::move(why);
    return false;
}

void CProxyHttpIENetIO::GiveUp() {
    if (m_closed)
        return;
    // A stop of the connection is no failure of the route: nothing to say then.
    if (!Cancelled())
        PostStatusText(GetName() + " gave up: " +
                       (m_lastError.empty()
                            ? std::string("the gateway's answers broke off within a message")
                            : m_lastError) +
                       ". The client's connection was closed.");
    CloseAll();
}

// ---------------------------------------------------------------- transport operations

int CProxyHttpIENetIO::ConnectRemote(const std::string& host, int port) {
    m_serverAddress = ResolveToDottedAddress(host);
    m_remotePort = port;
    m_lastExchange = m_lastWrite = Clock().Now();
    return OnConnectRemote(host);
}

int CProxyHttpIENetIO::OnConnectRemote(const std::string&) {
    return 1;
}

bool CProxyHttpIENetIO::IsRemoteConnected() const {
    if (m_closed)
        return false;
    return !m_sessionEnded || !m_response.empty();
}

void CProxyHttpIENetIO::CloseAll() {
    m_closed = true;
    CDirectNetIO::CloseAll();
}

void CProxyHttpIENetIO::ShutdownAll() {
    CDirectNetIO::ShutdownAll();
    m_abort.Signal();
}

bool CProxyHttpIENetIO::HasBufferedInput(Side side) const {
    if (side == Side::Remote && !m_response.empty())
        return true;
    return CDirectNetIO::HasBufferedInput(side);
}

void CProxyHttpIENetIO::AddIdleWaitDescriptors(std::vector<PollEntry>& out, bool local,
                                               bool) const {
    // The remote socket only carries the plain path's requests; between them it is idle, and
    // a keep-alive socket that the proxy closes must not keep waking the connection.
    CDirectNetIO::AddIdleWaitDescriptors(out, local, false);
}

void CProxyHttpIENetIO::Enqueue(const void* bytes, size_t count, bool& startedFull) {
    const auto* data = static_cast<const char*>(bytes);
    startedFull = false;
    if (m_queue.empty()) {
        m_queue.emplace_back(data, count);
        return;
    }
    if (m_queue.back().size() + count > kBatchLimit) {
        m_queue.emplace_back(data, count);
        startedFull = true;
        return;
    }
    m_queue.back().append(data, count);
}

int CProxyHttpIENetIO::WriteRemote(const void* bytes, size_t count) {
    if (m_closed || count == 0)
        return m_closed ? 0 : 1;
    bool startedFull = false;
    Enqueue(bytes, count, startedFull);
    if (startedFull || !IsLocalReadable()) {
        // A refused request leaves its body queued: the polling tries it once more a second
        // later. One that ran out of time is not tried again.
        const bool sent = SendNext();
        m_lastWrite = Clock().Now();
        if (!sent && m_timedOut) {
            GiveUp();
            return 0;
        }
    }
    return 1;
}

int CProxyHttpIENetIO::WriteRelayedPiece(Side side, const void* bytes, size_t count, bool) {
    if (side == Side::Remote)
        return WriteRemote(bytes, count);
    return CDirectNetIO::WriteRelayedPiece(side, bytes, count, false);
}

int CProxyHttpIENetIO::WriteRemoteText(std::string_view text) {
    return WriteRemote(text.data(), text.size());
}

int CProxyHttpIENetIO::WriteTextParts(Side side, std::span<const std::string_view> parts) {
    if (side == Side::Remote)
        return WriteTextJoined(side, parts);
    return CDirectNetIO::WriteTextParts(side, parts);
}

std::optional<CNetClock::TimePoint> CProxyHttpIENetIO::NextDeadline() const {
    if (m_closed || m_sessionEnded)
        return std::nullopt;
    // Both limits are passed strictly ("more than"): a millisecond later they are.
    constexpr auto kPast = std::chrono::milliseconds(1);
    std::optional<CNetClock::TimePoint> next;
    if (!m_queue.empty())
        next = m_lastWrite + std::chrono::seconds(1) + kPast;
    if (m_pollingEnabled) {
        const CNetClock::TimePoint poll =
            m_lastExchange + (m_receiving ? m_shortInterval : m_longInterval) + kPast;
        if (!next || poll < *next)
            next = poll;
    }
    return next;
}

int CProxyHttpIENetIO::IsRemoteReadable() {
    if (HasBufferedInput(Side::Remote))
        return 1;
    if (m_closed || m_sessionEnded)
        return 0;
    const auto now = Clock().Now();
    if (!m_queue.empty() && now - m_lastWrite > std::chrono::seconds(1)) {
        if (!SendNext()) {
            GiveUp();
            return 0;
        }
    }
    const auto idle = Clock().Now() - m_lastExchange;
    if (m_pollingEnabled && !m_sessionEnded &&
        (idle > m_longInterval || (m_receiving && idle > m_shortInterval))) {
        m_pollRequested = true;
        if (!SendNext()) {
            GiveUp();
            return 0;
        }
    }
    return m_response.empty() ? 0 : 1;
}

bool CProxyHttpIENetIO::WaitForAnswerBytes(size_t count, bool line) {
    auto enough = [&] {
        if (line)
            return m_response.find('\n') != std::string::npos || m_response.size() >= count;
        return m_response.size() >= count;
    };
    // The gateway may cut a message between two answers; the rest comes with the next ones.
    for (int round = 0; !enough(); ++round) {
        if (round == kReadPolls || m_closed || m_sessionEnded || Cancelled())
            return false;
        if (round > 0) {
            PollEntry entry{m_abort.Fd(), kPollIn, 0};
            if (PollSockets(&entry, 1, static_cast<int>(kReadPollPause.count()), CancelEvent()) !=
                0)
                return false;
        }
        m_pollRequested = true;
        if (!SendNext())
            return false;
    }
    return true;
}

int CProxyHttpIENetIO::ReadRemote(void* buffer, size_t size, size_t* count) {
    if (count)
        *count = 0;
    if (size == 0)
        return 1;
    if (count == nullptr && !WaitForAnswerBytes(size, false)) {
        GiveUp();
        return 0;
    }
    const size_t n = std::min(size, m_response.size());
    std::memcpy(buffer, m_response.data(), n);
    m_response.erase(0, n);
    if (count)
        *count = n;
    m_lastExchange = Clock().Now();
    return 1;
}

int CProxyHttpIENetIO::ReadRemoteText(std::string& out, int count) {
    out.clear();
    const bool line = count < 0;
    const size_t want = line ? kMaxLineLength : static_cast<size_t>(count);
    if (want == 0)
        return 1;
    if (!WaitForAnswerBytes(want, line)) {
        GiveUp();
        return 0;
    }
    size_t take = want;
    if (line) {
        const size_t lf = m_response.find('\n');
        if (lf != std::string::npos)
            take = std::min(take, lf + 1);
    }
    out = m_response.substr(0, take);
    m_response.erase(0, take);
    m_lastExchange = Clock().Now();
    return 1;
}

int CProxyHttpIENetIO::Flush() {
    while (!m_queue.empty()) {
        if (m_closed || m_sessionEnded || !SendNext())
            return 0;
    }
    return 1;
}

std::string CProxyHttpIENetIO::GetName() const {
    return FormatText(
        kTextThrough, "HTTP",
        (m_proxyHost + ":" + std::to_string(static_cast<unsigned>(m_proxyPort))).c_str());
}

void CProxyHttpIENetIO::OnResponseData(const std::string&) {}

// ---------------------------------------------------------------- requests

bool CProxyHttpIENetIO::Cancelled() const {
    return m_abort.IsSignalled() || (CancelEvent() != nullptr && CancelEvent()->IsSignalled());
}

bool CProxyHttpIENetIO::SendNext() {
    m_timedOut = false;
    if (m_closed || m_sessionEnded)
        return Fail("the session is over");
    const std::string body = m_queue.empty() ? std::string() : m_queue.front();
    std::string method;
    std::string url;
    std::string headers;
    if (!BuildRequest(body, m_pollRequested, m_openRequested, method, url, headers))
        return Fail("no request can be built");
    m_pollRequested = false;
    if (m_burstCount > 0)
        --m_burstCount;
    if (m_burstCount == 0)
        m_receiving = false;

    const bool library = m_useLibrary;
    Outcome outcome = Send(library, method, url, headers, body);
    if (outcome == Outcome::Failed && !Cancelled()) {
        const int selected = GetIntSetting(HTTPSelectedAPI);
        if (selected == kLibraryFirst && library) {
            m_useLibrary = false;
            outcome = Send(false, method, url, headers, body);
            if (outcome != Outcome::Failed)
                SetIntSetting(HTTPSelectedAPI, kPlainFirst);
        } else if (selected == kPlainFirst && !library) {
            m_useLibrary = true;
            outcome = Send(true, method, url, headers, body);
            if (outcome != Outcome::Failed)
                SetIntSetting(HTTPSelectedAPI, kLibraryFirst);
        }
    }
    if (outcome == Outcome::Failed)
        return false; // the body stays queued, and so does the opening of the session
    ++m_answered;
    m_lastError.clear();
    m_openRequested = false;
    if (!m_queue.empty())
        m_queue.pop_front();
    m_lastExchange = Clock().Now();
    if (outcome == Outcome::Ended) {
        // The last answer: what it brought is still read; then the transport is over.
        m_queue.clear();
        m_lastError = "the gateway closed the session";
    }
    return true;
}

CProxyHttpIENetIO::Outcome CProxyHttpIENetIO::Send(bool library, const std::string& method,
                                                   const std::string& url,
                                                   const std::string& headers,
                                                   const std::string& body) {
    m_timedOut = false; // says how the last path tried went
    if (Cancelled()) {
        Fail("the connection is stopping");
        return Outcome::Failed;
    }
    return library ? LibraryRequest(method, url, headers, body)
                   : PlainRequest(method, url, headers, body);
}

CProxyHttpIENetIO::Outcome CProxyHttpIENetIO::TakeAnswer(int status, const CHttpResponseHead& head,
                                                         const std::string& body) {
    // Only the gateway's own answers reach the client: a proxy's error page, or any answer
    // without the gateway's header, never becomes part of the IM stream.
    if (status != 200) {
        Fail("the answer was " + PrintableStatus(head.statusLine));
        return Outcome::Failed;
    }
    const GatewayAnswer answer = AcceptResponseHeaders(head);
    if (answer == GatewayAnswer::Foreign) {
        Fail("the answer is not the gateway's");
        return Outcome::Failed;
    }
    if (!body.empty()) {
        OnResponseData(body);
        m_burstCount = m_burstReload;
        m_receiving = true;
        m_response += body;
    }
    if (answer == GatewayAnswer::Closing) {
        m_sessionEnded = true;
        return Outcome::Ended;
    }
    return Outcome::Answered;
}

CProxyHttpIENetIO::Outcome CProxyHttpIENetIO::LibraryRequest(const std::string& method,
                                                             std::string url, std::string headers,
                                                             const std::string& body) {
    if (!m_http) {
        HttpSessionOptions options;
        if (m_usePreconfigured) {
            options.proxyMode = HttpProxyMode::Environment;
        } else {
            options.proxyMode = HttpProxyMode::Explicit;
            options.proxyHost = m_proxyHost;
            options.proxyPort = m_proxyPort;
            options.proxyUser = m_user;
            options.proxyPassword = m_password;
        }
        options.timeoutSeconds = RequestTimeoutSeconds();
        options.requestLimitSeconds = kRequestLimitFactor * options.timeoutSeconds;
        options.maxBodyBytes = kMaxBodyBytes;
        options.maxHeaderBytes = kMaxHeaderBytes;
        m_http = std::make_unique<CHttpSession>(std::move(options));
    }
    const std::vector<int> cancel{m_abort.Fd(), CancelEvent() ? CancelEvent()->Fd() : -1};
    for (int redirects = 0;; ++redirects) {
        std::vector<std::string> lines = HeaderLines(headers);
        HttpResponse response;
        int allowance = std::max(1, GetIntSetting(HTTPWininetRetry));
        bool sent = false;
        for (int attempt = 0; attempt < kMaxSendAttempts && !sent; ++attempt) {
            sent = m_http->Perform(method, url, lines, body, response, cancel);
            const HttpFailure failure = m_http->LastFailure();
            // Only a failure on the way is tried again: the same answer would come back.
            if (!sent && (failure == HttpFailure::Cancelled || failure == HttpFailure::TooLarge ||
                          failure == HttpFailure::Malformed || --allowance <= 0))
                break;
        }
        if (!sent) {
            m_timedOut = m_http->LastFailure() == HttpFailure::TimedOut;
            Fail(m_http->LastFailure() == HttpFailure::TooLarge
                     ? "the answer is over 1 MiB"
                     : "the HTTP request failed: " + m_http->LastError());
            m_http.reset(); // a new session, and new connections, for the next request
            return Outcome::Failed;
        }
        const CHttpResponseHead head = CHttpResponseHead::Parse(response.rawHeaders);
        if (response.status >= 301 && response.status <= 303) {
            const std::string location = head.First("Location");
            if (redirects >= kMaxRedirects || !UsableUrl(location)) {
                Fail("a redirection could not be followed");
                return Outcome::Failed;
            }
            // The same request goes to the new place, with the Host header of that place.
            std::string moved;
            for (const auto& line : lines) {
                if (StartsWithNoCase(line, "Host:"))
                    moved += "Host: " + UrlHost(location) + "\r\n";
                else
                    moved += line + "\r\n";
            }
            headers = std::move(moved);
            url = location;
            continue;
        }
        const Outcome outcome = TakeAnswer(response.status, head, response.body);
        if (outcome != Outcome::Answered)
            m_http.reset();
        return outcome;
    }
}

CProxyHttpIENetIO::Outcome CProxyHttpIENetIO::PlainRequest(const std::string& method,
                                                           const std::string& url,
                                                           const std::string& headers,
                                                           const std::string& body) {
    std::string request = method + " " + url + " HTTP/1.1\r\n" + WithoutAcceptEncoding(headers) +
                          m_basicHeader + "\r\n";
    bool reused = false;
    Outcome outcome = PlainExchange(request, body, reused);
    // A kept-alive connection that the proxy closed meanwhile fails before any answer: the
    // request goes once more on a new connection. One that ran out of time does not: the time
    // was the request's own.
    if (outcome == Outcome::Failed && reused && !m_timedOut && !Cancelled()) {
        m_reconnectNeeded = true;
        outcome = PlainExchange(request, body, reused);
    }
    SecureWipeText(request);
    return outcome;
}

CProxyHttpIENetIO::Outcome CProxyHttpIENetIO::PlainExchange(const std::string& request,
                                                            const std::string& body, bool& reused) {
    // The whole exchange, connect included, ends by this deadline.
    const int timeout = RequestTimeoutSeconds();
    const int limit = kRequestLimitFactor * timeout;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit);
    const int targetPort = m_remotePort;
    reused = false;
    if (!m_reconnectNeeded && GetRemoteSocket() >= 0) {
        // Bytes (or the end) on an idle kept-alive connection belong to no request: start anew.
        PollEntry entry{GetRemoteSocket(), kPollIn, 0};
        if (PollSockets(&entry, 1, 0, nullptr) != 0)
            m_reconnectNeeded = true;
        else
            reused = true;
    }
    if (m_reconnectNeeded || GetRemoteSocket() < 0) {
        CloseRemote();
        const int connectTimeout = ConnectTimeout();
        const int connectLimit = connectTimeout > 0 ? std::min(connectTimeout, timeout) : timeout;
        SetConnectTimeout(connectLimit);
        const auto connectStart = std::chrono::steady_clock::now();
        const bool connected =
            CDirectNetIO::ConnectRemote(m_proxyHost, m_proxyPort) != 0 && GetRemoteSocket() >= 0;
        SetConnectTimeout(connectTimeout);
        m_remotePort = targetPort;
        if (!connected) {
            // A connect that waited out its limit counts as a time-out; a refused one does not.
            m_timedOut = std::chrono::steady_clock::now() - connectStart >=
                         std::chrono::seconds(connectLimit);
            Fail("cannot connect to " + m_proxyHost + ":" + std::to_string(m_proxyPort));
            CloseRemote();
            return Outcome::Failed;
        }
        m_reconnectNeeded = false;
    }
    auto fail = [&](std::string why) {
        Fail(std::move(why));
        CloseRemote();
        m_reconnectNeeded = true;
        return Outcome::Failed;
    };
    // The request leaves now, even while the connection collects its writes for the end of its
    // step: the answer is awaited here.
    if (CDirectNetIO::WriteRemoteText(request) != 1 ||
        (!body.empty() && CDirectNetIO::WriteRemote(body.data(), body.size()) != 1) ||
        SendHeld(Side::Remote) != 1)
        return fail("the request could not be sent");

    CAnswerReader reader(GetRemoteSocket(), m_abort.Fd(), CancelEvent(), deadline, limit);
    auto readFailure = [&](const std::string& otherwise) {
        m_timedOut = reader.TimedOut();
        return "the gateway or its proxy " + (reader.Error().empty() ? otherwise : reader.Error());
    };
    CHttpResponseHead head;
    for (int interim = 0;; ++interim) {
        head = CHttpResponseHead{};
        std::string error;
        if (!ReadHttpResponseHead([&reader](std::string& line) { return reader.Line(line); }, head,
                                  kMaxHeaderBytes, error))
            return fail(readFailure(error));
        if (head.status != 100)
            break;
        if (interim == kMaxInterimAnswers)
            return fail("too many interim answers");
    }
    reused = false; // an answer came: the connection was alive
    if (head.folded)
        return fail("the answer has a folded header line");
    const std::string encoding = head.First("Transfer-Encoding");
    if (!encoding.empty() && !NamesEqual(encoding, "identity"))
        return fail("the answer uses a transfer coding that is not read here");
    const std::string coding = head.First("Content-Encoding");
    if (!coding.empty() && !NamesEqual(coding, "identity"))
        return fail("the answer's body is encoded");
    std::string answerBody;
    const std::string length = head.First("Content-Length");
    if (!length.empty()) {
        size_t n = 0;
        if (!ParseLength(length, kMaxBodyBytes, n))
            return fail("the answer announces a body over 1 MiB or a broken length");
        if (n > 0 && !reader.Exact(answerBody, n))
            return fail(readFailure("closed the connection before the end of its answer's body"));
    } else if (head.status >= 200 && head.status != 204 && head.status != 304) {
        // Without a length the body ends where the connection does (an answer in the manner of
        // HTTP/1.0).
        if (!reader.ToClose(answerBody, kMaxBodyBytes))
            return fail(reader.TooLarge() ? "the answer is over 1 MiB"
                                          : readFailure("broke off its answer's body"));
    }
    if (reader.Closed() || reader.HasLeftover() || head.HasToken("Connection", "close") ||
        head.HasToken("Proxy-Connection", "close"))
        m_reconnectNeeded = true;
    if (m_reconnectNeeded)
        CloseRemote();
    return TakeAnswer(head.status, head, answerBody);
}

} // namespace krel

/*
 * Opens a tunnel through an HTTP proxy with CONNECT. ConnectRemote resets the per-call counters
 * and runs Handshake, which checks the target, connects to the proxy, sends the request with a
 * Basic or NTLM authorization line and reads the response head. A 200 succeeds. A 407 goes to
 * AuthenticationStep, whose AuthContext carries the NTLM exchange from round to round, and
 * KeepOrClose then discards the refusal's body or closes the connection so that the next round
 * reconnects. Any other refusal is retried once against port 443. Secrets are wiped from memory as
 * soon as they are no longer needed, and every failure passes through Fail, which records the
 * reason and closes the connection.
 */
#include "session/ProxyHttpConnectModeNetIO.h"

#include "foundation/Base64.h"
#include "foundation/Utilities.h"
#include "platform/SecureWipe.h"
#include "platform/SecurityContext.h"
#include "session/HttpResponseHead.h"
#include "session/InbandHeaders.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace krel {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kMaxHostLength = 255;
// The largest piece read at a time while discarding a refusal's body.
constexpr size_t kDiscardChunk = 64 * 1024;

// Standard Base64 with '=' padding, as HTTP authorization headers carry it.
std::string PaddedBase64Encode(std::string_view in) {
    std::string out = Base64Encode(in);
    // This appends as many '=' as bring the length to a multiple of four, for example two after
    // six characters and none after eight.
    out.append((4 - out.size() % 4) % 4, '=');
    return out;
}

// Strict Base64: whole groups of four, padding (at most two '=') only at the end; nullopt on
// anything else. The checked text is then read by the shared decoder, which stops at the '='.
std::optional<std::string> PaddedBase64Decode(std::string_view in) {
    if (in.size() % 4 != 0)
        return std::nullopt;
    const size_t padding = in.find('=');
    const std::string_view data = in.substr(0, padding);
    if (data.find_first_not_of(kAlphabet) != std::string_view::npos)
        return std::nullopt;
    // Padding may begin no earlier than two characters from the end and must run to the end.
    // "QUI=" passes, while "Q===" fails because 1 + 2 < 4.
    if (padding != std::string_view::npos &&
        (padding + 2 < in.size() || in.find_first_not_of('=', padding) != std::string_view::npos))
        return std::nullopt;
    return Base64Decode(data);
}

std::string Trim(std::string_view s) {
    return inband::Trim(s, " \t\r\n");
}

enum Scheme {
    kSchemeNone = 0,
    kSchemeBasic = 1,
    kSchemeNegotiate = 2,
    kSchemeNtlm = 3,
    kSchemeKerberos = 4
};

} // namespace

// The state of one proxy authentication exchange, kept across successive 407 answers and dropped
// when Handshake switches to port 443.
struct CProxyHttpConnectModeNetIO::AuthContext {
    int scheme = kSchemeNone;
    std::string line; // the authorization line to send, empty when none
    // Counts the 407 rounds answered and is bounded by kMaxAuthSteps.
    int steps = 0;
    // Lives from the empty challenge that starts NTLM up to the challenge that is answered next.
    std::unique_ptr<CSecurityContext> security;
    ~AuthContext() { SecureWipeText(line); }
};

// The initialiser of m_basicHeader reads m_user and m_password, so they must be declared before
// it.
CProxyHttpConnectModeNetIO::CProxyHttpConnectModeNetIO(std::string proxyHost, int proxyPort,
                                                       std::string user, std::string password)
    : CDirectNetIO("HTTP CONNECT"), m_proxyHost(std::move(proxyHost)), m_user(std::move(user)),
      m_password(std::move(password)), m_basicHeader(BasicAuthorization(m_user, m_password)),
      m_proxyPort(proxyPort) {}

CProxyHttpConnectModeNetIO::~CProxyHttpConnectModeNetIO() {
    SecureWipeText(m_password);
    SecureWipeText(m_basicHeader);
}

std::string CProxyHttpConnectModeNetIO::BasicAuthorization(const std::string& user,
                                                           const std::string& password) {
    // Without a user name, no Basic line is sent.
    if (user.empty())
        return {};
    std::string credentials = user + ":" + password;
    std::string line = "Proxy-Authorization: Basic " + PaddedBase64Encode(credentials) + "\r\n";
    SecureWipeText(credentials);
    return line;
}

std::string CProxyHttpConnectModeNetIO::BuildRequest(const std::string& host, int port,
                                                     std::string_view authorization) {
    // The authorization text is either empty or a full header line ending in CRLF, and the CRLF
    // added after it ends the request head.
    std::string request = "CONNECT " + host + ":" + std::to_string(static_cast<unsigned>(port)) +
                          " HTTP/1.1\r\nHost: " + host +
                          "\r\nUser-Agent: Krel/2.0 (Windows; I; 32-bit )\r\nContent-Length: "
                          "0\r\nProxy-Connection: Keep-Alive\r\nPragma: no-cache\r\n";
    request += authorization;
    request += "\r\n";
    return request;
}

// Fail always returns false, so callers can return its result directly.
bool CProxyHttpConnectModeNetIO::Fail(std::string why) {
    m_lastError = std::move(why);
    CloseRemote();
    return false;
}

int CProxyHttpConnectModeNetIO::ConnectRemote(const std::string& host, int port) {
    m_lastError.clear();
    m_lastStatus = -1;
    m_authSteps = 0;
    m_requests = 0;
    // Returns 1 when the tunnel is open and 0 otherwise, with the reason in m_lastError.
    return Handshake(host, port) ? 1 : 0;
}

bool CProxyHttpConnectModeNetIO::Handshake(const std::string& host, int port) {
    if (port < 1 || port > 65535)
        return Fail("the target port " + std::to_string(port) + " is not a valid port");
    // The host goes into the request line and a header: nothing may break them apart.
    if (host.empty() || host.size() > kMaxHostLength ||
        std::any_of(host.begin(), host.end(), [](char c) {
            const auto u = static_cast<unsigned char>(c);
            // Rejects the space, every control byte and DEL.
            return u <= 0x20 || u == 0x7F;
        }))
        return Fail("the target host name is empty, too long or holds blanks or control "
                    "characters");

    bool use443 = false;
    std::unique_ptr<AuthContext> context;
    for (;;) {
        // A connection is opened on the first round, after the switch to 443 (which clears the
        // context) and whenever the proxy closed the connection. After a 407 on a kept connection,
        // the same connection carries the next request.
        if (!context || !IsRemoteConnected()) {
            if (!CDirectNetIO::ConnectRemote(m_proxyHost, m_proxyPort))
                return Fail("cannot connect to the HTTP proxy " + m_proxyHost + ":" +
                            std::to_string(m_proxyPort));
        }
        m_remotePort = port;
        // An NTLM line built by the last step takes the place of the Basic header, which may be
        // empty.
        const std::string& authorization =
            context && !context->line.empty() ? context->line : m_basicHeader;
        std::string request = BuildRequest(host, use443 ? 443 : port, authorization);
        ++m_requests;
        const bool sent = WriteRemoteText(request) == 1;
        // The request may hold credentials, so it is wiped whether or not the write succeeded.
        SecureWipeText(request);
        if (!sent)
            return Fail("the HTTP proxy closed the connection");
        CHttpResponseHead response;
        std::string error;
        if (!ReadHttpResponseHead([this](std::string& line) { return ReadRemoteText(line, -1); },
                                  response, kMaxHeaderBytes, error))
            return Fail("the HTTP proxy " + error);
        m_lastStatus = response.status;
        if (response.status == 200)
            return true;
        // A 401 fails at once, with no retry.
        if (response.status == 401)
            return Fail("the HTTP proxy answered: " + PrintableStatus(response.statusLine));
        if (response.status == 407) {
            if (!context)
                context = std::make_unique<AuthContext>();
            if (!AuthenticationStep(*context, response))
                return false;
            KeepOrClose(response);
            continue;
        }
        // Any status other than 200, 401 or 407 is retried once. The second such answer fails.
        if (!use443) {
            // The proxy may allow CONNECT only to the TLS port: ask for 443 of the same host,
            // on a new connection.
            use443 = true;
            context.reset();
            continue;
        }
        return Fail("the HTTP proxy answered: " + PrintableStatus(response.statusLine));
    }
}

void CProxyHttpConnectModeNetIO::KeepOrClose(const CHttpResponseHead& response) {
    // The body of the refusal must be gone before the next request goes on the same
    // connection; when its end is unknown, the next request goes on a new connection.
    if (response.HasToken("Connection", "close") ||
        response.HasToken("Proxy-Connection", "close")) {
        CloseRemote();
        return;
    }
    const auto lengths = response.All("Content-Length");
    // The body is skipped only when there is no Transfer-Encoding and exactly one Content-Length
    // of 1 to 9 digits. The 9-digit limit keeps stoul in range. For example, "Content-Length: 120"
    // reads 120 bytes in one chunk.
    if (!response.All("Transfer-Encoding").empty() || lengths.size() != 1 || lengths[0].empty() ||
        lengths[0].size() > 9 || !std::all_of(lengths[0].begin(), lengths[0].end(), [](char c) {
            return c >= '0' && c <= '9';
        })) {
        CloseRemote();
        return;
    }
    size_t left = std::stoul(lengths[0]);
    // Bodies larger than kMaxDiscardedBody are not read: the connection is closed instead.
    if (left > kMaxDiscardedBody) {
        CloseRemote();
        return;
    }
    std::string discarded;
    while (left > 0) {
        const size_t n = std::min(left, kDiscardChunk);
        if (ReadRemoteText(discarded, static_cast<int>(n)) != 1)
            return; // closed: the next request reconnects
        left -= n;
    }
}

bool CProxyHttpConnectModeNetIO::AuthenticationStep(AuthContext& context,
                                                    const CHttpResponseHead& response) {
    // The count rises before the check, so the (kMaxAuthSteps + 1)th 407 fails.
    if (++context.steps > kMaxAuthSteps)
        return Fail("the HTTP proxy still asks for authentication after " +
                    std::to_string(kMaxAuthSteps) + " steps");
    std::optional<std::string> ntlm;
    std::optional<std::string> negotiate;
    // The scheme word ends at the first blank, and the trimmed remainder is the challenge. Only
    // the first NTLM value and the first Negotiate value count, and a bare "NTLM" or "Negotiate"
    // gives an empty challenge.
    for (const auto& value : response.All("Proxy-Authenticate")) {
        const size_t blank = value.find(' ');
        const std::string word = value.substr(0, blank);
        const std::string challenge = blank == std::string::npos ? "" : Trim(value.substr(blank));
        if (NamesEqual(word, "NTLM") && !ntlm)
            ntlm = challenge;
        else if (NamesEqual(word, "Negotiate") && !negotiate)
            negotiate = challenge;
    }
    std::optional<std::string> challenge;
    // Once the exchange is under way, an NTLM challenge takes precedence over a Negotiate one.
    if (context.scheme != kSchemeNone) {
        challenge = ntlm ? ntlm : negotiate;
        if (!challenge)
            return Fail("the HTTP proxy ended the NTLM exchange: " +
                        PrintableStatus(response.statusLine));
    } else {
        // On the first round, the Negotiate value takes precedence over the NTLM one.
        challenge = negotiate ? negotiate : ntlm;
        if (!challenge)
            return Fail("the HTTP proxy asks for an authentication scheme other than NTLM and "
                        "Negotiate: " +
                        PrintableStatus(response.statusLine));
        // Negotiate offered by a proxy is answered with NTLM.
        context.scheme = kSchemeNtlm;
    }

    std::string token;
    // An empty challenge starts a new context from the stored credentials, and Initialize yields
    // the first token.
    if (challenge->empty()) {
        context.security =
            std::make_unique<CSecurityContext>(NtlmIdentity{m_user, m_password, {}, {}});
        if (!context.security->Initialize(token))
            return Fail("NTLM authentication cannot start: " + context.security->LastError());
    } else {
        const auto decoded = PaddedBase64Decode(*challenge);
        if (!decoded)
            return Fail("the HTTP proxy sent an NTLM challenge that is not Base64");
        if (decoded->size() > CSecurityContext::kMaxTokenSize)
            return Fail("the HTTP proxy sent an NTLM challenge that is too long");
        // A non-empty challenge needs the context that an empty challenge started earlier.
        if (!context.security)
            return Fail("the HTTP proxy sent an NTLM challenge out of turn");
        const bool answered = context.security->Step(*decoded, token);
        // The error text is read before the context is destroyed. After this answer no context is
        // left, so any further challenge fails as out of turn.
        const std::string why = context.security->LastError();
        context.security.reset();
        if (!answered)
            return Fail("NTLM authentication failed: " + why);
    }
    // The previous line is wiped before its buffer is replaced.
    SecureWipeText(context.line);
    context.line = "Proxy-Authorization: NTLM " + PaddedBase64Encode(token) + "\r\n";
    // Counts the NTLM tokens sent during this ConnectRemote call.
    ++m_authSteps;
    return true;
}

} // namespace krel

/*
 * Builds the requests and reads the answers of the MSN HTTP gateway. It keeps the session id and
 * gateway host taken from each answer's X-MSN-Messenger header and chooses the poll profile for
 * each connection type. Both constructors start at gateway entry 0 with the notification-server
 * profile. An opening request may switch to entry 1, and later answers may replace the gateway
 * host with the one they name. Values from an answer pass a character check before they reach the
 * next URL and Host header.
 */
#include "session/ProxyHttpIENetIOForMSN.h"

#include "crypto/CryptoListManager.h"
#include "foundation/HeaderLines.h"
#include "session/SocketHelpers.h"

#include <algorithm>

namespace krel {
namespace {

constexpr size_t kMaxSessionId = 256;
constexpr size_t kMaxHostText = 255;

// Values from the gateway's header go into the next URL and Host header: only characters that
// cannot break them are taken.
bool SafeToken(const std::string& text, size_t cap, std::string_view extra) {
    // An empty text fails here, so callers test for emptiness first to let an absent parameter
    // through.
    return !text.empty() && text.size() <= cap &&
           std::all_of(text.begin(), text.end(), [&](char c) {
               return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      extra.find(c) != std::string_view::npos;
           });
}

// "host" or "host:port" as proxy host and port (80 without a port).
void SplitHostPort(const std::string& text, std::string& host, int& port) {
    // Uses the last colon. When ParsePort gives 0, the whole text is the host with port 80:
    // "gw:8080" gives "gw" and 8080, and "gw" gives "gw" and 80.
    const size_t colon = text.rfind(':');
    const int parsed = colon == std::string::npos ? 0 : ParsePort(text.substr(colon + 1));
    host = parsed != 0 ? text.substr(0, colon) : text;
    port = parsed != 0 ? parsed : 80;
}

// True when the first line of a client's first command asks for protocol 13 or 14.
bool AsksForNewerProtocol(const std::string& body) {
    // rfind at position 0 tests only for the prefix "VER ".
    if (body.rfind("VER ", 0) != 0)
        return false;
    const size_t end = body.find_first_of("\r\n");
    // The spaces on both ends let the first and last words match as whole words: "VER 1 MSNP14
    // CVR0" becomes " 1 MSNP14 CVR0 ".
    std::string line =
        " " + body.substr(4, end == std::string::npos ? std::string::npos : end - 4) + " ";
    return line.find(" MSNP14 ") != std::string::npos || line.find(" MSNP13 ") != std::string::npos;
}

} // namespace

const CProxyHttpIENetIOForMSN::GatewayTable& CProxyHttpIENetIOForMSN::BuiltInGateways() {
    static const GatewayTable table{{
        {"gateway.messenger.hotmail.com", "messenger.hotmail.com"},
        {"gateway.messenger.live.com", "messenger.live.com"},
        {"gateway.edge.messenger.live.com", "messenger.hotmail.com"},
    }};
    return table;
}

CProxyHttpIENetIOForMSN::CProxyHttpIENetIOForMSN(std::string proxyHost, int proxyPort,
                                                 std::string user, std::string password,
                                                 GatewayTable gateways)
    : CProxyHttpIENetIO(std::move(proxyHost), proxyPort, std::move(user), std::move(password)),
      m_gateways(std::move(gateways)) {
    if (ProxyPort() == 80) {
        for (const auto& entry : m_gateways) {
            if (NamesEqual(entry.gatewayHost, ProxyHost()))
                SetUseHttpLibrary(false);
        }
    }
    // Sets m_gatewayHost, which BuildRequest puts into every URL, then the notification-server
    // profile.
    SelectGateway(0);
    SetConnectionType(0, 0);
}

CProxyHttpIENetIOForMSN::CProxyHttpIENetIOForMSN(GatewayTable gateways)
    : m_gateways(std::move(gateways)), m_followMode(true) {
    SelectGateway(0);
    SetConnectionType(0, 0);
}

std::unique_ptr<CProxyHttpIENetIOForMSN> CProxyHttpIENetIOForMSN::NewSessionTransport() const {
    std::unique_ptr<CProxyHttpIENetIOForMSN> fresh;
    if (m_followMode)
        fresh = std::make_unique<CProxyHttpIENetIOForMSN>(m_gateways);
    else
        fresh = std::make_unique<CProxyHttpIENetIOForMSN>(ProxyHost(), ProxyPort(), ProxyUser(),
                                                          ProxyPassword(), m_gateways);
    // The fresh transport starts from the table entry's host, not a host learned from GW-IP, and
    // carries no session id.
    fresh->SetUseHttpLibrary(UsesHttpLibrary());
    fresh->SelectGateway(m_gatewayIndex);
    return fresh;
}

void CProxyHttpIENetIOForMSN::SetConnectionType(int flag, int type) {
    // A nonzero flag leaves the type and profile unchanged.
    if (flag != 0)
        return;
    using std::chrono::seconds;
    switch (type) {
    case 0:
        m_sessionType = "NS";
        SetPollProfile(seconds(20), seconds(2), 0);
        break;
    case 1:
        m_sessionType = "SB";
        SetPollProfile(seconds(4), seconds(1), 4);
        break;
    case 2:
        m_sessionType = "SB";
        SetPollProfile(seconds(8), seconds(2), 0);
        break;
    // An unknown type keeps the previous type and profile.
    default:
        return;
    }
    m_connectionType = type;
}

void CProxyHttpIENetIOForMSN::SelectGateway(int index) {
    // An index outside the table is ignored, so the current gateway stays.
    if (index < 0 || index >= static_cast<int>(m_gateways.size()))
        return;
    m_gatewayIndex = index;
    m_gatewayHost = m_gateways[static_cast<size_t>(index)].gatewayHost;
    // In follow mode the gateway host text is itself the proxy, so its optional port is split off.
    if (m_followMode) {
        std::string host;
        int port = 80;
        SplitHostPort(m_gatewayHost, host, port);
        SetProxy(host, port);
    }
}

void CProxyHttpIENetIOForMSN::OnResponseData(const std::string&) {
    // Polling starts only once some answer has delivered a body.
    EnablePolling();
}

GatewayAnswer CProxyHttpIENetIOForMSN::AcceptResponseHeaders(const CHttpResponseHead& head) {
    const std::string value = head.First("X-MSN-Messenger");
    // Without the header the answer is foreign and its body is dropped.
    if (value.empty())
        return GatewayAnswer::Foreign;
    const std::string session = GetHeaderParameter(value, "SessionID");
    const std::string gateway = GetHeaderParameter(value, "GW-IP");
    // Both checks run before anything is stored, so a rejected answer changes neither the session
    // id nor the host.
    if ((!session.empty() && !SafeToken(session, kMaxSessionId, ".-_:{}")) ||
        (!gateway.empty() && !SafeToken(gateway, kMaxHostText, ".-:")))
        return GatewayAnswer::Foreign;
    if (!session.empty())
        m_sessionId = session;
    if (!gateway.empty())
        m_gatewayHost = gateway;
    // A closing answer is accepted even when it brings no session id.
    if (NamesEqual(GetHeaderParameter(value, "Session"), "close"))
        return GatewayAnswer::Closing;
    // Without a session id nothing can follow this answer.
    return m_sessionId.empty() ? GatewayAnswer::Foreign : GatewayAnswer::Live;
}

bool CProxyHttpIENetIOForMSN::BuildRequest(const std::string& body, bool poll, bool open,
                                           std::string& method, std::string& url,
                                           std::string& headers) {
    std::string query;
    if (open) {
        // Only the opening request, and only from entry 0, moves to entry 1 when the client's
        // first command asks for protocol 13 or 14.
        if (m_gatewayIndex == 0 && AsksForNewerProtocol(body))
            SelectGateway(1);
        std::string server = ServerAddress();
        // An empty server address means the host did not resolve here, so the entry's default
        // server is named.
        if (server.empty())
            server = m_gateways[static_cast<size_t>(m_gatewayIndex)].defaultServer;
        query = "Action=open&Server=" + m_sessionType + "&IP=" + server;
    } else {
        // Before the gateway has named a session, no data or poll request can be built.
        if (m_sessionId.empty())
            return false;
        query = std::string(poll ? "Action=poll&" : "") + "SessionID=" + m_sessionId;
    }
    method = "POST";
    // m_gatewayHost may be the GW-IP given by the last answer.
    url = "http://" + m_gatewayHost + "/gateway/gateway.dll?" + query;
    // Content-Length is the body size, so a pure poll sends 0.
    headers = "Accept: */*\r\nAccept-Language: en-us\r\nAccept-Encoding: gzip, deflate\r\n"
              "User-Agent: MSMSGS\r\nHost: " +
              m_gatewayHost +
              "\r\nProxy-Connection: Keep-Alive\r\nConnection: Keep-Alive\r\nPragma: "
              "no-cache\r\nContent-Type: application/x-msn-messenger\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n";
    return true;
}

} // namespace krel

#pragma once

#include "session/ProxyHttpIENetIO.h"

#include <array>
#include <memory>
#include <string>

namespace krel {

// The HTTP request transport for the MSN HTTP gateway: each request goes to the gateway's
// "/gateway/gateway.dll" with a query that opens a session ("Action=open&Server=NS|SB&IP=..."),
// carries data ("SessionID=...") or polls ("Action=poll&SessionID=..."); the gateway names the
// session and its own address in the "X-MSN-Messenger" header of every answer, and ends the
// session with "Session=close" there.
class CProxyHttpIENetIOForMSN : public CProxyHttpIENetIO {
public:
    // A gateway host (a name, or "name:port" for a gateway that does not listen on port 80) and
    // the MSN server that the gateway is asked for when the server has no address here.
    struct GatewayEntry {
        std::string gatewayHost;
        std::string defaultServer;
    };
    // Entry 0 is the initial gateway; entry 1 serves clients of protocol versions 13 and 14;
    // entry 2 is taken when the client asks for the built-in notification server.
    using GatewayTable = std::array<GatewayEntry, 3>;
    static const GatewayTable& BuiltInGateways();

    // The gateway through an explicit proxy. A proxy that is one of the gateway hosts at port 80
    // is the gateway itself: requests then go to it as plain HTTP.
    CProxyHttpIENetIOForMSN(std::string proxyHost, int proxyPort, std::string user,
                            std::string password, GatewayTable gateways = BuiltInGateways());
    // The gateway through the proxy of the environment; the plain path goes to the selected
    // gateway host itself ("follow mode").
    explicit CProxyHttpIENetIOForMSN(GatewayTable gateways = BuiltInGateways());

    // The polling profile: type 0 a notification server (session "NS", polls every 20 s, every
    // 2 s while data comes), 1 a switchboard ("SB", 4 s, 1 s for the next four requests after
    // data), 2 a quiet switchboard ("SB", 8 s, 2 s). Nothing when flag is set.
    void SetConnectionType(int flag, int type) override;
    // Makes the entry's gateway host the one asked (and, in follow mode, the proxy).
    void SelectGateway(int index);
    // A fresh transport over the same proxy settings and gateways, for another session.
    std::unique_ptr<CProxyHttpIENetIOForMSN> NewSessionTransport() const;

    const std::string& SessionType() const { return m_sessionType; }
    const std::string& GatewayHost() const { return m_gatewayHost; }
    const std::string& SessionId() const { return m_sessionId; }
    int GatewayIndex() const { return m_gatewayIndex; }
    bool FollowMode() const { return m_followMode; }

    void OnResponseData(const std::string& body) override;
    GatewayAnswer AcceptResponseHeaders(const CHttpResponseHead& head) override;
    bool BuildRequest(const std::string& body, bool poll, bool open, std::string& method,
                      std::string& url, std::string& headers) override;

private:
    GatewayTable m_gateways;
    std::string m_sessionType = "NS";
    std::string m_gatewayHost;
    std::string m_sessionId;
    int m_gatewayIndex = 0;
    int m_connectionType = 0;
    bool m_followMode = false;
};

} // namespace krel

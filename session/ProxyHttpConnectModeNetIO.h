#pragma once

#include "session/AbstractNetIO.h"
#include "session/HttpResponseHead.h"

#include <string>
#include <string_view>

namespace krel {

// Opens the remote side through an HTTP proxy with the CONNECT method; the stream then flows
// through the proxy unchanged. With a user, Basic credentials go with the first request; a 407
// challenge offering NTLM or Negotiate is answered with NTLM (using the same user and password),
// in at most three steps. A proxy that refuses the port with any other status is asked once
// more for port 443 of the same host. Every wait of the handshake ends on the transport's stop
// wake-up (ShutdownAll or the cancel event).
class CProxyHttpConnectModeNetIO : public CDirectNetIO {
public:
    // Most header bytes read from one proxy response.
    static constexpr size_t kMaxHeaderBytes = 64 * 1024;
    // Largest error body read and discarded to keep the connection for the next request.
    static constexpr size_t kMaxDiscardedBody = 1024 * 1024;
    // Authentication steps answered in one ConnectRemote.
    static constexpr int kMaxAuthSteps = 3;

    CProxyHttpConnectModeNetIO(std::string proxyHost, int proxyPort, std::string user,
                               std::string password);
    ~CProxyHttpConnectModeNetIO() override;

    // 1 once the proxy answered 200; on failure the remote socket is closed, LastError says
    // why, and 0 is returned.
    int ConnectRemote(const std::string& host, int port) override;

    // The CONNECT request for a target and an authorization line (empty or a whole
    // "Proxy-Authorization: ...\r\n" line).
    static std::string BuildRequest(const std::string& host, int port,
                                    std::string_view authorization);
    // The Basic line for a user and password, empty without user.
    static std::string BasicAuthorization(const std::string& user, const std::string& password);

    const std::string& LastError() const { return m_lastError; }
    // The status of the last response of the last ConnectRemote (-1 when none was read).
    int LastStatus() const { return m_lastStatus; }
    // Authentication steps that produced an answer in the last ConnectRemote.
    int AuthenticationSteps() const { return m_authSteps; }
    // Requests sent in the last ConnectRemote.
    int RequestsSent() const { return m_requests; }

private:
    struct AuthContext;
    bool Handshake(const std::string& host, int port);
    void KeepOrClose(const CHttpResponseHead& response);
    bool AuthenticationStep(AuthContext& context, const CHttpResponseHead& response);
    bool Fail(std::string why);

    std::string m_proxyHost;
    std::string m_user;
    std::string m_password;
    std::string m_basicHeader;
    int m_proxyPort;
    std::string m_lastError;
    int m_lastStatus = -1;
    int m_authSteps = 0;
    int m_requests = 0;
};

} // namespace krel

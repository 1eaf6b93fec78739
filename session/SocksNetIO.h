#pragma once

#include "session/AbstractNetIO.h"

#include <functional>
#include <string>

namespace krel {

// Connects the remote side through a SOCKS proxy: SOCKS4, SOCKS4a when the target name does not
// resolve locally, or SOCKS5 with optional user name and password authentication (RFC 1929).
// Only the connection set-up differs from the direct transport; afterwards the remote socket
// carries the stream unchanged. Every wait of the handshake ends on the transport's stop
// wake-up (ShutdownAll or the cancel event).
class CSocksNetIO : public CDirectNetIO {
public:
    // Longest user name, password or host name that the one-byte length fields can carry.
    static constexpr size_t kMaxFieldLength = 255;

    // Version 4 or 5; the user and password serve SOCKS5 only.
    CSocksNetIO(std::string proxyHost, int proxyPort, int version, std::string user = {},
                std::string password = {});
    ~CSocksNetIO() override;

    // Connects to the proxy and asks it for the target. 1 on success; on failure the remote
    // socket is closed, LastError says why, and 0 is returned.
    int ConnectRemote(const std::string& host, int port) override;
    // "SOCKS5 through proxy:port".
    std::string GetName() const override;

    // The local resolver: a name to dotted text, empty when unknown. Replaceable for tests.
    using Resolver = std::function<std::string(const std::string&)>;
    void SetResolver(Resolver resolver) { m_resolve = std::move(resolver); }

    int Version() const { return m_version; }
    // Set by the last ConnectRemote when the target name went to the proxy unresolved.
    bool ResolvesAtProxy() const { return m_resolveAtProxy; }
    const std::string& LastError() const { return m_lastError; }

private:
    bool Handshake(const std::string& host, int port);
    bool Socks4(const std::string& name, uint16_t port);
    bool Socks5(const std::string& name, uint16_t port);
    bool Fail(std::string why);
    bool Send(const std::string& bytes);
    bool Receive(std::string& out, size_t count);

    int m_version;
    std::string m_proxyHost;
    std::string m_targetHost;
    std::string m_password;
    std::string m_user;
    int m_proxyPort;
    bool m_resolveAtProxy = false;
    std::string m_lastError;
    Resolver m_resolve;
};

} // namespace krel

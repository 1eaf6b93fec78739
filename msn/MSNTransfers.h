#pragma once

// What a conversation does with file transfers and P2P sessions: it follows the invitations
// ("text/x-msmsgsinvite"), sends every MSNFTP connection through a file-transfer connection of
// the proxy (rewriting the addresses both ways), blocks invitations when the settings say so,
// carries the P2P messages ("application/x-msnmsgrp2p") with their data encrypted once both
// proxies announced it, and replaces the addresses of direct-connection offers by relays of
// the proxy. Runs on the switchboard connection's thread.

#include "msn/MSNP2P.h"
#include "msn/MSNParser.h"
#include "session/UPnPNetManager.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace krel {

class CMSNSession;
class CMSNSessionConnection;
struct CMSNTransferKeys;
struct MsnInvitation;

class CMSNTransfers : public CMSNTransferHooks, public CP2PRelayHooks {
public:
    // Cookies remembered per direction at most, and for at most this many seconds.
    static constexpr size_t kMaxCookies = 10;
    static constexpr int64_t kCookieLifetime = 900;
    static constexpr const char* kP2PEncryptionHeader = "Krel-P2P-Encryption";

    CMSNTransfers(CMSNSessionConnection& connection, CMSNSession& conversation);
    ~CMSNTransfers() override;

    void Invitation(CMSNMessage& message, bool outgoing) override;
    void P2P(CMSNMessage& message, bool outgoing) override;

    std::string OpenTcpRelay(bool clientListens, const std::string& clientTarget,
                             const std::string& peerInternal,
                             const std::string& peerExternal) override;
    std::string OpenUdpRelay(bool fromClient, bool external, const std::string& addresses,
                             int port) override;
    std::string UdpRelayAddress(bool external) override { return m_udpRelay[external ? 1 : 0]; }
    void SetUdpRelayAddress(bool external, const std::string& address) override {
        m_udpRelay[external ? 1 : 0] = address;
    }
    bool MapPort(int localPort, const std::string& protocol, std::string& address,
                 int& port) override;
    std::string ClientIP() override;

    bool P2PEncryption() const { return m_p2pEncryption; }
    // Drops cookies older than the lifetime (the connection's idle step).
    void Purge();

private:
    struct Cookie {
        uint32_t cookie;
        int64_t created;
    };
    // 0: invitations from the peer, 1: invitations of the own client.
    std::deque<Cookie>& List(bool outgoing) { return m_cookies[outgoing ? 1 : 0]; }
    void Remember(uint32_t cookie, bool outgoing);
    // The list (0 or 1) that knows the cookie, -1 when none does.
    int Find(uint32_t cookie) const;
    void Forget(uint32_t cookie);
    bool RedirectTransfer(const MsnInvitation& invitation, std::string& body, bool outgoing);
    void Block(CMSNMessage& message, std::string body);
    // Whether a file offered by the peer may come (an incoming "INVITE"): always when the
    // transfer will be encrypted; otherwise as "KrelFTPAsk" says (0 accept, 1 ask the user
    // through the glue and wait for the answer, 2 refuse).
    [[nodiscard]] bool AcceptUnencryptedOffer(const CMSNMessage& message,
                                              const std::string& body) const;
    std::unique_ptr<CMSNTransferKeys> MakeKeys() const;
    // The address the peer is told to reach this host at.
    std::string HostAddress() const;

    CMSNSessionConnection& m_connection;
    CMSNSession& m_conversation;
    std::deque<Cookie> m_cookies[2];
    bool m_p2pEncryption = false;
    std::string m_udpRelay[2];
    std::unique_ptr<CUPnPNetManager> m_upnp;
};

// A listening socket on the first free port from `first` upwards (at most 11 tried, never
// above 65535; 0 takes any free port), on all interfaces unless loopbackOnly.
[[nodiscard]] CSocket ListenFromPort(int first, bool loopbackOnly);

} // namespace krel

#pragma once

// What a conversation does with file transfers and P2P sessions: it follows the invitations
// ("text/x-msmsgsinvite"), sends every MSNFTP connection through a file-transfer connection of
// the proxy (rewriting the addresses both ways), blocks invitations when the settings say so,
// carries the P2P messages ("application/x-msnmsgrp2p") with their data encrypted once both
// proxies announced it, and replaces the addresses of direct-connection offers by relays of
// the proxy. With "KrelFTPReverse" (this side behind NAT) a transfer this side's client offers
// runs the other way between the proxies: the peer's proxy announces where it listens and this
// proxy connects there. Runs on the switchboard connection's thread.

#include "msn/MSNP2P.h"
#include "msn/MSNParser.h"
#include "platform/Socket.h"
#include "session/UPnPNetManager.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

namespace krel {

class CMSNSession;
class CMSNSessionConnection;
struct CMSNTransferKeys;
struct CMSNTransferSetup;
struct MSNInvitation;

class CMSNTransfers : public CMSNTransferHooks, public CP2PRelayHooks {
public:
    // Cookies remembered per list at most, and for at most this many seconds.
    static constexpr size_t kMaxCookies = 10;
    static constexpr int64_t kCookieLifetime = 900;
    // A listener prepared for the peer's proxy (reverse mode) that nobody took is closed after
    // this many seconds.
    static constexpr int64_t kReverseListenSeconds = 30;
    static constexpr const char* kP2PEncryptionHeader = "Krel-P2P-Encryption";

    CMSNTransfers(CMSNSessionConnection& connection, CMSNSession& conversation);
    ~CMSNTransfers() override;

    void Invitation(CMSNMessage& message, bool outgoing) override;
    void P2P(CMSNMessage& message, bool outgoing) override;
    void OwnMessage(const std::string& header, const std::string& body) override;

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
    // Drops cookies older than the lifetime and closes prepared listeners that waited too long
    // (the connection's idle step).
    void Purge();
    // Seconds until Purge has something to drop or close (0 when due); nothing while no cookie
    // is kept.
    [[nodiscard]] std::optional<int64_t> SecondsUntilPurge() const;
    // The conversation's connection stops: listeners prepared for the peer's proxy close.
    void CloseListeners();

private:
    // The cookie lists: invitations from the peer, invitations of the own client, reverse
    // announcements of the peer's proxy, reverse transfers prepared by this side.
    enum CookieList { kFromPeer = 0, kFromClient = 1, kAnnounced = 2, kReverse = 3, kLists = 4 };
    struct Cookie {
        uint32_t cookie = 0;
        int64_t created = 0;
        // kAnnounced, on the inviting side: where the peer's proxy waits for the transfer.
        std::string address;
        uint16_t port = 0;
        // kReverse, on the invited side: the listener for the peer's proxy (closed when it
        // waited too long; `listening` stays, so that the acceptance is refused then).
        bool listening = false;
        CSocket socket;
        int64_t socketTime = 0;
    };
    Cookie* Entry(uint32_t cookie, CookieList list);
    const Cookie* Entry(uint32_t cookie, CookieList list) const;
    Cookie& Add(uint32_t cookie, CookieList list);
    // The list (kFromPeer or kFromClient) that knows the invitation, -1 when none does.
    int Find(uint32_t cookie) const;
    // Removes the cookie from every list (closing a prepared listener).
    void Forget(uint32_t cookie);
    // The invited side's client accepts while the inviting proxy asked for the reverse mode:
    // a listener for the peer's proxy, announced to it. False when no listener could be opened.
    bool PrepareReverse(const CMSNMessage& message, uint32_t cookie);
    void Announce(const CMSNMessage& message, const std::string& body);
    // Sends the transfer of an acceptance through a file-transfer connection of the proxy and
    // rewrites the acceptance's address. In reverse mode the proxy connects to the peer's proxy
    // at the announced address (outgoing), or the peer's proxy comes to the prepared listener
    // (incoming).
    bool RedirectTransfer(const MSNInvitation& invitation, std::string& body, bool outgoing,
                          bool reverse);
    void Block(CMSNMessage& message, std::string body);
    // Whether a file offered by the peer may come (an incoming "INVITE"): always when the
    // transfer will be encrypted; otherwise as "KrelFTPAsk" says (0 accept, 1 ask the user
    // through the glue and wait for the answer, 2 refuse).
    [[nodiscard]] bool AcceptUnencryptedOffer(const CMSNMessage& message,
                                              const std::string& body) const;
    std::unique_ptr<CMSNTransferKeys> MakeKeys() const;
    // The address the peer is told to reach this host at.
    std::string HostAddress() const;
    // The own client's end of a transfer the peer's side serves: a listener of the proxy that
    // the acceptance toward the client names. False when none could be opened.
    bool ListenForClient(const MSNInvitation& invitation, CMSNTransferSetup& setup,
                         std::string& body);

    CMSNSessionConnection& m_connection;
    CMSNSession& m_conversation;
    std::deque<Cookie> m_cookies[kLists];
    bool m_p2pEncryption = false;
    // The user was told that this conversation's P2P data goes in clear (once).
    bool m_p2pInClearReported = false;
    std::string m_udpRelay[2];
    std::unique_ptr<CUPnPNetManager> m_upnp;
};

// A listening socket on the first free port from `first` upwards (at most 11 tried, never
// above 65535; 0 takes any free port), on all interfaces unless loopbackOnly.
[[nodiscard]] CSocket ListenFromPort(int first, bool loopbackOnly);

} // namespace krel

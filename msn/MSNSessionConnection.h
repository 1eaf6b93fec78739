#pragma once

#include "foundation/Utilities.h"
#include "msn/MSNMessage.h"
#include "session/NickConverter.h"
#include "session/SessionConnection.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace krel {

class CMSNMainConnection;
class CMSNSession;
class CMSNTransferLink;
class CMSNTransfers;
struct CMSNTransferSetup;

// One proxied MSN connection. It learns from the traffic what it carries (notification server,
// switchboard, file transfer, P2P), rewrites the server commands that would send the client
// straight to another server so that every follow-on connection runs through the proxy too,
// and remembers switchboard cookies to recognise those follow-on connections.
class CMSNSessionConnection : public CSessionConnection {
public:
    // Seconds a switchboard connection created for a rewritten referral waits for its client.
    static constexpr int kClientWaitSeconds = 60;

    // A connection accepted by the listener: a notification connection until its traffic
    // says otherwise.
    CMSNSessionConnection(CMSNMainConnection* listener, CSocket client,
                          const std::string& name = {});
    // A switchboard connection for a referral rewritten on a direct-mode notification
    // connection: the transport listens for the client; the real switchboard is `address`.
    CMSNSessionConnection(CMSNMainConnection* listener, std::unique_ptr<CAbstractNetIO> transport,
                          std::string switchboardAddress, CMSNSessionConnection* owner);
    // A file-transfer or P2P connection set up by a conversation: it makes its two ends as
    // the setup says, then relays the transfer's units between them.
    CMSNSessionConnection(CMSNMainConnection* listener, std::unique_ptr<CMSNTransferSetup> setup);
    ~CMSNSessionConnection() override;

    MsnConnectionKind GetKind() const { return m_kind.load(); }
    // Ends a switchboard connection that still waits for its client: its wait ends at once
    // and so does the connection (any thread; never waits).
    void StopWaitingForClient() { RequestStop(); }
    // The highest MSNP number the server named in its "VER" answer (a switchboard copies its
    // notification connection's); 0 while unknown.
    int GetHighestProtocol() const { return m_highestProtocol.load(); }
    // The protocol number messages are framed with: the highest protocol, 8 while unknown.
    int FramingProtocol() const;
    std::string GetClientIP() const;
    CMSNSessionConnection* Owner() const { return m_owner; }
    CMSNMainConnection* MSNListener() const;
    // The main transport, on the connection's own thread.
    CAbstractNetIO* Transport() const { return MainTransport(); }
    // The file transfers and P2P links of a switchboard's conversation; null before it starts.
    CMSNTransfers* Transfers() const { return m_transfers.get(); }
    // The link of a file-transfer or P2P connection; null for other kinds.
    CMSNTransferLink* Link() const { return m_link.get(); }
    // The clock of the switchboard's wait for its client (tests inject one); the wait counts
    // from this call (or from construction). Before Start.
    void SetWaitClock(const CNetClock* clock) {
        m_waitClock = clock ? clock : &CNetClock::System();
        m_waitStart = m_waitClock->Now();
    }
    // The same, with the wait counting from a moment on that clock (when the client was given
    // the switchboard's address).
    void SetWaitClock(const CNetClock* clock, CNetClock::TimePoint start) {
        m_waitClock = clock ? clock : &CNetClock::System();
        m_waitStart = start;
    }

    // The presence line that re-sends a contact's state with a converted name, in the form of
    // the connection's protocol: above 13 with the network field " 1 ".
    static std::string BuildPresenceRefresh(int protocol, const std::string& status,
                                            const std::string& contact,
                                            const std::string& displayName,
                                            const std::string& clientInfo);

    // Where a failed direct connection to an MSN server goes instead.
    struct Fallback {
        enum Route { None, Socks4, Socks5, HttpGateway } route = None;
        std::string host;
        uint16_t port = 0;
        std::string user;
        std::string password;
    };
    // Only with automatic connection settings, for an unconnected direct transport to a ":1863"
    // address of a service whose "AutoDetectConnectionSettings" is on: a SOCKS proxy of the
    // environment, else the HTTP gateway.
    static Fallback DecideFallback(bool automaticSettings, bool autoDetect, bool hasMain,
                                   bool mainConnected, bool mainIsDirect,
                                   const std::string& address, const SystemProxy* systemProxy);

    // ---- Hooks ----
    // On a notification connection, re-sends the contact's presence to the client with its
    // converted name.
    void OnContactChanged(const std::string& contact) override;
    // On a switchboard (or P2P) connection whose conversation has that id: the connection stops,
    // on its own thread at its next step.
    void OnCloseSession(uint64_t sessionId) override;
    int GetStopRank() const override;
    // An MSN message, the one of the last cycle when it was kept (see MessageDone).
    std::unique_ptr<CMessage> CreateMessage() override;
    // A plain MSN message whose blocks are modest is kept for the next cycle, so that message
    // after message of a busy connection allocates nothing; an idle connection keeps one only
    // while its blocks are small.
    void MessageDone(std::unique_ptr<CMessage> message) override;
    // Blocks of the line and payload a kept message may hold while the connection is busy, and
    // while it sleeps.
    static constexpr std::size_t kKeptMessageBytes = kMSNMaxLineBytes + kMSNReceiveBytes;
    static constexpr std::size_t kIdleMessageBytes = 1024;
    // File transfers and P2P data never go through an HTTP proxy.
    std::unique_ptr<CAbstractNetIO> CreateHttpProxyNetIO(const std::string& proxyHost,
                                                         int proxyPort, const std::string& user,
                                                         const std::string& password) override;
    void OnConnectVia(const std::string& target) override;
    void OnConnectTo(const std::string& target) override;
    void OnStopping() override;
    // A switchboard leaves its notification connection only once the whole stop is done, so
    // that the notification connection never ends while one of its switchboards still runs.
    int OnStop() override;
    void OnStarting() override;
    void OnPassThrough() override;
    RelayVerdict FilterMessage(CAbstractNetIO& transport, CMessage& message,
                               Side sideRead) override;
    // The conversation's encryption (switchboards only).
    RelayVerdict ProcessMessage(CAbstractNetIO& transport, CMessage& message,
                                Side sideRead) override;
    void PerStep() override;
    void OnIdle() override;
    // The conversation's timed work (a second while it has some) and its transfer cookies'
    // expiry.
    std::optional<std::chrono::milliseconds> TimedWorkDelay() const override;
    // The secure session of a switchboard, once the client has named its account; else null.
    CMSNSession* GetSecureSession() const { return m_secure.get(); }

private:
    RelayVerdict FilterNotification(CAbstractNetIO& transport, CMSNMessage& message,
                                    bool fromServer);
    void HandleSwitchboardReferral(CMSNMessage& message);
    // Becomes a switchboard connection of the owner; runs while the owner cannot end.
    void AttachTo(CMSNSessionConnection& owner);
    void WaitForClientAndConnect();

    std::atomic<MsnConnectionKind> m_kind{MsnConnectionKind::Notification};
    bool m_firstMessage = true;
    std::atomic<int> m_highestProtocol{0};
    std::atomic<int> m_p2pMode{8};
    mutable std::mutex m_ipLock;
    std::string m_clientIP;
    std::string m_switchboardAddress;
    CMSNSessionConnection* m_owner = nullptr; // notification connection of a switchboard
    std::unique_ptr<CMSNSession> m_secure;
    // After the conversation: it goes first, while the conversation still exists.
    std::unique_ptr<CMSNTransfers> m_transfers;
    std::unique_ptr<CMSNTransferLink> m_link;
    // The conversation's id, readable from other threads; 0 before it exists.
    std::atomic<uint64_t> m_sessionId{0};
    std::atomic<bool> m_closeRequested{false};
    std::unique_ptr<CNickConverter> m_nicks;
    std::unique_ptr<CMSNMessage> m_spareMessage; // the last cycle's message, kept for the next
    // Presence refreshes waiting in the client queue, per contact: a fresh presence line from
    // the server makes them stale, and a stale one is never written.
    std::mutex m_refreshLock;
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> m_pendingRefresh;
    const CNetClock* m_waitClock = &CNetClock::System();
    CNetClock::TimePoint m_waitStart = CNetClock::System().Now();
};

} // namespace krel

#pragma once

#include "platform/Socket.h"
#include "session/AbstractNetIO.h"
#include "session/MainConnection.h"
#include "session/NetClock.h"
#include "session/SessionClock.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace krel {

class CMSNSessionConnection;
struct CMSNTransferSetup;

// A switchboard referral seen on a notification connection that came through the SOCKS 4
// listener: the IM client will open the switchboard connection through the listener itself,
// and its first "USR" or "ANS" names the account and the cookie. Lives at most 60 seconds, and
// never longer than its notification connection (which purges its entries when it stops).
struct CCKICommandEntry {
    CMSNSessionConnection* owner = nullptr;
    int64_t created = 0; // seconds since 1970
    std::string cookie;
    std::string account;
};

// The ciphers of an encrypted file transfer, one per direction (the file-transfer code fills
// them in); they belong to whoever holds the entry.
class CMSNTransferCiphers {
public:
    virtual ~CMSNTransferCiphers() = default;
};

// A pending MSNFTP transfer: the announced address and the socket waiting for it. Lives at most
// 30 seconds; on expiry its socket is closed and its ciphers destroyed.
struct CMSNFtpCommandEntry {
    CMSNSessionConnection* owner = nullptr;
    int64_t created = 0;
    std::string key; // "a.b.c.d:port"
    CSocket socket;
    std::unique_ptr<CMSNTransferCiphers> ciphers;
};

// The listener of the service "MSN". The service list builds two: SOCKS 4 (id 0, port 11863)
// and direct (id 1, port 1863); the ports actually used come from the per-service settings.
class CMSNMainConnection : public CMainConnection {
public:
    static constexpr int64_t kReferralLifetime = 60;
    static constexpr int64_t kFileTransferLifetime = 30;
    // Referrals of one notification connection that may wait for the client at once (SOCKS
    // entries, or switchboard connections with their listeners and threads); a new one beyond
    // drops the oldest. A real client follows a referral within moments.
    static constexpr std::size_t kMaxPendingReferrals = 32;

    CMSNMainConnection(uint16_t defaultPort, int id, ListenerKind kind);
    ~CMSNMainConnection() override;

    // Drops referrals older than 60 s and file-transfer entries older than 30 s (an entry of
    // exactly that age stays).
    int OnIdle() override;
    // Until the oldest referral or file-transfer entry expires.
    std::optional<std::chrono::milliseconds> IdleWorkDelay() override;
    // Starts one MSN session connection for the client.
    void OnAccept(CSocket socket) override;

    // Remembers a referral of the owner (nothing for a null owner or an empty cookie); beyond
    // kMaxPendingReferrals of the owner's the oldest is dropped, with a status line.
    void AddReferral(CMSNSessionConnection* owner, const std::string& cookie);
    // Finds and removes the first live entry with that account and cookie (case counts) and,
    // while the entry's owner is certain to be alive, hands it to attach. Null when none.
    CMSNSessionConnection* TakeReferral(const std::string& account, const std::string& cookie,
                                        const std::function<void(CMSNSessionConnection&)>& attach);
    // A switchboard connection for a referral rewritten on a direct-mode notification
    // connection. It is built and started on the listener's own thread (every connection of a
    // listener is), which is woken for it at once; the owner's stop cancels a request not yet
    // served. Beyond kMaxPendingReferrals of the owner's (requested, or started and still
    // waiting for their client) the oldest is dropped, with a status line.
    void RequestSwitchboard(CMSNSessionConnection* owner, std::unique_ptr<CAbstractNetIO> transport,
                            const std::string& switchboardAddress, const CNetClock* clock);
    // A switchboard connection's wait for its client is over (it came, or the wait ended).
    void SwitchboardWaitOver(CMSNSessionConnection* connection);
    // Switchboard connections of an owner that are requested or wait for their client.
    std::size_t PendingSwitchboardCount(CMSNSessionConnection* owner);
    // A connection of a file transfer or P2P link that the owner (a switchboard) set up. Like a
    // switchboard, it is built and started on the listener's own thread, which is woken for it;
    // the owner's stop cancels a request not yet served (a null owner: nobody does).
    void RequestTransfer(CMSNSessionConnection* owner, std::unique_ptr<CMSNTransferSetup> setup);
    // The same for any connection the factory builds (the UDP relays).
    void RequestConnection(CMSNSessionConnection* owner,
                           std::function<CSessionConnection*()> factory);
    // Forgets every referral, file transfer and switchboard request of a connection that stops.
    void PurgeOwner(CMSNSessionConnection* owner);
    std::size_t ReferralCount();

    void AddFileTransfer(CMSNSessionConnection* owner, const std::string& key, CSocket socket,
                         std::unique_ptr<CMSNTransferCiphers> ciphers);
    // Moves the first entry with that key out of the list (its ciphers with it); null when
    // none.
    std::unique_ptr<CMSNFtpCommandEntry> TakeFileTransfer(const std::string& key);

    // Seconds since 1970 for the entries' ages; tests inject their own. Set before Start.
    void SetSecondsClock(SecondsClock clock) {
        m_now = std::move(clock);
        m_ownSecondsClock = true;
    }
    int64_t Now() const { return m_now(); }
    // The clock that the accepted connections use for their waits. Set before Start.
    void SetNetClock(const CNetClock* clock) { m_netClock = clock; }
    // Referrals that attached a switchboard connection to its notification connection.
    int ReferralsTaken() const { return m_referralsTaken.load(); }

private:
    struct SwitchboardRequest {
        CMSNSessionConnection* owner = nullptr;
        std::unique_ptr<CAbstractNetIO> transport;
        std::string address;
        const CNetClock* clock = nullptr;
        // The client's wait counts from the request: the client has the address from then on.
        CNetClock::TimePoint requested;
    };
    struct WaitingSwitchboard {
        CMSNSessionConnection* owner = nullptr;
        CMSNSessionConnection* connection = nullptr;
    };
    void StartRequestedSwitchboards();
    // Under m_referralLock: makes room for one more pending switchboard of the owner.
    void DropOldestSwitchboardBeyondCap(CMSNSessionConnection* owner);
    void StartRequestedConnections();
    bool Expired(int64_t created, int64_t lifetime) const { return m_now() - created > lifetime; }

    SecondsClock m_now = SystemSeconds;
    // A test's clock moves without telling: the listener then looks every few milliseconds
    // while an entry waits to expire.
    bool m_ownSecondsClock = false;
    const CNetClock* m_netClock = nullptr;
    std::atomic<int> m_referralsTaken{0};
    std::mutex m_ftpLock;
    std::vector<std::unique_ptr<CMSNFtpCommandEntry>> m_fileTransfers;
    std::mutex m_referralLock;
    std::vector<CCKICommandEntry> m_referrals;
    std::vector<SwitchboardRequest> m_switchboardRequests; // under m_referralLock
    std::vector<WaitingSwitchboard> m_waitingSwitchboards; // under m_referralLock, oldest first
    struct ConnectionRequest {
        CMSNSessionConnection* owner = nullptr;
        std::function<CSessionConnection*()> factory;
    };
    std::vector<ConnectionRequest> m_connectionRequests; // under m_referralLock
};

} // namespace krel

/*
 * Holds the MSN listener's state that its session connections and its own thread share.
 * Switchboard referrals wait here until a later connection claims them by account and cookie, and
 * pending file transfers wait until claimed by address key. Queued switchboard and other
 * connection requests are built and started on the listener's thread. m_referralLock guards the
 * referrals and the three request and waiting lists, m_ftpLock guards the file transfers, and
 * OnIdle expires entries by the seconds clock while IdleWorkDelay says when the next one expires.
 * PurgeOwner removes everything of a connection that stops.
 */
#include "msn/MSNMainConnection.h"

#include "foundation/GuiGlue.h"
#include "msn/MSNSessionConnection.h"
#include "msn/MSNTransferLink.h"
#include "session/SessionEnvironment.h"

#include <algorithm>

namespace krel {

CMSNMainConnection::CMSNMainConnection(uint16_t defaultPort, int id, ListenerKind kind)
    : CMainConnection(defaultPort, "MSN", id, kind) {}

CMSNMainConnection::~CMSNMainConnection() {
    // The worker and every connection end before the entry lists go away.
    Stop();
    WaitForStop();
}

// Runs on the listener's thread: it first serves queued requests, then drops expired entries. With
// a lifetime of 60, a referral created at 100 is still there at 160 and goes at 161.
int CMSNMainConnection::OnIdle() {
    StartRequestedSwitchboards();
    {
        std::lock_guard lock(m_referralLock);
        std::erase_if(m_referrals, [&](const CCKICommandEntry& e) {
            return Expired(e.created, kReferralLifetime);
        });
    }
    // Declared before the lock so it outlives it; expired entries are moved in and the null slots
    // they leave are erased in one pass.
    std::vector<std::unique_ptr<CMSNFtpCommandEntry>> expired;
    {
        std::lock_guard lock(m_ftpLock);
        for (auto& e : m_fileTransfers)
            if (Expired(e->created, kFileTransferLifetime))
                expired.push_back(std::move(e));
        std::erase(m_fileTransfers, nullptr);
    }
    // Sockets close and ciphers go outside the lock.
    return 0;
}

std::optional<std::chrono::milliseconds> CMSNMainConnection::IdleWorkDelay() {
    std::optional<int64_t> soonest; // seconds since 1970 at which an entry has expired
    const auto consider = [&](int64_t at) {
        if (!soonest || at < *soonest)
            soonest = at;
    };
    {
        std::lock_guard lock(m_referralLock);
        for (const CCKICommandEntry& e : m_referrals)
            consider(e.created + kReferralLifetime + 1);
    }
    {
        std::lock_guard lock(m_ftpLock);
        for (const auto& e : m_fileTransfers)
            consider(e->created + kFileTransferLifetime + 1);
    }
    if (!soonest)
        return std::nullopt;
    // An injected clock can jump at any moment, so a short poll replaces the computed delay.
    if (m_ownSecondsClock)
        return std::chrono::milliseconds(20);
    // Seconds until the soonest expiry, never negative: soonest 161 at now 130 waits 31 s, and an
    // overdue entry gives 0.
    return std::chrono::seconds(std::max<int64_t>(*soonest - m_now(), 0));
}

namespace {

void ReportDroppedReferral() {
    PostStatusText(
        "Too many switchboard referrals wait on one MSN connection: the oldest is dropped.");
}

} // namespace

void CMSNMainConnection::RequestSwitchboard(CMSNSessionConnection* owner,
                                            std::unique_ptr<CAbstractNetIO> transport,
                                            const std::string& switchboardAddress,
                                            const CNetClock* clock) {
    // Without an owner or a transport nothing is queued, and the transport is destroyed with the
    // argument.
    if (owner == nullptr || !transport)
        return;
    // The client's wait is measured from here, on the caller's clock when one is given, else on
    // the system clock.
    const CNetClock::TimePoint requested = (clock != nullptr ? *clock : CNetClock::System()).Now();
    {
        std::lock_guard lock(m_referralLock);
        // The cap check and the push share one lock, so two concurrent requests of an owner cannot
        // both pass the check.
        DropOldestSwitchboardBeyondCap(owner);
        m_switchboardRequests.push_back(
            {owner, std::move(transport), switchboardAddress, clock, requested});
    }
    // Wakes the listener's thread, which builds the connection in StartRequestedSwitchboards.
    RequestIdleStep();
}

// Counts the owner's waiting and queued switchboards together; at 32 or more one is removed, so
// the caller's push leaves 32.
void CMSNMainConnection::DropOldestSwitchboardBeyondCap(CMSNSessionConnection* owner) {
    const auto ofOwner = [owner](const auto& e) { return e.owner == owner; };
    if (static_cast<std::size_t>(
            std::count_if(m_waitingSwitchboards.begin(), m_waitingSwitchboards.end(), ofOwner) +
            std::count_if(m_switchboardRequests.begin(), m_switchboardRequests.end(), ofOwner)) <
        kMaxPendingReferrals)
        return;
    // Started connections are older than requests still queued.
    const auto waiting =
        std::find_if(m_waitingSwitchboards.begin(), m_waitingSwitchboards.end(), ofOwner);
    // Removing the entry first means the connection's own later SwitchboardWaitOver finds nothing
    // to erase.
    if (waiting != m_waitingSwitchboards.end()) {
        // It stays alive while it is on the list (it leaves under this lock); once off it, it
        // ends on its own thread and is never touched here again.
        CMSNSessionConnection* connection = waiting->connection;
        m_waitingSwitchboards.erase(waiting);
        connection->StopWaitingForClient();
    } else {
        // With no waiting connection of the owner, its first queued request goes; the count above
        // was at least 32, so one exists.
        m_switchboardRequests.erase(
            std::find_if(m_switchboardRequests.begin(), m_switchboardRequests.end(), ofOwner));
    }
    ReportDroppedReferral();
}

// Erasing by pointer does nothing when the cap or PurgeOwner already removed the entry.
void CMSNMainConnection::SwitchboardWaitOver(CMSNSessionConnection* connection) {
    std::lock_guard lock(m_referralLock);
    std::erase_if(m_waitingSwitchboards,
                  [connection](const WaitingSwitchboard& w) { return w.connection == connection; });
}

std::size_t CMSNMainConnection::PendingSwitchboardCount(CMSNSessionConnection* owner) {
    std::lock_guard lock(m_referralLock);
    const auto ofOwner = [owner](const auto& e) { return e.owner == owner; };
    return static_cast<std::size_t>(
        std::count_if(m_waitingSwitchboards.begin(), m_waitingSwitchboards.end(), ofOwner) +
        std::count_if(m_switchboardRequests.begin(), m_switchboardRequests.end(), ofOwner));
}

void CMSNMainConnection::RequestTransfer(CMSNSessionConnection* owner,
                                         std::unique_ptr<CMSNTransferSetup> setup) {
    if (!setup)
        return;
    // std::function needs a copyable callable, so the move-only setup is held through a shared
    // pointer and moved out when the factory runs.
    auto shared = std::make_shared<std::unique_ptr<CMSNTransferSetup>>(std::move(setup));
    RequestConnection(owner, [this, shared]() -> CSessionConnection* {
        return new CMSNSessionConnection(this, std::move(*shared));
    });
}

void CMSNMainConnection::RequestConnection(CMSNSessionConnection* owner,
                                           std::function<CSessionConnection*()> factory) {
    if (!factory)
        return;
    {
        std::lock_guard lock(m_referralLock);
        m_connectionRequests.push_back({owner, std::move(factory)});
    }
    RequestIdleStep();
}

// Takes the whole queue under the lock and runs the factories outside it, so building these
// connections never holds m_referralLock.
void CMSNMainConnection::StartRequestedConnections() {
    std::vector<ConnectionRequest> requests;
    {
        std::lock_guard lock(m_referralLock);
        requests.swap(m_connectionRequests);
    }
    for (auto& r : requests) {
        CSessionConnection* connection = r.factory();
        if (connection == nullptr)
            continue;
        // The listener's network clock, when set, is handed to each new connection before it
        // starts.
        if (m_netClock != nullptr)
            connection->SetClock(m_netClock);
        // A connection whose Start fails is deleted here; one that starts is no longer held by
        // this method.
        if (!connection->Start())
            delete connection;
    }
}

// Generic requests are served first. Switchboards, unlike them, are built and started while
// m_referralLock is held, which keeps each owner alive against a concurrent PurgeOwner.
void CMSNMainConnection::StartRequestedSwitchboards() {
    StartRequestedConnections();
    std::vector<SwitchboardRequest> requests;
    std::lock_guard lock(m_referralLock);
    if (m_switchboardRequests.empty())
        return;
    requests.swap(m_switchboardRequests);
    for (auto& r : requests) {
        // The owner purges its requests under this lock before it stops: it is alive here, and
        // the new connection joins its children before it can end.
        auto* connection =
            new CMSNSessionConnection(this, std::move(r.transport), r.address, r.owner);
        if (r.clock != nullptr)
            connection->SetClock(r.clock);
        // The wait clock gets the request time, so the client's wait counts from the referral and
        // not from the build.
        connection->SetWaitClock(r.clock, r.requested);
        // Only a connection that joined this listener waits on its list: it leaves the list
        // itself before it ends.
        const bool joined = connection->Listener() != nullptr;
        if (joined)
            m_waitingSwitchboards.push_back({r.owner, connection});
        // On a failed start the entry pushed just above is still the last one, so pop_back removes
        // exactly it before the connection is detached from its owner and deleted.
        if (!connection->Start()) {
            if (joined)
                m_waitingSwitchboards.pop_back();
            r.owner->RemoveChildConnection(connection);
            delete connection;
        }
    }
}

// Serves queued requests before building the accepted socket's connection, then gives it the
// listener's network clock for its timing and its waits.
void CMSNMainConnection::OnAccept(CSocket socket) {
    StartRequestedSwitchboards();
    auto* connection = new CMSNSessionConnection(this, std::move(socket));
    if (m_netClock != nullptr) {
        connection->SetClock(m_netClock);
        connection->SetWaitClock(m_netClock);
    }
    if (!connection->Start())
        delete connection;
}

void CMSNMainConnection::AddReferral(CMSNSessionConnection* owner, const std::string& cookie) {
    if (owner == nullptr || cookie.empty())
        return;
    // The entry's time and the owner's identity are read before the lock is taken.
    CCKICommandEntry entry{owner, m_now(), cookie, owner->GetUserIdentity()};
    std::lock_guard lock(m_referralLock);
    const auto ofOwner = [owner](const CCKICommandEntry& e) { return e.owner == owner; };
    // At 32 entries of the owner, the first one, the oldest since entries are appended, is dropped
    // before the new one is added.
    if (static_cast<std::size_t>(std::count_if(m_referrals.begin(), m_referrals.end(), ofOwner)) >=
        kMaxPendingReferrals) {
        m_referrals.erase(std::find_if(m_referrals.begin(), m_referrals.end(), ofOwner));
        ReportDroppedReferral();
    }
    m_referrals.push_back(std::move(entry));
}

CMSNSessionConnection*
CMSNMainConnection::TakeReferral(const std::string& account, const std::string& cookie,
                                 const std::function<void(CMSNSessionConnection&)>& attach) {
    // The match, the removal and the attach call all run under m_referralLock, which PurgeOwner
    // also takes.
    std::lock_guard lock(m_referralLock);
    const int64_t now = m_now();
    const auto it = std::find_if(m_referrals.begin(), m_referrals.end(), [&](const auto& e) {
        // Account and cookie compare exactly; an entry past its lifetime but not yet removed by
        // OnIdle does not match.
        return e.account == account && e.cookie == cookie && now - e.created <= kReferralLifetime;
    });
    if (it == m_referrals.end())
        return nullptr;
    CMSNSessionConnection* owner = it->owner;
    m_referrals.erase(it);
    ++m_referralsTaken;
    // The owner purges its entries under this lock before it stops, so it is alive here.
    if (attach)
        attach(*owner);
    return owner;
}

// Removes the owner from all five lists.
void CMSNMainConnection::PurgeOwner(CMSNSessionConnection* owner) {
    {
        std::lock_guard lock(m_referralLock);
        std::erase_if(m_referrals, [&](const auto& e) { return e.owner == owner; });
        std::erase_if(m_switchboardRequests, [&](const auto& r) { return r.owner == owner; });
        // Its waiting switchboards are its children: its stop ends them.
        std::erase_if(m_waitingSwitchboards, [&](const auto& w) { return w.owner == owner; });
        std::erase_if(m_connectionRequests, [&](const auto& r) { return r.owner == owner; });
    }
    // Declared before the lock guard, so the dropped entries are destroyed after m_ftpLock is
    // released.
    std::vector<std::unique_ptr<CMSNFtpCommandEntry>> dropped;
    std::lock_guard lock(m_ftpLock);
    for (auto& e : m_fileTransfers)
        if (e->owner == owner)
            dropped.push_back(std::move(e));
    std::erase(m_fileTransfers, nullptr);
}

std::size_t CMSNMainConnection::ReferralCount() {
    std::lock_guard lock(m_referralLock);
    return m_referrals.size();
}

void CMSNMainConnection::AddFileTransfer(CMSNSessionConnection* owner, const std::string& key,
                                         CSocket socket,
                                         std::unique_ptr<CMSNTransferCiphers> ciphers) {
    if (owner == nullptr)
        return;
    // The entry is filled before the lock is taken; only the push is locked.
    auto entry = std::make_unique<CMSNFtpCommandEntry>();
    entry->owner = owner;
    entry->created = m_now();
    entry->key = key;
    entry->socket = std::move(socket);
    entry->ciphers = std::move(ciphers);
    std::lock_guard lock(m_ftpLock);
    m_fileTransfers.push_back(std::move(entry));
}

std::unique_ptr<CMSNFtpCommandEntry> CMSNMainConnection::TakeFileTransfer(const std::string& key) {
    std::lock_guard lock(m_ftpLock);
    // The first entry with an equal key is taken; the caller then owns its socket and ciphers, and
    // OnIdle no longer sees it.
    const auto it = std::find_if(m_fileTransfers.begin(), m_fileTransfers.end(),
                                 [&](const auto& e) { return e->key == key; });
    if (it == m_fileTransfers.end())
        return nullptr;
    std::unique_ptr<CMSNFtpCommandEntry> entry = std::move(*it);
    m_fileTransfers.erase(it);
    return entry;
}

} // namespace krel

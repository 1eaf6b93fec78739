/*
 * Opens a port mapping on the router through a UPnP gateway and removes it again, keeping one
 * mapping per manager. A process-wide default gateway finder, guarded by g_finderLock, is copied
 * into each manager when it is constructed, so SetDefaultGatewayFinder affects only managers
 * created afterwards. AddMapping tries external ports from m_first up to but not including m_end
 * until the gateway accepts one; RemoveMapping discovers the gateway again and deletes that
 * mapping. The destructor removes the mapping and forgets it even when the gateway cannot be
 * reached.
 */
#include "session/UPnPNetManager.h"

#include <mutex>

namespace krel {
namespace {

// How long the SSDP search waits for the router's answer.
constexpr int kDiscoveryMs = 2000;

std::mutex g_finderLock;
CUPnPNetManager::GatewayFinder& DefaultFinder() {
    // Built once on first use; by default it runs an SSDP search with a 2000 ms wait.
    static CUPnPNetManager::GatewayFinder finder = [] {
        return CUPnPGateway::Discover(kDiscoveryMs);
    };
    return finder;
}

} // namespace

void CUPnPNetManager::SetDefaultGatewayFinder(GatewayFinder finder) {
    std::lock_guard lock(g_finderLock);
    // An empty finder restores the default discovery instead of leaving no finder.
    DefaultFinder() = finder ? std::move(finder)
                             : GatewayFinder([] { return CUPnPGateway::Discover(kDiscoveryMs); });
}

CUPnPNetManager::CUPnPNetManager(int firstExternalPort, int endExternalPort)
    : m_first(firstExternalPort), m_end(endExternalPort) {
    std::lock_guard lock(g_finderLock);
    m_finder = DefaultFinder();
}

CUPnPNetManager::~CUPnPNetManager() {
    (void)RemoveMapping(true);
}

void CUPnPNetManager::Forget() {
    // A negative port means no mapping is held.
    m_mappedPort = -1;
    m_protocol.clear();
    m_externalAddress.clear();
}

bool CUPnPNetManager::AddMapping(const std::string& internalClient, int internalPort,
                                 const std::string& description, const std::string& protocol) {
    // An existing mapping must be removed first; if the gateway cannot remove it, no new one is
    // attempted.
    if (m_mappedPort >= 0 && !RemoveMapping(false))
        return false;
    Forget();
    if (m_first >= m_end || internalPort < 1 || internalPort > 65535 || !m_finder)
        return false;
    std::unique_ptr<CUPnPGateway> gateway = m_finder();
    if (!gateway)
        return false;
    // With no internal client given, the gateway's own view of this host's LAN address is used.
    const std::string client = internalClient.empty() ? gateway->LanAddress() : internalClient;
    // With m_first 5000 and m_end 5003 the ports tried are 5000, 5001 and 5002; ports above 65535
    // end the loop and ports below 1 are skipped.
    for (int port = m_first; port < m_end && port <= 65535; ++port) {
        if (port < 1)
            continue;
        const int r = gateway->AddPortMapping(static_cast<uint16_t>(port),
                                              static_cast<uint16_t>(internalPort), client,
                                              description, protocol);
        if (r == 0) {
            m_mappedPort = port;
            m_protocol = protocol;
            std::string external;
            // The mapping counts as made even when the external address cannot be read; the
            // address is then left empty.
            if (gateway->GetExternalIPAddress(external) == 0)
                m_externalAddress = external;
            break;
        }
        // Only a conflict moves on to the next port; any other error ends the search.
        if (r != kUPnPConflictInMapping)
            break;
    }
    return m_mappedPort >= 0;
}

bool CUPnPNetManager::RemoveMapping(bool forget) {
    if (m_mappedPort < 0)
        return true;
    bool removed = false;
    if (m_finder) {
        if (std::unique_ptr<CUPnPGateway> gateway = m_finder()) {
            const int r =
                gateway->DeletePortMapping(static_cast<uint16_t>(m_mappedPort), m_protocol);
            // A mapping the gateway no longer has counts as removed.
            removed = r == 0 || r == kUPnPNoSuchEntry;
        }
    }
    // With forget set, the state is cleared even when removal failed, so the manager no longer
    // claims the port.
    if (removed || forget)
        Forget();
    return removed;
}

} // namespace krel

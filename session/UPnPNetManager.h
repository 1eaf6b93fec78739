#pragma once

// One port mapping on the router: an external port from a range, forwarded to a local port, and
// its removal. The P2P code decides when to map and which local port. The gateway is looked up
// for each operation (the router may have restarted in between).

#include "platform/UPnP.h"

#include <functional>
#include <memory>
#include <string>

namespace krel {

class CUPnPNetManager {
public:
    // Finds the gateway for one operation; null when there is none.
    using GatewayFinder = std::function<std::unique_ptr<CUPnPGateway>()>;

    // The external ports tried are first .. end-1.
    CUPnPNetManager(int firstExternalPort, int endExternalPort);
    // Removes the mapping.
    ~CUPnPNetManager();
    CUPnPNetManager(const CUPnPNetManager&) = delete;
    CUPnPNetManager& operator=(const CUPnPNetManager&) = delete;

    // Maps the first free external port of the range to the internal port. An existing mapping
    // is removed first (a failed removal fails). The internal client defaults to this host's
    // address on the gateway's network. A port already taken (718) tries the next one; any other
    // error stops. True when a mapping exists afterwards.
    bool AddMapping(const std::string& internalClient, int internalPort,
                    const std::string& description, const std::string& protocol);
    // Removes the mapping; nothing to do without one. A mapping the router no longer has (714,
    // after a reboot) counts as removed. Forgotten when removed or when forget is set. True when
    // it is gone from the router.
    bool RemoveMapping(bool forget);

    int MappedPort() const { return m_mappedPort; }
    const std::string& ExternalAddress() const { return m_externalAddress; }
    const std::string& Protocol() const { return m_protocol; }

    // The finder used by managers made from now on: SSDP discovery by default. Tests point it
    // at a gateway of their own.
    static void SetDefaultGatewayFinder(GatewayFinder finder);
    void SetGatewayFinder(GatewayFinder finder) { m_finder = std::move(finder); }

private:
    void Forget();

    int m_first;
    int m_end;
    std::string m_protocol;
    std::string m_externalAddress;
    int m_mappedPort = -1;
    GatewayFinder m_finder;
};

} // namespace krel

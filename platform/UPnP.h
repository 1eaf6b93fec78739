#pragma once

// The router's port mappings over UPnP (an Internet Gateway Device), on libminiupnpc. The only
// place that includes its headers. A gateway is found by SSDP discovery on the local network or
// read from a known description URL; its control calls return 0 or the UPnP error code.

#include <cstdint>
#include <memory>
#include <string>

namespace krel {

// UPnP error codes the callers act on.
inline constexpr int kUPnPNoSuchEntry = 714;       // the mapping to remove does not exist
inline constexpr int kUPnPConflictInMapping = 718; // the external port is taken

class CUPnPGateway {
public:
    ~CUPnPGateway();
    CUPnPGateway(const CUPnPGateway&) = delete;
    CUPnPGateway& operator=(const CUPnPGateway&) = delete;

    // Searches the local network for up to delayMs and keeps the first valid gateway; null
    // when none answers.
    static std::unique_ptr<CUPnPGateway> Discover(int delayMs);
    // The gateway whose root description is at that URL; null when it cannot be read.
    static std::unique_ptr<CUPnPGateway> FromDescriptionUrl(const std::string& url);

    // This host's address on the gateway's network, as the gateway sees it.
    const std::string& LanAddress() const { return m_lanAddress; }
    [[nodiscard]] int AddPortMapping(uint16_t externalPort, uint16_t internalPort,
                                     const std::string& internalClient,
                                     const std::string& description, const std::string& protocol);
    [[nodiscard]] int DeletePortMapping(uint16_t externalPort, const std::string& protocol);
    [[nodiscard]] int GetExternalIPAddress(std::string& address);

private:
    struct State;
    explicit CUPnPGateway(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
    std::string m_lanAddress;
};

} // namespace krel

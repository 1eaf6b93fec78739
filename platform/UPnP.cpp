/*
 * Wraps libminiupnpc. The two finders fill a State with the gateway's URLs and IGD data. Every
 * control call goes to urls.controlURL, with the service type stored in data.first. State frees
 * the URLs when it is destroyed, but only when haveUrls was set, so each finder sets that flag
 * before any return that could drop a filled State.
 */
#include "platform/UPnP.h"

#include <array>
#include <cstring>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>

namespace krel {

struct CUPnPGateway::State {
    UPNPUrls urls{};
    IGDdatas data{};
    // Set once the library has filled urls, so that the destructor frees them only then.
    bool haveUrls = false;
    ~State() {
        if (haveUrls)
            FreeUPNPUrls(&urls);
    }
};

CUPnPGateway::CUPnPGateway(std::unique_ptr<State> state) : m_state(std::move(state)) {}

CUPnPGateway::~CUPnPGateway() = default;

std::unique_ptr<CUPnPGateway> CUPnPGateway::Discover(int delayMs) {
    int error = 0;
    // delayMs bounds the search. UPNP_LOCAL_PORT_ANY lets the library pick the local port, 0 asks
    // for no IPv6, and 2 is the multicast TTL.
    UPNPDev* devices = upnpDiscover(delayMs, nullptr, nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
    if (devices == nullptr)
        return nullptr;
    auto state = std::make_unique<State>();
    std::array<char, 64> lan{};
    const int found = UPNP_GetValidIGD(devices, &state->urls, &state->data, lan.data(), lan.size());
    // The device list is freed once the gateway has been picked from it.
    freeUPNPDevlist(devices);
    // Any nonzero result has filled urls, even a result rejected just below, so the State must
    // free them.
    if (found != 0)
        state->haveUrls = true;
    // 1: a connected gateway; 2: a gateway that reports itself not connected (it may still
    // map ports). Other devices are no gateways.
    if (found != 1 && found != 2)
        return nullptr;
    std::unique_ptr<CUPnPGateway> gateway(new CUPnPGateway(std::move(state)));
    // lan was zero-filled, so it ends in a terminator even when the library writes nothing to it.
    gateway->m_lanAddress = lan.data();
    return gateway;
}

std::unique_ptr<CUPnPGateway> CUPnPGateway::FromDescriptionUrl(const std::string& url) {
    auto state = std::make_unique<State>();
    std::array<char, 64> lan{};
    // Only a result of 1 counts as a gateway here.
    if (UPNP_GetIGDFromUrl(url.c_str(), &state->urls, &state->data, lan.data(), lan.size()) != 1)
        return nullptr;
    state->haveUrls = true;
    // A description without a control URL gives no gateway. The State's destructor frees the URLs,
    // because haveUrls is already set.
    if (state->urls.controlURL == nullptr || state->urls.controlURL[0] == '\0')
        return nullptr;
    std::unique_ptr<CUPnPGateway> gateway(new CUPnPGateway(std::move(state)));
    gateway->m_lanAddress = lan.data();
    return gateway;
}

int CUPnPGateway::AddPortMapping(uint16_t externalPort, uint16_t internalPort,
                                 const std::string& internalClient, const std::string& description,
                                 const std::string& protocol) {
    const std::string external = std::to_string(externalPort);
    const std::string internal = std::to_string(internalPort);
    // A null remote host means any remote host, and a lease of "0" asks for a mapping without a
    // time limit.
    return UPNP_AddPortMapping(m_state->urls.controlURL, m_state->data.first.servicetype,
                               external.c_str(), internal.c_str(), internalClient.c_str(),
                               description.c_str(), protocol.c_str(), nullptr, "0");
}

int CUPnPGateway::DeletePortMapping(uint16_t externalPort, const std::string& protocol) {
    const std::string external = std::to_string(externalPort);
    return UPNP_DeletePortMapping(m_state->urls.controlURL, m_state->data.first.servicetype,
                                  external.c_str(), protocol.c_str(), nullptr);
}

int CUPnPGateway::GetExternalIPAddress(std::string& address) {
    std::array<char, 64> buffer{};
    const int r = UPNP_GetExternalIPAddress(m_state->urls.controlURL,
                                            m_state->data.first.servicetype, buffer.data());
    // address changes only when the call succeeds.
    if (r == 0)
        address = buffer.data();
    return r;
}

} // namespace krel

#pragma once

// What the session core needs from the service list (listen ports, default servers, the IM
// client configurators' registration), as an interface that the program installs at start-up.
// Until something is installed the calls do nothing and report defaults, so the proxy runs
// stand-alone (tests, benchmarks). Everything for the user goes through the glue
// (foundation/GuiGlue.h).

#include <cstdint>
#include <string>

namespace krel {

class CMainConnection;

// Implemented by the service list.
class CServiceHooks {
public:
    virtual ~CServiceHooks() = default;
    // The stored listen port of a service and listener kind, else the default port.
    virtual uint16_t GetListenPort(const std::string& service, int kind, uint16_t defaultPort) {
        (void)service;
        (void)kind;
        return defaultPort;
    }
    virtual void RegisterService(const std::string& service) { (void)service; }
    virtual void UnregisterService(const std::string& service) { (void)service; }
    // The IM client configurators learn of a listener's service, kind, address and port.
    virtual void RegisterListener(CMainConnection& listener) { (void)listener; }
    virtual void ReregisterListener(CMainConnection& listener) { (void)listener; }
    virtual void UnregisterListener(CMainConnection& listener) { (void)listener; }
    virtual void NotifyClientConnected(CMainConnection& listener) { (void)listener; }
    // The service's default server as "host:port"; empty when none.
    virtual std::string GetDefaultServer(const std::string& service) {
        (void)service;
        return {};
    }
};

// Installed hooks live as long as the program's proxies; pass nullptr to remove them. The
// getter never returns null (a do-nothing instance stands in).
void SetServiceHooks(CServiceHooks* hooks);
CServiceHooks& ServiceHooks();

} // namespace krel

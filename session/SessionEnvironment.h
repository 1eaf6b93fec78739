#pragma once

// What the session core needs from the rest of the program, as two small interfaces that the
// program installs at start-up: the service list (listen ports, default servers, the IM client
// configurators' registration) and the user interface (status lines, tray states, error boxes).
// Until something is installed the calls do nothing and report defaults, so the proxy runs
// stand-alone (tests, benchmarks).

#include "foundation/GuiEvents.h" // TrayState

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

// Implemented by the user interface glue. Calls come from worker threads.
class CSessionEventSink {
public:
    virtual ~CSessionEventSink() = default;
    virtual void PostStatusLine(const std::string& text) { (void)text; }
    virtual void PostTrayIconState(int state) { (void)state; }
    // A modal error box (the listener's bind failure).
    virtual void ShowErrorBox(const std::string& text, const std::string& caption) {
        (void)text;
        (void)caption;
    }
};

// Installed hooks live as long as the program's proxies; pass nullptr to remove them. The
// getters never return null (a do-nothing instance stands in).
void SetServiceHooks(CServiceHooks* hooks);
CServiceHooks& ServiceHooks();
void SetSessionEventSink(CSessionEventSink* sink);
CSessionEventSink& SessionEventSink();

} // namespace krel

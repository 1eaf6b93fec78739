#pragma once

// A fresh home, settings and service list for MSN tests: KREL_HOME is a new temporary folder,
// the MSN listeners bind free loopback ports (port 0 in the per-service settings) and the
// login server is whatever the test names.

#include "GuiRecorder.h"
#include "TempHome.h"
#include "foundation/ConfigManager.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "msn/MSNMainConnection.h"
#include "msn/ProgramObjects.h"
#include "msn/ServiceList.h"
#include "platform/Registry.h"
#include "session/SessionEnvironment.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace krel::testsupport {

inline const std::string kMSNServiceKey = ServiceSettingsPath("MSN");

// Waits for a condition; false when it did not hold within the limit.
template <typename Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

using ::testsupport::FreshHome;

// Collects what the proxy posts to the interface (status lines among it).
using StatusLines = ::testsupport::GuiRecorder;

// Switches off the configurators of the named IM clients: the relay tests drive the listeners
// with scripted clients, so no client program is looked for or started, and only the generic
// client uses the listeners.
inline void SwitchOffNamedClients() {
    for (const char* section :
         {"MSN Messenger", "Windows Messenger", "Trillian", "Gaim", "Miranda"})
        RegistrySetInt(IMClientSettingsPath(section), "Enabled", 0);
}

// One proxy: the program's objects, both MSN listeners running on free ports.
class ProxyUnderTest {
public:
    // Before the listeners start, the test may adjust them (clocks); setup holds the test's fakes.
    explicit ProxyUnderTest(const std::string& loginServer,
                            const std::function<void(CMSNMainConnection&)>& prepare = {},
                            ProgramSetup setup = {}) {
        RegistrySetInt(kMSNServiceKey, "DirectServiceListenPort", 0);
        RegistrySetInt(kMSNServiceKey, "Socks4ServiceListenPort", 0);
        RegistrySetString(kMSNServiceKey, "LoginServer", loginServer);
        SwitchOffNamedClients();
        m_core = std::make_unique<CProgramObjects>(std::move(setup));
        for (std::size_t i = 0; i < Services().ListenerCount(); ++i)
            if (prepare)
                prepare(*static_cast<CMSNMainConnection*>(Services().GetListenerAt(i)));
        m_core->StartServices();
        EXPECT_TRUE(WaitFor([&] {
            return Direct() != nullptr && Socks() != nullptr && Bound(Direct()) && Bound(Socks());
        }));
    }

    ServiceList& Services() { return m_core->Services(); }
    CMSNMainConnection* Direct() const { return Listener(0); }
    CMSNMainConnection* Socks() const { return Listener(1); }
    std::string DirectAddress() const {
        return "127.0.0.1:" + std::to_string(Direct()->GetListenPort());
    }
    std::string SocksAddress() const {
        return "127.0.0.1:" + std::to_string(Socks()->GetListenPort());
    }

private:
    CMSNMainConnection* Listener(int kind) const {
        return static_cast<CMSNMainConnection*>(m_core->Services().FindListener("MSN", kind));
    }
    static bool Bound(CMainConnection* l) {
        return l->IsRunning() && l->GetListenAddress() == "127.0.0.1";
    }

    std::unique_ptr<CProgramObjects> m_core;
};

} // namespace krel::testsupport

#pragma once

// The owner of the program-wide objects of the proxy core. Code everywhere reaches them through
// the free accessors (GetConfigManager and the setting getters, GetSymmetricCipherList,
// GetAsymmetricNegotiatorList, GetServiceList, ServiceHooks, SessionEventSink,
// GetMSNSessionDefaults); this object creates each one, publishes it to its accessor, and at the
// end withdraws and destroys them, both in the application's start-up and shut-down order:
//
//   start-up:  event sink, service list (+ its listeners and configurators), settings manager,
//              symmetric cipher list (stored order), negotiator list (+ Diffie-Hellman),
//              conversation defaults; then, separately, StartServices.
//   shut-down: services stop (every connection and conversation has ended), the accessors are
//              withdrawn, then settings manager (writes back, records the clean end),
//              negotiator list, symmetric cipher list, service list, event sink go.
//
// The keyring, crypto service table and plug-ins join this order where the application object
// places them once they exist. A test builds the whole core with its own fakes in one line:
//   CProgramObjects core({.eventSink = std::make_unique<FakeSink>()});
// Only one instance may exist at a time: the accessors are process-wide.

#include "crypto/SymmetricCipherList.h"
#include "foundation/ConfigManager.h"
#include "msn/MSNSession.h"
#include "msn/ServiceList.h"
#include "session/AsymmetricNegotiatorList.h"
#include "session/SessionEnvironment.h"

#include <memory>

namespace krel {

// What a caller may put in instead of the core's own parts. Empty members take the defaults.
struct ProgramSetup {
    // Status lines, tray states and error boxes (the user interface, or stderr). None: dropped.
    std::unique_ptr<CSessionEventSink> eventSink{};
    // The conversations' notifier, clock and drop question. Unset lists are filled in with the
    // program's own cipher list and negotiator list.
    MSNSessionDefaults sessionDefaults{};
    // What the IM client configurators see of the machine (time, processes, plug-ins). None:
    // the real one. Must outlive the program objects.
    CConfiguratorEnvironment* configuratorEnvironment = nullptr;
};

class CProgramObjects {
public:
    explicit CProgramObjects(ProgramSetup setup = {});
    // Stops the services when still running, then withdraws and destroys in shut-down order.
    ~CProgramObjects();
    CProgramObjects(const CProgramObjects&) = delete;
    CProgramObjects& operator=(const CProgramObjects&) = delete;

    // The listeners start (a test may adjust them through Services() before).
    void StartServices();
    // Stops every listener and waits for all connections to end. Idempotent.
    void StopServices();

    ServiceList& Services() { return *m_services; }
    CConfigManager& Settings() { return *m_settings; }
    SymmetricCipherList& Ciphers() { return *m_ciphers; }
    AsymmetricNegotiatorList& Negotiators() { return *m_negotiators; }
    CSessionEventSink* EventSink() { return m_eventSink.get(); }

private:
    // Declared in start-up order; the destructor releases them explicitly in shut-down order.
    std::unique_ptr<CSessionEventSink> m_eventSink;
    std::unique_ptr<ServiceList> m_services;
    std::unique_ptr<CConfigManager> m_settings;
    std::unique_ptr<SymmetricCipherList> m_ciphers;
    std::unique_ptr<AsymmetricNegotiatorList> m_negotiators;
    bool m_running = false;
};

} // namespace krel

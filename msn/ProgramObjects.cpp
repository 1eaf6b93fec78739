#include "msn/ProgramObjects.h"

#include "crypto/SystemSigningKey.h"
#include "session/DHNegotiator.h"

#include <utility>

namespace krel {

CProgramObjects::CProgramObjects(ProgramSetup setup) : m_dispatcher(setup.dispatcher) {
    // A new run: nothing of an earlier one in this process (tests) holds.
    ClearShuttingDown();
    ResetClientProtocolMode();
    SetGuiDispatcher(m_dispatcher);

    // The language pack first: every text after it may come from it. Its settings entry is
    // read straight from the profile, since the settings manager does not exist yet.
    m_languagePack = std::make_unique<CI18N>(
        SystemLanguagePackVerifier(), [](const std::string& text, const std::string& caption) {
            PostAlert(text, caption, AlertEvent::Icon::Warning);
        });
    if (setup.loadLanguagePack)
        (void)m_languagePack->LoadLanguagePack(ReadStoredStringSetting(LanguageFileLiteMSN));
    SetLanguagePack(m_languagePack.get());

    // The service list; its listeners read their ports through the hooks when made.
    m_services = std::make_unique<ServiceList>();
    SetServiceList(m_services.get());
    SetServiceHooks(m_services.get());
    m_services->Init(setup.configuratorEnvironment);
    // Then the settings, which tell the service list's configurators whether the previous run
    // ended cleanly.
    m_settings = std::make_unique<CConfigManager>(m_services.get());
    SetConfigManager(m_settings.get());
    // The cipher list and the negotiator list (with the built-in Diffie-Hellman negotiator),
    // each in the user's stored preference order; every conversation reads both.
    m_ciphers = std::make_unique<SymmetricCipherList>();
    LoadSymmetricCipherOrder(*m_ciphers);
    SetSymmetricCipherList(m_ciphers.get());
    m_negotiators = std::make_unique<AsymmetricNegotiatorList>();
    LoadAsymmetricNegotiatorOrder(*m_negotiators);
    RegisterDHNegotiator(*m_negotiators);
    SetAsymmetricNegotiatorList(m_negotiators.get());

    MSNSessionDefaults defaults = std::move(setup.sessionDefaults);
    if (defaults.ciphers == nullptr)
        defaults.ciphers = m_ciphers.get();
    if (defaults.negotiators == nullptr)
        defaults.negotiators = m_negotiators.get();
    SetMSNSessionDefaults(std::move(defaults));
    SetCoreCommands(this);
}

CProgramObjects::~CProgramObjects() {
    StopServices();
    SetCoreCommands(nullptr);
    // No conversation is left, so nothing reads the defaults or the lists any more.
    SetMSNSessionDefaults({});
    SetAsymmetricNegotiatorList(nullptr);
    SetSymmetricCipherList(nullptr);
    ClearConfigManager();
    // The settings are written back and the clean end recorded; the cipher order is not written
    // here: it is saved where it is changed, so a stored order stays as the user left it.
    m_settings.reset();
    m_negotiators.reset();
    m_ciphers.reset();
    // The listeners unregister through the hooks while the list goes.
    m_services.reset();
    SetServiceHooks(nullptr);
    SetServiceList(nullptr);
    SetLanguagePack(nullptr);
    m_languagePack.reset();
    SetGuiDispatcher(nullptr);
    // The run is over; a later one in this process starts afresh.
    ClearShuttingDown();
}

void CProgramObjects::StartServices() {
    m_services->Start();
    m_running = true;
}

void CProgramObjects::StopServices() {
    if (!m_running)
        return;
    // First: a connection thread waiting for the user's answer, or for the interface's thread
    // (which may be this one), is released at once instead of holding up the stop.
    SetShuttingDown();
    m_services->StopServices(true);
    m_running = false;
}

void CProgramObjects::CloseSession(uint64_t sessionId) {
    m_services->CloseSession(sessionId);
}

void CProgramObjects::RebindListeners(bool allowRemote) {
    m_services->RebindListeners(allowRemote);
}

void CProgramObjects::KeyAddressChanged(const std::string& email) {
    m_services->KeyAddressChanged(email);
}

bool CProgramObjects::HasActiveConnections() {
    return m_services->HasActiveConnections();
}

} // namespace krel

#include "msn/ProgramObjects.h"

#include "crypto/GuiKeyGlue.h"
#include "crypto/KrelDoc.h"
#include "crypto/SystemSigningKey.h"
#include "msn/ConfiguratorEnvironment.h"
#include "msn/ProgramSettingsCore.h"
#include "platform/Paths.h"
#include "session/DHNegotiator.h"
#include "session/WrappedAuthenticatedNegotiator.h"

#include <mutex>
#include <utility>

namespace krel {

// What the crypto service table reaches of the program: the keyring (once attached), the
// interface through the glue's key messages (a key's password, the question whether to accept a
// key built by a plug-in, a plug-in's key list views) and the service list.
class CProgramCryptoHost : public CKrelCryptoHost {
public:
    explicit CProgramCryptoHost(ServiceList& services) : m_services(services) {}

    void AttachKeyring(CKrelDoc* keyring, CKeyPolicy* policy) {
        m_keyring = keyring;
        m_keyPolicy = policy;
    }
    void SetPasswordPolicyCheck(CProgramObjects::PasswordPolicyCheck check) {
        std::lock_guard lock(m_checkLock);
        m_passwordCheck = std::move(check);
    }
    bool CheckPasswordPolicy(QWidget* window, std::string_view password) override {
        CProgramObjects::PasswordPolicyCheck check;
        {
            std::lock_guard lock(m_checkLock);
            check = m_passwordCheck;
        }
        return check && check(window, password);
    }
    CKrelDoc* Keyring() const { return m_keyring; }

    std::unique_ptr<CAbstractAsymKey>
    SelectOwnKey(std::optional<std::string_view> account, std::optional<std::string_view> service,
                 std::string_view cipherPattern, uint32_t sizeBits,
                 std::optional<std::string_view> keyProviders) override {
        // The key a conversation would use: open, for the account first.
        return m_keyring ? m_keyring->SelectSecretKey(account, service, cipherPattern, sizeBits,
                                                      true, keyProviders, true)
                         : nullptr;
    }
    std::unique_ptr<CAbstractAsymKey> FindKey(std::optional<std::string_view> account,
                                              std::optional<std::string_view> service,
                                              std::string_view cipherPattern, uint32_t sizeBits,
                                              std::optional<std::string_view> idText,
                                              bool secret) override {
        if (!m_keyring)
            return nullptr;
        KeyQuery query;
        if (account)
            query.account = std::string(*account);
        if (service)
            query.service = std::string(*service);
        if (!cipherPattern.empty())
            query.cipherPattern = std::string(cipherPattern);
        query.size = sizeBits;
        if (idText)
            query.idText = std::string(*idText);
        return secret ? m_keyring->FindSecretKey(query) : m_keyring->FindKey(query);
    }
    void EnumKeysByAttributes(const KeyVisitor& visit, bool matchAny, const CAttributes* properties,
                              const CAttributes* status) override {
        if (!m_keyring)
            return;
        const CAttributes none;
        m_keyring->EnumKeysByAttributes(visit, matchAny, properties ? *properties : none,
                                        status ? *status : none);
    }
    void EnumKeys(const KeyVisitor& visit, std::optional<std::string_view> service,
                  std::string_view cipherName, bool includePublic, bool includeSecret) override {
        if (m_keyring)
            m_keyring->EnumKeys(visit, service, cipherName, includePublic, includeSecret);
    }
    void UpdateKey(const CAbstractAsymKey& key) override {
        if (m_keyring)
            (void)m_keyring->UpdateKey(key, true);
    }
    int AskKeyPassword(const CAbstractAsymKey& key) override {
        return SendPasswordNeeded(key) ? 1 : 0;
    }
    // A plug-in's key list views are the interface's.
    CKrelView* CreateKeyView() override { return SendCreateKeyView(); }
    void AddKeyView(CKrelView* view) override { (void)SendAddKeyView(view); }
    void RemoveKeyView(CKrelView* view) override { (void)SendRemoveKeyView(view); }
    // A key a plug-in built joins the keyring as a peer's key does: by the settings, or by the
    // user's answer; without an interface (or a keyring) it does not.
    void OfferPublicKey(const CAbstractAsymKey& key) override {
        if (m_keyPolicy != nullptr)
            (void)m_keyPolicy->DecideOnPeerKey(key);
    }
    void RegisterService(std::string_view name) override {
        m_services.RegisterServiceName(std::string(name));
    }
    void UnregisterService(std::string_view name) override {
        m_services.UnregisterServiceName(std::string(name));
    }

private:
    ServiceList& m_services;
    CKrelDoc* m_keyring = nullptr;
    CKeyPolicy* m_keyPolicy = nullptr;
    std::mutex m_checkLock;
    CProgramObjects::PasswordPolicyCheck m_passwordCheck;
};

namespace {

// A message-processing plug-in as the conversations call it. An exception of the plug-in ends
// that hook's call, not the conversation's thread.
class CPluginMessageHook : public CMessageProcessingHook {
public:
    explicit CPluginMessageHook(CMessageProcessing& plugin) : m_plugin(plugin) {}

    void ProcessOutgoing(MessageHookContext& c) override {
        try {
            m_plugin.ProcessOutgoingText(c.body, c.service, c.ownIdentity, c.sender, c.participants,
                                         c.level, c.threadId);
        } catch (...) {
        }
    }
    void ProcessIncoming(MessageHookContext& c) override {
        try {
            m_plugin.ProcessIncomingText(c.body, c.service, c.ownIdentity, c.sender, c.participants,
                                         c.level, c.threadId);
        } catch (...) {
        }
    }

private:
    CMessageProcessing& m_plugin;
};

// "PluginsDirLite-MSN", or the program's own plug-in folder, found from its location (in the
// build tree as after an install).
std::string PluginsFolder(const CConfigManager& settings) {
    std::string folder = settings.GetString(PluginsDirLiteMSN);
    if (!folder.empty())
        return folder;
    return ProgramPluginsFolder();
}

} // namespace

std::string ProgramPluginsFolder() {
    return ProgramLibraryFolder() + "/plugins";
}

CProgramObjects::CProgramObjects(ProgramSetup setup)
    : m_dispatcher(setup.dispatcher),
      m_configuratorEnvironment(setup.configuratorEnvironment != nullptr
                                    ? setup.configuratorEnvironment
                                    : &CConfiguratorEnvironment::Default()),
      m_settingsNotSaved(std::move(setup.settingsNotSaved)) {
    // A new run: nothing of an earlier one in this process (tests) holds.
    ClearShuttingDown();
    ResetClientProtocolMode();
    SetGuiDispatcher(m_dispatcher);

    // The language pack first: every text after it may come from it. Its settings entry is
    // read straight from the profile, since the settings manager does not exist yet.
    m_callersLanguagePack = setup.languagePack;
    if (m_callersLanguagePack == nullptr) {
        m_languagePack = std::make_unique<CI18N>(
            SystemLanguagePackVerifier(), [](const std::string& text, const std::string& caption) {
                PostAlert(text, caption, AlertEvent::Icon::Warning);
            });
        if (setup.loadLanguagePack)
            (void)m_languagePack->LoadLanguagePack(ReadStoredStringSetting(LanguageFileLiteMSN));
        SetLanguagePack(m_languagePack.get());
    }

    // The service list; its listeners read their ports through the hooks when made.
    m_services = std::make_unique<ServiceList>();
    SetServiceList(m_services.get());
    SetServiceHooks(m_services.get());
    m_services->Init(setup.configuratorEnvironment);
    // The crypto service table and the plug-in host; a plug-in that cannot start is named in
    // the status log.
    m_cryptoHost = std::make_unique<CProgramCryptoHost>(*m_services);
    m_cryptoTable = std::make_unique<CKrelCryptoImpl>(m_cryptoHost.get());
    m_plugins = std::make_unique<CPlugins>(
        CPlugins::Options{[](const std::string& line) { PostStatusText(line); }, std::nullopt,
                          std::move(setup.pluginKeys)});
    // Then the settings, which tell the service list's configurators whether the previous run
    // ended cleanly.
    m_settings = std::make_unique<CConfigManager>(m_services.get());
    SetConfigManager(m_settings.get());
    // The plug-ins, loaded and started before anything refers to their objects.
    m_plugins->LoadDirectory(PluginsFolder(*m_settings), m_settings->GetString(PluginsDisabled),
                             setup.pluginsReadAhead);
    m_plugins->StartAll(m_cryptoTable.get());
    m_configuratorEnvironment->SetPluginLookup([plugins = m_plugins.get()](std::string_view name) {
        return plugins->IsPluginLoaded(name);
    });
    // The cipher list and the negotiator list (with the built-in Diffie-Hellman negotiator and
    // the plug-ins' negotiators), each in the user's stored preference order; every
    // conversation reads both.
    m_ciphers = std::make_unique<SymmetricCipherList>();
    LoadSymmetricCipherOrder(*m_ciphers);
    SetSymmetricCipherList(m_ciphers.get());
    m_negotiators = std::make_unique<AsymmetricNegotiatorList>(PluginNegotiatorEntries(*m_plugins));
    LoadAsymmetricNegotiatorOrder(*m_negotiators);
    RegisterDHNegotiator(*m_negotiators);
    SetAsymmetricNegotiatorList(m_negotiators.get());

    MSNSessionDefaults defaults = std::move(setup.sessionDefaults);
    if (defaults.ciphers == nullptr)
        defaults.ciphers = m_ciphers.get();
    if (defaults.negotiators == nullptr)
        defaults.negotiators = m_negotiators.get();
    if (defaults.messageHooks.empty()) {
        for (CMessageProcessing* plugin : m_plugins->MessageProcessors()) {
            m_messageHooks.push_back(std::make_unique<CPluginMessageHook>(*plugin));
            defaults.messageHooks.push_back(m_messageHooks.back().get());
        }
    }
    if (!defaults.keyProviders) {
        defaults.keyProviders = [plugins = m_plugins.get()](const std::string& rcpt) {
            return plugins->GetKeyManagerNameList(rcpt);
        };
    }
    SetMSNSessionDefaults(std::move(defaults));
    m_settingsCore =
        std::make_unique<CProgramSettingsCore>(*m_services, *m_ciphers, *m_negotiators);
    SetSettingsCore(m_settingsCore.get());
    SetCoreCommands(this);
}

CProgramObjects::~CProgramObjects() {
    StopServices();
    SetCoreCommands(nullptr);
    SetSettingsCore(nullptr);
    m_settingsCore.reset();
    // No conversation is left: the plug-ins stop, and nothing reads the defaults or the lists
    // any more.
    m_plugins->StopAll();
    SetMSNSessionDefaults({});
    m_configuratorEnvironment->SetPluginLookup({});
    SetAsymmetricNegotiatorList(nullptr);
    SetSymmetricCipherList(nullptr);
    ClearConfigManager();
    // The settings are written back and the clean end recorded (or the caller is told why not);
    // the cipher order is not written here: it is saved where it is changed, so a stored order
    // stays as the user left it.
    if (const auto why = m_settings->SaveAll(); why && m_settingsNotSaved)
        m_settingsNotSaved(*why);
    m_settings.reset();
    m_negotiators.reset();
    m_ciphers.reset();
    m_messageHooks.clear();
    AttachKeyring(nullptr);
    m_plugins.reset();
    m_cryptoTable.reset();
    m_cryptoHost.reset();
    // The listeners unregister through the hooks while the list goes.
    m_services.reset();
    SetServiceHooks(nullptr);
    SetServiceList(nullptr);
    if (m_languagePack) {
        SetLanguagePack(nullptr);
        m_languagePack.reset();
    }
    SetGuiDispatcher(nullptr);
    // The run is over; a later one in this process starts afresh.
    ClearShuttingDown();
}

void CProgramObjects::SetPasswordPolicyCheck(PasswordPolicyCheck check) {
    m_cryptoHost->SetPasswordPolicyCheck(std::move(check));
}

void CProgramObjects::AttachKeyring(CKrelDoc* keyring, CKeyPolicy* policy) {
    m_ownKeyPolicy.reset();
    if (keyring != nullptr && policy == nullptr) {
        m_ownKeyPolicy = std::make_unique<CKeyPolicy>(*keyring);
        policy = m_ownKeyPolicy.get();
    }
    m_keyPolicy = keyring != nullptr ? policy : nullptr;
    m_cryptoHost->AttachKeyring(keyring, m_keyPolicy);
    if (keyring == nullptr) {
        m_plugins->SetPeerKeyLookup({});
        return;
    }
    m_plugins->SetPeerKeyLookup([keyring](std::string_view peer, std::string_view manager) {
        KeyQuery query;
        query.account = std::string(peer);
        query.pluginName = std::string(manager);
        return keyring->FindKey(query) != nullptr;
    });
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

void CProgramObjects::SuspendServices() {
    m_services->SuspendServices();
}

void CProgramObjects::ResumeServices() {
    m_services->ResumeServices();
}

std::vector<std::string> CProgramObjects::ServiceNames() {
    return m_services->ServiceNames();
}

} // namespace krel

#pragma once

// The owner of the program-wide objects of the proxy core. Code everywhere reaches them through
// the free accessors (GetLanguagePack and Text, GetConfigManager and the setting getters,
// GetSymmetricCipherList, GetAsymmetricNegotiatorList, GetServiceList, ServiceHooks,
// GetMSNSessionDefaults, GetGuiDispatcher, GetCoreCommands); this object creates each one,
// publishes it to its accessor, and at the end withdraws and destroys them, both in the
// application's start-up and shut-down order:
//
//   start-up:  the interface's dispatcher is published, language pack (the file named by
//              "LanguageFileLite-MSN"), service list (+ its listeners and configurators),
//              crypto service table, plug-in host, settings manager; the plug-ins are loaded
//              from the folder "PluginsDirLite-MSN" (empty: the program's own plug-in
//              folder, ProgramPluginsFolder()), or taken as a reading ahead of that folder
//              left them, without those named in "PluginsDisabled", and started; symmetric
//              cipher list (stored order), negotiator list (+ Diffie-Hellman and the plug-ins'
//              negotiators), conversation defaults (+ the plug-ins' message hooks and key
//              managers), the settings sheet's view of the lists and configurators
//              (GetSettingsCore), the core's commands; then, separately, StartServices.
//   shut-down: shut-down begins (waiting questions end, sends fail, nothing more is posted),
//              services stop (every connection and conversation has ended), the plug-ins stop,
//              the accessors are withdrawn, then settings manager (writes back, records the
//              clean end), negotiator list, symmetric cipher list, plug-ins, crypto service
//              table, service list, and last the language pack go.
//
// The plug-ins start before the lists are made: a plug-in whose start fails is gone by then, so
// no negotiator entry or message hook can point at it. The keyring joins with AttachKeyring
// once the program has made it. A test builds the whole core with its own fakes in one line:
//   CProgramObjects core({.dispatcher = &fakeDispatcher});
// Only one instance may exist at a time: the accessors are process-wide.

#include "crypto/KeyPolicy.h"
#include "crypto/KrelCryptoImpl.h"
#include "crypto/Plugins.h"
#include "crypto/SymmetricCipherList.h"
#include "foundation/ConfigManager.h"
#include "foundation/GuiGlue.h"
#include "foundation/I18N.h"
#include "foundation/SettingsCore.h"
#include "msn/MSNSession.h"
#include "msn/ServiceList.h"
#include "session/AsymmetricNegotiatorList.h"
#include "session/SessionEnvironment.h"

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

class QWidget;

namespace krel {

class CKrelDoc;
class CProgramCryptoHost;

// The program's own plug-in folder: ProgramLibraryFolder() + "/plugins", where the plug-ins are
// loaded from when "PluginsDirLite-MSN" names no other folder.
[[nodiscard]] std::string ProgramPluginsFolder();

// What a caller may put in instead of the core's own parts. Empty members take the defaults.
struct ProgramSetup {
    // Where the core's events and questions go (the desktop interface's queue, the headless
    // log, a test's fake); it outlives the object. None: events are dropped and every question
    // takes its time-out answer at once.
    CGuiDispatcher* dispatcher = nullptr;
    // The conversations' notifier, clock and drop-answer limit. Unset lists are filled in with
    // the program's own cipher list and negotiator list.
    MSNSessionDefaults sessionDefaults{};
    // What the IM client configurators see of the machine (time, processes, plug-ins). None:
    // the real one. Must outlive the program objects.
    CConfiguratorEnvironment* configuratorEnvironment = nullptr;
    // Whether the language pack named by the settings is loaded (tests of the core leave it
    // out; its warning goes to the dispatcher as an alert).
    bool loadLanguagePack = true;
    // A language pack the caller has made and published already (the application object loads
    // it before anything else and keeps it until the very end); it outlives this object, which
    // then neither makes, publishes nor withdraws one.
    CI18N* languagePack = nullptr;
    // Keys whose plug-in signatures count besides the system's signing key: the program gives
    // none; tests give the key of their test plug-ins.
    std::vector<std::shared_ptr<const CryptoPP::PK_Verifier>> pluginKeys{};
    // Told, when the object goes, that the settings could not be written back (why, as the
    // store said it); the store then keeps what it held before.
    std::function<void(const std::string& why)> settingsNotSaved{};
    // The plug-in folder read ahead (the program's own, read while the start went on): taken
    // when it is the folder the plug-ins are loaded from; outlives the construction.
    CPluginFolderReading* pluginsReadAhead = nullptr;
};

class CProgramObjects : public CCoreCommands {
public:
    explicit CProgramObjects(ProgramSetup setup = {});
    // Stops the services when still running, then withdraws and destroys in shut-down order.
    ~CProgramObjects() override;
    CProgramObjects(const CProgramObjects&) = delete;
    CProgramObjects& operator=(const CProgramObjects&) = delete;

    // The listeners start (a test may adjust them through Services() before).
    void StartServices();
    // Shut-down begins (SetShuttingDown), then every listener stops and all connections end.
    // Idempotent.
    void StopServices();

    // ---- CCoreCommands (the interface's thread) ----
    void CloseSession(uint64_t sessionId) override;
    void RebindListeners(bool allowRemote) override;
    void KeyAddressChanged(const std::string& email) override;
    bool HasActiveConnections() override;
    void SuspendServices() override;
    void ResumeServices() override;
    std::vector<std::string> ServiceNames() override;

    // The keyring (null detaches it) and the policy for keys that arrive (none: one over the
    // keyring): the crypto service table's keyring operations and the key managers offered to a
    // peer use them. Both must stay until they are detached or this object goes, and the keyring
    // must go before this object (it may hold the plug-ins' keys).
    void AttachKeyring(CKrelDoc* keyring, CKeyPolicy* policy = nullptr);
    // The crypto service table's password policy check (the interface's boxes over the
    // plug-in's window); none: every password is refused.
    using PasswordPolicyCheck = std::function<bool(QWidget* window, std::string_view password)>;
    void SetPasswordPolicyCheck(PasswordPolicyCheck check);

    ServiceList& Services() { return *m_services; }
    CPlugins& Plugins() { return *m_plugins; }
    CKrelCryptoImpl& CryptoTable() { return *m_cryptoTable; }
    CConfigManager& Settings() { return *m_settings; }
    SymmetricCipherList& Ciphers() { return *m_ciphers; }
    AsymmetricNegotiatorList& Negotiators() { return *m_negotiators; }
    CI18N& LanguagePack() {
        return m_callersLanguagePack ? *m_callersLanguagePack : *m_languagePack;
    }

private:
    // Declared in start-up order; the destructor releases them explicitly in shut-down order.
    CGuiDispatcher* m_dispatcher;
    std::unique_ptr<CI18N> m_languagePack;
    CI18N* m_callersLanguagePack = nullptr;
    std::unique_ptr<ServiceList> m_services;
    std::unique_ptr<CProgramCryptoHost> m_cryptoHost;
    std::unique_ptr<CKrelCryptoImpl> m_cryptoTable;
    std::unique_ptr<CPlugins> m_plugins;
    CConfiguratorEnvironment* m_configuratorEnvironment;
    // Told when the settings could not be written back at the end.
    std::function<void(const std::string& why)> m_settingsNotSaved;
    std::unique_ptr<CConfigManager> m_settings;
    std::unique_ptr<SymmetricCipherList> m_ciphers;
    std::unique_ptr<AsymmetricNegotiatorList> m_negotiators;
    std::vector<std::unique_ptr<CMessageProcessingHook>> m_messageHooks;
    // The settings sheet's view of the lists above (published while they exist).
    std::unique_ptr<CSettingsCore> m_settingsCore;
    // The attached keyring's policy: the caller's, or one of its own.
    CKeyPolicy* m_keyPolicy = nullptr;
    std::unique_ptr<CKeyPolicy> m_ownKeyPolicy;
    bool m_running = false;
};

} // namespace krel

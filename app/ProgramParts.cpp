#include "app/ProgramParts.h"

#include "crypto/GuiKeyGlue.h"
#include "crypto/KeyringLogin.h"
#include "crypto/Plugins.h"
#include "crypto/SystemSigningKey.h"
#include "foundation/ConfigManager.h"
#include "foundation/GuiGlue.h"
#include "foundation/ProgramHttp.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "foundation/Utilities.h"
#include "foundation/XMLParser.h"
#include "msn/MSNSession.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "session/WrappedAuthenticatedNegotiator.h"

namespace krel {
namespace {

// The built-in authenticated negotiators: "RSA" (RSA keys only) and "Generic" (any scheme).
constexpr int kRSANegotiatorId = 200;
constexpr int kGenericNegotiatorId = 600;

} // namespace

CProgramParts::CProgramParts() {
    // The main thread is the interface's thread; the glue reaches it from here on.
    m_queue.Attach(m_interface);
    SetGuiDispatcher(&m_queue);
}

CProgramParts::~CProgramParts() {
    // What came after the loop (a command-only run's alerts) is still shown.
    (void)m_queue.DispatchPending();
    SetGuiDispatcher(nullptr);
    m_queue.Detach();
}

void CProgramParts::LoadLanguagePack() {
    // The program's own plug-in folder is read and checked on a thread of its own while the
    // start goes on (the settings store, the language pack, the settings): the plug-ins are
    // loaded from that reading in their place of the start when they come from there.
    m_pluginsReadAhead =
        std::make_unique<CPluginFolderReading>(ProgramPluginsFolder(), EffectiveUserId());
    // A pack (or any XML source) may also be at an "http://" or "res://" location.
    SetProgramXMLSources(FetchXMLSource, DocumentLoader());
    // Read straight from the profile: the settings manager does not exist yet.
    m_languagePack = std::make_unique<CI18N>(
        SystemLanguagePackVerifier(), [](const std::string& text, const std::string& caption) {
            PostAlert(text, caption, AlertEvent::Icon::Warning);
        });
    (void)m_languagePack->LoadLanguagePack(ReadStoredStringSetting(LanguageFileLiteMSN));
    SetLanguagePack(m_languagePack.get());
}

void CProgramParts::CreateSingletons() {
    m_core = std::make_unique<CProgramObjects>(ProgramSetup{
        .dispatcher = &m_queue,
        .languagePack = m_languagePack.get(),
        .settingsNotSaved = [this](const std::string& why) { m_settingsNotSaved = why; },
        .pluginsReadAhead = m_pluginsReadAhead.get()});
    // Taken, or of another folder than the one the plug-ins came from: done with either way.
    m_pluginsReadAhead.reset();
}

CKrelCommandLine::ActionResult CProgramParts::RunCommandLineAction(CKrelCommandLine& commandLine) {
    return commandLine.RunCommandLineAction();
}

bool CProgramParts::CreateInterface(const CKrelCommandLine& commandLine) {
    // The plug-ins reach the interface through the glue's queue (a key manager's keys that
    // appear and go, its notices) with the main window as their dialogs' parent. Given before
    // the keyring loads, so that the keys it copies from the key managers know them too.
    m_core->Plugins().SetMainWindow({&m_queue, MainWindowWidget()}, GuiServiceTable());
    CKrelDoc::Options options;
    options.prompt = &KeyringPrompt();
    options.keyManagers = &m_core->Plugins();
    options.isRegisteredService = [](std::string_view service) {
        const ServiceList* services = GetServiceList();
        if (services == nullptr)
            return false;
        for (const std::string& name : services->ServiceNames())
            if (NamesEqual(name, service))
                return true;
        return false;
    };
    options.stop = m_stop.get_token(); // a signal ends a load between two keys
    m_keyring = std::make_unique<CKrelDoc>(std::move(options));
    // A keyring of a newer version is refused (text 195): the program does not start. A signal
    // during the load ends the start too.
    if (!m_keyring->LoadKeyring())
        return false;
    CKeyPolicy::Options policy;
    policy.stop = m_stop.get_token(); // a signal ends an import between two keys
    m_keyPolicy = std::make_unique<CKeyPolicy>(*m_keyring, std::move(policy));
    m_core->AttachKeyring(m_keyring.get(), m_keyPolicy.get());
    m_interface.SetKeyring(m_keyring.get());

    // The built-in authenticated negotiators work on this keyring from now on.
    m_negotiatorKeyring = std::make_unique<CKrelDocNegotiatorKeyring>(*m_keyring);
    // A peer's key is decided by the keyring's policy, which asks the user where it must, on
    // the classification the negotiation made.
    const auto ask = [policy = m_keyPolicy.get()](const CAbstractAsymKey& key, int classification) {
        return policy->DecideOnPeerKey(key, ArrivalOf(classification));
    };
    m_rsaNegotiator = std::make_unique<CKrelAuthenticatedNegotiatorImpl>(
        "RSA", "RSA", kRSANegotiatorId, *m_negotiatorKeyring, &m_core->Plugins(), ask);
    m_genericNegotiator = std::make_unique<CKrelAuthenticatedNegotiatorImpl>(
        "Generic", "", kGenericNegotiatorId, *m_negotiatorKeyring, &m_core->Plugins(), ask);
    RegisterAuthenticatedNegotiator(m_core->Negotiators(), *m_rsaNegotiator);
    RegisterAuthenticatedNegotiator(m_core->Negotiators(), *m_genericNegotiator);
    // Conversations ask the keyring's policy whether a contact's key is known (a warning when
    // they end below level 3 with such a contact).
    MSNSessionDefaults defaults = GetMSNSessionDefaults();
    defaults.peerKeys = m_keyPolicy.get();
    SetMSNSessionDefaults(std::move(defaults));

    // A key file named on the command line is imported into the keyring.
    if (commandLine.GetShellCommand() == CKrelCommandLine::ShellCommand::FileOpen)
        ImportKeyFile(commandLine.FileName());
    return true;
}

bool CProgramParts::Login() {
    switch (RunKeyringLogin(*m_keyring, m_interface, false, false)) {
    case LoginOutcome::GaveUp:
        return false;
    case LoginOutcome::WizardWanted:
        m_interface.Print(Text(kTextNoKeyPairYet));
        return true;
    case LoginOutcome::Done:
    case LoginOutcome::Opened:
        return true;
    }
    return true;
}

void CProgramParts::PublishInterface() {
    // Without a window there is no key list to fill and nothing to publish. What the about box
    // would list goes to the log: the plug-ins that loaded, with their kinds, after the lines
    // that say why the others did not.
    (void)m_queue.DispatchPending();
    std::string line = "Plug-ins:";
    const auto loaded = m_core->Plugins().LoadedPlugins();
    for (size_t i = 0; i < loaded.size(); ++i)
        line += (i == 0 ? " " : ", ") + loaded[i].Label();
    m_interface.Print(loaded.empty() ? line + " none" : line);
}

void CProgramParts::StartServices() {
    m_core->StartServices();
    m_servicesStarted = true;
    m_interface.Print(Text(kTextAppTitle) + " is running; stop it with Ctrl+C.");
}

void CProgramParts::RunMessageLoop() {
    m_queue.Run();
    (void)m_queue.DispatchPending(); // what came before the end
    const int signal = m_quitSignal;
    m_interface.Print(signal != 0 ? "Shutting down (signal " + std::to_string(signal) + ")."
                                  : "Shutting down (asked by another start of the program).");
}

void CProgramParts::QuitMessageLoop(int signal) {
    m_quitSignal = signal;
    // An import of a key file running on the interface's thread ends between two keys.
    m_stop.request_stop();
    m_queue.Quit();
}

bool CProgramParts::PostToInterface(std::function<void()> task) {
    return m_queue.Post(
        GuiEnvelope{kInterfaceTaskMessage, 0, std::make_unique<InterfaceTask>(std::move(task))});
}

void CProgramParts::ActivateMainWindow() {
    m_interface.Print(Text(kTextActivatedByAnotherStart));
}

void CProgramParts::OpenKeyFile(const std::string& path) {
    m_interface.Print(FormatText(kTextKeyFileHandedOver, path.c_str()));
    ImportKeyFile(path);
}

void CProgramParts::ImportKeyFile(const std::string& path) {
    if (m_keyPolicy == nullptr)
        return;
    const KeyImportResult result = m_keyPolicy->ImportKeyFile(path);
    if (result.outcome == KeyImportResult::Outcome::Stopped)
        m_interface.Print(KeyImportStoppedText(path, result));
}

void CProgramParts::ShowMessage(const std::string& text, const std::string& caption,
                                MessageIcon icon) {
    (void)icon;
    CHeadlessInterface::PrintMessage(text, caption);
}

void CProgramParts::BeginShutdown() {
    // Waiting questions end, sends fail and nothing more is posted.
    SetShuttingDown();
}

void CProgramParts::StopServices() {
    m_core->StopServices();
}

void CProgramParts::DestroyInterface() {
    // No conversation runs any more: the negotiators and the keyring may go.
    if (m_core) {
        MSNSessionDefaults defaults = GetMSNSessionDefaults();
        defaults.peerKeys = nullptr;
        SetMSNSessionDefaults(std::move(defaults));
        UnregisterAuthenticatedNegotiator(m_core->Negotiators(), kRSANegotiatorId);
        UnregisterAuthenticatedNegotiator(m_core->Negotiators(), kGenericNegotiatorId);
        m_core->AttachKeyring(nullptr);
    }
    m_interface.SetKeyring(nullptr);
    m_genericNegotiator.reset();
    m_rsaNegotiator.reset();
    m_negotiatorKeyring.reset();
    m_keyPolicy.reset();
    m_keyring.reset();
}

std::string CProgramParts::DestroySingletons() {
    m_core.reset();
    if (!m_settingsNotSaved.empty())
        return FormatText(kTextSettingsNotSaved, UserDatabasePath().c_str(),
                          m_settingsNotSaved.c_str());
    if (m_servicesStarted)
        m_interface.Print("Stopped.");
    return {};
}

void CProgramParts::UnloadLanguagePack() {
    SetLanguagePack(nullptr);
    m_languagePack.reset();
    SetProgramXMLSources({}, {});
}

} // namespace krel

#include "app/KrelApp.h"

#include "foundation/ProgramVersion.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "foundation/Utilities.h"
#include "platform/InstanceChannel.h"
#include "platform/InstanceConversation.h"
#include "platform/Registry.h"
#include "platform/SecureWipe.h"
#include "platform/TerminationSignals.h"

#include <filesystem>
#include <utility>

namespace krel {
namespace {

using namespace std::chrono_literals;

constexpr int kStartupLockAttempts = 5;
constexpr auto kStartupLockInterval = 500ms;

bool IsWipe(CKrelCommandLine::Mode mode) {
    return mode == CKrelCommandLine::ModeWipeAll || mode == CKrelCommandLine::ModeWipeKeyring ||
           mode == CKrelCommandLine::ModeWipeLogs || mode == CKrelCommandLine::ModeWipeSettings;
}

// The modes that are a command: the wipes, key generation and CloseExistingInstanceAndExit.
bool IsCommand(CKrelCommandLine::Mode mode) {
    return IsWipe(mode) || mode == CKrelCommandLine::ModeGenerateKey ||
           mode == CKrelCommandLine::ModeCloseExistingInstanceAndExit;
}

// A command closes a running instance first, and so does any start with the option
// CloseExistingInstance.
bool ClosesRunningInstance(const CKrelCommandLine& commandLine) {
    return IsCommand(commandLine.GetMode()) ||
           commandLine.HasOption(CKrelCommandLine::kOptionCloseExistingInstance);
}

// A command ends once its action ran, unless the option ForceGUI asks for the interface too.
bool IsCommandOnly(const CKrelCommandLine& commandLine) {
    return IsCommand(commandLine.GetMode()) &&
           !commandLine.HasOption(CKrelCommandLine::kOptionForceGUI);
}

// A control character in a path could forge lines where the path is shown or logged.
bool HasControlCharacter(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

// The path as the running instance must read it: its working folder is not this start's.
std::string AbsolutePath(const std::string& path) {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute.lexically_normal().string();
}

} // namespace

CKrelApp::CKrelApp(CKrelAppParts& parts) : CKrelApp(parts, Options{}) {}

CKrelApp::CKrelApp(CKrelAppParts& parts, Options options)
    : m_parts(parts), m_options(std::move(options)), m_server(m_options.service, *this) {}

CKrelApp::~CKrelApp() {
    ExitInstance();
    StopWatchingSignals();
}

int CKrelApp::Main(std::vector<std::string> words) {
    if (InitInstance(std::move(words)))
        Run();
    ExitInstance();
    return m_exitCode;
}

bool CKrelApp::EndStart(int exitCode) {
    m_exitCode = exitCode;
    m_startupLock.Release();
    return false;
}

bool CKrelApp::InitInstance(std::vector<std::string> words) {
    // From now on SIGINT and SIGTERM close the program, whatever start-up is doing.
    WatchSignals();
    // The steps as the header lists them; each one that ends the start returns false.
    LoadLanguagePack();
    return ReadCommandLine(words) && ImportCertificatesAlone() && CheckUserFiles() &&
           TakeStartupLock() && CloseOrHandOver() && RegisterService() && RunWipe() &&
           CreateProgramObjects() && RunOtherAction() && CreateInterfaceAndLogIn() &&
           StartServices();
}

void CKrelApp::LoadLanguagePack() {
    // The texts of everything that follows may come from the language pack.
    m_parts.LoadLanguagePack();
    m_languagePack = true;
}

bool CKrelApp::ReadCommandLine(std::vector<std::string>& words) {
    m_commandLine.Parse(words);
    // The password now lives only in the parsed options, which wipe it after use.
    for (const auto& [index, offset] : PasswordPositions(words))
        SecureWipeText(words[index]);
    const CKrelCommandLine::Mode mode = m_commandLine.GetMode();
    if (mode == CKrelCommandLine::ModeSyntaxError || mode == CKrelCommandLine::ModeHelp) {
        ShowUsage(mode == CKrelCommandLine::ModeSyntaxError);
        return EndStart(mode == CKrelCommandLine::ModeSyntaxError ? 2 : 0);
    }
    return true;
}

bool CKrelApp::ImportCertificatesAlone() {
    if (m_commandLine.GetMode() != CKrelCommandLine::ModeImportPKCS12)
        return true;
    // The import writes the certificate stores, which a running instance watches and takes
    // from: it neither closes that instance nor hands it anything.
    const bool imported =
        m_parts.RunCommandLineAction(m_commandLine) == CKrelCommandLine::ActionResult::Done;
    m_parts.ShowMessage(m_commandLine.ActionMessage(), kShortVersionText,
                        imported ? MessageIcon::Information : MessageIcon::Stop);
    return EndStart(imported ? 0 : 1);
}

bool CKrelApp::CheckUserFiles() {
    // Files that cannot be kept (a settings store that cannot be read, a linked or full
    // folder) end the start before anything relies on them, and before anything is written.
    if (!m_options.storageProblem)
        return true;
    const std::string problem = m_options.storageProblem();
    if (problem.empty())
        return true;
    m_parts.ShowMessage(problem, kShortVersionText, MessageIcon::Stop);
    return EndStart(1);
}

bool CKrelApp::TakeStartupLock() {
    // One start at a time.
    LockAttempt result = m_startupLock.TryAcquire(m_options.lockName);
    for (int attempt = 1; result == LockAttempt::Held && attempt < kStartupLockAttempts;
         ++attempt) {
        m_options.clock->SleepFor(kStartupLockInterval);
        result = m_startupLock.TryAcquire(m_options.lockName);
    }
    switch (result) {
    case LockAttempt::Acquired:
        break;
    case LockAttempt::Held:
        m_secondInstance = true;
        return EndStart(0);
    case LockAttempt::Unusable:
        m_parts.ShowMessage(FormatText(kTextCannotServe, kShortVersionText), kShortVersionText,
                            MessageIcon::Stop);
        return EndStart(1);
    }
    return true;
}

bool CKrelApp::CloseOrHandOver() {
    if (ClosesRunningInstance(m_commandLine))
        return CloseRunningInstanceFirst();
    if (HandOverToRunningInstance()) {
        m_secondInstance = true;
        return EndStart(m_exitCode);
    }
    return true;
}

bool CKrelApp::CloseRunningInstanceFirst() {
    switch (CloseRunningInstance(*m_options.clock)) {
    case CloseOutcome::NotRunning:
    case CloseOutcome::Closed:
        return true;
    case CloseOutcome::Refused:
        // Nothing may be wiped or written while it still runs.
        m_parts.ShowMessage(FormatText(kTextCloseRefused, kShortVersionText), kShortVersionText,
                            MessageIcon::Stop);
        return EndStart(1);
    case CloseOutcome::StillRunning:
        m_parts.ShowMessage(FormatText(kTextCloseTimedOut, kShortVersionText,
                                       static_cast<int>(kCloseHandshakeLimit.count())),
                            kShortVersionText, MessageIcon::Stop);
        return EndStart(1);
    }
    return true;
}

bool CKrelApp::RegisterService() {
    switch (m_server.Register()) {
    case InstanceRegistration::Registered:
        break;
    case InstanceRegistration::InUse:
        // Another instance serves now but did not take this start's request.
        m_secondInstance = true;
        m_parts.ShowMessage(FormatText(kTextRequestNotTaken, kShortVersionText,
                                       CInstanceConversation::kConnectTimeoutMs / 1000),
                            kShortVersionText, MessageIcon::Warning);
        return EndStart(1);
    case InstanceRegistration::NoRuntimeFolder:
    case InstanceRegistration::Failed:
        m_parts.ShowMessage(FormatText(kTextCannotServe, kShortVersionText), kShortVersionText,
                            MessageIcon::Stop);
        return EndStart(1);
    }
    m_startupLock.Release();
    return true;
}

bool CKrelApp::RunWipe() {
    // The wipes run before any program-wide object exists: none of them may write back what
    // was just wiped.
    if (!IsWipe(m_commandLine.GetMode()))
        return true;
    (void)m_parts.RunCommandLineAction(m_commandLine);
    return IsCommandOnly(m_commandLine) ? EndStart(0) : true;
}

bool CKrelApp::CreateProgramObjects() {
    m_parts.CreateSingletons();
    m_singletons = true;
    return m_closeRequested ? EndStart(0) : true;
}

bool CKrelApp::RunOtherAction() {
    if (!IsWipe(m_commandLine.GetMode())) {
        switch (m_parts.RunCommandLineAction(m_commandLine)) {
        case CKrelCommandLine::ActionResult::Done:
            break;
        case CKrelCommandLine::ActionResult::UnknownKeyType:
            ShowUsage(true);
            return EndStart(2);
        case CKrelCommandLine::ActionResult::KeyNotGenerated:
            m_parts.ShowMessage(Text(kTextKeyNotGenerated), kShortVersionText, MessageIcon::Stop);
            return EndStart(1);
        case CKrelCommandLine::ActionResult::KeyNotSaved:
            m_parts.ShowMessage(Text(kTextKeyNotSaved), kShortVersionText, MessageIcon::Stop);
            return EndStart(1);
        case CKrelCommandLine::ActionResult::ImportFailed: // runs before, on its own
            m_parts.ShowMessage(m_commandLine.ActionMessage(), kShortVersionText,
                                MessageIcon::Stop);
            return EndStart(1);
        }
    }
    // Command-only starts end here.
    return IsCommandOnly(m_commandLine) ? EndStart(0) : true;
}

bool CKrelApp::CreateInterfaceAndLogIn() {
    // A close asked for while the interface comes up, or while the user is asked to log in,
    // ends the start there: the interface ended whatever it showed, and shut-down follows.
    const bool created = m_parts.CreateInterface(m_commandLine);
    m_interface = created;
    if (m_closeRequested)
        return EndStart(0);
    if (!created)
        return EndStart(1);
    const bool loggedIn = m_parts.Login();
    if (m_closeRequested)
        return EndStart(0);
    if (!loggedIn)
        return EndStart(1);
    return true;
}

bool CKrelApp::StartServices() {
    m_parts.PublishInterface();
    m_parts.StartServices();
    m_servicesStarted = true;
    // Requests of later starts that came during start-up reach the window from now on.
    if (!m_parts.PostToInterface([this] { MainWindowReady(); }))
        MainWindowReady();
    return true;
}

void CKrelApp::Run() {
    if (!m_closeRequested)
        m_parts.RunMessageLoop();
}

void CKrelApp::ExitInstance() {
    if (m_exited)
        return;
    m_exited = true;
    // Shut-down has begun: a signal from now on changes nothing.
    StopWatchingSignals();
    {
        std::lock_guard guard(m_lock);
        m_shuttingDown = true;
        m_windowReady = false;
        m_pending.clear();
    }
    if (m_singletons || m_interface) {
        // Workers stop asking and posting, and no longer reach the document or the windows.
        m_parts.BeginShutdown();
        if (m_servicesStarted)
            m_parts.StopServices();
        // Only now that no worker runs may the document and the windows go.
        if (m_interface)
            m_parts.DestroyInterface();
        // Settings that could not be written back are said, and the program ends as failed:
        // the store keeps what it held before.
        if (m_singletons) {
            if (const std::string notSaved = m_parts.DestroySingletons(); !notSaved.empty()) {
                m_parts.ShowMessage(notSaved, kShortVersionText, MessageIcon::Stop);
                if (m_exitCode == 0)
                    m_exitCode = 1;
            }
        }
    }
    // The settings are written; the next start finds them in the database itself rather than in
    // its log. A client waiting for this instance to close may go on.
    reg::FoldUserLog();
    m_server.Unregister();
    m_startupLock.Release();
    if (m_languagePack)
        m_parts.UnloadLanguagePack();
}

void CKrelApp::RequestClose(int signal) {
    m_closeRequested = true;
    m_parts.QuitMessageLoop(signal);
}

void CKrelApp::WatchSignals() {
    if (m_signalWatch.joinable())
        return;
    m_signalWatch = std::thread([this] {
        if (const int signal = WaitForTerminationSignal(m_signalWatchEnd); signal != 0)
            RequestClose(signal);
    });
}

void CKrelApp::StopWatchingSignals() {
    if (!m_signalWatch.joinable())
        return;
    m_signalWatchEnd.Signal();
    m_signalWatch.join();
}

bool CKrelApp::HandOverToRunningInstance() {
    CInstanceConversation conversation;
    switch (conversation.Connect(m_options.service, kInstanceTopic)) {
    case InstanceConnect::NoServer:
        return false;
    case InstanceConnect::Accepted:
        break;
    case InstanceConnect::Refused:
    case InstanceConnect::NoAnswer:
        // It runs, busy or closing: this start's request is lost unless the user hears of it.
        m_parts.ShowMessage(FormatText(kTextRequestNotTaken, kShortVersionText,
                                       CInstanceConversation::kConnectTimeoutMs / 1000),
                            kShortVersionText, MessageIcon::Warning);
        m_exitCode = 1;
        return true;
    }
    m_startupLock.Release();
    if (!m_commandLine.FileName().empty()) {
        const std::string path = AbsolutePath(m_commandLine.FileName());
        if (HasControlCharacter(path)) {
            m_parts.ShowMessage(Text(kTextControlCharacterInPath), kShortVersionText,
                                MessageIcon::Warning);
            m_exitCode = 1;
            return true;
        }
        if (!conversation.Execute(path)) {
            m_parts.ShowMessage(FormatText(kTextKeyFileNotTaken, kShortVersionText, path.c_str()),
                                kShortVersionText, MessageIcon::Warning);
            m_exitCode = 1;
        }
        return true;
    }
    const auto running = conversation.Request(kInstanceVersionItem);
    conversation.Disconnect();
    if (running && !NamesEqual(*running, kShortVersionText)) {
        m_parts.ShowMessage(FormatText(kTextAlreadyRunning, running->c_str(), kShortVersionText),
                            kShortVersionText, MessageIcon::Information);
    }
    return true;
}

void CKrelApp::ShowUsage(bool error) {
    m_parts.ShowMessage(CKrelCommandLine::UsageText(error), "Krel",
                        error ? MessageIcon::Stop : MessageIcon::Information);
}

// ---- the service's handler ----

bool CKrelApp::OnConnect(const std::string& topic) {
    if (topic == kInstanceCloseTopic) {
        // The program closes, whatever its interface shows; the service answers until the
        // settings are written.
        RequestClose(0);
        return true;
    }
    // Refused when the request cannot be kept (shutting down, too many waiting): the other
    // start tells its user.
    if (topic == kInstanceTopic)
        return QueueRequest({Request::Kind::Activate, {}});
    return topic == kInstanceDummyTopic;
}

bool CKrelApp::OnExecute(const std::string& topic, std::string data) {
    if (topic != kInstanceTopic)
        return false;
    // A path is a text: it ends at the first NUL.
    const std::size_t nul = data.find('\0');
    if (nul != std::string::npos)
        data.resize(nul);
    // Only an absolute path means the same file here as in the start that sent it, and a
    // control character (a line break) could forge lines of the log.
    if (data.empty() || data.front() != '/' || HasControlCharacter(data))
        return false;
    return QueueRequest({Request::Kind::OpenKeyFile, std::move(data)});
}

std::optional<std::string> CKrelApp::OnRequest(const std::string& topic, const std::string& item) {
    if (topic != kInstanceTopic || item != kInstanceVersionItem)
        return std::nullopt;
    return std::string(kShortVersionText);
}

// ---- requests for the main window ----

bool CKrelApp::QueueRequest(Request request) {
    bool wake = false;
    {
        std::lock_guard guard(m_lock);
        if (m_shuttingDown || m_pending.size() >= kMaxPendingRequests)
            return false;
        m_pending.push_back(std::move(request));
        wake = m_windowReady;
    }
    if (wake)
        (void)m_parts.PostToInterface([this] { DeliverRequests(); });
    return true;
}

void CKrelApp::MainWindowReady() {
    {
        std::lock_guard guard(m_lock);
        if (m_shuttingDown)
            return;
        m_windowReady = true;
    }
    DeliverRequests();
}

void CKrelApp::DeliverRequests() {
    std::deque<Request> requests;
    {
        std::lock_guard guard(m_lock);
        if (!m_windowReady)
            return;
        requests.swap(m_pending);
    }
    for (Request& request : requests) {
        if (request.kind == Request::Kind::Activate)
            m_parts.ActivateMainWindow();
        else
            m_parts.OpenKeyFile(request.path);
    }
}

} // namespace krel

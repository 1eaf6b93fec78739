#pragma once

// The application object of KrelLite-MSN. Its start-up makes sure that one instance runs per
// user, hands a second start's request to the running instance, runs a command-line action, and
// otherwise creates the program's objects in their fixed order and starts the services; its
// shut-down stops the services and destroys everything in the reverse order.
//
// Start-up (InitInstance), one private function a step:
//   1. language pack (LoadLanguagePack);
//   2. command line (ReadCommandLine: syntax error and help: the usage text, end); a
//      certificate import runs on its own and ends the start (ImportCertificatesAlone);
//   3. the user's files (CheckUserFiles): the runtime and log folders and the settings store
//      must be usable (else: report, change nothing, end with status 1; a settings store that
//      cannot be read never passes for a new user's);
//   4. the start-up lock, tried five times 500 ms apart (TakeStartupLock; then: end as a second
//      instance);
//   5. (CloseOrHandOver) with close-existing (the wipes, key generation,
//      CloseExistingInstanceAndExit or the option CloseExistingInstance): the running instance
//      is closed and awaited, at most 60 s (if it is still there: report, change nothing, end);
//      otherwise a running instance gets this start's key file, or is asked for its version
//      (text 333 when it differs), and this start ends (status 1, with a report, when the
//      request was not taken);
//   6. the single-instance service is registered (a killed instance's socket replaced), the
//      start-up lock released (RegisterService);
//   7. the wipes run now, before any program-wide object exists (RunWipe); the program-wide
//      objects (CreateProgramObjects); the other actions (RunOtherAction); command-only starts
//      end here;
//   8. keyring document and interface, log-in (CreateInterfaceAndLogIn), services
//      (StartServices); requests of later starts that came meanwhile are delivered once the
//      main window exists.
// Each step that ends the start says so with EndStart and returns false.
// SIGINT, SIGTERM and a close request of another start close the program at any time: the
// interface ends whatever it shows (a log-in prompt, the key wizard), start-up stops at its
// next step, and shut-down runs as after Exit.
// Shut-down (ExitInstance), whatever start-up reached: shut-down begins and the glue forgets
// the interface's objects, the services stop, the document and windows go, the program-wide
// objects go (the settings record the clean end), and only then the service is unregistered,
// so that a client waiting for this instance to close sees it gone after the settings are
// written; the language pack last.

#include "app/KrelAppParts.h"
#include "app/KrelCommandLine.h"
#include "foundation/InstanceClient.h"
#include "foundation/StorageCheck.h"
#include "platform/InstanceChannelServer.h"
#include "platform/Socket.h"
#include "platform/StartupLock.h"

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace krel {

class CKrelApp : private CInstanceChannelHandler {
public:
    struct Options {
        // The single-instance service and the start-up lock's name.
        std::string service = kInstanceService;
        std::string lockName = "KrelSingleInstanceMutex";
        // The waits of the start-up lock and of the close handshake.
        CInstanceClock* clock = &CInstanceClock::System();
        // What keeps the user's files from being used, as a message; empty when nothing.
        std::function<std::string()> storageProblem = &ProgramStorageProblem;
    };

    // How many requests of later starts wait for the main window at most; more are refused.
    static constexpr std::size_t kMaxPendingRequests = 16;

    explicit CKrelApp(CKrelAppParts& parts);
    CKrelApp(CKrelAppParts& parts, Options options);
    ~CKrelApp() override;
    CKrelApp(const CKrelApp&) = delete;
    CKrelApp& operator=(const CKrelApp&) = delete;

    // The whole life of the program for the words after its name: start-up, the interface's
    // loop when start-up asks for it, shut-down. The process's exit status.
    int Main(std::vector<std::string> words);

    // Start-up; true when the interface's loop is to run. The password among the words is
    // wiped once it is parsed.
    [[nodiscard]] bool InitInstance(std::vector<std::string> words);
    // The interface's loop, unless a close was asked for during start-up.
    void Run();
    // Shut-down of whatever start-up created; idempotent.
    void ExitInstance();

    int ExitCode() const { return m_exitCode; }
    bool IsSecondInstance() const { return m_secondInstance; }
    const CKrelCommandLine& CommandLine() const { return m_commandLine; }

private:
    // ---- the service's handler (on the server's thread) ----
    bool OnConnect(const std::string& topic) override;
    bool OnExecute(const std::string& topic, std::string data) override;
    std::optional<std::string> OnRequest(const std::string& topic,
                                         const std::string& item) override;

    struct Request {
        enum class Kind { Activate, OpenKeyFile } kind;
        std::string path;
    };
    // Queues a request for the main window; false when refused (queue full, shutting down).
    bool QueueRequest(Request request);
    // On the interface's thread: the main window exists from now on.
    void MainWindowReady();
    // On the interface's thread: hands the queued requests to the main window.
    void DeliverRequests();

    // From any thread: the program is to close (signal: the termination signal that asks, 0
    // for another start of the program).
    void RequestClose(int signal);
    // Waits for SIGINT and SIGTERM (blocked by main before any thread) until shut-down.
    void WatchSignals();
    void StopWatchingSignals();

    // ---- the steps of start-up, in their order; each is true when start-up goes on ----
    void LoadLanguagePack();
    // Wipes the password among the words once they are parsed.
    bool ReadCommandLine(std::vector<std::string>& words);
    bool ImportCertificatesAlone();
    bool CheckUserFiles();
    bool TakeStartupLock();
    bool CloseOrHandOver();
    bool RegisterService();
    bool RunWipe();
    bool CreateProgramObjects();
    bool RunOtherAction();
    bool CreateInterfaceAndLogIn();
    bool StartServices();

    // Closes the running instance and waits for it to end; true when none runs any more.
    bool CloseRunningInstanceFirst();
    // Hands this start's request to a running instance; false when none runs. When one runs
    // but does not take the request, the user is told and the exit status is 1.
    bool HandOverToRunningInstance();
    void ShowUsage(bool error);
    // Ends start-up with the exit status.
    bool EndStart(int exitCode);

    CKrelAppParts& m_parts;
    Options m_options;
    CKrelCommandLine m_commandLine;
    CStartupLock m_startupLock;
    CInstanceChannelServer m_server;

    int m_exitCode = 0;
    bool m_secondInstance = false;
    bool m_languagePack = false;
    bool m_singletons = false;
    bool m_interface = false;
    bool m_servicesStarted = false;
    bool m_exited = false;
    std::atomic<bool> m_closeRequested{false};
    CWakeEvent m_signalWatchEnd;
    std::thread m_signalWatch;

    std::mutex m_lock; // guards the fields below
    std::deque<Request> m_pending;
    bool m_windowReady = false;
    bool m_shuttingDown = false;
};

} // namespace krel

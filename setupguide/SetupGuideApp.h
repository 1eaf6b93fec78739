#pragma once

// The setup wizard program's one pass: migrate the old service settings, read the command line,
// close a running main program, ask in the wizard what the switches left open, write the
// settings, and start the main program again. The closing, the wizard's window and the program
// start are handed in, so that the pass runs the same with the real ones and in tests.

#include "foundation/InstanceClient.h"
#include "setupguide/MyCommandLineInfo.h"
#include "setupguide/MyPropertySheet.h"
#include "setupguide/WizardProxy.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace krel {

class CWizardCustomText2;
class CWizardBalloons;
class CWizardProxySettings;
class CWizardIMClients;
class CWizardOtherMSN;
class CWizardCustomText;

struct SetupGuideEnvironment {
    // Asks a running main program to close and waits until it is gone (or was not running).
    std::function<CloseOutcome()> closeRunningProgram;
    // Shows the wizard until Finish or Cancel; nullopt when no window can be shown.
    std::function<std::optional<WizardResult>(CMyPropertySheet&)> runWizard;
    // Starts the program at the path directly (the path is argv[0]; no shell); false with the
    // reason in error.
    std::function<bool(const std::string& path, std::string& error)> startProgram;
    // A failure for the user (the program writes it to standard error, and shows it in a
    // window where it can).
    std::function<void(const std::string&)> report;
};

// The real closing (over the single-instance channel, at most 60 s), program start (the path
// as argv[0], detached, never through a shell) and reports (standard error). The wizard's
// window, and the reports' window, are the program's to add.
[[nodiscard]] SetupGuideEnvironment
SystemSetupGuideEnvironment(CInstanceClock& clock = CInstanceClock::System());

// The program's exit status.
enum class SetupExit : int {
    Done = 0,         // also after Cancel
    StillRunning = 1, // the main program did not close (in time): nothing was written
    NoDisplay = 2,    // the wizard was needed but cannot be shown: nothing was written
    NotWritten = 3,   // the settings store cannot be used or failed
};

// What the Proxy switch or the proxy pages chose. The password is wiped.
struct ProxyValues {
    ProxyChoice choice = ProxyChoice::Unknown;
    std::string server;
    int port = 0;
    std::string user;
    std::string password;

    ProxyValues() = default;
    ~ProxyValues();
    ProxyValues(ProxyValues&&) = default;
    ProxyValues& operator=(ProxyValues&&) = default;
};

// The Proxy switch's choice: "none", "http,server,port,user,password",
// "socks4,server,port", "socks5,server,port,user,password", anything else Unknown. nullopt for
// an empty value or "old" or "keep" (the pages' values count then). A port is its leading
// decimal digits; no digits, or a number above 65535, gives 0.
[[nodiscard]] std::optional<ProxyValues> ParseProxySwitch(std::string_view value);
// The Balloon switch's value: 1 for "true", "1", "yes", "on"; nullopt for empty, "old" or
// "keep" (the page's value counts then); 0 for anything else. Case is ignored.
[[nodiscard]] std::optional<bool> ParseBalloonSwitch(std::string_view value);

// True when a window can be shown: a Qt platform that draws on a screen someone sees, and its
// display. The offscreen and minimal platforms show nothing to anyone.
[[nodiscard]] bool CanShowWindows(const char* qtPlatform, const char* display,
                                  const char* waylandDisplay);

class CSetupGuideApp {
public:
    explicit CSetupGuideApp(SetupGuideEnvironment environment);
    ~CSetupGuideApp();
    CSetupGuideApp(const CSetupGuideApp&) = delete;
    CSetupGuideApp& operator=(const CSetupGuideApp&) = delete;

    // The whole pass for the words after the program's name; the exit status.
    [[nodiscard]] SetupExit InitInstance(const std::vector<std::string>& words);

private:
    void CreatePages();
    void ChoosePages(const CMyCommandLineInfo& commandLine);
    void LoadPageValues();
    // What the pages shown say, unless the user left it as it was loaded, and what the switches
    // say; all in one transaction.
    [[nodiscard]] bool WriteSettings(const CMyCommandLineInfo& commandLine);
    void StartMainProgram(const std::string& path);
    void Report(const std::string& line) const;

    SetupGuideEnvironment m_environment;
    CMyPropertySheet m_sheet;
    std::unique_ptr<CWizardCustomText2> m_welcome;
    std::unique_ptr<CWizardBalloons> m_balloons;
    std::unique_ptr<CWizardProxy> m_proxy;
    std::unique_ptr<CWizardProxySettings> m_proxySettings;
    std::unique_ptr<CWizardIMClients> m_clients;
    std::unique_ptr<CWizardOtherMSN> m_otherMSN;
    std::unique_ptr<CWizardCustomText> m_final;
    // The balloon and proxy settings as the pages were given them.
    bool m_balloonAtStart = true;
    ProxyValues m_proxyAtStart;
};

} // namespace krel

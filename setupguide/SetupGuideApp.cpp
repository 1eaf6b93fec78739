/*
 * Runs the setup wizard's single pass and holds the parsing that the pass relies on. InitInstance
 * checks the settings store, migrates the old service settings, parses the command line and closes
 * the main program through the environment. It then calls CreatePages, ChoosePages and
 * LoadPageValues in that order: the pages exist before they are chosen, and they hold the stored
 * values before the wizard shows them. WriteSettings compares the pages with the values recorded
 * at load (m_balloonAtStart, m_proxyAtStart), merges in the switches parsed by ParseBalloonSwitch
 * and ParseProxySwitch, and puts all of it into one CSettingsEdits. kProxySettingNames maps each
 * explicit proxy kind to its stored value names, both when loading and when writing.
 */
#include "setupguide/SetupGuideApp.h"

#include "foundation/ConfigManager.h"
#include "foundation/ProgramVersion.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "foundation/StorageCheck.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "foundation/Utilities.h"
#include "platform/ProcessStart.h"
#include "platform/SecureWipe.h"
#include "setupguide/ServiceMigration.h"
#include "setupguide/SetupSettings.h"
#include "setupguide/WizardBalloons.h"
#include "setupguide/WizardCustomText.h"
#include "setupguide/WizardIMClients.h"
#include "setupguide/WizardOther.h"
#include "setupguide/WizardProxySettings.h"

#include <cstdio>
#include <string_view>
#include <type_traits>

namespace krel {
namespace {

// Returns true at the first word that NamesEqual matches; an empty list gives false.
bool IsOneOfNoCase(std::string_view value, std::initializer_list<std::string_view> words) {
    for (const std::string_view word : words)
        if (NamesEqual(value, word))
            return true;
    return false;
}

// A port given as text: its leading decimal digits; none, or a number above 65535, give 0.
int LeadingPort(std::string_view text) {
    // Digits are added one at a time and the limit is checked after each one, so the value never
    // grows past 655359 and cannot overflow int. Example: "8080/x" stops at "/" with 8080; "70000"
    // gives 0 once 70000 exceeds 65535; "abc" and "" stay 0.
    int port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            break;
        port = port * 10 + (c - '0');
        if (port > 65535)
            return 0;
    }
    return port;
}

// The settings of one proxy kind.
struct ProxySettingNames {
    // choice and type are the wizard's name and the store's name for the same kind; the four
    // strings are value names under kSettingsPath.
    ProxyChoice choice;
    StoredProxyType type;
    const char* port;
    const char* server;
    const char* user;     // nullptr: the kind has no user
    const char* password; // nullptr: the kind has no password
};
// There is one row per explicit kind. Unknown, Direct and StoredProxyType::None have no row, and
// that is how LoadPageValues and WriteSettings tell them apart.
constexpr ProxySettingNames kProxySettingNames[] = {
    {ProxyChoice::HTTP, StoredProxyType::HTTP, "HTTPProxyPort", "HTTPProxyName", "HTTPProxyUser",
     "HTTPProxyPass"},
    {ProxyChoice::SOCKS4, StoredProxyType::SOCKS4, "SOCKS4ProxyPort", "SOCKS4ProxyName", nullptr,
     nullptr},
    {ProxyChoice::SOCKS5, StoredProxyType::SOCKS5, "SOCKS5ProxyPort", "SOCKS5ProxyName",
     "SOCKS5ProxyUser", "SOCKS5ProxyPass"},
};

// The names of a proxy kind; nullptr for Unknown and Direct (and stored types of no kind).
template <typename Kind>
const ProxySettingNames* ProxySettingNamesOf(Kind kind) {
    // if constexpr decides at compile time whether ProxyChoice or StoredProxyType is compared, so
    // one loop serves both lookups; the first matching row wins.
    for (const ProxySettingNames& names : kProxySettingNames)
        if constexpr (std::is_same_v<Kind, ProxyChoice>) {
            if (names.choice == kind)
                return &names;
        } else {
            if (names.type == kind)
                return &names;
        }
    return nullptr;
}

} // namespace

// Each ProxyValues hands its password to SecureWipeText when it is destroyed, whichever path
// created it.
ProxyValues::~ProxyValues() {
    SecureWipeText(password);
}

std::optional<ProxyValues> ParseProxySwitch(std::string_view value) {
    // An empty, "old" or "keep" value means the switch chose nothing, so WriteSettings falls back
    // to the pages.
    if (value.empty() || IsOneOfNoCase(value, {"old", "keep"}))
        return std::nullopt;
    // Missing fields become empty strings, so "http,proxy" gives server "proxy", port 0, and an
    // empty user and password.
    auto field = [value](std::size_t index) {
        return GetListField(value, index).value_or(std::string());
    };
    ProxyValues proxy;
    const std::string kind = field(0);
    if (NamesEqual(kind, "none")) {
        proxy.choice = ProxyChoice::Direct;
    } else if (NamesEqual(kind, "socks4")) {
        proxy.choice = ProxyChoice::SOCKS4;
        proxy.server = field(1);
        proxy.port = LeadingPort(field(2));
    } else if (NamesEqual(kind, "socks5") || NamesEqual(kind, "http")) {
        proxy.choice = NamesEqual(kind, "http") ? ProxyChoice::HTTP : ProxyChoice::SOCKS5;
        proxy.server = field(1);
        proxy.port = LeadingPort(field(2));
        proxy.user = field(3);
        // The password passes through a local copy that is wiped as soon as it is copied into
        // proxy, so only the ProxyValues keeps it.
        std::string password = field(4);
        proxy.password = password;
        SecureWipeText(password);
    } else {
        proxy.choice = ProxyChoice::Unknown;
    }
    return proxy;
}

std::optional<bool> ParseBalloonSwitch(std::string_view value) {
    if (value.empty() || IsOneOfNoCase(value, {"old", "keep"}))
        return std::nullopt;
    // Any value other than the four true words, such as "off" or "2", gives false rather than
    // nullopt.
    return IsOneOfNoCase(value, {"true", "1", "yes", "on"});
}

bool CanShowWindows(const char* qtPlatform, const char* display, const char* waylandDisplay) {
    // A variable that is unset or empty counts as no display.
    const bool x11 = display != nullptr && *display != '\0';
    const bool wayland = waylandDisplay != nullptr && *waylandDisplay != '\0';
    // Without a platform list, any X11 or Wayland display is enough.
    if (qtPlatform == nullptr || *qtPlatform == '\0')
        return x11 || wayland;
    // A list of platforms to try, each with its options after ":".
    std::string_view platforms(qtPlatform);
    // Each ";"-separated entry is tried in order, and the first one that can draw decides.
    // Example: "wayland;xcb" with only display set skips wayland and returns true on xcb.
    while (!platforms.empty()) {
        const std::size_t end = platforms.find(';');
        std::string_view platform = platforms.substr(0, end);
        platform = platform.substr(0, platform.find(':'));
        // xcb and wayland-prefixed platforms need their own display. Any other named platform is
        // taken as able to show windows, while offscreen, minimal and empty entries are skipped.
        if (platform == "xcb") {
            if (x11)
                return true;
        } else if (platform.starts_with("wayland")) {
            if (wayland)
                return true;
        } else if (!platform.empty() && platform != "offscreen" && platform != "minimal") {
            return true;
        }
        // Without another ";" the list ends after this entry.
        platforms = end == std::string_view::npos ? std::string_view() : platforms.substr(end + 1);
    }
    return false;
}

SetupGuideEnvironment SystemSetupGuideEnvironment(CInstanceClock& clock) {
    SetupGuideEnvironment environment;
    // The lambda keeps a reference to clock, so the clock must outlive the returned environment.
    // runWizard is left empty; unless the caller sets it, InitInstance reports no display whenever
    // the wizard has more than one page.
    environment.closeRunningProgram = [&clock] { return CloseRunningInstance(clock); };
    environment.startProgram = [](const std::string& path, std::string& error) {
        return StartDetachedProcess({path}, error);
    };
    environment.report = [](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
    };
    return environment;
}

CSetupGuideApp::CSetupGuideApp(SetupGuideEnvironment environment)
    : m_environment(std::move(environment)) {}

CSetupGuideApp::~CSetupGuideApp() = default;

// Reports are dropped when the environment has no report function.
void CSetupGuideApp::Report(const std::string& line) const {
    if (m_environment.report)
        m_environment.report(line);
}

SetupExit CSetupGuideApp::InitInstance(const std::vector<std::string>& words) {
    // A settings store that cannot be read is never taken for an empty one, nor written.
    if (const std::string problem = SettingsStoreProblem(); !problem.empty()) {
        Report(problem);
        return SetupExit::NotWritten;
    }
    // The old service settings are migrated first, on every start.
    if (!MigrateAllServiceSettings())
        Report(FormatText(kTextSettingsNotWritten, reg::LastError().c_str()));

    CMyCommandLineInfo commandLine;
    commandLine.Parse(words);

    // Nothing is written while the main program runs: it writes its settings back when it ends.
    if (!commandLine.DoNotClose() && m_environment.closeRunningProgram) {
        const CloseOutcome closed = m_environment.closeRunningProgram();
        if (closed == CloseOutcome::Refused || closed == CloseOutcome::StillRunning) {
            Report(closed == CloseOutcome::Refused
                       ? FormatText(kTextCloseRefused, kShortVersionText)
                       : FormatText(kTextCloseTimedOut, kShortVersionText,
                                    static_cast<int>(kCloseHandshakeLimit.count())));
            // Whatever happened, the program is there again afterwards: one that closed late
            // starts anew, and one that still runs is only brought forward.
            if (!commandLine.CloseAndExit())
                StartMainProgram(commandLine.FileName());
            return SetupExit::StillRunning;
        }
    }
    // The main program has closed or was not running, and it is not restarted.
    if (commandLine.CloseAndExit())
        return SetupExit::Done;

    CreatePages();
    ChoosePages(commandLine);
    LoadPageValues();

    SetupExit exit = SetupExit::Done;
    bool write = true;
    // With only the final page, every choice came from switches, so no window is needed and the
    // settings are written directly. When the wizard cannot run, result is nullopt, write becomes
    // false and nothing is written. Cancel also leaves write false, but the exit stays Done.
    if (m_sheet.PageCount() > 1) {
        const std::optional<WizardResult> result =
            m_environment.runWizard ? m_environment.runWizard(m_sheet) : std::nullopt;
        if (!result) {
            Report(Text(kTextNoDisplayForWizard));
            exit = SetupExit::NoDisplay;
        }
        write = result == WizardResult::Finished;
    }
    if (write && !WriteSettings(commandLine)) {
        Report(FormatText(kTextSettingsNotWritten, reg::LastError().c_str()));
        // NotWritten can only replace Done here, because NoDisplay always comes with write false.
        exit = SetupExit::NotWritten;
    }

    // The main program comes back also after Cancel.
    if (!commandLine.DoNotClose())
        StartMainProgram(commandLine.FileName());
    return exit;
}

// ChoosePages hands the sheet the objects these pointers own, so this method must run first.
void CSetupGuideApp::CreatePages() {
    m_welcome = std::make_unique<CWizardCustomText2>(kTextWizardWelcome);
    // The welcome page takes part in the chain, so that the next page offers Back to it.
    m_welcome->SetChain(true);
    m_balloons = std::make_unique<CWizardBalloons>();
    m_proxy = std::make_unique<CWizardProxy>();
    m_proxySettings = std::make_unique<CWizardProxySettings>();
    m_clients = std::make_unique<CWizardIMClients>();
    m_otherMSN = std::make_unique<CWizardOtherMSN>();
    m_final = std::make_unique<CWizardCustomText>(kTextWizardFinal);
}

void CSetupGuideApp::ChoosePages(const CMyCommandLineInfo& commandLine) {
    // A page is left out when a switch already decides its value; the welcome page is left out
    // when any value switch is given, and the final page always stays.
    if (!commandLine.AnyValueSwitch())
        m_sheet.AddPage(*m_welcome);
    if (commandLine.Balloon().empty())
        m_sheet.AddPage(*m_balloons);
    if (commandLine.Proxy().empty()) {
        m_sheet.AddPage(*m_proxy);
        m_sheet.AddPage(*m_proxySettings);
    }
    if (commandLine.NoClientLists()) {
        m_sheet.AddPage(*m_clients);
        m_sheet.AddPage(*m_otherMSN);
    }
    m_sheet.AddPage(*m_final);
}

void CSetupGuideApp::LoadPageValues() {
    // The main program's default is used when the value is absent, so the page starts from what
    // the main program would use.
    m_balloonAtStart = RegistryGetInt(kSettingsPath, "Balloon", MainProgramDefault("Balloon")) != 0;
    m_balloons->SetEnabled(m_balloonAtStart);

    const auto storedType = static_cast<StoredProxyType>(
        RegistryGetInt(kSettingsPath, "ProxyType", MainProgramDefault("ProxyType")));
    const ProxySettingNames* names = ProxySettingNamesOf(storedType);
    // Stored types with no row, such as None, load as Unknown or Direct depending on
    // UseSettingsFromDefaultClients. Server, port, user and password then stay empty and 0, and
    // the settings page is not given values.
    if (names == nullptr) {
        const int32_t useDefaultClients =
            RegistryGetInt(kSettingsPath, "UseSettingsFromDefaultClients",
                           MainProgramDefault("UseSettingsFromDefaultClients"));
        m_proxyAtStart.choice = useDefaultClients != 0 ? ProxyChoice::Unknown : ProxyChoice::Direct;
        m_proxy->SetProxyChoice(m_proxyAtStart.choice);
        return;
    }
    auto text = [](const char* name) {
        return name != nullptr ? RegistryGetString(kSettingsPath, name) : std::string();
    };
    // The password is decoded from its stored binary form, and this local copy is wiped once
    // m_proxyAtStart holds it.
    std::string password;
    if (names->password != nullptr)
        if (const auto stored = RegistryGetBinary(kSettingsPath, names->password))
            password = DecodePasswordText(*stored);
    m_proxyAtStart.choice = names->choice;
    m_proxyAtStart.server = text(names->server);
    m_proxyAtStart.port = ReadStoredPort(names->port);
    m_proxyAtStart.user = text(names->user);
    m_proxyAtStart.password = password;
    SecureWipeText(password);
    m_proxy->SetProxyChoice(names->choice);
    // The settings page is told that these values are of that kind, so its first visit with
    // the same kind keeps them.
    m_proxySettings->SetValues(names->choice, m_proxyAtStart.server, m_proxyAtStart.port,
                               m_proxyAtStart.user, m_proxyAtStart.password);
}

bool CSetupGuideApp::WriteSettings(const CMyCommandLineInfo& commandLine) {
    CSettingsEdits edits;

    // A page shown writes only what the user changed on it; a switch writes what it says
    // ("keep" and "old": what was stored).
    const bool balloonPage = commandLine.Balloon().empty();
    // When the page is shown, the value is written only if the user changed it. When a switch is
    // given, the value is always written, and "keep" writes back the page's value as loaded in
    // LoadPageValues.
    if (!balloonPage || m_balloons->Enabled() != m_balloonAtStart) {
        const bool balloon =
            ParseBalloonSwitch(commandLine.Balloon()).value_or(m_balloons->Enabled());
        edits.SetDword(kSettingsPath, "Balloon", balloon ? 1 : 0);
    }

    ProxyValues pages;
    pages.choice = m_proxy->GetProxyChoice();
    // Server, port, user and password are read only for explicit kinds, so Unknown and Direct
    // compare with the empty values they were loaded with.
    if (ProxySettingNamesOf(pages.choice) != nullptr) {
        pages.server = m_proxySettings->Server();
        pages.port = m_proxySettings->Port();
        pages.user = m_proxySettings->User();
        pages.password = m_proxySettings->Password();
    }
    const bool proxyPages = commandLine.Proxy().empty();
    const bool proxyChanged =
        pages.choice != m_proxyAtStart.choice || pages.server != m_proxyAtStart.server ||
        pages.port != m_proxyAtStart.port || pages.user != m_proxyAtStart.user ||
        pages.password != m_proxyAtStart.password;
    std::optional<ProxyValues> fromSwitch = ParseProxySwitch(commandLine.Proxy());
    const ProxyValues& proxy = fromSwitch ? *fromSwitch : pages;
    // Example: the switch "socks4,relay,1080" writes ProxyType SOCKS4, SOCKS4ProxyPort 1080 and
    // SOCKS4ProxyName relay, with no user or password. "none" takes the last branch, with
    // UseSettingsFromDefaultClients 0 and ProxyType None. Any non-empty switch writes, and "keep"
    // writes the pages' values.
    if (proxyPages && !proxyChanged) {
        // Left as it was.
    } else if (const ProxySettingNames* names = ProxySettingNamesOf(proxy.choice)) {
        // The explicit kinds leave UseSettingsFromDefaultClients as it is.
        edits.SetDword(kSettingsPath, "ProxyType", static_cast<int32_t>(names->type));
        edits.SetDword(kSettingsPath, names->port, proxy.port);
        edits.SetString(kSettingsPath, names->server, proxy.server);
        if (names->user != nullptr)
            edits.SetString(kSettingsPath, names->user, proxy.user);
        if (names->password != nullptr)
            edits.SetBinary(kSettingsPath, names->password, EncodePasswordText(proxy.password));
    } else {
        edits.SetDword(kSettingsPath, "UseSettingsFromDefaultClients",
                       proxy.choice == ProxyChoice::Unknown ? 1 : 0);
        edits.SetDword(kSettingsPath, "ProxyType", static_cast<int32_t>(StoredProxyType::None));
    }

    // Every client of the table, the hidden ones too: the page's state, then the lists
    // (enabled wins over disabled, not started over started, not auto-configured over
    // auto-configured).
    auto listed = [](const std::string& list, const std::string& name) {
        return FindListItem(list, name) >= 0;
    };
    for (const IMClientRecord& client : m_clients->Records()) {
        const std::string path = IMClientSettingsPath(client.registryName);
        bool enabled = client.enabled;
        const bool disabledByList = listed(commandLine.DisabledClients(), client.registryName);
        const bool enabledByList = listed(commandLine.EnabledClients(), client.registryName);
        if (disabledByList)
            enabled = false;
        if (enabledByList)
            enabled = true;
        // A client that neither the page nor a list changed keeps its settings as they are.
        if (disabledByList || enabledByList || enabled != client.enabledAtStart)
            edits.SetDword(path, kValueEnabled, enabled ? 1 : 0);
        if (listed(commandLine.StartedClients(), client.registryName))
            edits.SetDword(path, kValueClientStartedByKrel, 1);
        if (listed(commandLine.NotStartedClients(), client.registryName))
            edits.SetDword(path, kValueClientStartedByKrel, 0);
        if (listed(commandLine.AutoConfClients(), client.registryName))
            edits.SetDword(path, kValueUseAutoConfigurator, 1);
        if (listed(commandLine.NotAutoConfClients(), client.registryName))
            edits.SetDword(path, kValueUseAutoConfigurator, 0);
    }
    // Nothing is stored until Apply. A false result makes InitInstance report the last registry
    // error and exit NotWritten.
    return edits.Apply();
}

void CSetupGuideApp::StartMainProgram(const std::string& path) {
    // An empty path, as when no file name was given, starts nothing and reports nothing.
    if (path.empty() || !m_environment.startProgram)
        return;
    std::string error;
    if (!m_environment.startProgram(path, error))
        Report(FormatText(kTextCannotStartProgram, path.c_str(), error.c_str()));
}

} // namespace krel

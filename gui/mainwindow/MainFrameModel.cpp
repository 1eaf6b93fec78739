/*
 * Drives the main window's behaviour through the CMainFrameUi interface, so the window only
 * forwards its events and carries out what the model asks. Commands arrive through OnCommand and
 * are gated by OnUpdateCommand. The core's events arrive through the CGuiEventHandler overrides,
 * and both reach the keyring document and its import policy only after SetKeyring has set them. A
 * modal count, raised by ModalScope around dialogs, starts at 1 until StartUp(true) sets it to 0;
 * while it is non-zero, tray menus, options requests and handed-over key files back off. Two clock
 * timers carry the periodic update check and the tray's traffic picture, and Exit releases both
 * and runs once.
 */
#include "gui/mainwindow/MainFrameModel.h"

#include "crypto/GuiKeyGlue.h"
#include "crypto/KeyringLogin.h"
#include "foundation/ConfigManager.h"
#include "foundation/GuiGlue.h"
#include "foundation/GuiQuestion.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "gui/mainwindow/AboutBoxModel.h"
#include "gui/mainwindow/HelpDocument.h"
#include "gui/update/UpdateResult.h"
#include "platform/SecureWipe.h"

namespace krel {

namespace {

// The typed password, wiped however its scope is left.
struct WipedPassword {
    std::string text;
    // Runs on every way out of AskKeyPassword, including the early return after a cancelled
    // prompt, so the last typed text is wiped even when the loop does not reach its own wipe.
    ~WipedPassword() { SecureWipeText(text); }
};

// A flag setting read as the window keeps it: a value outside 0 to 2 counts as 0.
int FlagValue(int32_t value) {
    // Example: a stored 2 stays 2 and counts as on wherever the flag is tested against 0, while -1
    // or 3 become 0 and count as off.
    return value < 0 || value > 2 ? 0 : value;
}

} // namespace

// The keyring's prompt during the log-in loop: the window's own prompt, with the modal count
// raised while the password dialog runs, remembering whether the user chose Quit.
class CMainFrameModel::LoginPrompt : public CKeyringPrompt {
public:
    // Both references are held, not copied; Login builds this prompt on its stack, so it lives
    // only for one RunKeyringLogin call.
    LoginPrompt(CMainFrameModel& model, CKeyringPrompt& inner) : m_model(model), m_inner(inner) {}

    // Errors and yes/no questions pass straight to the window's prompt without touching the modal
    // count.
    void ShowError(const std::string& text, const std::string& caption) override {
        m_inner.ShowError(text, caption);
    }
    bool AskYesNo(const std::string& text, const std::string& caption) override {
        return m_inner.AskYesNo(text, caption);
    }
    PasswordAnswer AskPassword(const std::vector<std::unique_ptr<CAbstractAsymKey>>& keys,
                               std::string& password, int& selected) override {
        // Raising the count while the dialog runs makes tray clicks, options requests and
        // handed-over key files back off until the password dialog closes.
        ModalScope modal(m_model);
        const PasswordAnswer answer = m_inner.AskPassword(keys, password, selected);
        // Only Quit is remembered; any other answer leaves m_quit as it was, which is how Login
        // tells a chosen Quit from simply giving up.
        if (answer == PasswordAnswer::Quit)
            m_quit = true;
        return answer;
    }
    [[nodiscard]] bool Quit() const { return m_quit; }

private:
    CMainFrameModel& m_model;
    CKeyringPrompt& m_inner;
    bool m_quit = false;
};

// A setting counts as fixed only while the settings manager reports it locked; then the lookup
// yields its current value, otherwise nullopt, which PolicyFixes reads as not fixed.
PolicyLookup SettingsPolicy() {
    return [](int setting) -> std::optional<int32_t> {
        if (IsIntSettingLocked(setting) == 0)
            return std::nullopt;
        return GetIntSetting(setting);
    };
}

// Members initialise in declaration order, so m_clock reads options.clock before m_options takes
// the moved Options, and m_pluginBars then reads the add-on list from the moved-in copy; without a
// clock the default UI clock is used.
CMainFrameModel::CMainFrameModel(CMainFrameUi& ui, Options options)
    : m_ui(ui), m_clock(options.clock != nullptr ? *options.clock : DefaultUiClock()),
      m_options(std::move(options)), m_pluginBars(m_options.guiAddOns) {
    // Paired with SetTrayWatched(false) in the destructor, so the watch spans exactly the model's
    // life.
    SetTrayWatched(true);
}

CMainFrameModel::~CMainFrameModel() {
    SetTrayWatched(false);
}

void CMainFrameModel::AttachTray(CTrayShell* shell) {
    m_tray.SetWindow(shell);
}

// ---- start-up ----

void CMainFrameModel::Create() {
    // The window takes the stored "ToFront" by flipping the opposite once, which writes it back.
    m_toFront = GetIntSetting(ToFront) == 0;
    // Example: a stored 1 makes m_toFront false, and this single toggle turns it true, tells the
    // window and writes 1 back.
    ToggleStayOnTop();
    m_balloons = FlagValue(GetIntSetting(Balloon));
    m_sounds = FlagValue(GetIntSetting(Sound));
}

// False both without a keyring and when the keyring's own load fails.
bool CMainFrameModel::LoadKeyring() {
    return m_keyring != nullptr && m_keyring->LoadKeyring();
}

// Maps the keyring's outcome to the window's codes: Opened gives 2, Done gives 1, a wizard request
// runs GenerateKey and gives 1, and GaveUp falls through to -1.
int CMainFrameModel::Login(bool fromMenu, bool checkAll) {
    // Without a keyring -1 comes back at once, without ending the program even at start-up.
    if (m_keyring == nullptr)
        return -1;
    LoginPrompt prompt(*this, m_ui.KeyringPrompt());
    switch (RunKeyringLogin(*m_keyring, prompt, fromMenu, checkAll)) {
    case LoginOutcome::Opened:
        return 2;
    case LoginOutcome::Done:
        return 1;
    case LoginOutcome::WizardWanted:
        GenerateKey();
        return 1;
    case LoginOutcome::GaveUp:
        break;
    }
    // Quit ends the program; three wrong passwords end it only at start-up.
    if (prompt.Quit() || !fromMenu)
        Exit();
    return -1;
}

void CMainFrameModel::StartUp(bool started) {
    // Armed first, so the first check comes kFirstCheckDelay (5 s) after start-up whichever way
    // the window is shown below.
    ArmUpdateTimer(kFirstCheckDelay);
    m_started = started;
    // With started false the count stays at 1, so the tray menu and handed-over key files keep
    // being refused as during start-up.
    m_modalCount = started ? 0 : 1;
    // Minimized 1 restores the placement but stays hidden; 2 skips the saved placement, uses a
    // fixed rectangle and stores 1, so the next start restores and stays in the tray; any other
    // value restores and shows.
    const int32_t minimized = GetIntSetting(Minimized);
    if (minimized != 2)
        RestorePlacement();
    if (minimized == 1) {
        // Hidden in the tray; where the desktop has none, the window stays reachable.
        if (!m_ui.IsTrayAvailable())
            m_ui.ShowMainWindow();
        return;
    }
    if (minimized == 2) {
        // The rectangle from 50,50 to 750,550 is 700 x 500, not maximised.
        m_ui.PlaceMainWindow({{50, 50, 750, 550}, false});
        SetIntSetting(Minimized, 1);
    }
    m_ui.ShowMainWindow();
}

// Nothing happens when no placement was saved; otherwise the saved one is passed through
// PlacementOnScreen with the work area of the screen around its normal rectangle.
void CMainFrameModel::RestorePlacement() {
    const std::optional<WindowPlacement> saved = LoadWindowPlacement(kPlacementSection);
    if (saved)
        m_ui.PlaceMainWindow(PlacementOnScreen(*saved, m_ui.WorkAreaAround(saved->normal)));
}

void CMainFrameModel::ArmUpdateTimer(std::chrono::milliseconds delay) {
    // The new timer replaces the one m_updateTimer held, so this member holds one update timer at
    // a time.
    m_updateTimer = m_clock.StartTimer(delay, [this] { OnUpdateTimer(); });
}

// Online or with the tray connected, a check runs if CheckForUpdate allows it and the next comes
// after kCheckPeriod (86,400,000 ms, one day); otherwise it retries after 5 s. Example: offline at
// start-up, the timer fires every 5 s until a connection appears.
void CMainFrameModel::OnUpdateTimer() {
    // The fired timer is released before ArmUpdateTimer sets a fresh one below.
    m_updateTimer.reset();
    // An empty isOnline counts as offline.
    const bool online = m_options.isOnline && m_options.isOnline();
    if (online || m_tray.IsConnected()) {
        if (GetIntSetting(CheckForUpdate) != 0)
            (void)OnCommand(kCmdCheckForUpdates);
        ArmUpdateTimer(kCheckPeriod);
    } else {
        ArmUpdateTimer(kFirstCheckDelay);
    }
}

// ---- commands ----

bool CMainFrameModel::PolicyFixes(int setting) const {
    // False when no lookup was given; otherwise true only when the policy yields a value for the
    // setting.
    return m_options.policy && m_options.policy(setting).has_value();
}

// position is a cursor handed to GetFirstSecretKey and discarded; only whether a first secret key
// exists matters.
bool CMainFrameModel::HasSecretKey() {
    int position = 0;
    return m_keyring != nullptr && m_keyring->GetFirstSecretKey(position) != nullptr;
}

// Builds a state holding only the id and lets OnUpdateCommand fill it; fields no case sets keep
// CommandState's defaults.
CommandState CMainFrameModel::StateOf(int id) {
    CommandState state;
    state.id = id;
    OnUpdateCommand(state);
    return state;
}

void CMainFrameModel::OnUpdateCommand(CommandState& state) {
    // When GrayGPOSetOptions is 0, a toggle the policy fixes still stays enabled; only with it
    // non-zero is a fixed toggle greyed.
    const bool grayPolicy = GetIntSetting(GrayGPOSetOptions) != 0;
    switch (state.id) {
    case kCmdLogin:
        // Log-in is offered only while a keyring exists and its secret keys are not open.
        state.enabled = m_keyring != nullptr && !m_keyring->AreSecretKeysOpen();
        break;
    case kCmdLogout:
        state.enabled = HasSecretKey();
        break;
    case kCmdStayOnTop:
        state.enabled = !(grayPolicy && PolicyFixes(ToFront));
        state.checked = m_toFront;
        break;
    case kCmdToggleBalloons:
        state.enabled = !(grayPolicy && PolicyFixes(Balloon));
        state.checked = m_balloons != 0;
        break;
    case kCmdToggleSounds:
        state.enabled = !(grayPolicy && PolicyFixes(Sound));
        state.checked = m_sounds != 0;
        break;
    // Bypass leaves enabled at its default and only mirrors the stored setting as the check mark.
    case kCmdBypass:
        state.checked = GetIntSetting(::krel::Bypass) != 0;
        break;
    default:
        break;
    }
}

// Add-on plug-ins see every id first, even ids the window knows, so a plug-in that claims one
// takes it over from the window's handler.
bool CMainFrameModel::OnCommand(int id) {
    if (m_pluginBars.RouteCommand(id))
        return true;
    if (id >= 0 && id <= 10)
        return true; // consumed without effect
    switch (id) {
    case kCmdLogin: {
        // Log-in from the menu raises the count around the whole loop, on top of LoginPrompt's own
        // raise while the password dialog runs.
        ModalScope modal(*this);
        (void)Login(true, true);
        return true;
    }
    case kCmdLogout:
        Logout();
        return true;
    case kCmdLoadKeys:
        LoadKeys();
        return true;
    case kCmdSaveAllKeys:
        SaveKeys();
        return true;
    case kCmdWipeAllKeys:
        WipeKeys();
        return true;
    case kCmdConfigure:
        OpenSettings(0);
        return true;
    case kCmdCloseWindow:
        OnClose();
        return true;
    case kCmdGenerateKey:
        GenerateKey();
        return true;
    case kCmdStayOnTop:
        ToggleStayOnTop();
        return true;
    case kCmdToggleBalloons:
        (void)FlipSetting(Balloon, m_balloons);
        return true;
    case kCmdToggleSounds:
        (void)FlipSetting(Sound, m_sounds);
        return true;
    case kCmdHelp:
        Help();
        return true;
    case kCmdCheckForUpdates:
        // The status goes into the queue before the check starts, so that an answer that comes
        // at once is shown after it and not hidden by it.
        PostStatusText(Text(kTextCheckingForUpdates));
        m_ui.StartUpdateCheck();
        return true;
    case kCmdAbout: {
        ModalScope modal(*this);
        m_ui.ShowAbout(AboutBoxText(m_options.loadedPlugins));
        return true;
    }
    // Before start-up has finished (m_started false) the request is accepted but shows nothing.
    case kCmdTrayOpen:
        if (m_started)
            m_ui.ShowMainWindow();
        return true;
    case kCmdBypass:
        Bypass();
        return true;
    case kCmdTrayExit:
    // Both exits share one sequence; Exit's guard returns at once on any repeat.
    case kCmdExit:
        Exit();
        return true;
    case kCmdNextView:
    case kCmdPreviousView:
        m_ui.CycleFocus();
        return true;
    default:
        return false;
    }
}

// Default-constructed entries (id 0) are the separators; only Open is the default item, matching
// what OnTrayDoubleClick runs.
std::vector<TrayMenuEntry> CMainFrameModel::TrayMenu() const {
    return {
        {kCmdTrayOpen, Text(kTextTrayOpen), true},
        {},
        {kCmdLogin, Text(kTextTrayLogin), false},
        {kCmdLogout, Text(kTextTrayLogout), false},
        {},
        {kCmdConfigure, Text(kTextTrayConfigure), false},
        {},
        {kCmdTrayExit, Text(kTextExit), false},
    };
}

// Flips the flag, then tells the window and stores 1 or 0, so the setting follows the window's
// state.
void CMainFrameModel::ToggleStayOnTop() {
    m_toFront = !m_toFront;
    m_ui.SetStayOnTop(m_toFront);
    SetIntSetting(ToFront, m_toFront ? 1 : 0);
}

// Any non-zero flag, including a stored 2, becomes 0, and 0 becomes 1; the setting is written and
// the return tells whether it is now on.
bool CMainFrameModel::FlipSetting(int setting, int& flag) {
    flag = flag != 0 ? 0 : 1;
    SetIntSetting(setting, flag);
    return flag != 0;
}

void CMainFrameModel::Logout() {
    if (m_keyring != nullptr && HasSecretKey())
        m_keyring->CloseSecretKeys();
}

// Any earlier own policy is released first; a new one over the keyring is made only when a keyring
// but no policy is passed, so m_keyPolicy ends null only when both arguments are null.
void CMainFrameModel::SetKeyring(CKrelDoc* keyring, CKeyPolicy* policy) {
    m_keyring = keyring;
    m_ownKeyPolicy.reset();
    if (policy == nullptr && keyring != nullptr) {
        m_ownKeyPolicy = std::make_unique<CKeyPolicy>(*keyring);
        policy = m_ownKeyPolicy.get();
    }
    m_keyPolicy = policy;
}

// False without a policy and for every import outcome other than Done.
bool CMainFrameModel::ImportKeyFile(const std::string& path) {
    // The log-in loop follows an import that handled the file (keys may need their password).
    return m_keyPolicy != nullptr &&
           m_keyPolicy->ImportKeyFile(path).outcome == KeyImportResult::Outcome::Done;
}

// The count is raised before the keyring test and covers the file chooser and the log-in after a
// successful import; that log-in is from the menu, so giving up there does not end the program.
void CMainFrameModel::LoadKeys() {
    ModalScope modal(*this);
    if (m_keyring == nullptr)
        return;
    const std::optional<std::string> path = m_ui.ChooseKeyFileToOpen();
    if (path && ImportKeyFile(*path))
        (void)Login(true, false);
}

// With any key lacking a password, the user must answer Yes (the default here, defaultNo false)
// before the file chooser opens.
void CMainFrameModel::SaveKeys() {
    ModalScope modal(*this);
    if (m_keyring == nullptr)
        return;
    if (m_keyring->HasKeyWithoutPassword() &&
        !m_ui.ShowBox(Text(kTextExportWithoutPassword), Text(kTextBadPasswordCaption),
                      BoxIcon::Warning, BoxButtons::YesNo, false))
        return;
    const std::optional<std::string> path = m_ui.ChooseKeyFileToSave();
    if (!path)
        return;
    // A non-zero export result is itself used as the text id of the error box.
    const int result = m_keyring->ExportKeyring(*path);
    if (result != 0)
        (void)m_ui.ShowBox(Text(static_cast<unsigned>(result)), Text(kTextAppTitle), BoxIcon::Error,
                           BoxButtons::Ok, false);
}

// The box defaults to No, and only Yes replaces the keyring with a default-constructed, empty
// argument.
void CMainFrameModel::WipeKeys() {
    ModalScope modal(*this);
    if (m_keyring == nullptr)
        return;
    if (m_ui.ShowBox(Text(kTextAllKeysWillBeDeleted), Text(kTextKeyDeletionCaption),
                     BoxIcon::Warning, BoxButtons::YesNo, true))
        (void)m_keyring->ReplaceKeyring({});
}

// The keyring is tested before the count is raised; without the core's command object the wizard
// is offered no services beyond All, and its result is discarded.
void CMainFrameModel::GenerateKey() {
    if (m_keyring == nullptr)
        return;
    ModalScope modal(*this);
    CCoreCommands* core = GetCoreCommands();
    (void)m_ui.RunKeyWizard(*m_keyring,
                            core != nullptr ? core->ServiceNames() : std::vector<std::string>{});
}

// Only an OK ending re-reads the balloon and sound flags through FlagValue and rebuilds the tray
// menu.
void CMainFrameModel::OpenSettings(int firstPage) {
    ModalScope modal(*this);
    if (m_ui.RunSettingsSheet(firstPage)) {
        m_balloons = FlagValue(GetIntSetting(Balloon));
        m_sounds = FlagValue(GetIntSetting(Sound));
        m_ui.RebuildTrayMenu();
    }
}

// A failure to hand the file to the desktop shows the error box at once; a later failure of the
// desktop reaches OnHelpNotOpened directly.
void CMainFrameModel::Help() {
    const std::string path = HelpDocumentPath(GetStringSetting(HelpFileLiteMSN));
    if (!m_ui.OpenHelpFile(path))
        OnHelpNotOpened(path);
}

void CMainFrameModel::OnHelpNotOpened(const std::string& path) {
    (void)m_ui.ShowBox(Text(kTextHelpFileError) + ":\n" + path, Text(kTextAppTitle), BoxIcon::Error,
                       BoxButtons::Ok, false);
}

// While any conversation is listed, turning bypass on is refused with a warning; otherwise the
// stored value flips. Example: sessions listed and Bypass 0 gives the box; sessions listed and
// Bypass 1 sets 0.
void CMainFrameModel::Bypass() {
    if (ShowsSessions() && GetIntSetting(::krel::Bypass) == 0) {
        ModalScope modal(*this);
        (void)m_ui.ShowBox(Text(kTextBypassRefused), Text(kTextBypassCaption), BoxIcon::Warning,
                           BoxButtons::Ok, false);
        return;
    }
    SetIntSetting(::krel::Bypass, GetIntSetting(::krel::Bypass) != 0 ? 0 : 1);
}

// ---- the window ----

void CMainFrameModel::OnClose() {
    if (!m_ui.IsMainWindowVisible())
        return;
    // Without a notification area a hidden window could not be reached again.
    if (m_ui.IsTrayAvailable() && m_tray.IsShown())
        m_ui.HideMainWindow();
    else
        m_ui.MinimizeMainWindow();
}

void CMainFrameModel::OnTrayDoubleClick() {
    (void)OnCommand(kCmdTrayOpen);
}

// While a dialog is open the menu is not tracked; kCmdTrayOpen brings the window forward instead,
// once start-up has finished.
void CMainFrameModel::OnTrayContextMenu() {
    if (m_modalCount != 0)
        (void)OnCommand(kCmdTrayOpen);
    else
        m_ui.TrackTrayMenu();
}

// BehaviorOnFUS 1 suspends the core's services on a disconnect, and m_servicesSuspended keeps a
// second disconnect from suspending again; 2 logs out; other values do nothing. A connect resumes
// only what this model suspended, and clears the flag even without a core.
void CMainFrameModel::OnSessionChange(SessionChange change) {
    CCoreCommands* core = GetCoreCommands();
    switch (change) {
    case SessionChange::ConsoleDisconnect:
    case SessionChange::RemoteDisconnect:
        if (GetIntSetting(BehaviorOnFUS) == 1 && core != nullptr && !m_servicesSuspended) {
            core->SuspendServices();
            m_servicesSuspended = true;
        } else if (GetIntSetting(BehaviorOnFUS) == 2) {
            Logout();
        }
        return;
    case SessionChange::ConsoleConnect:
    case SessionChange::RemoteConnect:
        if (m_servicesSuspended && core != nullptr)
            core->ResumeServices();
        m_servicesSuspended = false;
        return;
    }
}

void CMainFrameModel::OnTaskbarCreated() {
    // The bypass argument is false here, unlike OnTrayState and OnTrayTick, which read the stored
    // Bypass setting.
    m_tray.SetState(kTrayRefresh, false);
}

void CMainFrameModel::Exit() {
    // m_exiting is set before any step, so a command or event reaching Exit during the sequence
    // returns at once.
    if (m_exiting)
        return;
    m_exiting = true;
    m_updateTimer.reset();
    m_trayTimer.reset();
    // The placement is saved only when the window has one, that is, once it has been placed or
    // shown.
    if (const std::optional<WindowPlacement> placement = m_ui.MainWindowPlacement())
        (void)SaveWindowPlacement(kPlacementSection, *placement);
    m_ui.SaveBarState();
    SetShuttingDown();
    if (m_options.stopGuiPlugins)
        m_options.stopGuiPlugins();
    m_ui.CloseForExit();
}

// Lowering never goes below 0, so an unmatched lower from a plug-in cannot make the count
// negative.
void CMainFrameModel::SetModalState(bool raise) {
    if (raise)
        ++m_modalCount;
    else if (m_modalCount > 0)
        --m_modalCount;
}

// ---- the core's events ----

void CMainFrameModel::OnStatusText(const std::string& text) {
    m_ui.SetStatusText(text);
}

// Only the two traffic states start the tick timer, and only when none is running; other states
// just update the tray.
void CMainFrameModel::OnTrayState(int state) {
    m_tray.SetState(state, GetIntSetting(::krel::Bypass) != 0);
    // Traffic is posted once per quiet spell; the tray timer collects the rest and lets the
    // picture go back to idle.
    if ((state == kTrayClientToServer || state == kTrayServerToClient) && !m_trayTimer)
        m_trayTimer = m_clock.StartTimer(kTrayTick, [this] { OnTrayTick(); });
}

// TakeTrayTraffic gives the bits noted since the last tick; both directions may be set, and then
// both states are applied in turn. With no traffic the tray takes an idle step, and the timer is
// released only when the tray no longer shows traffic and EndTrayTrafficWatch returns true.
void CMainFrameModel::OnTrayTick() {
    const bool bypass = GetIntSetting(::krel::Bypass) != 0;
    const unsigned traffic = TakeTrayTraffic();
    if ((traffic & kTrayTrafficClientToServer) != 0)
        m_tray.SetState(kTrayClientToServer, bypass);
    if ((traffic & kTrayTrafficServerToClient) != 0)
        m_tray.SetState(kTrayServerToClient, bypass);
    if (traffic != 0)
        return;
    m_tray.SetState(kTrayIdle, bypass);
    if (!m_tray.ShowsTraffic() && EndTrayTrafficWatch())
        m_trayTimer.reset();
}

// The File menu's Exit is present exactly when the tray icon is not.
void CMainFrameModel::OnShowTrayIcon(bool show) {
    m_ui.SetFileMenuExitItem(!show);
    m_tray.SetShown(show);
}

// The regulator refuses a text it admitted recently; such a repeat plays no sound and shows no
// balloon.
void CMainFrameModel::OnNotification(const Notice& notice) {
    const int64_t now = m_clock.Now().count() / 1000;
    const bool repeated = !m_regulator.Admit(notice.text, now);
    const NotificationStyle style = NotificationStyleFor(notice.kind);
    if (m_sounds != 0 && !repeated && style.soundSetting) {
        const std::string file = GetStringSetting(*style.soundSetting);
        if (!file.empty())
            m_ui.PlaySound(file);
    }
    // A protocol-version notice gets no balloon when its warning is off or update checks are on,
    // though it may still have played its sound above.
    bool suppressed = false;
    if (notice.kind == kProtocolVersionNoticeKind)
        suppressed =
            GetIntSetting(ProtocolVersionWarning) == 0 || GetIntSetting(CheckForUpdate) != 0;
    if (m_balloons == 0 || repeated || suppressed)
        return;
    BalloonRequest balloon;
    balloon.text = notice.text;
    balloon.icon = style.icon;
    balloon.colour = style.colour;
    balloon.delaySeconds = GetIntSetting(BalloonDelay);
    balloon.optionsLink = GetIntSetting(ShowUITab) != 0;
    balloon.conversation = notice.sessionId;
    m_ui.ShowBalloon(balloon);
}

void CMainFrameModel::OnAlert(const AlertEvent& alert) {
    m_ui.ShowAlert(alert);
}

// m_sessions mirrors the connections window's ids, and a repeated update of one id keeps one
// entry; ShowsSessions, and so the Bypass refusal, reads it.
void CMainFrameModel::OnSessionUpdated(const SessionSnapshot& session) {
    m_sessions.insert(session.sessionId);
    m_ui.UpdateSession(session);
}

void CMainFrameModel::OnSessionRemoved(uint64_t sessionId) {
    m_sessions.erase(sessionId);
    m_ui.RemoveSession(sessionId);
}

// A newer version sets the info bar link, shows a balloon not owned by the window that links to
// it, and opens the info bar; otherwise hideInfoBar closes the bar. The status text is replaced in
// every case, following the checking text posted by kCmdCheckForUpdates.
void CMainFrameModel::OnUpdateCheckResult(const UpdateCheckResultEvent& result) {
    const UpdateVerdict verdict = EvaluateUpdateResult(result.httpStatus, result.body);
    if (verdict.newer) {
        m_ui.SetInfoBarLink(verdict.link);
        BalloonRequest balloon;
        balloon.text = Text(kTextNewVersionLink);
        balloon.url = verdict.link;
        balloon.icon = 7;
        balloon.colour = 0x00FFDDCC;
        balloon.delaySeconds = 20;
        balloon.ownedByWindow = false;
        m_ui.ShowBalloon(balloon);
        m_ui.ShowInfoBar(true);
    } else if (verdict.hideInfoBar) {
        m_ui.ShowInfoBar(false);
    }
    m_ui.SetStatusText(Text(verdict.statusText));
}

void CMainFrameModel::OnOpenKeyFile(const std::string& path) {
    (void)OpenKeyFile(path);
}

// Refused with false while any dialog is open; otherwise true even when there is no keyring or the
// import does not end in Done.
bool CMainFrameModel::OpenKeyFile(const std::string& path) {
    if (m_modalCount != 0)
        return false;
    ModalScope modal(*this);
    if (m_keyring != nullptr && ImportKeyFile(path))
        (void)Login(true, false);
    return true;
}

// A question whose details are not of the expected type is answered at once with its own time-out
// answer; messages not listed go to the base handler.
void CMainFrameModel::OnQuestion(GuiMessage message, const GuiQuestion& question) {
    switch (message) {
    case GuiMessage::AskAddPublicKey:
        // The keyring's policy asks only what the user must answer; the box only answers.
        if (const auto* keyQuestion = dynamic_cast<const PeerKeyQuestion*>(question.details.get()))
            m_ui.ShowKeyQuestion(question, *keyQuestion);
        else
            (void)AnswerQuestion(question, question.timeoutAnswer);
        return;
    case GuiMessage::AskPluginQuestion:
        if (const auto* record = dynamic_cast<const PluginQuestionRecord*>(question.details.get()))
            m_ui.ShowPluginQuestion(question, *record);
        else
            (void)AnswerQuestion(question, question.timeoutAnswer);
        return;
    case GuiMessage::AskDropCryptoLevel:
        m_ui.ShowDropQuestion(question);
        return;
    case GuiMessage::AskFileTransfer:
        m_ui.ShowFileTransferQuestion(question);
        return;
    default:
        CGuiEventHandler::OnQuestion(message, question);
        return;
    }
}

// Options requests are dropped while a dialog is open or when ShowUITab is 0, and open page 1,
// where Configure opens page 0; for the icon messages wParam carries the transfer id.
void CMainFrameModel::OnOtherPosted(GuiEnvelope& envelope) {
    switch (envelope.message) {
    case GuiMessage::OpenOptions:
        if (m_modalCount == 0 && GetIntSetting(ShowUITab) != 0)
            OpenSettings(1);
        return;
    case GuiMessage::XferIconRemove:
        m_tray.RemoveTransferIcon(static_cast<uint32_t>(envelope.wParam));
        return;
    case GuiMessage::XferIconUpdate:
        // With the transfer icon setting off, an update removes the icon instead; an update
        // without a TrayStateEvent payload does nothing.
        if (GetIntSetting(ShowXferTrayIcon) == 0)
            m_tray.RemoveTransferIcon(static_cast<uint32_t>(envelope.wParam));
        else if (const auto* state = envelope.As<TrayStateEvent>())
            m_tray.AddTransferIcon(state->state, static_cast<uint32_t>(envelope.wParam));
        return;
    default:
        return;
    }
}

intptr_t CMainFrameModel::OnOtherSent(GuiMessage message, uint64_t wParam, GuiPayload* argument) {
    // The key of a send: a reference (stays the sender's) or a clone the handler may keep.
    const CAbstractAsymKey* key = nullptr;
    if (const auto* reference = dynamic_cast<const KeyReference*>(argument))
        key = &reference->key;
    else if (const auto* clone = dynamic_cast<const KeyPayload*>(argument))
        key = clone->key.get();
    // Key view payloads go to OnKeyViewSent before the switch, whatever the message.
    if (auto* view = dynamic_cast<KeyViewPayload*>(argument))
        return OnKeyViewSent(message, *view);
    // Returns: KeyUsed -1 when it cannot count and 0 after counting; AskKeyPassword 1 when the key
    // is open; StoreKey 1 after storing, else 0; the other messages 0. For removal and change, a
    // non-zero wParam is passed on as true.
    switch (message) {
    case GuiMessage::KeyUsed:
        if (m_keyring == nullptr || key == nullptr)
            return -1;
        (void)m_keyring->IncrementKeyUsage(*key);
        return 0;
    case GuiMessage::AskKeyPassword:
        return key != nullptr && AskKeyPassword(*key) ? 1 : 0;
    case GuiMessage::StoreKey:
        if (m_keyring == nullptr || key == nullptr)
            return 0;
        (void)m_keyring->UpdateKey(*key, true);
        return 1;
    case GuiMessage::KeyAdded:
        if (m_keyring != nullptr && key != nullptr)
            (void)m_keyring->AddKeyCopy(*key);
        return 0;
    case GuiMessage::KeyRemoved:
        if (m_keyring != nullptr && key != nullptr)
            (void)m_keyring->RemoveKey(*key, wParam != 0);
        return 0;
    case GuiMessage::KeyChanged:
        if (m_keyring != nullptr && key != nullptr)
            (void)m_keyring->UpdateKey(*key, wParam != 0);
        return 0;
    default:
        return 0;
    }
}

// Create returns 1 only when the window made a view, written into the payload; Add and Remove
// return 1 for a null view, 0 without a keyring, else 1 after passing the view to the window.
intptr_t CMainFrameModel::OnKeyViewSent(GuiMessage message, KeyViewPayload& argument) {
    switch (message) {
    case GuiMessage::CreateKeyView:
        argument.view = m_keyring != nullptr ? m_ui.CreateKeyView(*m_keyring) : nullptr;
        return argument.view != nullptr ? 1 : 0;
    case GuiMessage::AddKeyView:
    case GuiMessage::RemoveKeyView:
        if (argument.view == nullptr)
            return 1;
        if (m_keyring == nullptr)
            return 0;
        if (message == GuiMessage::AddKeyView)
            m_ui.AddKeyView(*argument.view);
        else
            m_ui.RemoveKeyView(*argument.view);
        return 1;
    default:
        return 0;
    }
}

bool CMainFrameModel::AskKeyPassword(const CAbstractAsymKey& key) {
    if (m_keyring == nullptr)
        return false;
    // A log-in with an empty password is tried first, so a key it opens needs no prompt.
    if (m_keyring->Login("", &key, false) == kLoginOpened)
        return true;
    // A key that the system's password does not protect (a plug-in's) is not asked for.
    if (key.OpensWithoutPassword())
        return false;
    // Up to three prompts: each wrong password shows an error box and asks again, and a cancelled
    // prompt or the third failure gives false. Example: three wrong passwords show three boxes,
    // then false.
    constexpr int kTries = 3;
    WipedPassword password; // one buffer, wiped after every try and on every way out
    for (int attempt = 0; attempt < kTries; ++attempt) {
        CKeyringPrompt::PasswordAnswer answer;
        {
            // The inner braces end the ModalScope as soon as the prompt returns.
            ModalScope modal(*this);
            answer = m_ui.AskKeyPassword(key, password.text);
        }
        if (answer != CKeyringPrompt::PasswordAnswer::Ok)
            return false;
        const int result = m_keyring->Login(password.text, &key, false);
        // Wiped right after use, before the result is checked, so no try's text survives into the
        // next; the destructor covers the cancelled-prompt return above.
        SecureWipeText(password.text);
        if (result == kLoginOpened)
            return true;
        (void)m_ui.ShowBox(Text(kTextWrongPassword), Text(kTextAppTitle), BoxIcon::Error,
                           BoxButtons::Ok, false);
    }
    return false;
}

} // namespace krel

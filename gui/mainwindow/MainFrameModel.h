#pragma once

// The logic of the main window, without Qt: its commands and their states, start-up, the
// log-in loop, the update timer, hiding to the tray, the exit sequence, session changes of the
// desktop, and the handler of every message of the core (the glue's events, questions and
// sends). The window itself (gui/MainFrame.h) implements CMainFrameUi and forwards its events
// here; tests drive the model with a recording CMainFrameUi and a ticked clock.

#include "crypto/KeyPolicy.h"
#include "crypto/KrelDoc.h"
#include "crypto/Plugins.h"
#include "foundation/GuiEventHandler.h"
#include "gui/mainwindow/NotificationStyle.h"
#include "gui/mainwindow/PluginBars.h"
#include "gui/mainwindow/Tray.h"
#include "gui/shared/MessageBoxes.h"
#include "uikit/CommandTable.h"
#include "uikit/UiClock.h"
#include "uikit/WindowPlacement.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace krel {

class CKrelView;
struct KeyViewPayload;

// A balloon notice as the window shows it.
struct BalloonRequest {
    std::string text;
    std::optional<int> icon;
    std::optional<uint32_t> colour; // COLORREF
    int delaySeconds = 0;
    bool optionsLink = false; // offers the link to the settings
    std::string url;          // the message is a link to it
    bool ownedByWindow = true;
    // The conversation the notice tells about (0: none). Its balloon takes the place of the
    // conversation's earlier one, which is withdrawn: only the newest state stays in view.
    uint64_t conversation = 0;
};

// What the logic asks of the window. Everything runs on the interface's thread.
class CMainFrameUi {
public:
    virtual ~CMainFrameUi() = default;

    // ---- the window ----
    // Shows the window normally and brings it to the foreground.
    virtual void ShowMainWindow() = 0;
    // Puts the window (shown or not) at the rectangle, maximised when the placement says so.
    virtual void PlaceMainWindow(const WindowPlacement& placement) = 0;
    // Where the window stands (its rectangle while not maximised); none while it has never
    // been placed or shown.
    [[nodiscard]] virtual std::optional<WindowPlacement> MainWindowPlacement() const = 0;
    // The work area of the screen that holds most of the rectangle (the primary screen's when
    // none does).
    [[nodiscard]] virtual UiRect WorkAreaAround(const UiRect& window) const = 0;
    // Hides the window to the tray (with the animation towards the tray's corner).
    virtual void HideMainWindow() = 0;
    virtual void MinimizeMainWindow() = 0;
    [[nodiscard]] virtual bool IsMainWindowVisible() const = 0;
    // Whether the desktop has a notification area to hide to.
    [[nodiscard]] virtual bool IsTrayAvailable() const = 0;
    virtual void SetStayOnTop(bool on) = 0;
    virtual void TrackTrayMenu() = 0;
    // Adds or removes "Exit" (57665) at the end of the File menu.
    virtual void SetFileMenuExitItem(bool present) = 0;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void SetInfoBarLink(const std::string& link) = 0;
    virtual void ShowInfoBar(bool show) = 0;
    virtual void ShowBalloon(const BalloonRequest& balloon) = 0;
    virtual void PlaySound(const std::string& file) = 0;
    // The connections window.
    virtual void UpdateSession(const SessionSnapshot& session) = 0;
    virtual void RemoveSession(uint64_t sessionId) = 0;
    // Rebuilds the tray menu (after the settings changed).
    virtual void RebuildTrayMenu() = 0;

    // ---- boxes and questions ----
    // A modal box; true for Yes (and for OK).
    virtual bool ShowBox(const std::string& text, const std::string& caption, BoxIcon icon,
                         BoxButtons buttons, bool defaultNo) = 0;
    // A box that nobody waits for.
    virtual void ShowAlert(const AlertEvent& alert) = 0;
    // Timed question boxes; each answers the question when the user or its time-out does.
    // A peer's key: the box shows the question and answers; the asker applies the answer.
    virtual void ShowKeyQuestion(const GuiQuestion& question,
                                 const PeerKeyQuestion& keyQuestion) = 0;
    virtual void ShowPluginQuestion(const GuiQuestion& question,
                                    const PluginQuestionRecord& record) = 0;
    virtual void ShowDropQuestion(const GuiQuestion& question) = 0;
    virtual void ShowFileTransferQuestion(const GuiQuestion& question) = 0;
    // The password prompt of the log-in loop.
    virtual CKeyringPrompt& KeyringPrompt() = 0;
    // The password prompt for one key; the typed password goes into password.
    virtual CKeyringPrompt::PasswordAnswer AskKeyPassword(const CAbstractAsymKey& key,
                                                          std::string& password) = 0;
    virtual std::optional<std::string> ChooseKeyFileToOpen() = 0;
    // A plug-in's key list view: made over the keyring (not yet sent its keys), then added
    // (the keyring sends it every key) and removed (it gets no update from then on).
    virtual CKrelView* CreateKeyView(CKrelDoc& keyring) = 0;
    virtual void AddKeyView(CKrelView& view) = 0;
    virtual void RemoveKeyView(CKrelView& view) = 0;
    virtual std::optional<std::string> ChooseKeyFileToSave() = 0;

    // ---- other screens ----
    // The key-generation wizard over the keyring, offering these services besides "All"; the
    // keyring's store result, 1 when cancelled.
    virtual int RunKeyWizard(CKrelDoc& keyring, const std::vector<std::string>& serviceNames) = 0;
    // The settings sheet on a page; true when it ended with OK.
    virtual bool RunSettingsSheet(int firstPage) = 0;
    // The about box with its text (AboutBoxText).
    virtual void ShowAbout(const std::string& text) = 0;
    // Hands the help file to the desktop; false when it could not. A desktop that then cannot
    // show it is told later (CMainFrameModel::OnHelpNotOpened).
    virtual bool OpenHelpFile(const std::string& path) = 0;
    // Starts the update check; its result arrives as an update-check event.
    virtual void StartUpdateCheck() = 0;
    // Tab and Shift+Tab: the focus to the next view.
    virtual void CycleFocus() = 0;

    // ---- the end ----
    virtual void SaveBarState() = 0;
    // Destroys the window and ends the interface's loop.
    virtual void CloseForExit() = 0;
};

// The settings that the administrator's policy fixes (the policy hive); none by default.
using PolicyLookup = std::function<std::optional<int32_t>(int intSetting)>;
// The settings manager's: the value of a setting its policy hive locks.
[[nodiscard]] PolicyLookup SettingsPolicy();

// Desktop session changes (the codes of the session notifications).
enum class SessionChange : int {
    ConsoleConnect = 1,
    ConsoleDisconnect = 2,
    RemoteConnect = 3,
    RemoteDisconnect = 4,
};

// Commands of the main window (the numbers are the menu and toolbar ids).
enum MainFrameCommand : int {
    kCmdConfigure = 32768,
    kCmdSaveAllKeys = 32772,
    kCmdGenerateKey = 32774,
    kCmdToggleConnections = 32776,
    kCmdStayOnTop = 32777,
    kCmdToggleBalloons = 32779,
    kCmdToggleSounds = 32780,
    kCmdLogin = 32781,
    kCmdLogout = 32782,
    kCmdCloseWindow = 32783,
    kCmdHelp = 32784,
    kCmdCheckForUpdates = 32786,
    kCmdLoadKeys = 32787,
    kCmdNextView = 32793,
    kCmdPreviousView = 32795,
    kCmdWipeAllKeys = 32814,
    kCmdTrayExit = 543,
    kCmdTrayOpen = 544,
    kCmdBypass = 545,
    kCmdToggleToolbar = 59392,
    kCmdToggleStatusBar = 59393,
    kCmdAbout = 57664,
    kCmdExit = 57665,
};

// One entry of the tray menu: a command with its text, or a separator (id 0).
struct TrayMenuEntry {
    int id = 0;
    std::string text;
    bool isDefault = false;
};

class CMainFrameModel : public CGuiEventHandler, public CommandTarget {
public:
    struct Options {
        UiClock* clock = nullptr; // the GUI clock by default
        // Whether the machine is connected to a network (the update timer); none: no.
        std::function<bool()> isOnline;
        PolicyLookup policy;
        // Stops the GUI add-on plug-ins (the exit sequence).
        std::function<void()> stopGuiPlugins;
        // The GUI add-on plug-ins in the plug-in list's order: their menus and toolbars join
        // the window's, and their commands go to them first. They outlive the window.
        std::vector<CGUIAddOn*> guiAddOns;
        // Every plug-in object that loaded, for the about box.
        std::vector<LoadedPlugin> loadedPlugins;
    };

    // The update timer's periods.
    static constexpr std::chrono::milliseconds kFirstCheckDelay{5000};
    static constexpr std::chrono::milliseconds kCheckPeriod{86'400'000};
    // The tray's traffic picture is fed from the connections' notes this often while it shows
    // traffic: a picture stays 13 ticks after its traffic ended.
    static constexpr std::chrono::milliseconds kTrayTick{100};

    CMainFrameModel(CMainFrameUi& ui, Options options);
    ~CMainFrameModel() override;
    CMainFrameModel(const CMainFrameModel&) = delete;
    CMainFrameModel& operator=(const CMainFrameModel&) = delete;

    // The keyring document (may stay null), and the policy that imports key files into it
    // (none: one of the window's own, which no stop request ends).
    void SetKeyring(CKrelDoc* keyring, CKeyPolicy* policy = nullptr);
    [[nodiscard]] CKrelDoc* Keyring() const { return m_keyring; }
    // The notification area; the main icon appears in it.
    void AttachTray(CTrayShell* shell);
    [[nodiscard]] CTray& Tray() { return m_tray; }

    // ---- start-up ----
    // Window creation's last steps: the flags from the settings, "ToFront" applied.
    void Create();
    // The keyring's load result; 0 without keyring.
    [[nodiscard]] bool LoadKeyring();
    // The log-in loop: -1 the user gave up (at start-up the program is ending), 1 nothing more
    // to open or cancelled, 2 a key was opened.
    int Login(bool fromMenu, bool checkAll);
    // Start-up has finished: the update timer runs, modal dialogs count from 0, the window
    // stands where it stood when the program last ended (kept on the screen), and it shows as
    // "Minimized" says (the first run places it at 50,50, 700 x 500).
    void StartUp(bool started);
    [[nodiscard]] bool IsStarted() const { return m_started; }

    // ---- commands ----
    // Runs a command; false when the window does not know it. A command of a GUI add-on's menu
    // or toolbar goes to its plug-ins first (CPluginBars::RouteCommand); when none handles it
    // it goes on like any other.
    bool OnCommand(int id) override;
    void OnUpdateCommand(CommandState& state) override;
    [[nodiscard]] CommandState StateOf(int id);
    [[nodiscard]] std::vector<TrayMenuEntry> TrayMenu() const;
    // The GUI add-on plug-ins' menus, toolbars and commands.
    [[nodiscard]] const CPluginBars& PluginBars() const { return m_pluginBars; }

    // ---- the window ----
    // The window is closed by the user: hidden to the tray, never ended.
    void OnClose();
    // The tray icon was double-clicked, or its menu asked for (right button).
    void OnTrayDoubleClick();
    void OnTrayContextMenu();
    // The desktop session changed (lock screen, user switch).
    void OnSessionChange(SessionChange change);
    // The notification area came back (the desktop's panel restarted).
    void OnTaskbarCreated();
    // Whether the connections window shows a conversation.
    [[nodiscard]] bool ShowsSessions() const { return !m_sessions.empty(); }

    // The profile section of the window's placement.
    static constexpr const char* kPlacementSection = "MainFrame";

    // The exit sequence: the window's placement and bar state saved, shut-down begun, GUI
    // plug-ins stopped, the window closed (the interface's loop ends). Runs once.
    void Exit();
    [[nodiscard]] bool IsExiting() const { return m_exiting; }

    // ---- modal dialogs ----
    // Raises or lowers the count of open modal dialogs (plug-ins' dialogs too).
    void SetModalState(bool raise);
    [[nodiscard]] int ModalCount() const { return m_modalCount; }
    // Raises the count for its life time, so every way out lowers it again.
    class ModalScope {
    public:
        explicit ModalScope(CMainFrameModel& model) : m_model(model) {
            m_model.SetModalState(true);
        }
        ~ModalScope() { m_model.SetModalState(false); }
        ModalScope(const ModalScope&) = delete;
        ModalScope& operator=(const ModalScope&) = delete;

    private:
        CMainFrameModel& m_model;
    };

    // Flags mirrored from the settings.
    [[nodiscard]] bool StayOnTop() const { return m_toFront; }
    [[nodiscard]] bool BalloonsOn() const { return m_balloons != 0; }
    [[nodiscard]] bool SoundsOn() const { return m_sounds != 0; }
    [[nodiscard]] size_t RegulatorSize() const { return m_regulator.Size(); }

    // The key password prompt (the handler of the password request): true when the key is
    // open afterwards.
    bool AskKeyPassword(const CAbstractAsymKey& key);
    // The handler of a key file handed over by another start: false when refused (a modal
    // dialog is open).
    bool OpenKeyFile(const std::string& path);
    // Opens the settings sheet on the page (balloon's Options link, Configure).
    void OpenSettings(int firstPage);
    // The desktop could not show the help file: the box that says so and names it.
    void OnHelpNotOpened(const std::string& path);

protected:
    // ---- the core's events ----
    void OnStatusText(const std::string& text) override;
    void OnTrayState(int state) override;
    // One call of the tray's state machine per tick while it shows traffic: the traffic noted
    // since the last tick, or an idle step.
    void OnTrayTick();
    void OnShowTrayIcon(bool show) override;
    void OnNotification(const Notice& notice) override;
    void OnAlert(const AlertEvent& alert) override;
    void OnSessionUpdated(const SessionSnapshot& session) override;
    void OnSessionRemoved(uint64_t sessionId) override;
    void OnUpdateCheckResult(const UpdateCheckResultEvent& result) override;
    void OnOpenKeyFile(const std::string& path) override;
    void OnQuestion(GuiMessage message, const GuiQuestion& question) override;
    void OnOtherPosted(GuiEnvelope& envelope) override;
    intptr_t OnOtherSent(GuiMessage message, uint64_t wParam, GuiPayload* argument) override;

private:
    class LoginPrompt;

    void ArmUpdateTimer(std::chrono::milliseconds delay);
    void OnUpdateTimer();
    bool PolicyFixes(int setting) const;
    bool FlipSetting(int setting, int& flag);
    void ToggleStayOnTop();
    intptr_t OnKeyViewSent(GuiMessage message, KeyViewPayload& argument);
    void Logout();
    void LoadKeys();
    void SaveKeys();
    void WipeKeys();
    void GenerateKey();
    void Help();
    void Bypass();
    // The window where it stood when the program last ended, on the screen as it is now.
    void RestorePlacement();
    bool HasSecretKey();
    // Imports a key file into the keyring; true when the file was handled.
    bool ImportKeyFile(const std::string& path);

    CMainFrameUi& m_ui;
    UiClock& m_clock;
    Options m_options;
    CPluginBars m_pluginBars;
    CKrelDoc* m_keyring = nullptr;
    CKeyPolicy* m_keyPolicy = nullptr;
    std::unique_ptr<CKeyPolicy> m_ownKeyPolicy;
    CTray m_tray;
    CBalloonRegulator m_regulator;
    std::unique_ptr<UiTimer> m_updateTimer;
    std::unique_ptr<UiTimer> m_trayTimer; // runs while the tray shows traffic
    std::set<uint64_t> m_sessions;
    int m_modalCount = 1;
    bool m_started = false;
    bool m_exiting = false;
    bool m_toFront = false;
    int m_balloons = 0;
    int m_sounds = 0;
    bool m_servicesSuspended = false;
};

} // namespace krel

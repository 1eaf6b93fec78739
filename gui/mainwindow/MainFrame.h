#pragma once

// The program's main window: menu bar, logo, toolbar and information strip in a band bar, the
// key list in the middle, the "Active connections" bar at the bottom, the status bar, the tray
// icon with its menu, and the balloons. It hides to the tray when closed and ends only through
// the exit sequence. Its logic is CMainFrameModel; this class shows what the model asks for.
//
//   CMainFrame frame(options);
//   queue.Attach(frame.Model());       // the glue's messages go to the model
//   frame.Model().SetKeyring(&keyring);
//   frame.Model().Create();            // the flags from the settings; the tray icon appears
//   frame.Model().StartUp(true);

#include "gui/mainwindow/MainFrameModel.h"
#include "gui/questions/GuiKeyringPrompt.h"
#include "gui/shared/QtSoundPlayer.h"

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace krel {

struct BarLayoutEntry;
class CAnimatedToolBar;
class CChevBar;
class CConTree;
class CInfoBarXP;
class CKrelView;
class CMenuBarXP;
class CMenuXP;
class CMyBar;
class CMyInternetSession;
class CMyStatusBar;
class CQtTrayShell;
class CSessionChangeWatcher;
class CTBalloon;
class CToolBarXP;

class CMainFrame : public QMainWindow, public CMainFrameUi {
    Q_OBJECT
public:
    struct Options {
        CMainFrameModel::Options model;
        // Called once the window closed for good (the exit sequence): ends the program's loop.
        std::function<void()> onExit;
        // Whether to show the icon in the notification area (tests of the window alone: no).
        bool useTray = true;
        // Whether to watch the desktop session (logind).
        bool watchSession = true;
        // The update server as host and port; an empty host: the program's own (text 324,
        // port 80).
        std::string updateHost;
        int updatePort = 80;
    };

    explicit CMainFrame(Options options);
    ~CMainFrame() override;

    [[nodiscard]] CMainFrameModel& Model() { return *m_model; }
    // The receiver of the window's menus, toolbar and tray menu: the window's own view toggles,
    // the key list's commands, then the model's.
    [[nodiscard]] CommandTarget& CommandRouter();
    // Makes the key list over the keyring (the window's client area), fills the View menu's
    // "Columns" popup from it and keeps it up to date. serviceNames: the services the key
    // property dialog offers.
    void AttachKeyList(CKrelDoc& keyring, std::vector<std::string> serviceNames = {"MSN"});
    void DetachKeyList();

    [[nodiscard]] CQtTrayShell* TrayShell() const { return m_trayShell; }
    [[nodiscard]] CMenuXP* TrayMenuWidget() const { return m_trayMenu.get(); }
    [[nodiscard]] CMenuBarXP* MenuBar() const { return m_menuBar; }
    [[nodiscard]] CToolBarXP* ToolBar() const { return m_toolBar; }
    // The GUI add-on plug-ins' toolbars, in the plug-in list's order; they go with the window.
    [[nodiscard]] const std::vector<CToolBarXP*>& PluginToolBars() const {
        return m_pluginToolBars;
    }
    [[nodiscard]] CMyStatusBar* StatusBar() const { return m_status; }
    [[nodiscard]] CMyBar* ConnectionsBar() const { return m_connections; }
    [[nodiscard]] CInfoBarXP* InfoBar() const { return m_info; }
    // The key list, once attached (else null).
    [[nodiscard]] CKrelView* KeyList() const { return m_keyList; }
    [[nodiscard]] CConTree* ConnectionsTree() const { return m_tree; }

    // ---- CMainFrameUi ----
    void ShowMainWindow() override;
    void PlaceMainWindow(const WindowPlacement& placement) override;
    std::optional<WindowPlacement> MainWindowPlacement() const override;
    UiRect WorkAreaAround(const UiRect& window) const override;
    void HideMainWindow() override;
    void MinimizeMainWindow() override;
    bool IsMainWindowVisible() const override;
    bool IsTrayAvailable() const override;
    void SetStayOnTop(bool on) override;
    void TrackTrayMenu() override;
    void SetFileMenuExitItem(bool present) override;
    void SetStatusText(const std::string& text) override;
    void SetInfoBarLink(const std::string& link) override;
    void ShowInfoBar(bool show) override;
    void ShowBalloon(const BalloonRequest& balloon) override;
    void PlaySound(const std::string& file) override;
    void UpdateSession(const SessionSnapshot& session) override;
    void RemoveSession(uint64_t sessionId) override;
    void RebuildTrayMenu() override;
    bool ShowBox(const std::string& text, const std::string& caption, BoxIcon icon,
                 BoxButtons buttons, bool defaultNo) override;
    void ShowAlert(const AlertEvent& alert) override;
    void ShowKeyQuestion(const GuiQuestion& question, const PeerKeyQuestion& keyQuestion) override;
    void ShowPluginQuestion(const GuiQuestion& question,
                            const PluginQuestionRecord& record) override;
    void ShowDropQuestion(const GuiQuestion& question) override;
    void ShowFileTransferQuestion(const GuiQuestion& question) override;
    CKeyringPrompt& KeyringPrompt() override { return m_keyringPrompt; }
    CKeyringPrompt::PasswordAnswer AskKeyPassword(const CAbstractAsymKey& key,
                                                  std::string& password) override;
    std::optional<std::string> ChooseKeyFileToOpen() override;
    CKrelView* CreateKeyView(CKrelDoc& keyring) override;
    void AddKeyView(CKrelView& view) override;
    void RemoveKeyView(CKrelView& view) override;
    std::optional<std::string> ChooseKeyFileToSave() override;
    int RunKeyWizard(CKrelDoc& keyring, const std::vector<std::string>& serviceNames) override;
    bool RunSettingsSheet(int firstPage) override;
    void ShowAbout(const std::string& text) override;
    bool OpenHelpFile(const std::string& path) override;
    void StartUpdateCheck() override;
    void CycleFocus() override;
    void SaveBarState() override;
    void CloseForExit() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    class Commands;
    // The desktop's handler of the help document, watched until it ends.
    struct HelpHandler;
    void DropHelpHandler();

    void BuildBars();
    // The bar layout of the last run ("BarState"), when it still fits the window's bars.
    void RestoreBarLayout();
    void ApplyBarLayout(const BarLayoutEntry& entry);
    // The ids of the bars the saved layout may name.
    [[nodiscard]] std::set<int> BarIds() const;
    void OnTrayActivated(uint32_t id, int reason);
    // The accelerators of table 100: their keys run their commands as their menus would.
    [[nodiscard]] static bool IsKeyListAccelerator(int command);
    void AddShortcut(const Accelerator& accelerator, QWidget* owner, Qt::ShortcutContext context);
    void RunAccelerator(int command);
    void RefreshCommandStates();
    // The plug-ins' views lose the keyring (it goes, or the window does).
    void DropPluginViews();
    [[nodiscard]] bool IsPluginView(const CKrelView& view) const;
    // The View menu's "Columns" popup: the toggle commands of the key list's columns.
    void FillColumnsMenu(const std::vector<int>& commands);
    // The parent of a box: the window while it shows, else none (the box stands alone).
    [[nodiscard]] QWidget* BoxParent();

    Options m_options;
    std::unique_ptr<Commands> m_commands;
    std::unique_ptr<CMainFrameModel> m_model;
    // Accelerator table 100: the keys of the window's commands, shown in its menus.
    CCommandTable m_commandTable;
    CChevBar* m_rebar = nullptr;
    CMenuBarXP* m_menuBar = nullptr;
    CAnimatedToolBar* m_logo = nullptr;
    CToolBarXP* m_toolBar = nullptr;
    // Bands of the band bar, which deletes them with the window.
    std::vector<CToolBarXP*> m_pluginToolBars;
    CInfoBarXP* m_info = nullptr;
    CMyStatusBar* m_status = nullptr;
    CMyBar* m_connections = nullptr;
    CConTree* m_tree = nullptr;
    CKrelView* m_keyList = nullptr;
    std::unique_ptr<CMenuXP> m_trayMenu;
    CQtTrayShell* m_trayShell = nullptr;
    CSessionChangeWatcher* m_sessionWatcher = nullptr;
    CQtSoundPlayer m_sounds;
    // The update check's worker, made with the first check; it goes with the window, which
    // cancels a request still running.
    std::unique_ptr<CMyInternetSession> m_updateCheck;
    CGuiKeyringPrompt m_keyringPrompt;
    std::vector<std::string> m_serviceNames{"MSN"};
    // The plug-ins' key list views over the current keyring: they lose it when the key list
    // is detached (the keyring goes) or the window goes, even if a plug-in still holds them.
    std::vector<QPointer<CKrelView>> m_pluginViews;
    // The balloon each conversation shows now (it deletes itself when it has gone down).
    std::map<uint64_t, QPointer<CTBalloon>> m_conversationBalloons;
    std::unique_ptr<HelpHandler> m_helpHandler;
    bool m_exitItem = false;
    bool m_closing = false;
    // Whether the window has been placed or shown: only then is its placement worth keeping.
    bool m_placed = false;
};

} // namespace krel

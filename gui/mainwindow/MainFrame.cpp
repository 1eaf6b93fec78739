#include "gui/mainwindow/MainFrame.h"

#include "foundation/ConfigManager.h"
#include "foundation/GuiGlue.h"
#include "foundation/GuiQuestion.h"
#include "foundation/ProgramVersion.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "gui/connections/ConTree.h"
#include "gui/keygen/KeyGenWizard.h"
#include "gui/keylist/KrelView.h"
#include "gui/mainwindow/AboutBox.h"
#include "gui/mainwindow/MainFrameResources.h"
#include "gui/mainwindow/QtTrayShell.h"
#include "gui/mainwindow/SessionChangeWatcher.h"
#include "gui/questions/ADOMessageBox.h"
#include "gui/questions/DropCryptoLvlDlg.h"
#include "gui/questions/KrelFtpAskDlg.h"
#include "gui/settings/SettingsSheet.h"
#include "gui/shared/GuiIds.h"
#include "gui/shared/Password.h"
#include "gui/shared/QtMessageBoxes.h"
#include "gui/update/MyInternetSession.h"
#include "platform/ProcessStart.h"
#include "platform/SecurityContext.h"
#include "uikit/AnimatedToolBar.h"
#include "uikit/BarLayout.h"
#include "uikit/ChevBar.h"
#include "uikit/InfoBarXP.h"
#include "uikit/MenuBarXP.h"
#include "uikit/MenuXP.h"
#include "uikit/MyBar.h"
#include "uikit/MyStatusBar.h"
#include "uikit/QtUi.h"
#include "uikit/Resources.h"
#include "uikit/SizingControlBar.h"
#include "uikit/TBalloon.h"
#include "uikit/ToolBarXP.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>
#include <QSocketNotifier>
#include <algorithm>

namespace krel {

namespace {

constexpr const char* kBarStateProfile = "BarState";
// Control ids of the window's bars: the names the saved bar layout knows them by.
constexpr int kToolBarId = 59392;
constexpr int kStatusBarId = 59393;
constexpr int kRebarId = 59396;
constexpr int kLogoBarId = 59397;
constexpr int kMenuBarId = 59398;
constexpr int kConnectionsBarId = 59420;
// The GUI add-on plug-ins' toolbars, in the plug-in list's order.
constexpr int kFirstPluginBarId = 59440;

Qt::DockWidgetArea DockAreaOf(int side) {
    switch (side) {
    case kBarDockLeft:
        return Qt::LeftDockWidgetArea;
    case kBarDockRight:
        return Qt::RightDockWidgetArea;
    case kBarDockTop:
        return Qt::TopDockWidgetArea;
    default:
        return Qt::BottomDockWidgetArea;
    }
}

int DockSideOf(Qt::DockWidgetArea area) {
    switch (area) {
    case Qt::LeftDockWidgetArea:
        return kBarDockLeft;
    case Qt::RightDockWidgetArea:
        return kBarDockRight;
    case Qt::TopDockWidgetArea:
        return kBarDockTop;
    default:
        return kBarDockBottom;
    }
}

} // namespace

// ---- commands: the model's, and the window's own view toggles ----

class CMainFrame::Commands : public CommandTarget {
public:
    explicit Commands(CMainFrame& frame) : m_frame(frame) {}
    bool OnCommand(int id) override {
        switch (id) {
        case kCmdToggleToolbar:
            m_frame.m_rebar->ShowBand(m_frame.m_toolBar,
                                      !m_frame.m_rebar->IsBandVisible(m_frame.m_toolBar));
            return true;
        case kCmdToggleStatusBar:
            m_frame.m_status->setVisible(m_frame.m_status->isHidden());
            return true;
        case kCmdToggleConnections:
            m_frame.m_connections->setVisible(m_frame.m_connections->isHidden());
            return true;
        default:
            // The key list first (its key and column commands), then the window.
            if (m_frame.m_keyList != nullptr && CKrelViewModel::IsListCommand(id) &&
                m_frame.m_keyList->Model().OnCommand(id))
                return true;
            return m_frame.m_model->OnCommand(id);
        }
    }
    void OnUpdateCommand(CommandState& state) override {
        switch (state.id) {
        // Whether each bar is shown with the window (also while the window is hidden).
        case kCmdToggleToolbar:
            state.checked = m_frame.m_rebar->IsBandVisible(m_frame.m_toolBar);
            return;
        case kCmdToggleStatusBar:
            state.checked = !m_frame.m_status->isHidden();
            return;
        case kCmdToggleConnections:
            state.checked = !m_frame.m_connections->isHidden();
            return;
        default:
            m_frame.m_model->OnUpdateCommand(state);
            if (CKrelViewModel::IsListCommand(state.id)) {
                if (m_frame.m_keyList != nullptr)
                    m_frame.m_keyList->Model().OnUpdateCommand(state);
                else
                    state.enabled = false;
            }
            return;
        }
    }

private:
    CMainFrame& m_frame;
};

// ---- creation ----

CMainFrame::CMainFrame(Options options) : m_options(std::move(options)) {
    RegisterMainFrameResources();
    if (auto table = FindAcceleratorTable(kProgramModule, kMainAccelerators))
        m_commandTable = CCommandTable(std::move(*table));
    RegisterToolkitArtwork();
    CTBalloon::LoadBalloonImageList(kBalloonIcons, 32, 0xFFFFFF);
    CTBalloon::SetProtocolModeSource([] { return GetClientProtocolMode(); });
    m_model = std::make_unique<CMainFrameModel>(*this, m_options.model);
    m_commands = std::make_unique<Commands>(*this);
    // The log-in loop's prompt and boxes stand over the window and count as modal dialogs.
    m_keyringPrompt.SetParent(this);
    m_keyringPrompt.SetModalCounter([this](bool open) { m_model->SetModalState(open); });
    setWindowTitle(ToQString(Text(kTextAppTitle)));
    setWindowIcon(TrayIconImage(kProgramIconResource));
    // The size of a first run, until the window manager or the user chooses another.
    resize(700, 500);
    BuildBars();
    if (m_options.useTray) {
        m_trayShell = new CQtTrayShell(this);
        connect(m_trayShell, &CQtTrayShell::activated, this,
                [this](uint32_t id, QSystemTrayIcon::ActivationReason reason) {
                    OnTrayActivated(id, static_cast<int>(reason));
                });
        m_model->AttachTray(m_trayShell);
    }
    RebuildTrayMenu();
    if (m_options.watchSession) {
        m_sessionWatcher = new CSessionChangeWatcher(this);
        connect(m_sessionWatcher, &CSessionChangeWatcher::sessionChanged, this,
                [this](SessionChange change) { m_model->OnSessionChange(change); });
        (void)m_sessionWatcher->Start();
    }
    // The window's accelerators; those of the key list act only while it has the focus
    // (AttachKeyList).
    for (const Accelerator& accelerator : m_commandTable.Accelerators())
        if (!IsKeyListAccelerator(accelerator.command))
            AddShortcut(accelerator, this, Qt::WindowShortcut);
}

bool CMainFrame::IsKeyListAccelerator(int command) {
    return command == kCmdContextMenuKey || command == kCmdDeleteKey;
}

void CMainFrame::AddShortcut(const Accelerator& accelerator, QWidget* owner,
                             Qt::ShortcutContext context) {
    const QList<QKeySequence> keys = KeySequencesOf(accelerator);
    if (keys.isEmpty())
        return;
    auto* shortcut = new QShortcut(owner);
    shortcut->setKeys(keys);
    shortcut->setContext(context);
    const int command = accelerator.command;
    connect(shortcut, &QShortcut::activated, this, [this, command] { RunAccelerator(command); });
}

void CMainFrame::RunAccelerator(int command) {
    if (command == kCmdContextMenuKey) {
        if (m_keyList != nullptr)
            m_keyList->ShowSelectionContextMenu();
        return;
    }
    // A command its menu would show disabled does not run from its keys either.
    CommandState state;
    state.id = command;
    m_commands->OnUpdateCommand(state);
    if (!state.enabled)
        return;
    (void)m_commands->OnCommand(command);
    RefreshCommandStates();
}

CommandTarget& CMainFrame::CommandRouter() {
    return *m_commands;
}

CMainFrame::~CMainFrame() {
    // The plug-ins' views may outlive the window; they lose the keyring with it.
    DropPluginViews();
    if (m_keyList != nullptr)
        m_keyList->Model().DropKeyring();
    m_model->AttachTray(nullptr);
    CTBalloon::SetProtocolModeSource({});
}

void CMainFrame::BuildBars() {
    m_menuBar = new CMenuBarXP;
    auto menu = std::make_unique<CMenuXP>();
    (void)menu->LoadMenu(kMainMenu, kMainToolbar, 0, kProgramModule, kMagenta, &m_commandTable);
    // The GUI add-on plug-ins' menus, before Help.
    if (m_model->PluginBars().InsertMenus(menu->Model(), kMagenta,
                                          SystemColorsFrom(menu->palette())) > 0)
        menu->Rebuild();
    // "Check for updates" goes when the policy turns the check off (and does not bring the
    // item back by itself).
    bool checkMenu = true;
    if (m_options.model.policy) {
        if (const auto fixed = m_options.model.policy(CheckForUpdate))
            checkMenu = *fixed != 0;
        if (const auto fixed = m_options.model.policy(ShowCheckForUpdateMenu))
            checkMenu = *fixed != 0;
    }
    if (!checkMenu)
        (void)menu->RemoveCommand(kCmdCheckForUpdates);
    m_menuBar->SetMenu(std::move(menu));
    m_menuBar->SetCommandTarget(m_commands.get());

    m_toolBar = new CToolBarXP;
    (void)m_toolBar->LoadToolBar(kMainToolbar);
    m_toolBar->SetSizes(QSize(26, 24), QSize(16, 16));
    for (const int id :
         {kCmdToggleConnections, kCmdStayOnTop, kCmdToggleBalloons, kCmdToggleSounds})
        m_toolBar->SetCheckStyle(id);
    m_toolBar->SetCommandTarget(m_commands.get());
    connect(m_toolBar, &CToolBarXP::commandTriggered, this, [this] { RefreshCommandStates(); });

    // A toolbar of each GUI add-on plug-in that has one it can load; one that cannot be
    // loaded is dropped without a message.
    for (const CPluginBars::Toolbar& toolbar : m_model->PluginBars().Toolbars()) {
        auto bar = std::make_unique<CToolBarXP>();
        if (!bar->LoadToolBar(toolbar.id, toolbar.module))
            continue;
        bar->SetSizes(QSize(26, 24), QSize(16, 16));
        bar->SetCommandTarget(m_commands.get());
        connect(bar.get(), &CToolBarXP::commandTriggered, this, [this] { RefreshCommandStates(); });
        m_pluginToolBars.push_back(bar.release()); // the band bar owns it from AddBand on
    }

    m_logo = new CAnimatedToolBar(GetStringSetting(LogoToolbar));
    m_info = new CInfoBarXP;
    m_rebar = new CChevBar;
    m_rebar->AddBand(m_menuBar, {false, true, true, false, 0});
    m_rebar->AddBand(m_logo, {false, false, false, true, 0});
    m_rebar->AddBand(m_toolBar, {true, true, true, false, 0});
    for (CToolBarXP* bar : m_pluginToolBars)
        m_rebar->AddBand(bar, {bar == m_pluginToolBars.front(), true, true, false, 25});
    m_rebar->AddBand(m_info, {true, false, false, false, 0});
    m_rebar->ShowBand(m_info, false);
    setMenuWidget(m_rebar);

    // The key list takes the client area once the keyring is attached (AttachKeyList).
    setCentralWidget(new QWidget);

    m_connections = new CMyBar(ToQString(Text(kTextConnectionsBarTitle)), kConnectionsBarId, this);
    m_tree = new CConTree;
    m_tree->SetUp();
    m_connections->setWidget(m_tree);
    addDockWidget(Qt::BottomDockWidgetArea, m_connections);

    m_status = new CMyStatusBar(this);
    setStatusBar(m_status);
    (void)m_status->SetStatusBitmap(kStatusBitmap);
    m_status->SetIndicators(
        {QStringLiteral("CAPS"), QStringLiteral("NUM"), QStringLiteral("SCRL")});
    m_status->AddMessage(ToQString(Text(kTextReady)));
    RefreshCommandStates();
    RestoreBarLayout();
}

std::set<int> CMainFrame::BarIds() const {
    std::set<int> ids{kToolBarId, kStatusBarId, kConnectionsBarId};
    for (size_t i = 0; i < m_pluginToolBars.size(); ++i)
        ids.insert(kFirstPluginBarId + static_cast<int>(i));
    return ids;
}

void CMainFrame::RestoreBarLayout() {
    std::optional<BarLayout> saved = LoadBarLayout(kBarStateProfile);
    if (saved) {
        // The band bar, the logo and the menu bar always stand where the window puts them.
        const bool valid = CleanBarLayout(*saved, BarIds(), {kRebarId, kLogoBarId, kMenuBarId});
        (void)SaveBarLayout(kBarStateProfile, *saved);
        if (!valid)
            return; // made for other bars (a plug-in came or went): the default layout
        for (const BarLayoutEntry& entry : saved->bars)
            ApplyBarLayout(entry);
    }
    // The docking bars' sizes after their places, so that each takes the size of its place (and
    // a bar that stood at a desktop edge goes there again).
    CSizingControlBar::LoadAllStates(this, kBarStateProfile);
    RefreshCommandStates();
}

void CMainFrame::ApplyBarLayout(const BarLayoutEntry& entry) {
    if (entry.barId == kToolBarId) {
        m_rebar->ShowBand(m_toolBar, entry.visible);
    } else if (entry.barId == kStatusBarId) {
        m_status->setVisible(entry.visible);
    } else if (entry.barId == kConnectionsBarId) {
        if (entry.floating) {
            m_connections->setFloating(true);
            // Where it was left; its LoadState keeps it on the screen at its own size.
            m_connections->move(entry.x, entry.y);
        } else {
            m_connections->setFloating(false);
            addDockWidget(DockAreaOf(entry.docking), m_connections);
        }
        m_connections->setVisible(entry.visible);
    } else if (entry.barId >= kFirstPluginBarId &&
               entry.barId - kFirstPluginBarId < static_cast<int>(m_pluginToolBars.size())) {
        m_rebar->ShowBand(m_pluginToolBars[static_cast<size_t>(entry.barId - kFirstPluginBarId)],
                          entry.visible);
    }
}

void CMainFrame::RefreshCommandStates() {
    m_toolBar->UpdateCmdUI(*m_commands);
    for (CToolBarXP* bar : m_pluginToolBars)
        bar->UpdateCmdUI(*m_commands);
}

void CMainFrame::RebuildTrayMenu() {
    m_trayMenu = std::make_unique<CMenuXP>();
    m_trayMenu->AddSideBar(
        std::make_unique<CMenuXPSideBar>(20, std::string(" ") + kProductCaption));
    for (const TrayMenuEntry& entry : m_model->TrayMenu()) {
        if (entry.id == 0)
            m_trayMenu->AppendSeparator();
        else
            m_trayMenu->AppendItem(std::make_unique<CMenuXPText>(entry.id, entry.text));
        if (entry.isDefault)
            m_trayMenu->SetDefaultItem(entry.id);
    }
    // The light look of the program's menus: the selection a light blue-grey, on which the
    // text keeps its normal colour.
    MenuLook& look = m_trayMenu->Model().Look();
    look.background = 0xF7F8F9;
    look.selectedBackground = 0xD2BDB6;
    look.selectedText = look.text;
    m_trayMenu->Rebuild();
    m_trayMenu->SetCommandTarget(m_commands.get());
}

void CMainFrame::AttachKeyList(CKrelDoc& keyring, std::vector<std::string> serviceNames) {
    DetachKeyList();
    m_keyList = new CKrelView(keyring, this);
    m_keyList->SetModalCounter([this](bool open) { m_model->SetModalState(open); });
    m_serviceNames = std::move(serviceNames);
    m_keyList->SetServiceNames(m_serviceNames);
    const bool grayPolicy = GetIntSetting(GrayGPOSetOptions) != 0;
    const bool fixed = m_options.model.policy && m_options.model.policy(ColumnVisibility);
    FillColumnsMenu(m_keyList->InitialUpdate(grayPolicy, fixed));
    keyring.RefreshViews(&m_keyList->Model());
    setCentralWidget(m_keyList); // the placeholder goes
    connect(m_keyList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { RefreshCommandStates(); });
    for (const Accelerator& accelerator : m_commandTable.Accelerators())
        if (IsKeyListAccelerator(accelerator.command))
            AddShortcut(accelerator, m_keyList, Qt::WidgetShortcut);
    RefreshCommandStates();
}

void CMainFrame::DropPluginViews() {
    for (const QPointer<CKrelView>& view : m_pluginViews)
        if (view != nullptr) {
            view->Model().DropKeyring();
            view->SetModalCounter({}); // the window may go before the view
        }
    m_pluginViews.clear();
}

bool CMainFrame::IsPluginView(const CKrelView& view) const {
    return std::any_of(m_pluginViews.begin(), m_pluginViews.end(),
                       [&view](const QPointer<CKrelView>& made) { return made == &view; });
}

void CMainFrame::DetachKeyList() {
    // A plug-in's view may stay in the plug-in's window after the keyring has gone; it keeps
    // its rows but never reaches the keyring again.
    DropPluginViews();
    if (m_keyList == nullptr)
        return;
    // No keyring update reaches the list once this returns, and nothing of the list reaches
    // the keyring until it is deleted (later, by the event loop).
    m_keyList->Model().DropKeyring();
    m_keyList = nullptr;
    setCentralWidget(new QWidget); // deletes the list
    RefreshCommandStates();
}

void CMainFrame::FillColumnsMenu(const std::vector<int>& commands) {
    CMenuXP* view = m_menuBar->Menu()->SubMenuAt(kViewMenuIndex);
    CMenuXP* columns = view != nullptr ? view->SubMenuAt(kColumnsMenuIndex) : nullptr;
    // Only the first key list fills it (its placeholder is still there).
    if (columns == nullptr || columns->Model().FindCommand(kColumnsPlaceholderId) == nullptr)
        return;
    for (const int command : commands)
        columns->AppendItem(std::make_unique<CMenuXPText>(
            command, Text(KeyColumnTable(ColumnOfCommand(command)).headerText)));
    (void)columns->RemoveCommand(kColumnsPlaceholderId);
}

// ---- the window ----

void CMainFrame::ShowMainWindow() {
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void CMainFrame::PlaceMainWindow(const WindowPlacement& placement) {
    setGeometry(ToQRect(placement.normal));
    // A hidden window takes the state when it shows.
    setWindowState(placement.maximised ? windowState() | Qt::WindowMaximized
                                       : windowState() & ~Qt::WindowMaximized);
    m_placed = true;
}

std::optional<WindowPlacement> CMainFrame::MainWindowPlacement() const {
    if (!m_placed)
        return std::nullopt;
    const bool maximised = windowState().testFlag(Qt::WindowMaximized);
    const QRect normal = maximised && normalGeometry().isValid() ? normalGeometry() : geometry();
    return WindowPlacement{ToUiRect(normal), maximised};
}

UiRect CMainFrame::WorkAreaAround(const UiRect& window) const {
    const QRect rect = ToQRect(window);
    const QScreen* best = QGuiApplication::primaryScreen();
    int bestArea = 0;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QRect common = screen->geometry().intersected(rect);
        if (common.width() * common.height() > bestArea) {
            bestArea = common.width() * common.height();
            best = screen;
        }
    }
    if (best == nullptr)
        return {};
    // Less the strips of the program's own bars at the desktop's edges.
    return best == QGuiApplication::primaryScreen() ? DesktopWorkArea()
                                                    : ToUiRect(best->availableGeometry());
}

void CMainFrame::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    m_placed = true;
}

void CMainFrame::HideMainWindow() {
    hide();
    if (m_connections->isFloating() && m_connections->isVisible())
        m_connections->raise();
}

void CMainFrame::MinimizeMainWindow() {
    showMinimized();
}

bool CMainFrame::IsMainWindowVisible() const {
    return isVisible() && !isMinimized();
}

bool CMainFrame::IsTrayAvailable() const {
    return m_trayShell != nullptr && QSystemTrayIcon::isSystemTrayAvailable();
}

void CMainFrame::SetStayOnTop(bool on) {
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (shown)
        show(); // changing a window flag hides the window
    m_connections->SetAlwaysOnTop(on);
}

void CMainFrame::TrackTrayMenu() {
    activateWindow();
    m_trayMenu->popup(QCursor::pos());
}

void CMainFrame::SetFileMenuExitItem(bool present) {
    CMenuXP* file = m_menuBar->Menu()->SubMenuAt(0);
    if (file == nullptr)
        return;
    (void)file->RemoveCommand(kCmdExit);
    if (present)
        file->AppendItem(std::make_unique<CMenuXPText>(kCmdExit, Text(kTextExit)),
                         m_commandTable.AcceleratorFor(kCmdExit));
    m_exitItem = present;
}

void CMainFrame::SetStatusText(const std::string& text) {
    m_status->AddMessage(ToQString(text));
}

void CMainFrame::SetInfoBarLink(const std::string& link) {
    m_info->SetURL(link);
}

void CMainFrame::ShowInfoBar(bool show) {
    m_rebar->ShowBand(m_info, show);
}

void CMainFrame::ShowBalloon(const BalloonRequest& request) {
    auto* balloon = new CTBalloon(request.ownedByWindow ? this : nullptr);
    balloon->SetText(request.text);
    if (request.icon)
        balloon->SetIconIndex(*request.icon);
    if (request.colour)
        balloon->SetColor(*request.colour);
    balloon->SetDelay(request.delaySeconds);
    if (!request.url.empty())
        balloon->SetURL(request.url);
    if (request.optionsLink) {
        balloon->EnableOptionsLink();
        connect(balloon, &CTBalloon::optionsRequested, this,
                [] { (void)PostToGui(GuiMessage::OpenOptions, 0, nullptr); });
    }
    if (!balloon->Create()) {
        balloon->deleteLater();
        return;
    }
    if (request.conversation != 0) {
        // The conversation's earlier notice is out of date: it goes down.
        QPointer<CTBalloon>& shown = m_conversationBalloons[request.conversation];
        if (shown != nullptr)
            shown->Close();
        shown = balloon;
    }
    std::erase_if(m_conversationBalloons,
                  [](const auto& entry) { return entry.second == nullptr; });
}

void CMainFrame::PlaySound(const std::string& file) {
    m_sounds.Play(file);
}

void CMainFrame::UpdateSession(const SessionSnapshot& session) {
    m_tree->UpdateSession(session);
}

void CMainFrame::RemoveSession(uint64_t sessionId) {
    m_tree->RemoveSession(sessionId);
}

// ---- boxes and questions ----

QWidget* CMainFrame::BoxParent() {
    return isVisible() ? this : nullptr;
}

bool CMainFrame::ShowBox(const std::string& text, const std::string& caption, BoxIcon icon,
                         BoxButtons buttons, bool defaultNo) {
    const BoxResult result =
        CQtMessageBoxes(BoxParent()).Show(text, caption, icon, buttons, defaultNo);
    return result != BoxResult::No;
}

void CMainFrame::ShowAlert(const AlertEvent& alert) {
    // Nobody waits for it: a modeless box that deletes itself.
    const QMessageBox::Icon icon = alert.icon == AlertEvent::Icon::Error ? QMessageBox::Critical
                                   : alert.icon == AlertEvent::Icon::Information
                                       ? QMessageBox::Information
                                       : QMessageBox::Warning;
    auto* box = new QMessageBox(icon, ToQString(alert.caption), ToQString(alert.text),
                                QMessageBox::Ok, BoxParent());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void CMainFrame::ShowKeyQuestion(const GuiQuestion& question, const PeerKeyQuestion& keyQuestion) {
    // The box answers the question; the asker applies the answer to the keyring.
    auto* box = new CADOMessageBox(this, kDialogKeyQuestion);
    box->Model().SetEventName(question.prefix);
    box->Model().SetEventId(question.id);
    box->Model().SetKeyQuestion(keyQuestion);
    box->Start();
}

void CMainFrame::ShowPluginQuestion(const GuiQuestion& question,
                                    const PluginQuestionRecord& record) {
    auto* box = new CADOMessageBox(this, kDialogPluginQuestion);
    box->Model().SetEventName(question.prefix);
    box->Model().SetEventId(question.id);
    box->Model().SetPluginQuestion(record);
    box->Start();
}

void CMainFrame::ShowDropQuestion(const GuiQuestion& question) {
    auto* box = new CDropCryptoLvlDlg(this);
    box->Model().SetEventId(question.id);
    box->Start();
}

void CMainFrame::ShowFileTransferQuestion(const GuiQuestion& question) {
    // The unencrypted file-transfer box: it refuses by itself after 20 s.
    (void)krel::ShowFileTransferQuestion(this, question);
}

CKeyringPrompt::PasswordAnswer CMainFrame::AskKeyPassword(const CAbstractAsymKey& key,
                                                          std::string& password) {
    CPassword prompt(BoxParent());
    prompt.Model().ClearForMenu();
    prompt.Model().SetHeading(kShortVersionText);
    prompt.Model().AddKey(key);
    switch (prompt.Run()) {
    case CPasswordModel::Result::Ok:
        password = prompt.Model().TakePassword();
        return CKeyringPrompt::PasswordAnswer::Ok;
    case CPasswordModel::Result::Quit:
        return CKeyringPrompt::PasswordAnswer::Quit;
    case CPasswordModel::Result::Cancel:
        break;
    }
    return CKeyringPrompt::PasswordAnswer::Cancel;
}

CKrelView* CMainFrame::CreateKeyView(CKrelDoc& keyring) {
    // No parent: the plug-in puts it into a window of its own and deletes it.
    auto* view = new CKrelView(keyring);
    view->SetModalCounter([this](bool open) { m_model->SetModalState(open); });
    view->SetServiceNames(m_serviceNames);
    std::erase_if(m_pluginViews, [](const QPointer<CKrelView>& made) { return made == nullptr; });
    m_pluginViews.emplace_back(view);
    return view;
}

// Only a view made over the current keyring is attached or detached: one that lost its
// keyring (or that this window never made) is left as it is.
void CMainFrame::AddKeyView(CKrelView& view) {
    if (IsPluginView(view))
        view.Model().Attach();
}

void CMainFrame::RemoveKeyView(CKrelView& view) {
    if (IsPluginView(view))
        view.Model().Detach();
}

std::optional<std::string> CMainFrame::ChooseKeyFileToOpen() {
    const QString path = QFileDialog::getOpenFileName(
        this, QString(), QString(), QStringLiteral("Krel Keys Files (*.kkf);;All Files (*)"));
    if (path.isEmpty())
        return std::nullopt;
    return ToStdString(path);
}

std::optional<std::string> CMainFrame::ChooseKeyFileToSave() {
    const QString path = QFileDialog::getSaveFileName(
        this, QString(), ToQString(Text(kTextKeyringFileName) + Text(kTextKeyFileExtension)),
        QStringLiteral("Krel Keys Files (*.kkf);;All Files (*)"));
    if (path.isEmpty())
        return std::nullopt;
    return ToStdString(path);
}

int CMainFrame::RunKeyWizard(CKrelDoc& keyring, const std::vector<std::string>& serviceNames) {
    return RunKeyGenerationWizard(this, keyring, serviceNames);
}

bool CMainFrame::RunSettingsSheet(int firstPage) {
    CSettingsSheetModel::Options options;
    options.player = &m_sounds;
    options.showsSessions = [this] { return m_model->ShowsSessions(); };
    // The GUI add-on plug-ins' pages after the program's; they go with the sheet, before the
    // window's modal count is lowered again.
    options.guiAddOns = m_model->PluginBars().AddOns();
    return ::krel::RunSettingsSheet(this, firstPage, std::move(options));
}

void CMainFrame::ShowAbout(const std::string& text) {
    CAboutBox about(text, this);
    (void)about.exec();
}

struct CMainFrame::HelpHandler {
    std::string path;
    std::unique_ptr<CWatchedProcess> process;
    std::unique_ptr<QSocketNotifier> notifier; // goes before the process closes its descriptor
};

void CMainFrame::DropHelpHandler() {
    if (m_helpHandler == nullptr)
        return;
    // It may be the notifier's own signal that ends it.
    m_helpHandler->notifier->setEnabled(false);
    m_helpHandler->notifier.release()->deleteLater();
    m_helpHandler.reset();
}

bool CMainFrame::OpenHelpFile(const std::string& path) {
    // The desktop's default handler of HTML documents (a browser) shows it.
    if (path.empty() || !QFileInfo(ToQString(path)).isFile())
        return false;
    std::string error;
    std::unique_ptr<CWatchedProcess> process = OpenWithDesktopWatched(path, error);
    if (process == nullptr)
        return false;
    // The handler ends non-zero when the desktop has no program to show the document: the
    // user is told then, without the window waiting for it meanwhile. (The handler of a
    // desktop that xdg-utils does not know may stay until the browser it started is closed.)
    DropHelpHandler();
    m_helpHandler = std::make_unique<HelpHandler>();
    m_helpHandler->path = path;
    m_helpHandler->notifier =
        std::make_unique<QSocketNotifier>(process->Fd(), QSocketNotifier::Read);
    m_helpHandler->process = std::move(process);
    connect(m_helpHandler->notifier.get(), &QSocketNotifier::activated, this, [this] {
        const std::optional<int> status = m_helpHandler->process->ExitStatus();
        const std::string shown = m_helpHandler->path;
        DropHelpHandler();
        if (status.value_or(0) != 0)
            m_model->OnHelpNotOpened(shown);
    });
    return true;
}

void CMainFrame::StartUpdateCheck() {
    // The request runs on the check's worker, which posts the status and the body to the glue
    // (OnUpdateCheckResult). A check still running answers for this one too.
    if (!m_updateCheck) {
        m_updateCheck = std::make_unique<CMyInternetSession>();
        if (!m_options.updateHost.empty())
            m_updateCheck->SetServer(m_options.updateHost, m_options.updatePort);
        m_updateCheck->SetOwnerWindow(PostUpdateResultToMainWindow);
    }
    (void)m_updateCheck->StartUpdateCheck();
}

void CMainFrame::CycleFocus() {
    // From the key list to the connections tree; from anywhere else to the key list.
    if (m_keyList != nullptr && !m_keyList->hasFocus())
        m_keyList->setFocus();
    else
        m_tree->setFocus();
}

void CMainFrame::SaveBarState() {
    CSizingControlBar::SaveAllStates(this, kBarStateProfile);
    // Whether each bar shows with the window, whatever the window itself does now (it may be
    // hidden in the tray).
    BarLayout layout;
    layout.bars.push_back({kToolBarId, m_rebar->IsBandVisible(m_toolBar)});
    for (size_t i = 0; i < m_pluginToolBars.size(); ++i)
        layout.bars.push_back(
            {kFirstPluginBarId + static_cast<int>(i), m_rebar->IsBandVisible(m_pluginToolBars[i])});
    layout.bars.push_back({kStatusBarId, !m_status->isHidden()});
    BarLayoutEntry connections{kConnectionsBarId, !m_connections->isHidden(),
                               m_connections->isFloating()};
    if (connections.floating) {
        connections.x = m_connections->x();
        connections.y = m_connections->y();
    } else {
        connections.docking = DockSideOf(dockWidgetArea(m_connections));
    }
    layout.bars.push_back(connections);
    (void)SaveBarLayout(kBarStateProfile, layout);
}

void CMainFrame::CloseForExit() {
    m_closing = true;
    close();
    if (m_options.onExit)
        m_options.onExit();
}

void CMainFrame::closeEvent(QCloseEvent* event) {
    if (m_closing) {
        event->accept();
        return;
    }
    // Closing only hides the window; the program runs on in the tray.
    event->ignore();
    m_model->OnClose();
}

void CMainFrame::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Until start-up has finished the window stays hidden whatever activates it.
    if (event->type() == QEvent::ActivationChange && !m_model->IsStarted() && isVisible())
        hide();
}

void CMainFrame::OnTrayActivated(uint32_t id, int reason) {
    if (id != kTrayMainIconId)
        return;
    switch (static_cast<QSystemTrayIcon::ActivationReason>(reason)) {
    case QSystemTrayIcon::DoubleClick:
        m_model->OnTrayDoubleClick();
        return;
    case QSystemTrayIcon::Context:
        m_model->OnTrayContextMenu();
        return;
    default:
        return;
    }
}

} // namespace krel

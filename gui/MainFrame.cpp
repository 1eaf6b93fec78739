/*
 * Builds and runs the program's main window with Qt: the menu, tool, logo and info bars in one
 * rebar, the key list in the centre, a docked tree of sessions, the status bar and the tray menu.
 * Commands from menus and toolbars go through a Commands target that handles the three view
 * toggles itself and passes everything else to the CMainFrameModel. The model drives the window
 * back through the public methods here: showing and placing it, balloons, session rows, message
 * boxes, timed questions and password prompts. Keyring changes reach the key list through a
 * KeyListView registered with the keyring, which reloads the list on the window's thread.
 */
#include "gui/MainFrame.h"

#include "foundation/ConfigManager.h"
#include "foundation/GuiGlue.h"
#include "foundation/GuiQuestion.h"
#include "foundation/ProgramVersion.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "gui/KeyGenWizard.h"
#include "gui/KrelFtpAskDlg.h"
#include "gui/MainFrameResources.h"
#include "gui/MyInternetSession.h"
#include "gui/QtTrayShell.h"
#include "gui/SessionChangeWatcher.h"
#include "gui/SettingsSheet.h"
#include "platform/SecurityContext.h"
#include "uikit/AnimatedToolBar.h"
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
#include <QComboBox>
#include <QCursor>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace krel {

namespace {

constexpr int kConnectionsBarId = 59420;
constexpr const char* kBarStateProfile = "BarState";

// Any value outside the three listed ones gives a box without an icon.
QMessageBox::Icon ToQtIcon(FrameBoxIcon icon) {
    switch (icon) {
    case FrameBoxIcon::Error:
        return QMessageBox::Critical;
    case FrameBoxIcon::Warning:
        return QMessageBox::Warning;
    case FrameBoxIcon::Information:
        return QMessageBox::Information;
    }
    return QMessageBox::NoIcon;
}

// Levels 3 and 2 have their own text; every other value, including negative ones, reads as
// unencrypted.
QString LevelText(int level) {
    switch (level) {
    case 3:
        return QStringLiteral("Authenticated/Encrypted");
    case 2:
        return QStringLiteral("Encrypted");
    default:
        return QStringLiteral("Unencrypted");
    }
}

// A timed question in a modeless box: each button gives its answer; once the question's time
// has passed the box answers its time-out answer by itself. The box deletes itself.
void ShowTimedQuestion(QWidget* parent, const GuiQuestion& question, const std::string& text,
                       const std::string& caption, QMessageBox::Icon icon,
                       const std::vector<std::pair<std::string, Answer>>& buttons,
                       const std::function<void(Answer)>& onAnswer = {}) {
    auto* box =
        new QMessageBox(icon, ToQString(caption), ToQString(text), QMessageBox::NoButton, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    // The flag is shared by every copy of the lambda, so only the first answer counts. Closing the
    // box after a button click emits finished, which would otherwise report the time-out answer as
    // well.
    auto answered = std::make_shared<bool>(false);
    auto answer = [question, answered, onAnswer, box](Answer a) {
        if (*answered)
            return;
        *answered = true;
        if (onAnswer)
            onAnswer(a);
        (void)AnswerQuestion(question, a);
        box->close();
    };
    for (const auto& button : buttons) {
        QPushButton* widget = box->addButton(ToQString(button.first), QMessageBox::ActionRole);
        QObject::connect(widget, &QPushButton::clicked, box,
                         [answer, value = button.second] { answer(value); });
    }
    // Closing the box without a button (Escape or the title bar) gives the time-out answer.
    QObject::connect(box, &QMessageBox::finished, box,
                     [answer, question] { answer(question.timeoutAnswer); });
    if (question.answerAfter.count() > 0) {
        // The timer's callback holds a shared pointer to its own holder. Resetting it when the
        // timer fires, or when the box is destroyed, stops a timer from calling answer on a
        // deleted box.
        auto timer = std::make_shared<std::unique_ptr<UiTimer>>();
        *timer = DefaultUiClock().StartTimer(question.answerAfter, [answer, question, timer] {
            timer->reset();
            answer(question.timeoutAnswer);
        });
        QObject::connect(box, &QObject::destroyed, [timer] { timer->reset(); });
    }
    box->show();
}

} // namespace

// ---- commands: the model's, and the window's own view toggles ----

class CMainFrame::Commands : public CommandTarget {
public:
    explicit Commands(CMainFrame& frame) : m_frame(frame) {}
    // The three view toggles flip the visibility of the frame's own bars; any other id goes to the
    // model, and its return value says whether it was handled.
    bool OnCommand(int id) override {
        switch (id) {
        case kCmdToggleToolbar:
            m_frame.m_toolBar->setVisible(!m_frame.m_toolBar->isVisible());
            return true;
        case kCmdToggleStatusBar:
            m_frame.m_status->setVisible(!m_frame.m_status->isVisible());
            return true;
        case kCmdToggleConnections:
            m_frame.m_connections->setVisible(!m_frame.m_connections->isVisible());
            return true;
        default:
            return m_frame.m_model->OnCommand(id);
        }
    }
    // Reports the check state of the three toggles from the bars' current visibility, so toolbar
    // buttons and menu items follow what is shown.
    void OnUpdateCommand(CommandState& state) override {
        switch (state.id) {
        case kCmdToggleToolbar:
            state.checked = m_frame.m_toolBar->isVisible();
            return;
        case kCmdToggleStatusBar:
            state.checked = m_frame.m_status->isVisible();
            return;
        case kCmdToggleConnections:
            state.checked = m_frame.m_connections->isVisible();
            return;
        default:
            m_frame.m_model->OnUpdateCommand(state);
            return;
        }
    }

private:
    CMainFrame& m_frame;
};

// ---- the key list: the keyring's view, its updates carried to the window's thread ----

class CMainFrame::KeyListView : public CKeyringView {
public:
    // Registers with the keyring in the constructor and unregisters in the destructor, so the
    // keyring never calls a view that is gone; copying is deleted to keep that pairing one to one.
    KeyListView(CMainFrame& frame, CKrelDoc& keyring) : m_frame(&frame), m_keyring(keyring) {
        keyring.AddView(this);
    }
    ~KeyListView() override { m_keyring.RemoveView(this); }
    KeyListView(const KeyListView&) = delete;
    KeyListView& operator=(const KeyListView&) = delete;

    void OnKeyringUpdate(KeyringHint, const CAbstractAsymKey*) override {
        // Updates may come from any thread: the list is read again on the window's thread.
        QMetaObject::invokeMethod(
            m_frame.data(),
            [frame = m_frame, this] {
                if (frame)
                    Reload();
            },
            Qt::QueuedConnection);
    }
    // Rebuilds the whole list from scratch: every update, whatever its hint or key, clears the
    // rows and adds one row per key the keyring enumerates.
    void Reload() {
        m_frame->m_keyList->clear();
        m_keyring.EnumKeys(
            [this](const CAbstractAsymKey& key) {
                m_frame->AddKeyRow(key);
                return true;
            },
            std::nullopt, {}, true, true);
    }

private:
    QPointer<CMainFrame> m_frame;
    CKrelDoc& m_keyring;
};

// ---- creation ----

CMainFrame::CMainFrame(Options options) : m_options(std::move(options)) {
    // The resources, artwork and balloon images are registered before any bar or balloon is built
    // from them.
    RegisterMainFrameResources();
    RegisterToolkitArtwork();
    CTBalloon::LoadBalloonImageList(kBalloonIcons, 32, 0xFFFFFF);
    CTBalloon::SetProtocolModeSource([] { return GetClientProtocolMode(); });
    // The model and the command target come before BuildBars and RebuildTrayMenu, which read the
    // model's policy and tray entries and hand the command target to the menus and toolbar.
    m_model = std::make_unique<CMainFrameModel>(*this, m_options.model);
    m_commands = std::make_unique<Commands>(*this);
    setWindowTitle(ToQString(Text(kTextAppTitle)));
    setWindowIcon(TrayIconImage(509));
    // The size of a first run, until the window manager or the user chooses another.
    resize(700, 500);
    BuildBars();
    // Without a tray shell the model gets no tray, and IsTrayAvailable reports false.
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
    auto* quit = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Q")), this);
    connect(quit, &QShortcut::activated, this, [this] { (void)m_model->OnCommand(kCmdExit); });
}

CMainFrame::~CMainFrame() {
    // The key-list view is removed first, so the keyring holds no view of a window being
    // destroyed; the model then drops its pointer to the tray shell.
    DetachKeyList();
    m_model->AttachTray(nullptr);
}

void CMainFrame::BuildBars() {
    m_menuBar = new CMenuBarXP;
    auto menu = std::make_unique<CMenuXP>();
    (void)menu->LoadMenu(kMainMenu, kMainToolbar, 0, kProgramModule, kMagenta);
    // "Check for updates" goes when the policy turns the check off (and does not bring the
    // item back by itself).
    bool checkMenu = true;
    if (m_options.model.policy) {
        // ShowCheckForUpdateMenu is read after CheckForUpdate, so when the policy fixes both, it
        // decides. Example: CheckForUpdate 0 and ShowCheckForUpdateMenu 1 keep the item;
        // CheckForUpdate 1 and ShowCheckForUpdateMenu 0 remove it. With no fixed value the item
        // stays.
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
    // These four commands are drawn as buttons that stay pressed while their state is checked.
    for (const int id :
         {kCmdToggleConnections, kCmdStayOnTop, kCmdToggleBalloons, kCmdToggleSounds})
        m_toolBar->SetCheckStyle(id);
    m_toolBar->SetCommandTarget(m_commands.get());
    // After each toolbar command the check states are read again, because a command may change the
    // state it shows.
    connect(m_toolBar, &CToolBarXP::commandTriggered, this, [this] { RefreshCommandStates(); });

    m_logo = new CAnimatedToolBar(GetStringSetting(LogoToolbar));
    m_info = new CInfoBarXP;
    m_rebar = new CChevBar;
    m_rebar->AddBand(m_menuBar, {false, true, true, false, 0});
    m_rebar->AddBand(m_logo, {false, false, false, true, 0});
    m_rebar->AddBand(m_toolBar, {true, true, true, false, 0});
    m_rebar->AddBand(m_info, {true, false, false, false, 0});
    // The info band starts hidden; ShowInfoBar shows it when the model has something to show.
    m_rebar->ShowBand(m_info, false);
    setMenuWidget(m_rebar);

    m_keyList = new QTreeWidget;
    m_keyList->setRootIsDecorated(false);
    m_keyList->setAlternatingRowColors(true);
    m_keyList->setHeaderLabels({QStringLiteral("Name"), QStringLiteral("Account"),
                                QStringLiteral("State"), QStringLiteral("Cipher"),
                                QStringLiteral("Size"), QStringLiteral("Service")});
    m_keyList->header()->setStretchLastSection(true);
    setCentralWidget(m_keyList);

    m_connections = new CMyBar(ToQString(Text(kTextConnectionsBarTitle)), kConnectionsBarId, this);
    m_tree = new QTreeWidget;
    m_tree->setHeaderHidden(true);
    m_connections->setWidget(m_tree);
    addDockWidget(Qt::BottomDockWidgetArea, m_connections);

    m_status = new CMyStatusBar(this);
    setStatusBar(m_status);
    (void)m_status->SetStatusBitmap(kStatusBitmap);
    m_status->SetIndicators(
        {QStringLiteral("CAPS"), QStringLiteral("NUM"), QStringLiteral("SCRL")});
    m_status->AddMessage(ToQString(Text(kTextReady)));
    // The check states are read once before the first show, so the toolbar starts out matching the
    // bars' visibility.
    RefreshCommandStates();

    // The bar layout of the last run, when there is one.
    CSizingControlBar::LoadAllStates(this, kBarStateProfile);
}

void CMainFrame::RefreshCommandStates() {
    m_toolBar->UpdateCmdUI(*m_commands);
}

void CMainFrame::RebuildTrayMenu() {
    // The tray menu is built again from scratch from the model's current entries, so it can be
    // called whenever those entries change.
    m_trayMenu = std::make_unique<CMenuXP>();
    m_trayMenu->AddSideBar(
        std::make_unique<CMenuXPSideBar>(20, std::string(" ") + kProductCaption));
    for (const TrayMenuEntry& entry : m_model->TrayMenu()) {
        // An entry with id 0 stands for a separator; a separator entry can still be marked as the
        // default.
        if (entry.id == 0)
            m_trayMenu->AppendSeparator();
        else
            m_trayMenu->AppendItem(std::make_unique<CMenuXPText>(entry.id, entry.text));
        if (entry.isDefault)
            m_trayMenu->SetDefaultItem(entry.id);
    }
    m_trayMenu->Model().Look().background = 0xF7F8F9;
    m_trayMenu->Model().Look().sideBar = 0xD2BDB6;
    m_trayMenu->Rebuild();
    m_trayMenu->SetCommandTarget(m_commands.get());
}

void CMainFrame::AttachKeyList(CKrelDoc& keyring) {
    // Replacing an existing view destroys the old one, which unregisters it from its keyring
    // before the new one loads the list.
    m_keyListView = std::make_unique<KeyListView>(*this, keyring);
    m_keyListView->Reload();
}

void CMainFrame::DetachKeyList() {
    m_keyListView.reset();
}

void CMainFrame::AddKeyRow(const CAbstractAsymKey& key) {
    auto* item = new QTreeWidgetItem(m_keyList);
    item->setText(0, ToQString(key.GetDisplayName()));
    item->setText(1, ToQString(key.GetEmail()));
    // Keys with a private part are the user's own, shown as open or locked; all others are
    // contacts' keys. A disabled key gets the suffix in either case.
    QString state = key.HasPrivateKey() ? (key.IsOpen() ? QStringLiteral("Own key, open")
                                                        : QStringLiteral("Own key, locked"))
                                        : QStringLiteral("Contact's key");
    if (key.IsDisabled())
        state += QStringLiteral(" (disabled)");
    item->setText(2, state);
    item->setText(3, ToQString(key.GetCipher()));
    item->setText(4, ToQString(key.GetSizeText()));
    // A key with no service or the service "*" is shown as valid for all services.
    item->setText(5, ToQString(key.GetService().empty() || key.GetService() == "*"
                                   ? std::string("All")
                                   : key.GetService()));
    // Only the first five columns are sized to their contents; the last one stretches to fill the
    // header.
    for (int column = 0; column < 5; ++column)
        m_keyList->resizeColumnToContents(column);
}

// ---- the window ----

void CMainFrame::ShowMainWindow() {
    // A minimised window is restored rather than just shown; raise and activateWindow then bring
    // it in front.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void CMainFrame::PlaceMainWindow(int x, int y, int width, int height) {
    setGeometry(x, y, width, height);
}

void CMainFrame::HideMainWindow() {
    hide();
    // A floating connections bar is a window of its own and stays on screen, so it is raised to
    // stay visible once the main window is hidden.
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
    // Both conditions are needed: the tray shell exists only when the options asked for it, and
    // the platform may still offer no tray.
    return m_trayShell != nullptr && QSystemTrayIcon::isSystemTrayAvailable();
}

void CMainFrame::SetStayOnTop(bool on) {
    const bool shown = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (shown)
        show(); // changing a window flag hides the window
    // The connections bar is set too, so a floating bar keeps the same stacking as the main
    // window.
    m_connections->SetAlwaysOnTop(on);
}

void CMainFrame::TrackTrayMenu() {
    activateWindow();
    m_trayMenu->popup(QCursor::pos());
}

void CMainFrame::SetFileMenuExitItem(bool present) {
    // The item is removed before it is added again, so repeated calls never leave two Exit items.
    // Without a first submenu nothing changes and m_exitItem keeps its value.
    CMenuXP* file = m_menuBar->Menu()->SubMenuAt(0);
    if (file == nullptr)
        return;
    (void)file->RemoveCommand(kCmdExit);
    if (present)
        file->AppendItem(std::make_unique<CMenuXPText>(kCmdExit, Text(kTextExit)));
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
    // A balloon not owned by the window has no parent. If Create fails the balloon is scheduled
    // for deletion; otherwise it is left alive and running.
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
        // The options link posts a message to the GUI instead of opening the options directly.
        connect(balloon, &CTBalloon::optionsRequested, this,
                [] { (void)PostToGui(GuiMessage::OpenOptions, 0, nullptr); });
    }
    if (!balloon->Create())
        balloon->deleteLater();
}

void CMainFrame::PlaySound(const std::string& file) {
    m_sounds.Play(file);
}

void CMainFrame::UpdateSession(const SessionSnapshot& session) {
    // operator[] adds a null entry for a new session id, so the first snapshot creates the row and
    // later ones reuse it.
    QTreeWidgetItem*& item = m_sessionItems[session.sessionId];
    if (item == nullptr)
        item = new QTreeWidgetItem(m_tree);
    // A session without a conversation name is shown under the user's own account.
    const QString name =
        ToQString(session.conversationName.empty() ? session.ownAccount : session.conversationName);
    QString text = name + QStringLiteral(" - ") + LevelText(session.level);
    if (!session.cipherName.empty())
        text += QStringLiteral(" (") + ToQString(session.cipherName) + QStringLiteral(")");
    item->setText(0, text);
    // The participant rows are rebuilt on every update; participants who have left get no row.
    qDeleteAll(item->takeChildren());
    for (const ParticipantSnapshot& participant : session.participants) {
        if (participant.left)
            continue;
        auto* child = new QTreeWidgetItem(item);
        QString line =
            ToQString(participant.displayName.empty() ? participant.name : participant.displayName);
        // A participant state of 8 is shown as not known yet; any other value goes through
        // LevelText.
        if (participant.state == 8)
            line += QStringLiteral(" - not known yet");
        else
            line += QStringLiteral(" - ") + LevelText(participant.state);
        if (!participant.program.empty())
            line += QStringLiteral(" [") + ToQString(participant.program) + QStringLiteral("]");
        child->setText(0, line);
    }
    item->setExpanded(true);
}

void CMainFrame::RemoveSession(uint64_t sessionId) {
    const auto it = m_sessionItems.find(sessionId);
    if (it == m_sessionItems.end())
        return;
    // Deleting the item takes it out of the tree along with its participant rows.
    delete it->second;
    m_sessionItems.erase(it);
}

// ---- boxes and questions ----

bool CMainFrame::ShowBox(const std::string& text, const std::string& caption, FrameBoxIcon icon,
                         FrameBoxButtons buttons, bool defaultNo) {
    // The box has the window as parent only while the window is visible, so a hidden window is not
    // shown along with it.
    QMessageBox box(ToQtIcon(icon), ToQString(caption), ToQString(text), QMessageBox::NoButton,
                    isVisible() ? this : nullptr);
    // An OK box always returns true. A yes/no box returns true only for Yes; closing it with
    // Escape counts as No.
    if (buttons == FrameBoxButtons::Ok) {
        box.setStandardButtons(QMessageBox::Ok);
        (void)box.exec();
        return true;
    }
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(defaultNo ? QMessageBox::No : QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

void CMainFrame::ShowAlert(const AlertEvent& alert) {
    // Any icon other than Error and Information gives a warning box. The box is modeless and
    // deletes itself when closed, so the call returns at once.
    const QMessageBox::Icon icon = alert.icon == AlertEvent::Icon::Error ? QMessageBox::Critical
                                   : alert.icon == AlertEvent::Icon::Information
                                       ? QMessageBox::Information
                                       : QMessageBox::Warning;
    auto* box = new QMessageBox(icon, ToQString(alert.caption), ToQString(alert.text),
                                QMessageBox::Ok, isVisible() ? this : nullptr);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
}

void CMainFrame::ShowKeyQuestion(const GuiQuestion& question, KeyQuestionDecision decision) {
    // The decision owns the received and stored keys. It is shared with the answer callback, so
    // both keys live until the box is gone and the answer applied.
    auto shared = std::make_shared<KeyQuestionDecision>(std::move(decision));
    CKrelDoc* keyring = m_model->Keyring();
    ShowTimedQuestion(
        this, question, shared->text, shared->caption,
        shared->warningIcon ? QMessageBox::Warning : QMessageBox::Information,
        {{"Accept", Answer::Accept}, {"Reject", Answer::Deny}}, [shared, keyring](Answer answer) {
            // Only Accept changes the keyring; a refusal, a time-out answer other than Accept, or
            // a decision without a key leaves it as it is.
            if (answer != Answer::Accept || keyring == nullptr || shared->received == nullptr)
                return;
            // Accepted: the key is kept (in place of a stored one that does not match).
            (void)keyring->ApplyPublicKeyDecision(shared->received.get(), shared->stored.get(),
                                                  shared->mismatch ? 4 : 2);
            (void)keyring->IncrementKeyUsage(*shared->received);
        });
}

void CMainFrame::ShowPluginQuestion(const GuiQuestion& question,
                                    const PluginQuestionRecord& record) {
    std::vector<std::pair<std::string, Answer>> buttons;
    // Button texts map in order to the four answers, and an empty text leaves its answer without a
    // button. With no texts at all a single OK button answers Accept.
    const Answer answers[] = {Answer::Accept, Answer::Deny, Answer::Other, Answer::Other2};
    for (int i = 0; i < 4; ++i)
        if (!record.buttons[i].empty())
            buttons.emplace_back(record.buttons[i], answers[i]);
    if (buttons.empty())
        buttons.emplace_back("OK", Answer::Accept);
    // The record's style picks the icon: 16 critical, 32 question, 48 warning, and any other value
    // information.
    const QMessageBox::Icon icon = record.style == 16   ? QMessageBox::Critical
                                   : record.style == 32 ? QMessageBox::Question
                                   : record.style == 48 ? QMessageBox::Warning
                                                        : QMessageBox::Information;
    ShowTimedQuestion(this, question, record.text, record.caption, icon, buttons);
}

void CMainFrame::ShowDropQuestion(const GuiQuestion& question) {
    ShowTimedQuestion(this, question,
                      "A participant of this conversation does not run Krel. Keep the "
                      "conversation encrypted?",
                      Text(kTextAppTitle), QMessageBox::Question,
                      {{"Keep encryption", Answer::Accept}, {"Drop encryption", Answer::Deny}});
}

void CMainFrame::ShowFileTransferQuestion(const GuiQuestion& question) {
    // The unencrypted file-transfer box: it refuses by itself after 20 s.
    (void)krel::ShowFileTransferQuestion(this, question);
}

CKeyringPrompt::PasswordAnswer
CMainFrame::RunPasswordPrompt(const std::vector<std::string>& keyNames, std::string& password,
                              int& selected) {
    QDialog dialog(isVisible() ? this : nullptr);
    dialog.setWindowTitle(ToQString(Text(kTextAppTitle)));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QString::fromLatin1(kShortVersionText)));
    auto* form = new QFormLayout;
    auto* keys = new QComboBox;
    for (const std::string& name : keyNames)
        keys->addItem(ToQString(name));
    auto* edit = new QLineEdit;
    edit->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Key:"), keys);
    form->addRow(QStringLiteral("Password:"), edit);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    // Quit has the reject role, so a click also rejects the dialog; quitChosen, read after exec
    // returns, tells it apart from Cancel.
    QPushButton* quit = buttons->addButton(QStringLiteral("Quit"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    bool quitChosen = false;
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    connect(quit, &QPushButton::clicked, &dialog, [&] { quitChosen = true; });
    const int result = dialog.exec();
    // The edit's text is taken once and overwritten, so no copy of the password stays.
    QString typed = edit->text();
    password = typed.toStdString();
    typed.fill(QLatin1Char('0'));
    edit->setText(QString(edit->text().size(), QLatin1Char('0')));
    edit->clear();
    if (quitChosen)
        return CKeyringPrompt::PasswordAnswer::Quit;
    // On Cancel the password just taken is wiped and selected is left as it was; only OK sets the
    // selected key's index.
    if (result != QDialog::Accepted) {
        SecureWipeText(password);
        return CKeyringPrompt::PasswordAnswer::Cancel;
    }
    selected = keys->currentIndex();
    return CKeyringPrompt::PasswordAnswer::Ok;
}

CKeyringPrompt::PasswordAnswer CMainFrame::AskKeyPassword(const CAbstractAsymKey& key,
                                                          std::string& password) {
    int selected = 0;
    // With a single key name the combo box has one entry; selected is only a local here.
    return RunPasswordPrompt({key.GetDisplayName()}, password, selected);
}

void CMainFrame::ShowError(const std::string& text, const std::string& caption) {
    (void)ShowBox(text, caption, FrameBoxIcon::Error, FrameBoxButtons::Ok, false);
}

bool CMainFrame::AskYesNo(const std::string& text, const std::string& caption) {
    return ShowBox(text, caption, FrameBoxIcon::Warning, FrameBoxButtons::YesNo, true);
}

CKeyringPrompt::PasswordAnswer
CMainFrame::AskPassword(const std::vector<std::unique_ptr<CAbstractAsymKey>>& keys,
                        std::string& password, int& selected) {
    // The names keep the order of keys, so the index the prompt returns in selected is an index
    // into keys.
    std::vector<std::string> names;
    names.reserve(keys.size());
    for (const auto& key : keys)
        names.push_back(key->GetDisplayName());
    return RunPasswordPrompt(names, password, selected);
}

// Both file choosers return no value when the dialog is cancelled, since Qt then gives an empty
// path.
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
    return ::krel::RunSettingsSheet(this, firstPage, std::move(options));
}

void CMainFrame::ShowAbout() {
    QMessageBox::about(this, ToQString(Text(kTextAppTitle)),
                       ToQString(Text(kTextAppTitle) + " - " + kShortVersionText));
}

bool CMainFrame::OpenHelpFile(const std::string& path) {
    // An empty path or a missing file gives false without opening anything; an existing file is
    // opened as a local file URL.
    if (path.empty() || !QFileInfo::exists(ToQString(path)))
        return false;
    return OpenURL(ToStdString(QUrl::fromLocalFile(ToQString(path)).toString()));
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
    // Focus alternates between the key list and the session tree; from anywhere else it goes to
    // the key list.
    if (m_keyList->hasFocus())
        m_tree->setFocus();
    else
        m_keyList->setFocus();
}

void CMainFrame::SaveBarState() {
    CSizingControlBar::SaveAllStates(this, kBarStateProfile);
}

void CMainFrame::CloseForExit() {
    // m_closing is set before close() so closeEvent accepts this close instead of turning it into
    // a hide; onExit runs after the window is closed.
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
    // Only the main tray icon is handled here. The reason arrives as the int the constructor
    // converted, and reasons other than double-click and context menu are ignored.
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

#include "app/DesktopParts.h"

#include "foundation/ConfigManager.h"
#include "foundation/GuiGlue.h"
#include "foundation/I18N.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "gui/mainwindow/KrelGUIImpl.h"
#include "gui/mainwindow/MainFrame.h"
#include "platform/NetworkState.h"
#include "uikit/MenuXPModel.h"
#include "uikit/QtUi.h"

#include <QMessageBox>
#include <QMetaObject>
#include <cstdlib>
#include <optional>

namespace krel {

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

CDesktopParts::CDesktopParts(int& argc, char** argv) : m_application(argc, argv) {
    QApplication::setApplicationName(QStringLiteral("KrelLite-MSN"));
    // Closing the window hides it; only the exit sequence ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
}

CDesktopParts::~CDesktopParts() {
    // The signal waiter ends the loop through this object: it goes first.
    StopSignalWaiter();
    DestroyInterface();
}

CKeyringPrompt& CDesktopParts::KeyringPrompt() {
    return m_frame != nullptr ? m_frame->KeyringPrompt() : CProgramParts::KeyringPrompt();
}

QWidget* CDesktopParts::MainWindowWidget() {
    return m_frame.get();
}

CKrelGUIInterface* CDesktopParts::GuiServiceTable() {
    return m_guiTable.get();
}

bool CDesktopParts::CreateInterface(const CKrelCommandLine& commandLine) {
    // Menu captions come from the language pack where it has them.
    SetMenuTextLookup([](int menu, int item, std::string& text) {
        const CI18N* pack = GetLanguagePack();
        return pack != nullptr &&
               pack->GetMenuText(text, static_cast<unsigned>(menu), static_cast<unsigned>(item));
    });
    CMainFrame::Options options;
    options.model.isOnline = [] { return HasDefaultRoute(); };
    options.model.policy = SettingsPolicy();
    options.model.stopGuiPlugins = [this] {
        if (m_core != nullptr)
            m_core->Plugins().StopGUIAddOns();
    };
    // The GUI add-on plug-ins' menus, toolbars and commands join the window's.
    if (m_core != nullptr)
        options.model.guiAddOns = m_core->Plugins().GUIAddOns();
    options.onExit = [this] { QuitMessageLoop(); };
    m_frame = std::make_unique<CMainFrame>(std::move(options));
    // The GUI add-on plug-ins get the GUI service table with the window (CreateInterface of
    // the program's pieces), and the crypto table checks passwords with the window's boxes.
    m_guiTable =
        std::make_unique<CKrelGUIImpl>([this](bool open) { m_frame->Model().SetModalState(open); });
    if (m_core != nullptr)
        m_core->SetPasswordPolicyCheck(&CKrelGUIImpl::CheckPasswordPolicy);
    // From now on the glue's messages go to the window's logic, drained by Qt's loop; what came
    // before went to the log.
    (void)m_queue.DispatchPending();
    m_queue.Detach();
    m_queue.Attach(m_frame->Model());
    m_queue.SetWakeUp([this] {
        QMetaObject::invokeMethod(
            &m_application, [this] { (void)m_queue.DispatchPending(); }, Qt::QueuedConnection);
    });
    // The keyring (asking through the window), its negotiators, a key file of the command line.
    if (!CProgramParts::CreateInterface(commandLine))
        return false;
    m_frame->Model().SetKeyring(m_keyring.get(), m_keyPolicy.get());
    m_frame->Model().Create();
    PostShowTrayIcon(GetIntSetting(ShowTrayIcon) != 0);
    return true;
}

bool CDesktopParts::Login() {
    return m_frame->Model().Login(false, false) != -1;
}

void CDesktopParts::PublishInterface() {
    m_frame->setWindowTitle(ToQString(Text(kTextAppTitle)));
    m_frame->AttachKeyList(*m_keyring, m_core->Services().ServiceNames());
    m_frame->Model().StartUp(true);
}

void CDesktopParts::RunMessageLoop() {
    // SIGINT and SIGTERM end the loop like the tray's Exit (also when they came before it).
    StartSignalWaiter();
    if (!m_quit)
        (void)QApplication::exec();
    StopSignalWaiter();
}

void CDesktopParts::QuitMessageLoop() {
    m_quit = true;
    m_stop.request_stop();
    QMetaObject::invokeMethod(
        &m_application, [] { QApplication::quit(); }, Qt::QueuedConnection);
}

bool CDesktopParts::PostToInterface(std::function<void()> task) {
    return QMetaObject::invokeMethod(&m_application, std::move(task), Qt::QueuedConnection);
}

void CDesktopParts::ActivateMainWindow() {
    if (m_frame != nullptr)
        (void)m_frame->Model().OnCommand(kCmdTrayOpen);
}

void CDesktopParts::OpenKeyFile(const std::string& path) {
    if (m_frame != nullptr)
        (void)m_frame->Model().OpenKeyFile(path);
}

void CDesktopParts::ShowMessage(const std::string& text, const std::string& caption,
                                MessageIcon icon) {
    const QMessageBox::Icon qtIcon = icon == MessageIcon::Stop      ? QMessageBox::Critical
                                     : icon == MessageIcon::Warning ? QMessageBox::Warning
                                                                    : QMessageBox::Information;
    QMessageBox box(qtIcon, ToQString(caption), ToQString(text), QMessageBox::Ok);
    (void)box.exec();
}

void CDesktopParts::DestroyInterface() {
    if (m_frame != nullptr) {
        // No worker runs any more; what comes from now on goes to the log again.
        m_queue.SetWakeUp({});
        m_queue.Detach();
        m_queue.Attach(m_interface);
        m_frame->Model().SetKeyring(nullptr);
        m_frame->DetachKeyList();
        // The plug-ins' dialogs have no parent nor GUI table any more.
        if (m_core) {
            m_core->Plugins().SetMainWindow({&m_queue, nullptr}, nullptr);
            m_core->SetPasswordPolicyCheck({});
        }
        m_frame.reset();
        m_guiTable.reset();
        SetMenuTextLookup({});
    }
    CProgramParts::DestroyInterface();
}

} // namespace krel

#include "app/DesktopParts.h"

#include "app/DesktopModule.h"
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
#include "uikit/Resources.h"

#include <QMessageBox>
#include <QMetaObject>
#include <cstdlib>
#include <optional>

namespace krel {

CDesktopParts::CDesktopParts(int& argc, char** argv) : m_application(argc, argv) {
    QApplication::setApplicationName(QStringLiteral("KrelLite-MSN"));
    // Closing the window hides it; only the exit sequence ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
}

CDesktopParts::~CDesktopParts() {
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

CXMLParser::ResourceLoader CDesktopParts::DocumentLoader() const {
    // The program's documents, or a plug-in's while its resource module is current.
    return LoadCurrentModuleData;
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
    // The about box lists every plug-in that loaded.
    if (m_core != nullptr) {
        options.model.guiAddOns = m_core->Plugins().GUIAddOns();
        options.model.loadedPlugins = m_core->Plugins().LoadedPlugins();
    }
    options.onExit = [this] {
        m_quit = true;
        QCoreApplication::exit(0);
    };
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
    if (m_quit)
        return;
    (void)QApplication::exec();
}

void CDesktopParts::QuitMessageLoop(int signal) {
    (void)signal;
    m_quit = true;
    // An import of a key file running on the interface's thread ends between two keys.
    m_stop.request_stop();
    // Runs as soon as the interface's thread turns its loop: the main loop's, or the loop of
    // whatever modal window it waits in.
    QMetaObject::invokeMethod(
        &m_application, [this] { EndInterface(); }, Qt::QueuedConnection);
}

void CDesktopParts::EndInterface() {
    // SIGINT, SIGTERM and a close request run the exit sequence of the tray's Exit.
    if (m_frame != nullptr && !m_frame->Model().IsExiting())
        m_frame->Model().Exit();
    // Every event loop of this thread ends: the main loop, and the loop of each modal window
    // open now (a log-in prompt, the key wizard, a box), which returns as cancelled. Until the
    // main loop runs again no modal window waits for the user, so start-up goes on to its end.
    QCoreApplication::exit(0);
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

// The module's one export (app/DesktopModule.h): the program takes the parts and deletes them.
extern "C" __attribute__((visibility("default"))) krel::CKrelAppParts*
KrelCreateDesktopParts(int* argc, char** argv) {
    return new krel::CDesktopParts(*argc, argv);
}

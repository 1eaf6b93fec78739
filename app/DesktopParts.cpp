#include "app/DesktopParts.h"

#include "crypto/KrelDoc.h"
#include "foundation/ConfigManager.h"
#include "foundation/GuiGlue.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "gui/MainFrame.h"
#include "msn/ProgramObjects.h"
#include "platform/NetworkState.h"
#include "uikit/QtUi.h"

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <cstdlib>

namespace krel {

bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

CDesktopParts::CDesktopParts(int& argc, char** argv)
    : m_application(std::make_unique<QApplication>(argc, argv)) {
    QApplication::setApplicationName(QStringLiteral("KrelLite-MSN"));
    // Closing the window hides it; only the exit sequence ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
}

CDesktopParts::~CDesktopParts() {
    DestroyInterface();
    DestroySingletons();
}

void CDesktopParts::LoadLanguagePack() {
    // The program-wide objects load it first of all when they are made.
}

void CDesktopParts::CreateSingletons() {
    m_core = std::make_unique<CProgramObjects>(ProgramSetup{.dispatcher = &m_queue});
}

CKrelCommandLine::ActionResult CDesktopParts::RunCommandLineAction(CKrelCommandLine& commandLine) {
    return commandLine.RunCommandLineAction();
}

bool CDesktopParts::CreateInterface(const CKrelCommandLine& commandLine) {
    CMainFrame::Options options;
    options.model.isOnline = [] { return HasDefaultRoute(); };
    options.onExit = [this] { QuitMessageLoop(); };
    m_frame = std::make_unique<CMainFrame>(std::move(options));
    // The glue's messages go to the window's logic, drained by Qt's loop.
    m_queue.Attach(m_frame->Model());
    m_queue.SetWakeUp([this] {
        QMetaObject::invokeMethod(
            m_application.get(), [this] { (void)m_queue.DispatchPending(); }, Qt::QueuedConnection);
    });
    CKrelDoc::Options keyringOptions;
    keyringOptions.prompt = &m_frame->KeyringPrompt();
    keyringOptions.keyManagers = &m_core->Plugins();
    m_keyring = std::make_unique<CKrelDoc>(std::move(keyringOptions));
    m_core->AttachKeyring(m_keyring.get());
    m_frame->Model().SetKeyring(m_keyring.get());
    m_frame->Model().Create();
    PostShowTrayIcon(GetIntSetting(ShowTrayIcon) != 0);
    if (!m_frame->Model().LoadKeyring())
        return false;
    if (!commandLine.FileName().empty())
        (void)m_keyring->ImportKeyFile(commandLine.FileName());
    return true;
}

bool CDesktopParts::Login() {
    return m_frame->Model().Login(false, false) != -1;
}

void CDesktopParts::PublishInterface() {
    m_frame->setWindowTitle(ToQString(Text(kTextAppTitle)));
    m_frame->AttachKeyList(*m_keyring);
    m_frame->Model().StartUp(true);
}

void CDesktopParts::StartServices() {
    m_core->StartServices();
}

void CDesktopParts::RunMessageLoop() {
    if (!m_quit)
        (void)QApplication::exec();
}

void CDesktopParts::QuitMessageLoop() {
    m_quit = true;
    QMetaObject::invokeMethod(
        m_application.get(), [] { QApplication::quit(); }, Qt::QueuedConnection);
}

bool CDesktopParts::PostToInterface(std::function<void()> task) {
    return QMetaObject::invokeMethod(m_application.get(), std::move(task), Qt::QueuedConnection);
}

void CDesktopParts::ActivateMainWindow() {
    if (m_frame != nullptr && m_frame->Model().IsStarted())
        m_frame->ShowMainWindow();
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

void CDesktopParts::BeginShutdown() {
    SetShuttingDown();
}

void CDesktopParts::StopServices() {
    if (m_core != nullptr)
        m_core->StopServices();
}

void CDesktopParts::DestroyInterface() {
    // What is still queued goes with the queue; no worker runs any more.
    if (m_frame != nullptr)
        m_queue.Detach();
    m_frame.reset();
    if (m_core != nullptr)
        m_core->AttachKeyring(nullptr);
    m_keyring.reset();
}

void CDesktopParts::DestroySingletons() {
    m_core.reset();
}

void CDesktopParts::UnloadLanguagePack() {}

} // namespace krel

#pragma once

// The program's own pieces for the application object: the language pack, the program-wide
// objects (msn/ProgramObjects.h), the keyring document with the authenticated negotiators over
// it, and the headless interface: the main thread drains the glue's queue into the log until
// SIGINT, SIGTERM or a close request of another start. The desktop program (DesktopParts.h)
// takes these pieces and puts the main window in place of the headless interface.

#include "app/HeadlessInterface.h"
#include "app/KrelAppParts.h"
#include "crypto/KeyPolicy.h"
#include "crypto/KrelAuthenticatedNegotiatorImpl.h"
#include "crypto/KrelDoc.h"
#include "crypto/KrelDocNegotiatorKeyring.h"
#include "foundation/GuiDispatcher.h"
#include "foundation/I18N.h"
#include "foundation/XMLParser.h"
#include "msn/ProgramObjects.h"
#include "platform/Socket.h"

#include <atomic>
#include <memory>
#include <stop_token>

class QWidget;

namespace krel {

class CProgramParts : public CKrelAppParts {
public:
    // On the thread that becomes the interface's thread (the main thread).
    CProgramParts();
    ~CProgramParts() override;
    CProgramParts(const CProgramParts&) = delete;
    CProgramParts& operator=(const CProgramParts&) = delete;

    void LoadLanguagePack() override;
    void CreateSingletons() override;
    CKrelCommandLine::ActionResult RunCommandLineAction(CKrelCommandLine& commandLine) override;
    bool CreateInterface(const CKrelCommandLine& commandLine) override;
    bool Login() override;
    void PublishInterface() override;
    void StartServices() override;
    void RunMessageLoop() override;
    void QuitMessageLoop(int signal) override;
    bool PostToInterface(std::function<void()> task) override;
    void ActivateMainWindow() override;
    void OpenKeyFile(const std::string& path) override;
    void ShowMessage(const std::string& text, const std::string& caption,
                     MessageIcon icon) override;
    void BeginShutdown() override;
    void StopServices() override;
    void DestroyInterface() override;
    std::string DestroySingletons() override;
    void UnloadLanguagePack() override;

protected:
    // Who the keyring asks (passwords, questions) and tells of errors.
    virtual CKeyringPrompt& KeyringPrompt() { return m_interface; }
    // The parent of the plug-ins' dialogs: the main window, none without one.
    virtual QWidget* MainWindowWidget() { return nullptr; }
    // The GUI service table of the GUI add-on plug-ins: none without a main window.
    virtual CKrelGUIInterface* GuiServiceTable() { return nullptr; }
    // The reader of "res://TYPE#NAME" XML sources: the documents of the resource modules, which
    // only the desktop interface has; none without it.
    virtual CXMLParser::ResourceLoader DocumentLoader() const { return {}; }
    // Imports a key file into the keyring on the interface's thread; a stop is said in a line.
    void ImportKeyFile(const std::string& path);

    CHeadlessInterface m_interface;
    CGuiMessageQueue m_queue;
    // The program's own plug-in folder, read ahead from the first step of the start on (until
    // the program's objects are made).
    std::unique_ptr<CPluginFolderReading> m_pluginsReadAhead;
    std::unique_ptr<CI18N> m_languagePack;
    std::unique_ptr<CProgramObjects> m_core;
    // The keyring and the built-in authenticated negotiators over it ("RSA", "Generic").
    std::unique_ptr<CKrelDoc> m_keyring;
    // What is done with keys that arrive: peers' keys, key files.
    std::unique_ptr<CKeyPolicy> m_keyPolicy;
    std::unique_ptr<CKrelDocNegotiatorKeyring> m_negotiatorKeyring;
    std::unique_ptr<CKrelAuthenticatedNegotiatorImpl> m_rsaNegotiator;
    std::unique_ptr<CKrelAuthenticatedNegotiatorImpl> m_genericNegotiator;
    // The termination signal that ended the loop; 0 for a close request of another start.
    std::atomic<int> m_quitSignal{0};
    // Requested by QuitMessageLoop: a load of the keyring or an import of a key file ends
    // between two keys.
    std::stop_source m_stop;
    bool m_servicesStarted = false;
    // Why the settings could not be written back at the end; empty when they were.
    std::string m_settingsNotSaved;
};

} // namespace krel

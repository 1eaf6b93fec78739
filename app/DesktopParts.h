#pragma once

// The desktop program's pieces for the application object: the program's own pieces
// (ProgramParts.h: language pack, program-wide objects, keyring and negotiators) with the main
// window and its tray icon in place of the headless interface. Qt's event loop on the main
// thread drains the glue's queue; the keyring asks through the window. Built into the desktop
// module (app/DesktopModule.h), never into the program itself.

#include "app/ProgramParts.h"

#include <QApplication>
#include <atomic>
#include <memory>

namespace krel {

class CKrelGUIImpl;
class CMainFrame;

class CDesktopParts : public CProgramParts {
public:
    // Makes the Qt application (on the display of the environment).
    CDesktopParts(int& argc, char** argv);
    ~CDesktopParts() override;
    CDesktopParts(const CDesktopParts&) = delete;
    CDesktopParts& operator=(const CDesktopParts&) = delete;

    [[nodiscard]] bool CreateInterface(const CKrelCommandLine& commandLine) override;
    [[nodiscard]] bool Login() override;
    void PublishInterface() override;
    void RunMessageLoop() override;
    void QuitMessageLoop(int signal) override;
    [[nodiscard]] bool PostToInterface(std::function<void()> task) override;
    void ActivateMainWindow() override;
    void OpenKeyFile(const std::string& path) override;
    void ShowMessage(const std::string& text, const std::string& caption,
                     MessageIcon icon) override;
    void DestroyInterface() override;

protected:
    CKeyringPrompt& KeyringPrompt() override;
    QWidget* MainWindowWidget() override;
    CKrelGUIInterface* GuiServiceTable() override;
    CXMLParser::ResourceLoader DocumentLoader() const override;

private:
    // On the interface's thread: the main window's exit sequence, then every loop ends.
    void EndInterface();

    QApplication m_application;
    std::unique_ptr<CMainFrame> m_frame;
    // The plug-ins' GUI service table; lives as long as the window.
    std::unique_ptr<CKrelGUIImpl> m_guiTable;
    std::atomic<bool> m_quit{false};
};

} // namespace krel

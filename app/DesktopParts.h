#pragma once

// The pieces of the desktop program for the application object: the program-wide objects of
// the core, the keyring document, the main window with its tray icon on Qt's event loop, and
// the glue's queue drained by that loop. Created on the main thread, which becomes the
// interface's thread.

#include "app/KrelAppParts.h"
#include "foundation/GuiDispatcher.h"

#include <atomic>
#include <memory>

class QApplication;

namespace krel {

class CKrelDoc;
class CMainFrame;
class CProgramObjects;

class CDesktopParts : public CKrelAppParts {
public:
    // Makes the Qt application (on the display of the environment).
    CDesktopParts(int& argc, char** argv);
    ~CDesktopParts() override;
    CDesktopParts(const CDesktopParts&) = delete;
    CDesktopParts& operator=(const CDesktopParts&) = delete;

    void LoadLanguagePack() override;
    void CreateSingletons() override;
    [[nodiscard]] CKrelCommandLine::ActionResult
    RunCommandLineAction(CKrelCommandLine& commandLine) override;
    [[nodiscard]] bool CreateInterface(const CKrelCommandLine& commandLine) override;
    [[nodiscard]] bool Login() override;
    void PublishInterface() override;
    void StartServices() override;
    void RunMessageLoop() override;
    void QuitMessageLoop() override;
    [[nodiscard]] bool PostToInterface(std::function<void()> task) override;
    void ActivateMainWindow() override;
    void OpenKeyFile(const std::string& path) override;
    void ShowMessage(const std::string& text, const std::string& caption,
                     MessageIcon icon) override;
    void BeginShutdown() override;
    void StopServices() override;
    void DestroyInterface() override;
    void DestroySingletons() override;
    void UnloadLanguagePack() override;

private:
    std::unique_ptr<QApplication> m_application;
    CGuiMessageQueue m_queue;
    std::unique_ptr<CProgramObjects> m_core;
    std::unique_ptr<CMainFrame> m_frame;
    std::unique_ptr<CKrelDoc> m_keyring;
    std::atomic<bool> m_quit{false};
};

// Whether the environment names a display for the desktop interface.
[[nodiscard]] bool HasDisplay();

} // namespace krel

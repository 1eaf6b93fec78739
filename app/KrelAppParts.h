#pragma once

// The pieces that the application object (app/KrelApp.h) creates, runs and destroys, each one
// a step of its fixed start-up and shut-down order. The program's own implementation builds the
// real objects; tests put in fakes that record the order.

#include "app/KrelCommandLine.h"

#include <functional>
#include <string>

namespace krel {

enum class MessageIcon { Information, Warning, Stop };

class CKrelAppParts {
public:
    virtual ~CKrelAppParts() = default;

    // ---- start-up, in this order (steps may be left out, never reordered) ----

    // The language pack named by the settings, read straight from the profile.
    virtual void LoadLanguagePack() = 0;
    // The program-wide objects: service list (listeners and configurators made), crypto
    // service table, plug-in list, settings manager; the plug-ins loaded; then the symmetric
    // cipher list, the scheme list and the negotiator list. All published to their accessors.
    virtual void CreateSingletons() = 0;
    // The command line's action (wipes, key generation).
    [[nodiscard]] virtual CKrelCommandLine::ActionResult
    RunCommandLineAction(CKrelCommandLine& commandLine) = 0;
    // The keyring document and the interface; the plug-ins started; the command line's file
    // opened. False ends the start.
    [[nodiscard]] virtual bool CreateInterface(const CKrelCommandLine& commandLine) = 0;
    // Opens the keyring's secret keys; false when the user gave up (the start ends).
    [[nodiscard]] virtual bool Login() = 0;
    // The key list filled, the document published to the glue, the timers started.
    virtual void PublishInterface() = 0;
    virtual void StartServices() = 0;

    // ---- running ----

    // Runs the interface's loop on the calling thread until QuitMessageLoop.
    virtual void RunMessageLoop() = 0;
    // The program is to close: from any thread, at any time, also before the loop runs. The
    // loop ends (or never runs), and an interface that is waiting for the user (a log-in
    // prompt, a wizard, a box) stops waiting and runs its exit sequence, so that start-up
    // goes on to its end at once. signal: the termination signal that asked, 0 for a close
    // request of another start of the program.
    virtual void QuitMessageLoop(int signal) = 0;
    // Runs the task on the interface's thread; false when nothing runs tasks (it is dropped).
    [[nodiscard]] virtual bool PostToInterface(std::function<void()> task) = 0;
    // Requests of another start of the program, on the interface's thread, once the main
    // window exists: show the main window and bring it forward; import a key file.
    virtual void ActivateMainWindow() = 0;
    virtual void OpenKeyFile(const std::string& path) = 0;
    // A message for the user (a message box of the interface, a line without one).
    virtual void ShowMessage(const std::string& text, const std::string& caption,
                             MessageIcon icon) = 0;

    // ---- shut-down, in this order ----

    // Shut-down begins (waiting questions end, nothing more is posted); the glue forgets the
    // interface's objects.
    virtual void BeginShutdown() = 0;
    // Every listener and connection has ended when this returns.
    virtual void StopServices() = 0;
    // The keyring document and the windows.
    virtual void DestroyInterface() = 0;
    // The settings manager withdrawn, the plug-ins unloaded, then the settings manager (which
    // writes the settings back and records the clean end), the negotiator list, the scheme
    // list, the symmetric cipher list, the plug-in list, the crypto service table and the
    // service list. A message for the user when the settings could not be written back (a full
    // disk); empty when they were.
    [[nodiscard]] virtual std::string DestroySingletons() = 0;
    virtual void UnloadLanguagePack() = 0;
};

} // namespace krel

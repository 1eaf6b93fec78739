// SetupGuide: configures KrelLite-MSN from outside. Usage:
//   SetupGuide [switches] [path of KrelLite-MSN to start at the end]
// It closes a running KrelLite-MSN, asks in its wizard what the switches left open, writes the
// settings and starts the program again (see setupguide/SetupGuideApp.h and
// setupguide/MyCommandLineInfo.h for the switches). The exit status is 0 when done (also after
// Cancel), 1 when the running program did not close, 2 when the wizard was needed but there
// is no display, 3 when the settings could not be written. Failures go to standard error and,
// where a window can be shown, into a message box.

#include "platform/SecureWipe.h"
#include "setupguide/MyCommandLineInfo.h"
#include "setupguide/MyPropertySheetDialog.h"
#include "setupguide/SetupGuideApp.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Under LeakSanitizer: the D-Bus library (reached by Qt's platform integration when a window
// is shown) and fontconfig keep blocks for the life of the process, which the leak check would
// report at every exit after a window. Only those libraries' own allocations are excused.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the sanitizer's hook
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
    using namespace krel;
    std::vector<std::string> words(argv + 1, argv + argc);
    // A proxy password on the command line is overwritten in the process's own arguments at
    // once (what the system shows of them, too); the parsed copy is wiped after use.
    for (const auto& [index, offset] : CMyCommandLineInfo::PasswordPositions(words)) {
        char* word = argv[index + 1];
        SecureWipeMemory(word + offset, std::strlen(word + offset));
    }

    // The window system is only touched when a window is shown.
    std::unique_ptr<QApplication> application;
    auto windows = [&] {
        if (!CanShowWindows(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"),
                            std::getenv("WAYLAND_DISPLAY")))
            return false;
        if (application == nullptr)
            application = std::make_unique<QApplication>(argc, argv);
        return true;
    };
    SetupGuideEnvironment environment = SystemSetupGuideEnvironment();
    environment.runWizard = [&](CMyPropertySheet& sheet) -> std::optional<WizardResult> {
        if (!windows())
            return std::nullopt;
        return RunWizardDialog(sheet);
    };
    environment.report = [&](const std::string& line) {
        std::fprintf(stderr, "%s\n", line.c_str());
        if (windows())
            ShowFailure(line);
    };

    CSetupGuideApp setup(std::move(environment));
    const SetupExit exit = setup.InitInstance(words);
    // The Proxy switch may hold a password.
    for (std::string& word : words)
        SecureWipeText(word);
    return static_cast<int>(exit);
}

// KrelLite-MSN: the local MSN proxy. The application object (app/KrelApp.h) makes sure one
// instance runs per user, hands a second start's request to the running one, runs the command
// line's action, and otherwise creates the program's objects in their order, starts the
// services and runs until SIGINT, SIGTERM or a close request of another start; then it shuts
// down in order. With a display (DISPLAY or WAYLAND_DISPLAY) the interface is the desktop's:
// the main window with its tray icon on Qt's event loop, in the desktop module loaded only then
// (app/DesktopModule.h); without one, or without the module, the main thread drains the glue's
// queue into the log (app/HeadlessInterface.h).

#include "app/DesktopModule.h"
#include "app/KrelApp.h"
#include "app/KrelCommandLine.h"
#include "app/ProgramParts.h"
#include "platform/ProcessHeap.h"
#include "platform/SecureWipe.h"
#include "platform/TerminationSignals.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Under LeakSanitizer: the D-Bus library (the session watcher's system bus) and fontconfig keep
// blocks for the life of the process, which the leak check would report at every exit of the
// desktop program. Only those libraries' own allocations are excused.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the sanitizer's hook
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libfontconfig.so\n";
}

// Under ThreadSanitizer: GnuTLS is loaded on first use, so its thread-local variables live in
// blocks that the dynamic loader allocates in each thread reaching them. A connection thread
// that ends leaves its stack in the C library's cache, and the thread that later trims the cache
// frees those blocks inside the loader, under the C library's own lock, which the thread check
// does not see. Only reports through that release of a finished thread's blocks are excused.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the sanitizer's hook
extern "C" const char* __tsan_default_suppressions() {
    return "race:_dl_deallocate_tls\n";
}

int main(int argc, char** argv) {
    // Before any thread exists: the signals go to the thread that waits for them.
    krel::BlockTerminationSignals();
    krel::GrowHeapsInSteps();
    std::vector<std::string> words(argv + 1, argv + argc);
    // A password given on the command line is overwritten in the process's own arguments at
    // once (what the system shows of them, too); the parsed copy is wiped after use.
    for (const auto& [index, offset] : krel::PasswordPositions(words)) {
        char* word = argv[index + 1];
        krel::SecureWipeMemory(word + offset, std::strlen(word + offset));
    }
    if (krel::HasDisplay()) {
        std::string error;
        if (std::unique_ptr<krel::CKrelAppParts> parts =
                krel::LoadDesktopParts(argc, argv, error)) {
            krel::CKrelApp app(*parts);
            return app.Main(std::move(words));
        }
        std::fprintf(stderr, "The desktop interface cannot be loaded (%s); running without it.\n",
                     error.c_str());
    }
    krel::CProgramParts parts;
    krel::CKrelApp app(parts);
    return app.Main(std::move(words));
}

// The leak check's and the thread check's suppressions of this test program.
#include "FontconfigLeaks.h"

// Under ThreadSanitizer: Qt's raster engine paints tall areas (a progress bar's chunk, a
// gradient) on its own thread pool and waits for the pieces on a semaphore. Qt is not built
// with ThreadSanitizer, so that hand-over is invisible to it and it reports the pool's threads
// racing with the painting thread. Reports whose stacks run through Qt's core or GUI library are
// excused; races between the program's own threads outside Qt are still reported.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the sanitizer's hook
extern "C" const char* __tsan_default_suppressions() {
    return "race:libQt6Core.so\nrace:libQt6Gui.so\n";
}

// KrelLite-MSN: the local MSN proxy. Creates the program-wide objects in their start-up order
// (msn/ProgramObjects.h), starts the services and runs until SIGINT or SIGTERM, then shuts down
// in order. Status lines go to standard error, each prefixed with the local time.

#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "msn/ProgramObjects.h"
#include "platform/TerminationSignals.h"
#include "session/SessionEnvironment.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

namespace krel {
namespace {

// "[%d/%m/%Y %H:%M:%S] " of the local time.
std::string TimePrefix() {
    static std::mutex lock;
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    char buffer[64];
    std::lock_guard guard(lock);
    const std::size_t n =
        std::strftime(buffer, sizeof buffer, "[%d/%m/%Y %H:%M:%S] ", std::localtime(&now));
    return std::string(buffer, n);
}

// Until the user interface exists, status lines and error boxes go to standard error.
class CStderrEventSink : public CSessionEventSink {
public:
    void PostStatusLine(const std::string& text) override { Print(text); }
    void ShowErrorBox(const std::string& text, const std::string& caption) override {
        Print(caption.empty() ? text : caption + ": " + text);
    }
    static void Print(const std::string& text) {
        static std::mutex lock;
        const std::string line = TimePrefix() + text + "\n";
        std::lock_guard guard(lock);
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
    }
};

int Run() {
    BlockTerminationSignals();
    // Everything program-wide, created in start-up order and destroyed in shut-down order.
    CProgramObjects core({.eventSink = std::make_unique<CStderrEventSink>()});
    core.StartServices();
    CStderrEventSink::Print(Text(kTextAppTitle) + " is running; stop it with Ctrl+C.");

    const int signal = WaitForTerminationSignal();
    CStderrEventSink::Print("Shutting down (signal " + std::to_string(signal) + ").");
    // Every connection, and so every conversation, has ended when this returns.
    core.StopServices();
    CStderrEventSink::Print("Stopped.");
    return 0;
}

} // namespace
} // namespace krel

int main() {
    return krel::Run();
}

// KrelLite-MSN: the local MSN proxy. Creates the program-wide objects in their start-up order
// (msn/ProgramObjects.h), starts the services and runs until SIGINT or SIGTERM, then shuts down
// in order.
//
// Without the desktop interface, the main thread plays the interface's thread: it drains the
// glue's queue (foundation/GuiDispatcher.h) into a log. Status lines, conversation notices and
// alerts go to standard error and to the log file in the log folder, each prefixed with the
// local time; every question takes its time-out answer at once.

#include "foundation/GuiEventHandler.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "msn/ProgramObjects.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/TerminationSignals.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

namespace krel {
namespace {

// "[%d/%m/%Y %H:%M:%S] " of the local time.
std::string TimePrefix() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[64];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "[%d/%m/%Y %H:%M:%S] ", &local);
    return std::string(buffer, n);
}

// One line for a text that may hold line breaks (notices are written for balloons).
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    std::string out;
    for (const char c : text)
        if (c != ' ' || out.empty() || out.back() != ' ')
            out += c;
    return out;
}

// The interface of a program without a window: everything for the user becomes a log line.
// Runs on the main thread only.
class CLogReceiver : public CGuiEventHandler {
public:
    CLogReceiver() {
        const std::string folder = LogFolder();
        if (!folder.empty())
            m_file = OpenPrivateFileForAppend(folder + "/KrelLite-MSN.log");
    }
    ~CLogReceiver() override {
        if (m_file != nullptr)
            std::fclose(m_file);
    }
    CLogReceiver(const CLogReceiver&) = delete;
    CLogReceiver& operator=(const CLogReceiver&) = delete;

    void Print(const std::string& text) {
        const std::string line = TimePrefix() + text + "\n";
        std::fputs(line.c_str(), stderr);
        std::fflush(stderr);
        if (m_file != nullptr) {
            std::fputs(line.c_str(), m_file);
            std::fflush(m_file);
        }
    }

protected:
    void OnStatusText(const std::string& text) override { Print(text); }
    void OnNotification(const Notice& notice) override { Print("Notice: " + OneLine(notice.text)); }
    void OnAlert(const AlertEvent& alert) override {
        Print(OneLine(alert.caption.empty() ? alert.text : alert.caption + ": " + alert.text));
    }

private:
    std::FILE* m_file = nullptr;
};

int Run() {
    BlockTerminationSignals();
    CLogReceiver log;
    CGuiMessageQueue queue;
    queue.Attach(log);
    int result = 0;
    {
        // Everything program-wide, created in start-up order and destroyed in shut-down order.
        CProgramObjects core({.dispatcher = &queue});
        core.StartServices();
        log.Print(Text(kTextAppTitle) + " is running; stop it with Ctrl+C.");

        std::atomic<int> signal{0};
        std::thread waiter([&] {
            signal = WaitForTerminationSignal();
            queue.Quit();
        });
        queue.Run();
        waiter.join();
        (void)queue.DispatchPending(); // what came before the signal
        log.Print("Shutting down (signal " + std::to_string(signal.load()) + ").");
        // Every connection, and so every conversation, has ended when this returns.
        core.StopServices();
    }
    queue.Detach();
    log.Print("Stopped.");
    return result;
}

} // namespace
} // namespace krel

int main() {
    return krel::Run();
}

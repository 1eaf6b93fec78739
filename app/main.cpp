// KrelLite-MSN: the local MSN proxy. Creates the program-wide objects in their start-up order
// (service list, settings, symmetric cipher list, negotiator registry), starts the services and
// runs until SIGINT or SIGTERM, then shuts down in order. Status lines go to standard error, each
// prefixed with the local time.

#include "crypto/SymmetricCipherList.h"
#include "foundation/ConfigManager.h"
#include "foundation/Texts.h"
#include "msn/ServiceList.h"
#include "platform/TerminationSignals.h"
#include "session/AsymmetricNegotiatorList.h"
#include "session/DHNegotiator.h"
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
    CStderrEventSink sink;
    SetSessionEventSink(&sink);

    // Start-up order: the service list first, then the settings (which tell the service list's
    // configurators whether the previous run ended cleanly).
    auto services = std::make_unique<ServiceList>();
    SetServiceList(services.get());
    SetServiceHooks(services.get());
    services->Init();
    auto settings = std::make_unique<CConfigManager>(services.get());
    SetConfigManager(settings.get());
    // Then the cipher list in the user's stored preference order, and the negotiator registry
    // with the built-in Diffie-Hellman negotiator; every conversation reads both.
    auto ciphers = std::make_unique<SymmetricCipherList>();
    LoadSymmetricCipherOrder(*ciphers);
    SetSymmetricCipherList(ciphers.get());
    auto negotiators = std::make_unique<AsymmetricNegotiatorList>();
    RegisterDHNegotiator(*negotiators);
    SetAsymmetricNegotiatorList(negotiators.get());

    services->Start();
    CStderrEventSink::Print(Text(110) + " is running; stop it with Ctrl+C.");

    const int signal = WaitForTerminationSignal();
    CStderrEventSink::Print("Shutting down (signal " + std::to_string(signal) + ").");

    // Shut-down order: services stop (every connection, and so every conversation, has ended
    // when StopServices returns), the cipher lists go, then the settings are written back
    // (recording the clean end), then the service list goes. The cipher order is not written
    // here: it is saved where it is changed, so a stored order stays as the user left it.
    services->StopServices(true);
    SetAsymmetricNegotiatorList(nullptr);
    negotiators.reset();
    SetSymmetricCipherList(nullptr);
    ciphers.reset();
    ClearConfigManager();
    settings.reset();
    services.reset();
    SetServiceHooks(nullptr);
    SetServiceList(nullptr);
    CStderrEventSink::Print("Stopped.");
    SetSessionEventSink(nullptr);
    return 0;
}

} // namespace
} // namespace krel

int main() {
    return krel::Run();
}

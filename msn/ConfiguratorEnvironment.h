#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace krel {

// What a running IM client looks like from outside.
struct ClientProcessState {
    int count = 0;        // running processes of the client's executable
    int processId = 0;    // one of them
    std::string fullPath; // its executable's path, when known
};

// Everything an IM client configurator needs from the machine and from the rest of the program:
// time, the client's processes, the loaded plug-ins, host-name lookup and the user's eyes. The
// default instance is the real one; tests replace the clock (and whatever else they must watch)
// by overriding single operations.
class CConfiguratorEnvironment {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~CConfiguratorEnvironment() = default;

    virtual Clock::time_point Now() const { return Clock::now(); }
    // Lets the given time pass (the waits of a client's stop, the start thread's polling).
    virtual void Sleep(std::chrono::milliseconds duration);

    // The user's own running, not ended, processes of each executable, in one look at the
    // processes: the states in the order of the names.
    virtual std::vector<ClientProcessState>
    FindClients(const std::vector<std::string>& executables);
    // The same for one executable.
    ClientProcessState FindClient(const std::string& executable) {
        return FindClients({executable}).front();
    }
    // Asks every such process to close itself; the number asked.
    virtual int AskClientToStop(const std::string& executable);
    // Ends every such process at once; the number ended.
    virtual int KillClient(const std::string& executable);
    // Starts the program with its arguments, directly and detached; false with the reason.
    virtual bool StartProgram(const std::vector<std::string>& argv, std::string& error);
    // Whether the program (a path, or a name looked up in PATH) is there to be started.
    virtual bool ProgramExists(const std::string& program);

    // Whether a loaded plug-in has that name (without regard to case): the installed lookup's
    // answer, false without one.
    virtual bool IsPluginLoaded(std::string_view name) const;
    // The plug-in host's lookup (empty removes it). Installed before the services start and
    // removed after they stopped.
    void SetPluginLookup(std::function<bool(std::string_view)> lookup) {
        m_pluginLookup = std::move(lookup);
    }

    // Dotted text or a host name to a host-order IPv4 address; false when unknown.
    virtual bool ResolveIPv4(const std::string& host, uint32_t& ip);

    // A line for the status log.
    virtual void PostStatusLine(const std::string& text);
    // A notice that needs the user (an information box where a desktop is shown).
    virtual void ShowInformation(const std::string& text, const std::string& caption);

    // The real environment.
    static CConfiguratorEnvironment& Default();

private:
    std::function<bool(std::string_view)> m_pluginLookup;
};

} // namespace krel

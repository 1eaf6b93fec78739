/*
 * Connects the configurators to the machine: sleeping, finding and signalling client processes,
 * starting programs, looking up plug-ins, resolving names and posting status lines and alerts.
 * Each call is passed to a platform or interface helper. Default() returns one shared instance,
 * created on its first call.
 */
#include "msn/ConfiguratorEnvironment.h"

#include "foundation/GuiGlue.h"
#include "platform/ProcessList.h"
#include "platform/ProcessStart.h"
#include "session/SocketHelpers.h"

#include <thread>

namespace krel {

void CConfiguratorEnvironment::Sleep(std::chrono::milliseconds duration) {
    std::this_thread::sleep_for(duration);
}

std::vector<ClientProcessState>
CConfiguratorEnvironment::FindClients(const std::vector<std::string>& executables) {
    // All executables are looked up by one FindRunningProcesses call, and the states come back in
    // the same order; a count of 0 means the executable is not running.
    std::vector<RunningProcessRecord> records;
    records.reserve(executables.size());
    for (const auto& executable : executables)
        records.push_back({executable, 0, 0, {}});
    FindRunningProcesses(records);
    std::vector<ClientProcessState> states;
    states.reserve(records.size());
    for (auto& r : records)
        states.push_back({r.count, r.processId, std::move(r.fullPath)});
    return states;
}

int CConfiguratorEnvironment::AskClientToStop(const std::string& executable) {
    // A polite terminate, whereas KillClient forces the end; both return what the signalling
    // helper returns.
    return SignalRunningProcesses(executable, ProcessSignal::Terminate);
}

int CConfiguratorEnvironment::KillClient(const std::string& executable) {
    return SignalRunningProcesses(executable, ProcessSignal::Kill);
}

bool CConfiguratorEnvironment::StartProgram(const std::vector<std::string>& argv,
                                            std::string& error) {
    return StartDetachedProcess(argv, error);
}

bool CConfiguratorEnvironment::ProgramExists(const std::string& program) {
    return krel::ProgramExists(program);
}

bool CConfiguratorEnvironment::IsPluginLoaded(std::string_view name) const {
    // Without a lookup function every plug-in reads as not loaded, so no rules are ever written.
    return m_pluginLookup && m_pluginLookup(name);
}

bool CConfiguratorEnvironment::ResolveIPv4(const std::string& host, uint32_t& ip) {
    // Only a result of 1 from the resolver counts as success.
    return ResolveHostAddress(host, ip) == 1;
}

void CConfiguratorEnvironment::PostStatusLine(const std::string& text) {
    PostStatusText(text);
}

void CConfiguratorEnvironment::ShowInformation(const std::string& text,
                                               const std::string& caption) {
    // An information box that nobody waits for.
    PostAlert(text, caption, AlertEvent::Icon::Information);
}

CConfiguratorEnvironment& CConfiguratorEnvironment::Default() {
    static CConfiguratorEnvironment environment;
    return environment;
}

} // namespace krel

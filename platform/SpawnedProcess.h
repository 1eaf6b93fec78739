#pragma once

#include <string>
#include <vector>

namespace krel {

// A child program started from PATH, ended by its own process id. Used by tools (benchmarks)
// that drive peer programs.
class CSpawnedProcess {
public:
    CSpawnedProcess() = default;
    ~CSpawnedProcess() { Terminate(); }
    CSpawnedProcess(const CSpawnedProcess&) = delete;
    CSpawnedProcess& operator=(const CSpawnedProcess&) = delete;

    // Starts argv[0] (looked up in PATH) with the arguments; output is discarded unless
    // inheritOutput is set. False when it could not be started.
    bool Start(const std::vector<std::string>& argv, bool inheritOutput = false);
    bool Running() const { return m_pid > 0; }
    // The child's process id (for measuring it from outside), -1 when it does not run.
    int Pid() const { return m_pid; }
    // Waits for the exit without limit; the exit status (128 + signal when killed), -1 when
    // not running.
    int Wait();
    // SIGTERM, then SIGKILL after two seconds; waits for the end.
    void Terminate();

    // The path of the running program itself.
    static std::string SelfPath();

private:
    int m_pid = -1;
};

} // namespace krel

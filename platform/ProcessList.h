#pragma once

#include <string>
#include <vector>

namespace krel {

// One executable looked for among the running processes.
struct RunningProcessRecord {
    std::string executable; // base name, compared without regard to case
    int processId = 0;      // the last matching process
    int count = 0;          // number of matching processes
    std::string fullPath;   // path of the last match's executable, when known
};

// Resets every record, then visits each running process of the current user (zombies, which
// have ended and only wait to be collected, are not running): its base name
// (from the link /proc/PID/exe, or argv[0] split on "\" and "/" when the link cannot be read)
// is compared with every record's executable name; a match sets the id and, when known, the
// path, and counts the process.
void FindRunningProcesses(std::vector<RunningProcessRecord>& records);

// How a process is asked to end: Terminate lets it close itself, Kill ends it at once.
enum class ProcessSignal { Terminate, Kill };

// Sends the signal to every running process of the current user whose executable's base name
// matches (without regard to case; zombies and this process itself excluded). Each process is
// checked again after it is pinned, so a process number reused in between is never hit.
// Returns the number of processes signalled.
int SignalRunningProcesses(const std::string& executable, ProcessSignal signal);

// The first command-line argument (argv[0]) this process was started with, as /proc keeps it;
// empty when it cannot be read.
std::string CurrentProgramArgument();

} // namespace krel

#pragma once

// The processor time a process has used so far, read from outside, for the benchmarks that
// measure the program (or a reference such as socat) as a whole process.

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace krel::testsupport {

// User and system time of every thread of the process, those that ended included, in seconds;
// -1 when it cannot be read. From the process's CPU-time clock (nanoseconds), else from the
// clock ticks of /proc/<pid>/stat.
inline double ProcessCpuSeconds(int pid) {
    if (pid <= 0)
        return -1;
    clockid_t clock = 0;
    timespec t{};
    if (::clock_getcpuclockid(static_cast<pid_t>(pid), &clock) == 0 &&
        ::clock_gettime(clock, &t) == 0)
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(file)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 > text.size())
        return -1;
    // Fields after the command name (which may hold blanks): utime is field 14, stime 15.
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long long utime = 0;
    long long stime = 0;
    for (int n = 3; n <= 15 && rest >> field; ++n) {
        if (n == 14)
            utime = std::atoll(field.c_str());
        else if (n == 15)
            stime = std::atoll(field.c_str());
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

} // namespace krel::testsupport

#pragma once
// A stand-in for an IM client: a copy of the system's sleep program under the client's
// executable name, in a temporary folder, so that tests find, stop and start "the client" by
// name. The test process collects every process it started, also those started detached (it
// makes itself the collector of its orphaned descendants).

#include <chrono>
#include <csignal>
#include <filesystem>
#include <grp.h>
#include <stdexcept>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace testsupport {

class StandInProgram {
public:
    explicit StandInProgram(const std::string& name) {
        std::string pattern = (std::filesystem::temp_directory_path() / "krel-standin.XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a folder for the stand-in");
        m_dir = pattern;
        m_path = (std::filesystem::path(m_dir) / name).string();
        std::filesystem::copy_file("/bin/sleep", m_path);
        std::filesystem::permissions(m_path, std::filesystem::perms::owner_all);
        // Orphans of this process (programs started detached) come to it, not to the system,
        // so that the test can collect them.
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    }
    ~StandInProgram() {
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    StandInProgram(const StandInProgram&) = delete;
    StandInProgram& operator=(const StandInProgram&) = delete;

    const std::string& Path() const { return m_path; }
    const std::string& Dir() const { return m_dir; }

    // Runs the stand-in for the given seconds; with ignoreEndSignal it does not react to a
    // request to close (SIGTERM). The process id, or -1.
    pid_t Spawn(int seconds, bool ignoreEndSignal) const {
        return Start(seconds, ignoreEndSignal, nullptr);
    }
    // Runs the stand-in for the given seconds as another user and group (which takes root);
    // the copy and its folder are opened to every user first. The process id, or -1.
    pid_t SpawnAs(uid_t user, gid_t group, int seconds) const {
        using std::filesystem::perms;
        const perms open = perms::owner_all | perms::group_read | perms::group_exec |
                           perms::others_read | perms::others_exec;
        std::filesystem::permissions(m_dir, open);
        std::filesystem::permissions(m_path, open);
        const std::pair<uid_t, gid_t> as{user, group};
        return Start(seconds, false, &as);
    }

private:
    pid_t Start(int seconds, bool ignoreEndSignal, const std::pair<uid_t, gid_t>* as) const {
        const std::string arg = std::to_string(seconds);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::signal(SIGTERM, ignoreEndSignal ? SIG_IGN : SIG_DFL);
            if (as != nullptr && (::setgroups(0, nullptr) != 0 || ::setgid(as->second) != 0 ||
                                  ::setuid(as->first) != 0))
                ::_exit(126);
            ::execl(m_path.c_str(), m_path.c_str(), arg.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    }

    std::string m_dir;
    std::string m_path;
};

// Ends a process this test started (directly or detached) and collects it.
inline void KillAndCollect(pid_t pid) {
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

} // namespace testsupport

/*
 * Lets one thread take SIGINT and SIGTERM synchronously. The signals are blocked in every thread,
 * and a waiter takes them either with sigwait or through a signalfd that it polls together with a
 * wake event.
 */
#include "platform/TerminationSignals.h"

#include "platform/Socket.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace krel {
namespace {

sigset_t TerminationSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

} // namespace

void BlockTerminationSignals() {
    const sigset_t set = TerminationSet();
    // Only the calling thread's mask changes here; threads started later inherit it.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A client that goes away must never end the program by a write.
    signal(SIGPIPE, SIG_IGN);
}

int WaitForTerminationSignal() {
    const sigset_t set = TerminationSet();
    int number = 0;
    // sigwait returns an error number instead of setting errno, and the loop retries until a
    // signal is taken.
    while (sigwait(&set, &number) != 0) {
    }
    return number;
}

int WaitForTerminationSignal(const CWakeEvent& wake) {
    const sigset_t set = TerminationSet();
    // The signalfd is nonblocking, so a read after a readiness that yields nothing fails instead
    // of stalling, and the loop polls again.
    const int fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0)
        return 0;
    int number = 0;
    while (number == 0) {
        PollEntry entry{fd, kPollIn, 0};
        const int ready = PollSockets(&entry, 1, -1, &wake);
        // A wake or a failed poll ends the wait with number still 0.
        if (ready == kPollWoken || ready < 0)
            break;
        signalfd_siginfo info{};
        if (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
            number = static_cast<int>(info.ssi_signo);
    }
    ::close(fd);
    return number;
}

} // namespace krel

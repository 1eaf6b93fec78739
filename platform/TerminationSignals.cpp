#include "platform/TerminationSignals.h"

#include <pthread.h>
#include <signal.h>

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
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A client that goes away must never end the program by a write.
    signal(SIGPIPE, SIG_IGN);
}

int WaitForTerminationSignal() {
    const sigset_t set = TerminationSet();
    int number = 0;
    while (sigwait(&set, &number) != 0) {
    }
    return number;
}

} // namespace krel

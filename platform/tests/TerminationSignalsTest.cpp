#include "platform/TerminationSignals.h"

#include "platform/Socket.h"

#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace krel {
namespace {

// Runs the body in a child process (the signal mask of the test program stays as it is) and
// gives its exit status.
template <typename Body>
int InChild(Body body) {
    const pid_t child = ::fork();
    if (child == 0) {
        BlockTerminationSignals();
        ::_exit(body());
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TerminationSignals, TheWaitEndsWithTheSignalOrWhenWoken) {
    // A signal to the process reaches the waiting thread.
    EXPECT_EQ(InChild([] {
                  CWakeEvent wake;
                  int number = -1;
                  std::thread waiter([&] { number = WaitForTerminationSignal(wake); });
                  ::kill(::getpid(), SIGTERM);
                  waiter.join();
                  return number;
              }),
              SIGTERM);
    // Woken without a signal: 0, and a later signal is still there for the next wait.
    EXPECT_EQ(InChild([] {
                  CWakeEvent wake;
                  int number = -1;
                  std::thread waiter([&] { number = WaitForTerminationSignal(wake); });
                  wake.Signal();
                  waiter.join();
                  if (number != 0)
                      return 100;
                  ::kill(::getpid(), SIGINT);
                  return WaitForTerminationSignal();
              }),
              SIGINT);
}

} // namespace
} // namespace krel

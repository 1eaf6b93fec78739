#include "platform/ThreadPlacement.h"

#include <atomic>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <thread>

namespace krel {
namespace {

// The processors the thread may run on.
cpu_set_t AffinityOf(std::thread& thread) {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(::pthread_getaffinity_np(thread.native_handle(), sizeof set, &set), 0);
    return set;
}

// Restores the calling thread's processors at the end of a case.
class ThreadPlacementTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::sched_getaffinity(0, sizeof m_allowed, &m_allowed), 0); }
    void TearDown() override { ::sched_setaffinity(0, sizeof m_allowed, &m_allowed); }
    cpu_set_t m_allowed{};
};

// A new thread may run on every processor of the process but the one its maker runs on (which one
// that is the system may change at any time, so the case looks at how many); with one processor
// it keeps that one.
TEST_F(ThreadPlacementTest, ANewThreadLeavesItsMakersProcessorWhenThereIsAnother) {
    std::atomic<bool> go{false};
    const auto placed = [&](const cpu_set_t& makers) {
        EXPECT_EQ(::sched_setaffinity(0, sizeof makers, &makers), 0);
        std::thread thread([&] {
            while (!go)
                std::this_thread::yield();
        });
        RunOnOtherProcessors(thread);
        const cpu_set_t set = AffinityOf(thread);
        go = true;
        thread.join();
        go = false;
        return set;
    };

    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &m_allowed)) {
            CPU_SET(cpu, &one);
            break;
        }
    const cpu_set_t kept = placed(one);
    EXPECT_TRUE(CPU_EQUAL(&kept, &one)) << "one processor: nothing changes";

    if (CPU_COUNT(&m_allowed) < 2)
        GTEST_SKIP() << "one processor only: the move off the maker's cannot be shown here";
    const cpu_set_t moved = placed(m_allowed);
    cpu_set_t both;
    CPU_AND(&both, &moved, &m_allowed);
    EXPECT_TRUE(CPU_EQUAL(&both, &moved)) << "only processors the process may use";
    EXPECT_EQ(CPU_COUNT(&moved), CPU_COUNT(&m_allowed) - 1);
}

} // namespace
} // namespace krel

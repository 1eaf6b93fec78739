#include "foundation/Thread.h"

#include <gtest/gtest.h>

namespace krel {
namespace {
TEST(ThreadSmoke, BaseStepEndsAfterOneStep) {
    CThread t;
    ASSERT_TRUE(t.Start());
    EXPECT_EQ(t.WaitForStop(), 1);
    EXPECT_FALSE(t.IsRunning());
}
} // namespace
} // namespace krel

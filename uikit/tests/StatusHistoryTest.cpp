/*
 * Checks the status history's time stamp text and that it keeps only the last fifteen messages,
 * joined oldest first with CR LF. SetUp forces TZ to UTC and calls tzset so the stamps do not
 * depend on the host's zone, and TearDown restores the earlier value.
 */
#include "uikit/StatusHistory.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace krel {
namespace {

class StatusHistoryTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        // An unset TZ is kept as nullopt so TearDown unsets it instead of setting an empty value.
        m_savedTz = tz ? std::optional<std::string>(tz) : std::nullopt;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    void TearDown() override {
        if (m_savedTz)
            ::setenv("TZ", m_savedTz->c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    std::optional<std::string> m_savedTz;
};

TEST_F(StatusHistoryTest, StampsAndKeepsTheLastFifteenOldestFirst) {
    EXPECT_EQ(StatusTimeStamp(0), "[01/01/1970 00:00:00] ");
    EXPECT_EQ(StatusTimeStamp(1700000000), "[14/11/2023 22:13:20] ");

    CStatusHistory h;
    EXPECT_EQ(h.ToolTipText(), "");
    h.Add("one", 0);
    h.Add("two", 1);
    EXPECT_EQ(h.ToolTipText(), "[01/01/1970 00:00:00] one\r\n[01/01/1970 00:00:01] two");

    CStatusHistory full;
    for (int i = 1; i <= 16; ++i)
        full.Add("m" + std::to_string(i), 0);
    std::string expected;
    for (int i = 2; i <= 16; ++i)
        expected += "[01/01/1970 00:00:00] m" + std::to_string(i) + (i < 16 ? "\r\n" : "");
    EXPECT_EQ(full.ToolTipText(), expected);
    // After sixteen adds with fifteen kept, Next reports 1, that is 16 mod 15.
    EXPECT_EQ(full.Next(), 1);
}

} // namespace
} // namespace krel

#pragma once

#include "platform/Registry.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

namespace krel::test {

// Gives each test its own KREL_HOME, so that the registry and every file start empty.
class TempHome : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "krel-foundation.XXXXXX");
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_home = pattern;
        ::setenv("KREL_HOME", m_home.c_str(), 1);
    }
    void TearDown() override {
        reg::CloseAll();
        std::filesystem::remove_all(m_home);
    }
    std::string m_home;
};

} // namespace krel::test

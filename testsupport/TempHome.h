#pragma once
// A fresh KREL_HOME for a test: a new temporary folder, set in the environment (with the
// desktop's configuration folder, XDG_CONFIG_HOME, inside it), with the
// registry's open databases closed on entry and exit so that nothing of an earlier test or of
// the user's own files is seen. The folder is removed at the end. The user's session bus is out
// of reach meanwhile, so that no test (nor a program it starts) stores anything in the user's
// login keyring: a test that wants a Secret Service starts its own (PrivateSecretService.h).

#include "platform/Registry.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace testsupport {

class FreshHome {
public:
    FreshHome() {
        std::string pattern = (std::filesystem::temp_directory_path() / "krel-test.XXXXXX");
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a temporary KREL_HOME");
        m_path = pattern;
        ::setenv("KREL_HOME", m_path.c_str(), 1);
        // The desktop's configuration folder too: the program's log-in start entry goes there.
        ::setenv("XDG_CONFIG_HOME", (m_path + "/xdg-config").c_str(), 1);
        krel::reg::CloseAll();
    }
    ~FreshHome() {
        krel::reg::CloseAll();
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    FreshHome(const FreshHome&) = delete;
    FreshHome& operator=(const FreshHome&) = delete;

    const std::string& Path() const { return m_path; }

private:
    // A variable removed for the object's life and put back after it.
    class Removed {
    public:
        explicit Removed(const char* name) : m_name(name) {
            if (const char* value = std::getenv(name)) {
                m_value = value;
                m_had = true;
                ::unsetenv(name);
            }
        }
        ~Removed() {
            if (m_had)
                ::setenv(m_name, m_value.c_str(), 1);
            else
                ::unsetenv(m_name);
        }
        Removed(const Removed&) = delete;
        Removed& operator=(const Removed&) = delete;

    private:
        const char* m_name;
        std::string m_value;
        bool m_had = false;
    };

    Removed m_sessionBus{"DBUS_SESSION_BUS_ADDRESS"};
    Removed m_runtimeFolder{"XDG_RUNTIME_DIR"};
    std::string m_path;
};

// A test fixture whose every test runs in its own KREL_HOME (m_home).
class TempHomeTest : public ::testing::Test {
protected:
    FreshHome m_fresh;
    const std::string m_home = m_fresh.Path();
};

} // namespace testsupport

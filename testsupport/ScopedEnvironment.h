#pragma once

// Sets (or, with nullptr, removes) environment variables for the length of a test and restores
// what was there before. Tests that reach HTTP servers use ProxyEnvironment so that no proxy
// of the machine they run on changes where their requests go.
//
// Header-only; for tests only. Not for use while other threads of the test read the
// environment.

#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace krel::testsupport {

class ScopedEnvironment {
public:
    ScopedEnvironment(std::initializer_list<std::pair<const char*, const char*>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value)
                ::setenv(name, value, 1);
            else
                ::unsetenv(name);
        }
    }
    ~ScopedEnvironment() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// Every proxy variable of the environment removed, then http_proxy and no_proxy set to the
// given values (nullptr: left unset).
class ProxyEnvironment : public ScopedEnvironment {
public:
    explicit ProxyEnvironment(const char* httpProxy = nullptr, const char* noProxy = nullptr)
        : ScopedEnvironment({{"http_proxy", httpProxy},
                             {"HTTP_PROXY", nullptr},
                             {"all_proxy", nullptr},
                             {"ALL_PROXY", nullptr},
                             {"no_proxy", noProxy},
                             {"NO_PROXY", nullptr}}) {}
};

} // namespace krel::testsupport

#pragma once

// Several KrelLite-MSN proxies in one process (each with its own service list and listener
// ports, one settings store) between scripted MSN clients and the scripted servers, with an
// injected clock for the conversations' time-outs and a recorder of the notices they post.

#include "MSNChat.h"
#include "MSNScript.h"
#include "MSNTestEnvironment.h"
#include "foundation/HeaderLines.h"
#include "msn/MSNSession.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>

namespace krel::testsupport {

class RecordingNotices : public CSessionNotifier {
public:
    void PostNotification(int kind, const std::string& text, uint64_t) override {
        std::lock_guard lock(m_lock);
        m_notices.emplace_back(kind, text);
    }
    void PostAlert(const std::string& text, const std::string&) override {
        PostNotification(-1, text, 0);
    }
    int Count(const std::string& text) {
        std::lock_guard lock(m_lock);
        int n = 0;
        for (const auto& notice : m_notices)
            n += notice.second == text ? 1 : 0;
        return n;
    }
    std::vector<std::pair<int, std::string>> All() {
        std::lock_guard lock(m_lock);
        return m_notices;
    }

private:
    std::mutex m_lock;
    std::vector<std::pair<int, std::string>> m_notices;
};

class SecureProxies {
public:
    SecureProxies(const std::string& loginServer, int count) {
        RegistrySetInt(kMSNServiceKey, "DirectServiceListenPort", 0);
        RegistrySetInt(kMSNServiceKey, "Socks4ServiceListenPort", 0);
        RegistrySetString(kMSNServiceKey, "LoginServer", loginServer);
        SwitchOffNamedClients();
        for (int i = 0; i < count; ++i) {
            m_lists.push_back(std::make_unique<ServiceList>());
            // The listeners read their ports (0: any free one) through the hooks when made.
            SetServiceHooks(m_lists.back().get());
            m_lists.back()->Init();
        }
        SetServiceHooks(m_lists[0].get());
        m_settings = std::make_unique<CConfigManager>(m_lists[0].get());
        SetConfigManager(m_settings.get());
        MSNSessionDefaults defaults;
        defaults.clock = [this] { return now.load(); };
        defaults.notifier = notices;
        SetMSNSessionDefaults(defaults);
    }
    ~SecureProxies() {
        for (auto& list : m_lists)
            list->StopServices(true);
        // Every connection, switchboards included, has been joined.
        EXPECT_EQ(CMSNSession::LiveCount(), 0);
        SetMSNSessionDefaults({});
        ClearConfigManager();
        m_settings.reset();
        // Each list's listeners unregister through the hooks while the list goes.
        while (!m_lists.empty()) {
            SetServiceHooks(m_lists.back().get());
            m_lists.pop_back();
        }
        SetServiceHooks(nullptr);
    }
    void Start() {
        for (size_t i = 0; i < m_lists.size(); ++i) {
            m_lists[i]->Start();
            ASSERT_TRUE(WaitFor(
                [&] {
                    auto* l = m_lists[i]->FindListener("MSN", 0);
                    return l != nullptr && l->IsRunning() && l->GetListenAddress() == "127.0.0.1";
                },
                std::chrono::seconds(20)))
                << i;
        }
    }
    std::string DirectAddress(size_t i) const {
        return "127.0.0.1:" + std::to_string(m_lists[i]->FindListener("MSN", 0)->GetListenPort());
    }
    void Advance(int64_t seconds) { now += seconds; }
    ServiceList& Services(size_t i) { return *m_lists.at(i); }
    size_t Count() const { return m_lists.size(); }

    std::atomic<int64_t> now{1'800'000'000};
    std::shared_ptr<RecordingNotices> notices = std::make_shared<RecordingNotices>();

private:
    std::vector<std::unique_ptr<ServiceList>> m_lists;
    std::unique_ptr<CConfigManager> m_settings;
};

} // namespace krel::testsupport

#pragma once

// Several KrelLite-MSN proxies in one process (each with its own service list and listener
// ports, one settings store) between scripted MSN clients and the scripted servers, with an
// injected clock for the conversations' time-outs and a recorder of the notices they post.

#include "MSNScript.h"
#include "MSNTestEnvironment.h"
#include "foundation/HeaderLines.h"
#include "msn/MSNSession.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

namespace krel::testsupport {

class RecordingNotices : public CSessionNotifier {
public:
    void PostNotification(int kind, const std::string& text) override {
        std::lock_guard lock(m_lock);
        m_notices.emplace_back(kind, text);
    }
    void PostAlert(const std::string& text, const std::string&) override {
        PostNotification(-1, text);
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

    std::atomic<int64_t> now{1'800'000'000};
    std::shared_ptr<RecordingNotices> notices = std::make_shared<RecordingNotices>();

private:
    std::vector<std::unique_ptr<ServiceList>> m_lists;
    std::unique_ptr<CConfigManager> m_settings;
};

// Calls the callee into a new conversation of the caller.
inline void OpenConversation(ScriptedMSNClient& caller, ScriptedMSNClient& callee) {
    auto answered = std::async(std::launch::async, [&] { return callee.Answer(); });
    ASSERT_TRUE(caller.Call(callee.Account())) << caller.Error();
    ASSERT_TRUE(answered.get()) << callee.Error();
    ASSERT_TRUE(caller.WaitJoin()) << caller.Error();
}

// The next chat message a client shows, skipping the system's own messages, which a client
// without the system receives but does not display.
struct ChatMessage {
    std::string contentType;
    std::string from;
    std::string body;
};
inline std::optional<ChatMessage>
NextChat(ScriptedMSNClient& client, int* ownMessages = nullptr,
         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto c = ReadMSNCommand(client.Switchboard(), client.Protocol(), true,
                                std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now()));
        if (!c)
            return std::nullopt;
        if (c->Command() != "MSG")
            continue;
        const std::string type = GetHeaderValue(c->payload, "Content-Type");
        if (type == "text/x-velmar") {
            if (ownMessages != nullptr)
                ++*ownMessages;
            continue;
        }
        return ChatMessage{type, c->Field(1), PayloadBody(c->payload)};
    }
    return std::nullopt;
}

inline std::string NextText(ScriptedMSNClient& client,
                            std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto m = NextChat(client, nullptr, limit);
    return m ? m->body : std::string("<nothing>");
}

// Every chat message the switchboard relayed is one of the system's own messages or an
// encrypted text with a key number.
inline void ExpectOnlyProtectedTraffic(ScriptedSwitchboard& sb, int* encrypted = nullptr) {
    for (const auto& c : sb.Received()) {
        if (c.Command() != "MSG")
            continue;
        const bool own = GetHeaderValue(c.payload, "Content-Type") == "text/x-velmar";
        const bool keyed = c.payload.find("\r\nKeyNum: ") != std::string::npos;
        EXPECT_TRUE(own || keyed) << c.line << c.payload;
        if (keyed && encrypted != nullptr)
            ++*encrypted;
    }
}

} // namespace krel::testsupport

#pragma once

// What a test reads of a conversation between scripted MSN clients: the callee called into a
// new conversation, the next chat text a client shows, and whether everything the switchboard
// relayed was protected.

#include "MSNScript.h"
#include "foundation/HeaderLines.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <string>

namespace krel::testsupport {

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

#pragma once

// A client's conversation with a running instance's service (platform/InstanceChannel.h): open
// it on a topic, then hand over data or ask for an item. Another program (the setup wizard)
// links this too.

#include "platform/Socket.h"

#include <optional>
#include <string>
#include <string_view>

namespace krel {

enum class InstanceConnect {
    Accepted,
    Refused,  // a server answered and refused the topic
    NoServer, // nothing answers on the service (no socket file, or nobody listening)
    NoAnswer, // a server took the connection but gave no valid answer in time
};

class CInstanceConversation {
public:
    // How long opening a conversation may take: a running instance serves a few conversations
    // at a time and takes newcomers in turn (a silent one gives up its place within the
    // server's frame time-out), so a start may have to wait behind others.
    static constexpr int kConnectTimeoutMs = 10000;
    // How long each transaction of an open conversation may take: the server answers at once,
    // so this only bounds a hung or foreign peer.
    static constexpr int kDefaultTimeoutMs = 5000;

    CInstanceConversation() = default;
    CInstanceConversation(CInstanceConversation&&) = default;
    CInstanceConversation& operator=(CInstanceConversation&&) = default;

    // Opens a conversation with the service on the topic, waiting at most timeoutMs for the
    // server to take it (NoAnswer after that). Only a server running as the same user is talked
    // to; any other counts as NoServer.
    [[nodiscard]] InstanceConnect Connect(std::string_view service, std::string_view topic,
                                          int timeoutMs = kConnectTimeoutMs);
    bool IsConnected() const { return m_socket.IsValid(); }

    // Hands the data over (at most kInstanceDataCap bytes); true when the server took it.
    [[nodiscard]] bool Execute(std::string_view data);
    // The value of an item; nullopt when refused, too long or unanswered.
    [[nodiscard]] std::optional<std::string> Request(std::string_view item);
    // Ends the conversation (also done on destruction).
    void Disconnect() { m_socket.Close(); }

private:
    CSocket m_socket;
};

} // namespace krel

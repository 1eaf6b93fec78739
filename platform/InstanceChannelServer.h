#pragma once

// The running instance's end of the instance channel (platform/InstanceChannel.h): it offers
// the service, checks that every client runs as the same user, reads bounded frames and hands
// each transaction to a handler on the server's own thread. Several conversations are served
// side by side, so that a slow client holds up nobody else; while all places are taken,
// newcomers wait in the socket's queue until a conversation ends, and a conversation that
// sends no whole frame in time, or lasts too long, ends and gives up its place.

#include "platform/InstanceChannel.h"
#include "platform/Socket.h"

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace krel {

// What the server does with a client's transactions. Called on the server's thread.
class CInstanceChannelHandler {
public:
    virtual ~CInstanceChannelHandler() = default;
    // A client opens a conversation on the topic; true accepts it, false refuses it.
    virtual bool OnConnect(const std::string& topic) = 0;
    // Data handed over on an accepted conversation; true when it was taken.
    virtual bool OnExecute(const std::string& topic, std::string data) = 0;
    // The value of an item asked for on an accepted conversation; nullopt refuses.
    virtual std::optional<std::string> OnRequest(const std::string& topic,
                                                 const std::string& item) = 0;
};

enum class InstanceRegistration {
    Registered,
    InUse,           // another process answers on the service's socket
    NoRuntimeFolder, // no usable runtime folder, or a path too long for a socket address
    Failed,          // the socket could not be made, bound or listened on
};

class CInstanceChannelServer {
public:
    // The time a client may take for each whole frame (from its acceptance, then from the
    // answer to its last frame; a frame that trickles in counts only once it is whole), the
    // longest a conversation may last, the most transactions one conversation may hold, and the
    // most conversations served at once (more clients wait to be accepted until one ends).
    static constexpr int kFrameTimeoutMs = 2000;
    static constexpr int kConversationLimitMs = 10000;
    static constexpr int kMaxTransactions = 16;
    static constexpr std::size_t kMaxConversations = 8;

    // frameTimeoutMs: how long a client may take for each frame; conversationLimitMs: how long
    // a conversation may last (tests change them).
    CInstanceChannelServer(std::string service, CInstanceChannelHandler& handler,
                           int frameTimeoutMs = kFrameTimeoutMs,
                           int conversationLimitMs = kConversationLimitMs);
    // Unregisters.
    ~CInstanceChannelServer();
    CInstanceChannelServer(const CInstanceChannelServer&) = delete;
    CInstanceChannelServer& operator=(const CInstanceChannelServer&) = delete;

    // Binds the service's socket and starts serving. A socket file that nobody answers on (left
    // by a killed instance), or any other non-folder entry of that name, is removed first: call
    // this while holding the start-up lock, so that no other instance is registering at the
    // same time.
    [[nodiscard]] InstanceRegistration Register();
    // Stops serving: the socket file is removed first, so that new clients find no service,
    // then a conversation in progress is cut and the server's thread ends. Idempotent; must
    // not be called from a handler.
    void Unregister();
    bool IsRegistered() const { return m_thread.joinable(); }
    const std::string& Service() const { return m_service; }

private:
    struct Conversation;
    void Serve();
    void AcceptClients(std::vector<Conversation>& conversations);
    // Reads what the client sent and answers every whole frame; false ends the conversation.
    bool Receive(Conversation& conversation);
    bool Answer(Conversation& conversation, instance_channel::Frame& frame);

    std::string m_service;
    CInstanceChannelHandler& m_handler;
    int m_frameTimeoutMs;
    int m_conversationLimitMs;
    std::string m_path;
    CSocket m_listener;
    // The socket file as bound (device and inode), so that only our own file is removed.
    unsigned long long m_device = 0;
    unsigned long long m_inode = 0;
    CWakeEvent m_stop;
    std::mutex m_lock;  // guards m_current
    int m_current = -1; // the conversation being served, shut down by Unregister
    std::thread m_thread;
};

} // namespace krel

#pragma once

// The logic of the connections window (CConTree): every conversation the proxy relays, filed
// under the root of its security state ("Authenticated/Encrypted", "Encrypted",
// "Unencrypted"), one item per participant, and a "Group chat" node when more than one
// participant is present.
//
// The model lives on the GUI thread alone. Conversations reach it as snapshots that their
// threads posted through the glue (SessionSnapshot), so no lock is held while the GUI works and
// no thread writes into another's objects; the model owns the map from conversations to
// items. Only HasSessions may be read from any thread.

#include "foundation/GuiEvents.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace krel {

class CConTreeModel {
public:
    enum class NodeKind { Root, Group, Participant };
    struct Node {
        int id = 0;
        int parent = 0; // 0 for a root
        NodeKind kind = NodeKind::Root;
        std::string text;
        int image = 0;
        uint64_t sessionId = 0; // the conversation of a group or a participant
        std::vector<int> children;
    };

    // What the Qt tree is told, in the order it happens.
    class Observer {
    public:
        virtual ~Observer() = default;
        // A node was added as the last child of its parent.
        virtual void OnInserted(const Node& node) = 0;
        // A node and everything below it went.
        virtual void OnRemoved(int id) = 0;
        virtual void OnExpanded(int id) = 0;
    };

    // The three roots, with their images.
    static constexpr int kRootAuthenticated = 1;
    static constexpr int kRootEncrypted = 2;
    static constexpr int kRootUnencrypted = 3;

    // The root of a security level: 3, 2, anything else unencrypted.
    [[nodiscard]] static int RootFor(int level);
    // The image of a state (conversation or group): 3 -> 0, 2 -> 6, 1 -> 3, others 7.
    [[nodiscard]] static int StateImage(int state);
    // A participant's image: its state's image + 2.
    [[nodiscard]] static int ParticipantImage(int state) { return StateImage(state) + 2; }

    CConTreeModel();
    void SetObserver(Observer* observer) { m_observer = observer; }

    // Adds or refreshes a conversation.
    void UpdateSession(const SessionSnapshot& session);
    // Removes a conversation's items.
    void RemoveSession(uint64_t sessionId);
    // Whether any root has a child; safe from any thread.
    [[nodiscard]] bool HasSessions() const { return m_hasSessions.load(); }

    [[nodiscard]] const Node* Find(int id) const;
    [[nodiscard]] std::vector<int> Roots() const {
        return {kRootAuthenticated, kRootEncrypted, kRootUnencrypted};
    }
    // The conversation an item belongs to (a participant or a group node).
    [[nodiscard]] std::optional<uint64_t> SessionOf(int id) const;
    // Whether an item offers the "Close session" menu: a participant of a two-party
    // conversation whose state is known (directly under its root, without children).
    [[nodiscard]] bool OffersContextMenu(int id) const;

private:
    struct Session {
        // participant name -> item
        std::vector<std::pair<std::string, int>> items;
    };

    int Insert(int parent, NodeKind kind, std::string text, int image, uint64_t sessionId);
    void Remove(int id);
    void Expand(int id);
    [[nodiscard]] bool IsRoot(int id) const {
        return id >= kRootAuthenticated && id <= kRootUnencrypted;
    }
    [[nodiscard]] int ParentOf(int id) const;
    void Refresh(Session& entry, const SessionSnapshot& session, int node);
    void UpdateHasSessions();

    Observer* m_observer = nullptr;
    std::map<int, Node> m_nodes;
    std::map<uint64_t, Session> m_sessions;
    int m_nextId = kRootUnencrypted + 1;
    std::atomic<bool> m_hasSessions{false};
};

} // namespace krel

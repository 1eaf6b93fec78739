/*
 * Keeps the connections tree as a map of numbered nodes: three fixed roots made in the
 * constructor, plus group and participant nodes that Insert adds and Remove takes away together
 * with everything below them. UpdateSession turns a conversation snapshot into items. It picks the
 * root from the security level and puts the participants straight under that root when at most one
 * is active, or under a group node otherwise; Refresh then replaces the items. m_sessions maps
 * each conversation to its participants' items and is the only way back from a conversation to its
 * nodes. Every Insert, Remove and Expand is passed to the observer, if one is set, in the order it
 * happens, and each update or removal ends by recomputing the flag that HasSessions reads.
 */
#include "gui/connections/ConTreeModel.h"

#include "foundation/TextIds.h"
#include "foundation/Texts.h"

#include <algorithm>

namespace krel {

namespace {

// Security levels as the snapshots carry them; StateImage maps the same values as states.
constexpr int kLevelAuthenticated = 3;
constexpr int kLevelEncrypted = 2;
constexpr int kLevelUnencrypted = 1;

} // namespace

// Level 3 gives root 1 (kRootAuthenticated) and level 2 gives root 2; level 1 and any unknown
// level fall to the unencrypted root, so a snapshot always lands under some root.
int CConTreeModel::RootFor(int level) {
    switch (level) {
    case kLevelAuthenticated:
        return kRootAuthenticated;
    case kLevelEncrypted:
        return kRootEncrypted;
    default:
        return kRootUnencrypted;
    }
}

// Any state other than 1, 2 or 3 gets image 7, and since ParticipantImage adds 2, a participant in
// an unknown state gets image 9.
int CConTreeModel::StateImage(int state) {
    switch (state) {
    case kLevelAuthenticated:
        return 0;
    case kLevelEncrypted:
        return 6;
    case kLevelUnencrypted:
        return 3;
    default:
        return 7;
    }
}

CConTreeModel::CConTreeModel() {
    const struct {
        int id;
        unsigned text;
        int image;
    } roots[] = {{kRootAuthenticated, kTextRootAuthenticated, 1},
                 {kRootEncrypted, kTextRootEncrypted, 7},
                 {kRootUnencrypted, kTextRootUnencrypted, 4}};
    // The roots get their fixed ids 1 to 3 with parent 0, while Insert numbers from m_nextId,
    // which starts at 4, so no later node can take a root's id.
    for (const auto& root : roots) {
        Node node;
        node.id = root.id;
        node.kind = NodeKind::Root;
        node.text = Text(root.text);
        node.image = root.image;
        m_nodes[root.id] = node;
    }
}

const CConTreeModel::Node* CConTreeModel::Find(int id) const {
    const auto it = m_nodes.find(id);
    return it != m_nodes.end() ? &it->second : nullptr;
}

// Unknown ids and roots both give 0, which the callers below read as "no group".
int CConTreeModel::ParentOf(int id) const {
    const Node* node = Find(id);
    return node != nullptr ? node->parent : 0;
}

// Roots belong to no conversation; groups and participants carry the sessionId that Insert gave
// them.
std::optional<uint64_t> CConTreeModel::SessionOf(int id) const {
    const Node* node = Find(id);
    if (node == nullptr || node->kind == NodeKind::Root)
        return std::nullopt;
    return node->sessionId;
}

bool CConTreeModel::OffersContextMenu(int id) const {
    const Node* node = Find(id);
    // Only a childless non-root sitting directly under a root qualifies, so a participant inside a
    // group node fails the parent test.
    if (node == nullptr || node->kind == NodeKind::Root || !node->children.empty() ||
        !IsRoot(node->parent))
        return false;
    // Participant images are StateImage + 2: states 3, 2 and 1 give 2, 8 and 5, while an unknown
    // state gives 9 and is refused.
    switch (node->image) {
    case 0:
    case 2:
    case 3:
    case 5:
    case 6:
    case 8:
        return true;
    default:
        return false;
    }
}

int CConTreeModel::Insert(int parent, NodeKind kind, std::string text, int image,
                          uint64_t sessionId) {
    Node node;
    node.id = m_nextId++;
    node.parent = parent;
    node.kind = kind;
    node.text = std::move(text);
    node.image = image;
    node.sessionId = sessionId;
    // The parent records the child before the node is stored, and the observer hears of it last,
    // when it is already the parent's last child.
    m_nodes[parent].children.push_back(node.id);
    const Node& stored = m_nodes[node.id] = std::move(node);
    if (m_observer != nullptr)
        m_observer->OnInserted(stored);
    return stored.id;
}

void CConTreeModel::Remove(int id) {
    const auto it = m_nodes.find(id);
    if (it == m_nodes.end() || it->second.kind == NodeKind::Root)
        return;
    // Everything below goes with it.
    std::vector<int> doomed{id};
    // doomed grows while it is being walked, so the loop goes by index rather than by iterator;
    // when it ends, doomed holds the node and all of its descendants, in breadth-first order.
    for (size_t i = 0; i < doomed.size(); ++i)
        for (const int child : m_nodes[doomed[i]].children)
            doomed.push_back(child);
    // The node is unlinked from its parent before anything is erased, because it->second no longer
    // exists after the loop below; the observer is told only about the top node.
    auto& siblings = m_nodes[it->second.parent].children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), id), siblings.end());
    for (const int gone : doomed)
        m_nodes.erase(gone);
    if (m_observer != nullptr)
        m_observer->OnRemoved(id);
}

void CConTreeModel::Expand(int id) {
    if (m_observer != nullptr)
        m_observer->OnExpanded(id);
}

void CConTreeModel::UpdateSession(const SessionSnapshot& session) {
    const int root = RootFor(session.level);
    // operator[] makes an empty entry for a new conversation; the entry is dropped again below if
    // the conversation ends up with no items.
    Session& entry = m_sessions[session.sessionId];
    // Participants that left are not counted: two listed with one of them gone gives active 1, so
    // no group node is made.
    const auto active = std::count_if(session.participants.begin(), session.participants.end(),
                                      [](const ParticipantSnapshot& p) { return !p.left; });
    if (active > 1) {
        // The group node is the parent of the first participant that has an item; a new one
        // is made when there is none, or when the conversation moved to another root.
        int group = entry.items.empty() ? 0 : ParentOf(entry.items.front().second);
        // Example: conversation 2 at level 2 with two active participants has no items yet, so
        // group is 0 and a group with image 6 is inserted under root 2; its participants then get
        // image 8.
        if (group == 0 || IsRoot(group) || ParentOf(group) != root)
            group = Insert(root, NodeKind::Group, Text(kTextGroupChatNode),
                           StateImage(session.level), session.sessionId);
        Refresh(entry, session, group);
        Expand(root);
        Expand(group);
    } else {
        Refresh(entry, session, root);
        Expand(root);
    }
    // When everyone has left, Refresh leaves no items and the conversation is forgotten.
    if (entry.items.empty())
        m_sessions.erase(session.sessionId);
    UpdateHasSessions();
}

void CConTreeModel::Refresh(Session& entry, const SessionSnapshot& session, int node) {
    // The node that held the items so far is read before any item is removed, because ParentOf of
    // a removed item gives 0.
    const int oldNode = entry.items.empty() ? 0 : ParentOf(entry.items.front().second);
    std::vector<std::pair<std::string, int>> items;
    std::vector<int> previous;
    for (const ParticipantSnapshot& participant : session.participants) {
        // Old items are matched by participant name and taken out of entry.items as they match, so
        // what stays there afterwards belongs to names the snapshot no longer lists.
        const auto old =
            std::find_if(entry.items.begin(), entry.items.end(),
                         [&](const auto& item) { return item.first == participant.name; });
        if (old != entry.items.end()) {
            previous.push_back(old->second);
            entry.items.erase(old);
        }
        if (participant.left)
            continue;
        const std::string& label = participant.label.empty() ? participant.name : participant.label;
        // Every present participant gets a fresh item with a new id, appended under node, and its
        // previous item is removed afterwards, so participant ids change on every update.
        items.emplace_back(participant.name,
                           Insert(node, NodeKind::Participant, label,
                                  ParticipantImage(participant.state), session.sessionId));
    }
    // Participants that the conversation no longer lists go too.
    for (const auto& gone : entry.items)
        previous.push_back(gone.second);
    for (const int item : previous)
        Remove(item);
    entry.items = std::move(items);
    // A group left behind, because the conversation moved to a root or to another group, is
    // removed; roots and the node just filled stay.
    const Node* old = Find(oldNode);
    if (old != nullptr && old->kind == NodeKind::Group && oldNode != node)
        Remove(oldNode);
}

void CConTreeModel::RemoveSession(uint64_t sessionId) {
    const auto it = m_sessions.find(sessionId);
    if (it == m_sessions.end())
        return;
    // The parent is read before the items go, for the same reason as in Refresh; after them, only
    // a group node is removed, never a root.
    const int parent = it->second.items.empty() ? 0 : ParentOf(it->second.items.front().second);
    for (const auto& item : it->second.items)
        Remove(item.second);
    const Node* node = Find(parent);
    if (node != nullptr && node->kind == NodeKind::Group)
        Remove(parent);
    m_sessions.erase(it);
    UpdateHasSessions();
}

void CConTreeModel::UpdateHasSessions() {
    bool any = false;
    // The three root ids always exist, since Remove refuses roots, so operator[] here finds
    // existing nodes; the atomic store lets other threads read HasSessions.
    for (const int root : Roots())
        any = any || !m_nodes[root].children.empty();
    m_hasSessions = any;
}

} // namespace krel

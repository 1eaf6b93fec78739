// The connections window's logic: conversations under the root of their state, the group node
// of a conversation with more than one participant, images, removal and the context menu.

#include "gui/connections/ConTreeModel.h"

#include "foundation/TextIds.h"
#include "foundation/Texts.h"

#include <gtest/gtest.h>
#include <map>

namespace krel {
namespace {

using Kind = CConTreeModel::NodeKind;

// Mirrors the model as the Qt tree would: a text outline of every node.
class OutlineObserver : public CConTreeModel::Observer {
public:
    explicit OutlineObserver(const CConTreeModel& model) : m_model(model) {}
    void OnInserted(const CConTreeModel::Node&) override {}
    void OnRemoved(int) override {}
    void OnExpanded(int id) override { expanded[id] = true; }

    // "root(image)[child(image)[...] ...]" for a root and everything below it.
    std::string Outline(int id) const {
        const CConTreeModel::Node* node = m_model.Find(id);
        std::string out = node->text + "(" + std::to_string(node->image) + ")";
        if (!node->children.empty()) {
            out += "[";
            for (size_t i = 0; i < node->children.size(); ++i)
                out += (i ? " " : "") + Outline(node->children[i]);
            out += "]";
        }
        return out;
    }
    std::map<int, bool> expanded;

private:
    const CConTreeModel& m_model;
};

SessionSnapshot Session(uint64_t id, int level,
                        std::vector<std::tuple<std::string, int, bool>> participants) {
    SessionSnapshot s;
    s.sessionId = id;
    s.level = level;
    for (const auto& [name, state, left] : participants) {
        ParticipantSnapshot p;
        p.name = name;
        p.label = name;
        p.state = state;
        p.left = left;
        s.participants.push_back(p);
    }
    return s;
}

class ConTree : public ::testing::Test {
protected:
    ConTree() { m_model.SetObserver(&m_observer); }
    std::string Auth() const { return m_observer.Outline(CConTreeModel::kRootAuthenticated); }
    std::string Enc() const { return m_observer.Outline(CConTreeModel::kRootEncrypted); }
    std::string Clear() const { return m_observer.Outline(CConTreeModel::kRootUnencrypted); }
    // The item of the first participant (under its root or its group).
    int FirstItemUnder(int root) const {
        const CConTreeModel::Node* node = m_model.Find(root);
        return node->children.empty() ? 0 : node->children.front();
    }

    CConTreeModel m_model;
    OutlineObserver m_observer{m_model};
};

TEST_F(ConTree, RootsAndImages) {
    EXPECT_EQ(Auth(), "Authenticated/Encrypted(1)");
    EXPECT_EQ(Enc(), "Encrypted(7)");
    EXPECT_EQ(Clear(), "Unencrypted(4)");
    EXPECT_FALSE(m_model.HasSessions());
    const struct {
        int state;
        int root;
        int image;
        int participant;
    } rows[] = {{3, CConTreeModel::kRootAuthenticated, 0, 2},
                {2, CConTreeModel::kRootEncrypted, 6, 8},
                {1, CConTreeModel::kRootUnencrypted, 3, 5},
                {8, CConTreeModel::kRootUnencrypted, 7, 9},
                {-1, CConTreeModel::kRootUnencrypted, 7, 9}};
    for (const auto& row : rows) {
        EXPECT_EQ(CConTreeModel::RootFor(row.state), row.root);
        EXPECT_EQ(CConTreeModel::StateImage(row.state), row.image);
        EXPECT_EQ(CConTreeModel::ParticipantImage(row.state), row.participant);
    }
}

TEST_F(ConTree, AConversationMovesBetweenRootsAndGroups) {
    // Two parties: the peer directly under the root of the conversation's state.
    m_model.UpdateSession(Session(1, 1, {{"bob", 8, false}}));
    EXPECT_EQ(Clear(), "Unencrypted(4)[bob(9)]");
    EXPECT_TRUE(m_model.HasSessions());
    EXPECT_TRUE(m_observer.expanded[CConTreeModel::kRootUnencrypted]);
    m_model.UpdateSession(Session(1, 2, {{"bob", 2, false}}));
    EXPECT_EQ(Clear(), "Unencrypted(4)");
    EXPECT_EQ(Enc(), "Encrypted(7)[bob(8)]");
    // A third party: a group node under the root, both items in it.
    m_model.UpdateSession(Session(1, 2, {{"bob", 2, false}, {"carol", 8, false}}));
    EXPECT_EQ(Enc(), "Encrypted(7)[Group chat(6)[bob(8) carol(9)]]");
    const int group = FirstItemUnder(CConTreeModel::kRootEncrypted);
    EXPECT_TRUE(m_observer.expanded[group]);
    m_model.UpdateSession(Session(1, 2, {{"bob", 2, false}, {"carol", 2, false}}));
    EXPECT_EQ(Enc(), "Encrypted(7)[Group chat(6)[bob(8) carol(8)]]");
    EXPECT_EQ(FirstItemUnder(CConTreeModel::kRootEncrypted), group); // the same node
    // The group's conversation becomes authenticated: it moves with a fresh node.
    m_model.UpdateSession(Session(1, 3, {{"bob", 3, false}, {"carol", 3, false}}));
    EXPECT_EQ(Enc(), "Encrypted(7)");
    EXPECT_EQ(Auth(), "Authenticated/Encrypted(1)[Group chat(0)[bob(2) carol(2)]]");
    // One leaves: back to two parties, the group node goes.
    m_model.UpdateSession(Session(1, 3, {{"bob", 3, false}, {"carol", 3, true}}));
    EXPECT_EQ(Auth(), "Authenticated/Encrypted(1)[bob(2)]");
    // A participant the conversation no longer lists goes too.
    m_model.UpdateSession(Session(1, 3, {{"dave", 3, false}}));
    EXPECT_EQ(Auth(), "Authenticated/Encrypted(1)[dave(2)]");
    m_model.RemoveSession(1);
    EXPECT_EQ(Auth(), "Authenticated/Encrypted(1)");
    EXPECT_FALSE(m_model.HasSessions());
}

TEST_F(ConTree, SeveralConversationsAndRemoval) {
    m_model.UpdateSession(Session(1, 1, {{"bob", 1, false}}));
    m_model.UpdateSession(Session(2, 1, {{"carol", 1, false}, {"dave", 1, false}}));
    m_model.UpdateSession(Session(3, 1, {{"erin", 1, false}}));
    EXPECT_EQ(Clear(), "Unencrypted(4)[bob(5) Group chat(3)[carol(5) dave(5)] erin(5)]");
    m_model.RemoveSession(2);
    EXPECT_EQ(Clear(), "Unencrypted(4)[bob(5) erin(5)]");
    m_model.RemoveSession(2); // twice: nothing
    m_model.RemoveSession(1);
    EXPECT_TRUE(m_model.HasSessions());
    // A conversation whose every participant left keeps no item.
    m_model.UpdateSession(Session(3, 1, {{"erin", 1, true}}));
    EXPECT_FALSE(m_model.HasSessions());
    EXPECT_EQ(Clear(), "Unencrypted(4)");
}

TEST_F(ConTree, TheContextMenuIsForTwoPartyParticipantsOfAKnownState) {
    m_model.UpdateSession(Session(1, 2, {{"bob", 2, false}}));
    m_model.UpdateSession(Session(2, 1, {{"carol", 1, false}, {"dave", 1, false}}));
    m_model.UpdateSession(Session(3, 1, {{"erin", 8, false}}));
    const int bob = FirstItemUnder(CConTreeModel::kRootEncrypted);
    const CConTreeModel::Node* unencrypted = m_model.Find(CConTreeModel::kRootUnencrypted);
    const int group = unencrypted->children[0];
    const int erin = unencrypted->children[1];
    const int carol = m_model.Find(group)->children[0];
    EXPECT_TRUE(m_model.OffersContextMenu(bob));
    EXPECT_EQ(m_model.SessionOf(bob), 1u);
    EXPECT_FALSE(m_model.OffersContextMenu(group));
    EXPECT_FALSE(m_model.OffersContextMenu(carol));
    EXPECT_EQ(m_model.SessionOf(carol), 2u);
    EXPECT_FALSE(m_model.OffersContextMenu(erin)); // not yet known
    EXPECT_FALSE(m_model.OffersContextMenu(CConTreeModel::kRootEncrypted));
    EXPECT_FALSE(m_model.SessionOf(CConTreeModel::kRootEncrypted).has_value());
    EXPECT_FALSE(m_model.OffersContextMenu(9999));
    EXPECT_EQ(m_model.Find(group)->kind, Kind::Group);
}

} // namespace
} // namespace krel

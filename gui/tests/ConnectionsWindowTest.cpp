// The connections window: the tree widget over its model, and the tree driven by real proxies.
// Two (and three) proxies in this process carry a secure chat between scripted MSN clients; the
// conversations' threads post their snapshots through the glue's queue, which the test's GUI
// thread drains into the tree. "Close session" closes the conversation through the core.

#include "QtTestApp.h"
#include "TextContrast.h"
#include "foundation/GuiEventHandler.h"
#include "foundation/GuiGlue.h"
#include "gui/connections/ConTree.h"
#include "msn/tests/SecureChatTestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QTreeWidgetItem>
#include <functional>
#include <future>
#include <set>

namespace krel {
namespace {

using namespace testsupport;
using namespace std::chrono_literals;

SessionSnapshot Session(uint64_t id, int level, std::vector<std::pair<std::string, int>> people) {
    SessionSnapshot s;
    s.sessionId = id;
    s.level = level;
    for (const auto& [name, state] : people) {
        ParticipantSnapshot p;
        p.name = name;
        p.state = state;
        s.participants.push_back(p);
    }
    return s;
}

class ConTreeWidget : public ::testing::Test {
protected:
    void SetUp() override { m_tree.SetUp(); }
    QApplication& m_app = test::TestApp();
    CConTree m_tree;
};

TEST_F(ConTreeWidget, ItemsFollowTheModel) {
    ASSERT_EQ(m_tree.topLevelItemCount(), 3);
    EXPECT_EQ(m_tree.topLevelItem(0)->text(0), "Authenticated/Encrypted");
    EXPECT_EQ(m_tree.topLevelItem(1)->text(0), "Encrypted");
    EXPECT_EQ(m_tree.topLevelItem(2)->text(0), "Unencrypted");
    m_tree.UpdateSession(Session(1, 2, {{"bob", 2}}));
    m_tree.UpdateSession(Session(2, 2, {{"carol", 2}, {"dave", 8}}));
    QTreeWidgetItem* encrypted = m_tree.topLevelItem(1);
    ASSERT_EQ(encrypted->childCount(), 2);
    EXPECT_TRUE(encrypted->isExpanded());
    EXPECT_EQ(encrypted->child(0)->text(0), "bob");
    EXPECT_EQ(encrypted->child(1)->text(0), "Group chat");
    EXPECT_EQ(encrypted->child(1)->childCount(), 2);
    EXPECT_FALSE(encrypted->child(0)->icon(0).isNull());
    EXPECT_TRUE(m_tree.HasSessions());
    m_tree.RemoveSession(2);
    EXPECT_EQ(encrypted->childCount(), 1);
    m_tree.RemoveSession(1);
    EXPECT_EQ(encrypted->childCount(), 0);
    EXPECT_FALSE(m_tree.HasSessions());
}

TEST_F(ConTreeWidget, CloseSessionTakesTheSelectedItemsConversation) {
    std::vector<uint64_t> closed;
    m_tree.SetCloseSession([&](uint64_t id) { closed.push_back(id); });
    m_tree.CloseSelectedSession(); // nothing selected: nothing happens
    m_tree.UpdateSession(Session(41, 1, {{"bob", 1}}));
    m_tree.UpdateSession(Session(42, 3, {{"carol", 3}}));
    m_tree.setCurrentItem(m_tree.topLevelItem(0)->child(0));
    m_tree.CloseSelectedSession();
    m_tree.setCurrentItem(m_tree.topLevelItem(0)); // a root has no conversation
    m_tree.CloseSelectedSession();
    EXPECT_EQ(closed, std::vector<uint64_t>{42});
}

// The selected participant reads as well as the others, whether the tree has the focus or not.
TEST_F(ConTreeWidget, TheSelectedItemIsReadableWithAndWithoutTheFocus) {
    m_tree.UpdateSession(Session(41, 2, {{"bob@example.org", 2}}));
    m_tree.resize(320, 160);
    m_tree.show();
    QTreeWidgetItem* bob = m_tree.topLevelItem(1)->child(0);
    m_tree.setCurrentItem(bob);
    for (const bool focused : {false, true}) {
        SCOPED_TRACE(focused ? "with the focus" : "without the focus");
        if (focused) {
            QApplication::setActiveWindow(&m_tree);
            m_tree.setFocus();
        } else {
            m_tree.clearFocus();
        }
        const QImage picture = m_tree.viewport()->grab().toImage();
        QRect row = m_tree.visualItemRect(bob);
        row.setLeft(row.left() + m_tree.iconSize().width() + 4); // the text, not the icon
        EXPECT_GE(test::TextContrast(picture, row), 4.5);
    }
}

// ---- Driven by two proxies ----

// The GUI thread's side of the glue: snapshots into the tree.
class TreeReceiver : public CGuiEventHandler {
public:
    explicit TreeReceiver(CConTree& tree) : m_tree(tree) {}

protected:
    void OnSessionUpdated(const SessionSnapshot& session) override {
        m_tree.UpdateSession(session);
        ++updates;
        if (afterUpdate)
            afterUpdate();
    }
    void OnSessionRemoved(uint64_t sessionId) override { m_tree.RemoveSession(sessionId); }

public:
    int updates = 0;
    // Called on the GUI thread after each snapshot is applied: a state the tree passes through
    // between two looks of the test is seen here.
    std::function<void()> afterUpdate;

private:
    CConTree& m_tree;
};

// Closes a conversation in whichever proxy holds it.
class ProxiesCommands : public CCoreCommands {
public:
    explicit ProxiesCommands(SecureProxies& proxies) : m_proxies(proxies) {}
    void CloseSession(uint64_t sessionId) override {
        for (size_t i = 0; i < m_proxies.Count(); ++i)
            m_proxies.Services(i).CloseSession(sessionId);
    }
    void RebindListeners(bool) override {}
    void KeyAddressChanged(const std::string&) override {}
    bool HasActiveConnections() override { return true; }
    void SuspendServices() override {}
    void ResumeServices() override {}
    std::vector<std::string> ServiceNames() override { return {"MSN"}; }

private:
    SecureProxies& m_proxies;
};

class ConnectionsWindow : public ::testing::Test {
protected:
    ConnectionsWindow() {
        m_tree.SetUp();
        m_queue.Attach(m_receiver);
        m_queue.SetWakeUp([this] {
            // The tree is the context: calls still queued when the test ends are dropped with it.
            QMetaObject::invokeMethod(
                &m_tree, [this] { m_queue.DispatchPending(); }, Qt::QueuedConnection);
        });
        SetGuiDispatcher(&m_queue);
    }
    ~ConnectionsWindow() override {
        SetGuiDispatcher(nullptr);
        m_queue.SetWakeUp({});
        m_queue.Detach();
        SetCoreCommands(nullptr);
    }
    // Runs the GUI thread's events until the condition holds; false after the limit.
    template <typename Condition>
    bool Until(Condition condition, std::chrono::milliseconds limit = 15s) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!condition()) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }
    // The participants' texts under a root (directly, or in its group nodes with "/").
    std::set<std::string> Under(int root) const {
        std::set<std::string> out;
        const CConTreeModel::Node* node = m_tree.Model().Find(root);
        for (const int child : node->children) {
            const CConTreeModel::Node* item = m_tree.Model().Find(child);
            if (item->kind == CConTreeModel::NodeKind::Group)
                for (const int member : item->children)
                    out.insert(item->text + "/" +
                               m_tree.Model().Find(member)->text.substr(
                                   0, m_tree.Model().Find(member)->text.find(' ')));
            else
                out.insert(item->text.substr(0, item->text.find(' ')));
        }
        return out;
    }
    // The image of a participant's item anywhere in the tree, or -1.
    int ImageOf(const std::string& name) const {
        for (const int root : m_tree.Model().Roots()) {
            std::vector<int> pending{root};
            while (!pending.empty()) {
                const CConTreeModel::Node* node = m_tree.Model().Find(pending.back());
                pending.pop_back();
                if (node->kind == CConTreeModel::NodeKind::Participant &&
                    node->text.rfind(name, 0) == 0)
                    return node->image;
                pending.insert(pending.end(), node->children.begin(), node->children.end());
            }
        }
        return -1;
    }

    QApplication& m_app = test::TestApp();
    FreshHome m_home;
    ScriptedSwitchboard m_sb{12};
    ScriptedNotificationServer m_ns{12, &m_sb};
    CConTree m_tree;
    TreeReceiver m_receiver{m_tree};
    CGuiMessageQueue m_queue;
};

TEST_F(ConnectionsWindow, ASecureChatMovesFromUnencryptedToEncryptedAndCloses) {
    SecureProxies proxies(m_ns.Address(), 2);
    ProxiesCommands commands(proxies);
    SetCoreCommands(&commands);
    proxies.Start();
    // While the peer is not yet known the conversation is filed as unencrypted, with the
    // unknown participant's image. The key may be agreed before the test looks, so the first
    // state is taken as it is applied.
    int first = -1;
    m_receiver.afterUpdate = [&] {
        if (first < 0 && Under(CConTreeModel::kRootUnencrypted).count("bob@example.com"))
            first = ImageOf("bob@example.com");
    };
    ScriptedMSNClient alice("alice@example.com", 12);
    ScriptedMSNClient bob("bob@example.com", 12);
    ASSERT_TRUE(alice.Login(proxies.DirectAddress(0))) << alice.Error();
    ASSERT_TRUE(bob.Login(proxies.DirectAddress(1))) << bob.Error();
    OpenConversation(alice, bob);
    ASSERT_TRUE(Until([&] { return first >= 0; })) << m_receiver.updates;
    EXPECT_TRUE(m_tree.HasSessions());
    EXPECT_TRUE(first == 9 || first == 5) << first;

    // Once the key is agreed both sides show their peer as encrypted.
    ASSERT_TRUE(alice.SendText("hello"));
    EXPECT_EQ(NextText(bob), "hello");
    ASSERT_TRUE(Until([&] {
        const auto encrypted = Under(CConTreeModel::kRootEncrypted);
        return encrypted.count("bob@example.com") && encrypted.count("alice@example.com");
    }));
    EXPECT_TRUE(Under(CConTreeModel::kRootUnencrypted).empty());
    EXPECT_EQ(ImageOf("bob@example.com"), 8);
    EXPECT_EQ(ImageOf("alice@example.com"), 8);

    // "Close session" on alice's proxy's entry (bob, the peer she talks to) closes her
    // switchboard connection; its entry goes.
    const int bobItem = [&] {
        for (const int child : m_tree.Model().Find(CConTreeModel::kRootEncrypted)->children)
            if (m_tree.Model().Find(child)->text.rfind("bob@example.com", 0) == 0)
                return child;
        return 0;
    }();
    ASSERT_NE(bobItem, 0);
    EXPECT_TRUE(m_tree.Model().OffersContextMenu(bobItem));
    m_tree.setCurrentItem(m_tree.ItemOf(bobItem));
    m_tree.CloseSelectedSession();
    EXPECT_TRUE(alice.Switchboard().WaitClosed());
    ASSERT_TRUE(
        Until([&] { return !Under(CConTreeModel::kRootEncrypted).count("bob@example.com"); }));
}

TEST_F(ConnectionsWindow, AThirdParticipantMakesAGroupChatNode) {
    SecureProxies proxies(m_ns.Address(), 3);
    proxies.Start();
    ScriptedMSNClient alice("alice@example.com", 12);
    ScriptedMSNClient bob("bob@example.com", 12);
    ScriptedMSNClient carol("carol@example.com", 12);
    ASSERT_TRUE(alice.Login(proxies.DirectAddress(0))) << alice.Error();
    ASSERT_TRUE(bob.Login(proxies.DirectAddress(1))) << bob.Error();
    ASSERT_TRUE(carol.Login(proxies.DirectAddress(2))) << carol.Error();
    OpenConversation(alice, bob);
    ASSERT_TRUE(alice.SendText("just us"));
    EXPECT_EQ(NextText(bob), "just us");

    auto answered = std::async(std::launch::async, [&] { return carol.Answer(); });
    ASSERT_TRUE(alice.Switchboard().SendAll("CAL 50 carol@example.com\r\n"));
    ASSERT_TRUE(answered.get()) << carol.Error();
    ASSERT_TRUE(alice.WaitJoin()) << alice.Error();
    ASSERT_TRUE(alice.SendText("welcome, carol"));
    EXPECT_EQ(NextText(carol), "welcome, carol");

    // Alice's proxy shows bob and carol together in one group node.
    ASSERT_TRUE(Until([&] {
        for (const int root : m_tree.Model().Roots()) {
            const auto under = Under(root);
            if (under.count("Group chat/bob@example.com") &&
                under.count("Group chat/carol@example.com"))
                return true;
        }
        return false;
    }));
    const std::set<std::string> encrypted = Under(CConTreeModel::kRootEncrypted);
    EXPECT_TRUE(encrypted.count("Group chat/bob@example.com")) << encrypted.size();
}

} // namespace
} // namespace krel

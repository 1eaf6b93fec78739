// The key list's logic: its columns, the texts of its cells, its order, the rows it keeps from
// the keyring's updates, and the commands on the selected key.

#include "GuiTestSupport.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "gui/keylist/KeyListCells.h"
#include "gui/keylist/KrelViewModel.h"
#include "gui/shared/GuiIds.h"
#include "gui/shared/KeyQueries.h"

#include <thread>

namespace krel {
namespace {

using test::FakePluginKey;
using test::ScriptedBoxes;

// ---- Columns ----

TEST(KeyListColumns, TheColumnTable) {
    // Each row pairs a column with its expected header text id, that header's text, its menu
    // command and whether it gets a column menu item.
    const struct {
        int column;
        unsigned header;
        const char* text;
        int command;
        bool menuItem;
    } rows[] = {
        {kColumnName, 219, "Name", 0, false},
        {kColumnService, 228, "Service", 32797, false},
        {kColumnUsage, 229, "Usage", 32798, false},
        {kColumnDate, 221, "Date", 32799, true},
        {kColumnState, 220, "State", 32800, true},
        {kColumnCipher, 225, "Cipher", 32801, true},
        {kColumnSize, 226, "Size", 32802, true},
        {kColumnTrust, 227, "Trust", 32803, false},
        {kColumnSha1, 222, "SHA-1 Hash", 32804, true},
        {kColumnKeyId, 224, "Key ID", 32805, true},
        {kColumnSha512, 231, "SHA-512 Hash", 32806, true},
    };
    for (const auto& row : rows) {
        const KeyColumnInfo& info = KeyColumnTable(row.column);
        EXPECT_EQ(info.headerText, row.header);
        EXPECT_EQ(Text(info.headerText), row.text);
        EXPECT_EQ(info.command, row.command);
        EXPECT_EQ(info.menuItem, row.menuItem);
        // Name has command 0, so it has nothing to map back from; every other row's command must
        // resolve to that row's column.
        if (row.command != 0) {
            EXPECT_EQ(ColumnOfCommand(row.command), row.column);
        }
    }
    // 32796 lies just below the first column command and 32807 just above the last, so neither
    // maps to a column.
    EXPECT_EQ(ColumnOfCommand(32796), -1);
    EXPECT_EQ(ColumnOfCommand(32807), -1);
}

TEST(KeyListColumns, StartUpPlan) {
    // The default shows all but Usage and SHA-512 Hash; Service, Usage and Trust never start.
    InitialColumns plan = PlanInitialColumns(kDefaultColumnVisibility, true, false);
    // The seven menu commands are exactly those of the seven table rows marked menuItem, in table
    // order.
    EXPECT_EQ(plan.shown, (std::vector<int>{0, 3, 4, 5, 6, 8, 9}));
    EXPECT_EQ(plan.menuCommands,
              (std::vector<int>{32799, 32800, 32801, 32802, 32804, 32805, 32806}));
    // 0x7FF sets the low eleven bits, one per table row, yet only eight columns appear: the three
    // that never start at launch stay out.
    plan = PlanInitialColumns(0x7FF, false, false);
    EXPECT_EQ(plan.shown, (std::vector<int>{0, 3, 4, 5, 6, 8, 9, 10}));
    // Fixed by policy with the policy options greyed: a hidden column gets no menu item and so
    // cannot be shown; a shown one keeps its item.
    plan = PlanInitialColumns(1 << kColumnDate, true, true);
    // Only Date's bit is set, yet Name is shown too, as it is in every plan here; Date's command
    // is the only menu item left.
    EXPECT_EQ(plan.shown, (std::vector<int>{0, 3}));
    EXPECT_EQ(plan.menuCommands, (std::vector<int>{32799}));
    // Either condition alone keeps every item.
    EXPECT_EQ(PlanInitialColumns(1 << kColumnDate, false, true).menuCommands.size(), 7u);
    EXPECT_EQ(PlanInitialColumns(1 << kColumnDate, true, false).menuCommands.size(), 7u);
}

// Show and Hide return the position the column takes or leaves, or -1 when nothing changes.
// Positions follow the column table's order, not the order of the calls.
TEST(KeyListColumns, ShowingAndHidingKeepsTheColumnOrder) {
    CKeyListColumns columns;
    EXPECT_EQ(columns.ShownCount(), 0);
    EXPECT_EQ(columns.Show(kColumnName), 0);
    EXPECT_EQ(columns.Show(kColumnKeyId), 1);
    EXPECT_EQ(columns.Show(kColumnDate), 1); // before Key ID, which moves up
    EXPECT_EQ(columns.Position(kColumnKeyId), 2);
    EXPECT_EQ(columns.Show(kColumnDate), -1); // already shown
    // Name, Date and Key ID all precede SHA-512 Hash, so it lands at 3.
    EXPECT_EQ(columns.Show(kColumnSha512), 3);
    // Trust ranks between Date and Key ID in the table, so it takes 2 and pushes Key ID to 3 and
    // SHA-512 Hash to 4.
    EXPECT_EQ(columns.Show(kColumnTrust), 2);
    EXPECT_EQ(columns.ColumnAt(0), kColumnName);
    EXPECT_EQ(columns.ColumnAt(2), kColumnTrust);
    EXPECT_EQ(columns.ColumnAt(4), kColumnSha512);
    // Hide returns the position the column held, 1, and each column after it moves up by one.
    EXPECT_EQ(columns.Hide(kColumnDate), 1);
    EXPECT_EQ(columns.Hide(kColumnDate), -1);
    EXPECT_EQ(columns.Position(kColumnTrust), 1);
    EXPECT_EQ(columns.Position(kColumnSha512), 3);
    // Only four columns remain, so position 4 is out of range.
    EXPECT_EQ(columns.ColumnAt(4), -1);
    // 42 names no column, so nothing is shown and the count stays at four.
    EXPECT_EQ(columns.Show(42), -1);
    EXPECT_EQ(columns.ShownCount(), 4);
}

// ---- Cells, images and order ----

class KeyCells : public test::KeyringFixture {};

// One key is built for each kind the cell texts tell apart, and each column's text is checked
// against them.
TEST_F(KeyCells, TextsOfEachKind) {
    test::FixedTimeZone zone;
    auto own = OwnKey("Mine", "pw");
    // The service value * reads as All in the Service column.
    own->Properties().SetString(keyattr::kService, "*");
    auto migrated = PeerKey("old@example.org", "");
    // An unknown id, a zero creation date and an empty SHA-512 hash show below as Krel 1.x, a dash
    // and a dash.
    migrated->Properties().SetInt64(keyattr::kId, kUnknownKeyId);
    migrated->Properties().SetTime(keyattr::kCreationDate, 0);
    migrated->Status().SetString(keyattr::kHash512, "");
    auto disabled = PeerKey("bob@example.org", "Bob");
    disabled->Properties().SetUInt(keyattr::kDisabled, 1);
    disabled->Properties().SetULong(keyattr::kUsageCount, 12);
    auto once = PeerKey("carol@example.org", "Carol");
    // Storage states 3 and 0 both read as Once.
    once->SetStorageState(3);
    auto received = PeerKey("frank@example.org", "Frank");
    received->SetStorageState(0); // as the negotiator makes it: not kept
    // The last constructor argument is whether the plug-in key can be removed; one that cannot
    // reads Read-only.
    const FakePluginKey certificate("Cert", "dave@example.org", true, false);

    EXPECT_EQ(KeyCellText(*own, kColumnName), "Mine <me@example.org>");
    EXPECT_EQ(KeyCellText(*own, kColumnService), "All");
    EXPECT_EQ(KeyCellText(*disabled, kColumnService), "MSN");
    EXPECT_EQ(KeyCellText(*own, kColumnDate), "01/01/2010");
    EXPECT_EQ(KeyCellText(*migrated, kColumnDate), "-");
    EXPECT_EQ(KeyCellText(*own, kColumnState), "Stored");
    EXPECT_EQ(KeyCellText(*disabled, kColumnState), "Disabled");
    EXPECT_EQ(KeyCellText(*once, kColumnState), "Once");
    EXPECT_EQ(KeyCellText(*received, kColumnState), "Once");
    EXPECT_EQ(KeyCellText(certificate, kColumnState), "Read-only");
    EXPECT_EQ(KeyCellText(*own, kColumnCipher), "RSA");
    EXPECT_EQ(KeyCellText(*own, kColumnSize), own->GetSizeText());
    EXPECT_EQ(KeyCellText(*disabled, kColumnUsage), "12");
    EXPECT_EQ(KeyCellText(*own, kColumnTrust), "+");
    EXPECT_EQ(KeyCellText(*disabled, kColumnTrust), "-");
    EXPECT_EQ(KeyCellText(*own, kColumnSha1), own->GetHash());
    // The SHA-512 text must be 64 * 2 + 32 = 160 characters long; the migrated key and the
    // certificate show a dash instead.
    EXPECT_EQ(KeyCellText(*own, kColumnSha512).size(), 64u * 2 + 32);
    EXPECT_EQ(KeyCellText(*migrated, kColumnSha512), "-");
    EXPECT_EQ(KeyCellText(certificate, kColumnSha512), "-");
    EXPECT_EQ(KeyCellText(*migrated, kColumnKeyId), "Krel 1.x");
    disabled->Properties().SetInt64(keyattr::kId, 0xAB12);
    // Key IDs show as 0x followed by sixteen zero-padded lowercase hex digits, so 0xAB12 becomes
    // 0x000000000000ab12.
    EXPECT_EQ(KeyCellText(*disabled, kColumnKeyId), "0x000000000000ab12");
    // The export file name is the key's name plus .kkf.
    EXPECT_EQ(ExportFileName(*own), "Mine.kkf");
    migrated->Properties().SetString(keyattr::kEmail, "a/b:c*d\"e<f>g|h\\i?@x.org");
    EXPECT_EQ(ExportFileName(*migrated), "abcdefghi?@x.org.kkf");
}

// Read-only before Disabled before Once before Stored.
TEST_F(KeyCells, StatePrecedence) {
    const struct {
        bool plugin;
        bool removable;
        bool disabled;
        int storage;
        const char* state;
    } rows[] = {
        {true, false, true, 0, "Read-only"}, {true, true, true, 0, "Disabled"},
        {false, true, true, 0, "Disabled"},  {false, true, false, 3, "Once"},
        {false, true, false, 0, "Once"},     {true, true, false, 2, "Stored"},
        {false, true, false, 2, "Stored"},
    };
    // Each row builds either a plug-in key, whose last argument sets whether it can be removed, or
    // a peer key. It then sets the disabled flag and the storage state.
    for (const auto& row : rows) {
        std::unique_ptr<CAbstractAsymKey> key;
        if (row.plugin)
            key = std::make_unique<FakePluginKey>("Cert", "x@example.org", false, row.removable);
        else
            key = PeerKey("x@example.org", "X");
        key->Properties().SetUInt(keyattr::kDisabled, row.disabled ? 1 : 0);
        key->SetStorageState(row.storage);
        // Row one shows Read-only beating Disabled, rows two and three Disabled beating the
        // storage state, and storage 3 and 0 both read Once while 2 reads Stored.
        EXPECT_EQ(KeyCellText(*key, kColumnState), row.state)
            << row.plugin << row.removable << row.disabled << row.storage;
    }
}

TEST_F(KeyCells, RowImagesAndDimming) {
    auto closed = OwnKey("closed", "pw");
    auto open = OwnKey("open", "pw");
    ASSERT_TRUE(open->Open("pw"));
    auto bare = OwnKey("bare", "");
    ASSERT_TRUE(bare->Open(""));
    auto peer = PeerKey("bob@example.org", "Bob");
    auto disabled = PeerKey("bob@example.org", "Bob 2");
    disabled->Properties().SetUInt(keyattr::kDisabled, 1);
    auto expired = PeerKey("bob@example.org", "Bob 3");
    // This expiration time is what makes the key count as expired in the image and dimming checks
    // below.
    expired->Properties().SetTime(keyattr::kExpirationDate, 1000);
    // Own keys get image 2 when closed, 3 when open and 4 when opened without a password. Peer
    // keys get 0, or 1 when disabled or expired.
    EXPECT_EQ(KeyRowImage(*closed), 2);
    EXPECT_EQ(KeyRowImage(*open), 3);
    EXPECT_EQ(KeyRowImage(*bare), 4);
    EXPECT_EQ(KeyRowImage(*peer), 0);
    EXPECT_EQ(KeyRowImage(*disabled), 1);
    EXPECT_EQ(KeyRowImage(*expired), 1);
    open->Status().SetUInt(keyattr::kSecureStorage, 1);
    // An open key whose status marks secure storage switches from image 3 to 8.
    EXPECT_EQ(KeyRowImage(*open), 8);
    // A closed own key is dimmed like a disabled or expired peer key; an open own key and a plain
    // peer key are not.
    EXPECT_TRUE(IsKeyDimmed(*closed));
    EXPECT_FALSE(IsKeyDimmed(*open));
    EXPECT_FALSE(IsKeyDimmed(*peer));
    EXPECT_TRUE(IsKeyDimmed(*disabled));
    EXPECT_TRUE(IsKeyDimmed(*expired));
}

TEST_F(KeyCells, OrderByColumn) {
    // The last argument is the creation date the Date column orders by: 100, 300, 200, 250 and
    // 250.
    auto own = OwnKey("zed", "pw", "rsa1024", 100);
    auto peerA = PeerKey("a@example.org", "alice", "ecp256", 300);
    auto peerB = PeerKey("b@example.org", "Bob", "rsa1024", 200);
    auto unnamed = PeerKey("c@example.org", "", "rsa1024", 250);
    auto expired = PeerKey("d@example.org", "Aaron", "rsa1024", 250);
    expired->Properties().SetTime(keyattr::kExpirationDate, 1000);
    // Name: own keys first, then those not expired, then those with a name, then the text
    // without regard to case.
    EXPECT_LT(CompareKeys(*own, *peerA, kColumnName), 0);
    // alice before Bob holds only when case is ignored, since B sorts before a by character code.
    EXPECT_LT(CompareKeys(*peerA, *peerB, kColumnName), 0);
    EXPECT_GT(CompareKeys(*peerB, *peerA, kColumnName), 0);
    EXPECT_LT(CompareKeys(*peerB, *unnamed, kColumnName), 0);
    // The unnamed key still precedes Aaron, because not being expired ranks above having a name.
    EXPECT_LT(CompareKeys(*unnamed, *expired, kColumnName), 0);
    // Date: the newest first.
    EXPECT_LT(CompareKeys(*peerA, *peerB, kColumnDate), 0);
    // Both dates are 250, so Date alone ties them at 0.
    EXPECT_EQ(CompareKeys(*unnamed, *expired, kColumnDate), 0);
    // Key id: the greatest first, as unsigned numbers.
    peerA->Properties().SetInt64(keyattr::kId, 0x8000000000000000ULL);
    peerB->Properties().SetInt64(keyattr::kId, 1);
    // As a signed 64-bit value 0x8000000000000000 would be negative and sort last; read as
    // unsigned it is the greatest, so peerA comes first.
    EXPECT_LT(CompareKeys(*peerA, *peerB, kColumnKeyId), 0);
    // Size: the smaller first; equal sizes by the cipher name, backwards.
    EXPECT_LT(CompareKeys(*peerA, *peerB, kColumnSize), 0); // 256 before 1024
    auto ecp = PeerKey("e@example.org", "Ecp", "ecp256");
    ecp->Properties().SetString(keyattr::kCipher, "AAA");
    // Both keys are ecp256, so the sizes tie and the cipher names decide in reverse: ecp's AAA
    // comes after peerA's ECP.
    EXPECT_GT(CompareKeys(*ecp, *peerA, kColumnSize), 0); // same size: "ECP" before "AAA"
    // Cipher: by name, then the bigger first.
    EXPECT_LT(CompareKeys(*peerA, *peerB, kColumnCipher), 0); // "ECP" before "RSA"
    // Usage and trust: the most first.
    peerB->Properties().SetULong(keyattr::kUsageCount, 5);
    // peerB's usage count of 5 beats peerA, whose count was never set.
    EXPECT_LT(CompareKeys(*peerB, *peerA, kColumnUsage), 0);
    // Own keys read + in the Trust column and peer keys -, so the own key comes first.
    EXPECT_LT(CompareKeys(*own, *peerA, kColumnTrust), 0);
}

// ---- The view's logic on a keyring ----

class ScriptedViewUi : public CKrelViewUi {
public:
    // Each override records its call in a field below and answers from a scripted field, so a test
    // sets the answers before a command and checks the records after it.
    CMessageBoxes& Boxes() override { return boxes; }
    // Counts nested modal sections; a command that closes what it opens leaves modalDepth at 0.
    void ModalUi(bool open) override { modalDepth += open ? 1 : -1; }
    bool ChangePassword(CAbstractAsymKey& key) override {
        ++passwordChanges;
        // Without a scripted new password the change fails; otherwise the key's own ChangePassword
        // must accept oldPassword.
        return newPassword && key.ChangePassword(oldPassword, *newPassword);
    }
    std::optional<std::string> AskPassword(const CAbstractAsymKey& key) override {
        asked.push_back(key.GetName());
        // An unset typedPassword answers as a cancelled prompt.
        return typedPassword;
    }
    std::optional<std::string> AskExportPath(const std::string& proposed) override {
        proposedNames.push_back(proposed);
        return exportPath;
    }
    bool EditProperties(CAbstractAsymKey& key, bool showTrust) override {
        // The key list must never ask the properties dialog to show trust; any call with showTrust
        // set fails the test.
        EXPECT_FALSE(showTrust);
        // An unset newName means the dialog was cancelled, and the key is left unchanged.
        if (!newName)
            return false;
        key.SetName(*newName);
        return true;
    }
    // Collects each email the model reports, so tests can count these reports.
    void KeyAddressChanged(const std::string& email) override { addresses.push_back(email); }

    ScriptedBoxes boxes;
    int modalDepth = 0;
    int passwordChanges = 0;
    std::string oldPassword;
    std::optional<std::string> newPassword;
    std::optional<std::string> typedPassword;
    std::vector<std::string> asked;
    std::optional<std::string> exportPath;
    std::vector<std::string> proposedNames;
    std::optional<std::string> newName;
    std::vector<std::string> addresses;
};

// The view as the Qt layer runs it: registered with the keyring, updates queued and applied.
class KeyListView : public test::KeyringFixture {
protected:
    // Every test starts with the model's initial update run with both flags false.
    KeyListView() { m_model.InitialUpdate(false, false); }
    // Keyring changes reach the model as queued updates, and rows change only when ApplyPending
    // runs. Helpers that read rows therefore drain first.
    void Drain() { m_model.ApplyPending(); }
    // Selects the row whose key has the name.
    void SelectNamed(const std::string& name) {
        Drain();
        for (size_t i = 0; i < m_model.RowCount(); ++i)
            if (m_model.RowAt(i).key->GetName() == name) {
                m_model.Select(static_cast<int>(i));
                return;
            }
        // Reached only when no row has the name; FAIL returns from this helper, so the calling
        // test records the failure and goes on.
        FAIL() << "no row " << name;
    }
    bool Enabled(int command) {
        // The model fills enabled and checked for the command id it is given, as a menu update
        // would.
        CommandState state;
        state.id = command;
        m_model.OnUpdateCommand(state);
        return state.enabled;
    }
    bool Checked(int command) {
        CommandState state;
        state.id = command;
        m_model.OnUpdateCommand(state);
        return state.checked;
    }
    std::vector<std::string> Names() {
        Drain();
        std::vector<std::string> names;
        for (size_t i = 0; i < m_model.RowCount(); ++i)
            names.push_back(m_model.RowAt(i).key->GetName());
        return names;
    }

    // m_ui is declared before m_model, so it is built before the model takes a reference to it and
    // destroyed after the model.
    ScriptedViewUi m_ui;
    CKrelViewModel m_model{m_keyring, m_ui};
};

TEST_F(KeyListView, RowsFollowTheKeyring) {
    auto mine = OwnKey("mine", "pw");
    auto bob = PeerKey("bob@example.org", "Bob");
    Add(*mine);
    Add(*bob);
    // By name alone Bob would precede mine, but own keys come first.
    EXPECT_EQ(Names(), (std::vector<std::string>{"mine", "Bob"}));
    EXPECT_EQ(m_model.OwnKeyCount(), 1);
    // Generate is offered with one own key pair and withdrawn at two.
    EXPECT_TRUE(Enabled(kCmdGenerateKeyPair));
    // The cells of shown columns are filled, the hidden ones are not.
    EXPECT_EQ(m_model.RowAt(0).cells[kColumnCipher], "RSA");
    EXPECT_EQ(m_model.RowAt(0).cells[kColumnTrust], "");
    EXPECT_TRUE(m_model.RowAt(0).dimmed); // closed

    auto second = OwnKey("second", "pw", "ecp256");
    Add(*second);
    Drain();
    EXPECT_EQ(m_model.OwnKeyCount(), 2);
    EXPECT_FALSE(Enabled(kCmdGenerateKeyPair)); // two own key pairs are enough
    EXPECT_TRUE(Enabled(kCmdSaveKeys));

    // A change replaces the row's copy; a removal takes the row away.
    ASSERT_EQ(m_keyring.Login("pw", mine.get(), false), kLoginOpened);
    Drain();
    // FindRow locates mine's row, whose copy the login's update replaced, and that copy is no
    // longer dimmed.
    EXPECT_FALSE(m_model.RowAt(static_cast<size_t>(m_model.FindRow(*mine))).dimmed);
    ASSERT_TRUE(m_keyring.RemoveKey(*second, true));
    EXPECT_EQ(Names(), (std::vector<std::string>{"mine", "Bob"}));
    EXPECT_EQ(m_model.OwnKeyCount(), 1);

    // A key of a service that is not registered is no usable key; a filter hides keys.
    auto foreign = PeerKey("x@example.org", "Foreign");
    foreign->Properties().SetString(keyattr::kService, "Jabber");
    // AddKeyCopy succeeds, yet the row count stays at two.
    EXPECT_TRUE(m_keyring.AddKeyCopy(*foreign));
    EXPECT_EQ(Names().size(), 2u);
    m_model.SetRowFilter([](const CAbstractAsymKey& key) { return !key.HasPrivateKey(); });
    // RefreshViews is called after setting the filter so the rows are rebuilt under it.
    m_keyring.RefreshViews();
    EXPECT_EQ(Names(), (std::vector<std::string>{"Bob"}));
    // mine has a private key, so it is filtered out and the own key count drops to 0.
    EXPECT_EQ(m_model.OwnKeyCount(), 0);

    // Applying the Emptied hint directly, with no key, clears every row and the selection without
    // a drain.
    m_model.Apply(KeyringHint::Emptied, nullptr);
    EXPECT_EQ(m_model.RowCount(), 0u);
    EXPECT_EQ(m_model.SelectedKey(), nullptr);
}

TEST_F(KeyListView, HeaderClicksSortAndKeepTheSelection) {
    auto a = PeerKey("a@example.org", "Anna", "rsa1024", 100);
    auto b = PeerKey("b@example.org", "Bert", "rsa1024", 300);
    auto c = PeerKey("c@example.org", "Cleo", "rsa1024", 200);
    Add(*b);
    Add(*a);
    Add(*c);
    // The keys were added Bert, Anna, Cleo, yet the rows come in name order.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Anna", "Bert", "Cleo"}));
    SelectNamed("Cleo");
    m_model.SortBy(kColumnDate); // first click: the newest first
    // Dates are 100, 300 and 200, so newest first gives Bert, Cleo, Anna, and the selection
    // follows Cleo to row 1.
    EXPECT_EQ(Names(), (std::vector<std::string>{"Bert", "Cleo", "Anna"}));
    EXPECT_EQ(m_model.SelectedRow(), 1);
    m_model.SortBy(kColumnDate); // second click: reversed
    // The model counts the first click as ascending even though it puts the newest first; the
    // second click flips it.
    EXPECT_FALSE(m_model.SortAscending());
    EXPECT_EQ(Names(), (std::vector<std::string>{"Anna", "Cleo", "Bert"}));
    EXPECT_EQ(m_model.SelectedKey()->GetName(), "Cleo");
    // A refreshed key keeps its place in the order and its selection.
    c->SetName("Cleo");
    c->Properties().SetULong(keyattr::kTrust, 1);
    ASSERT_TRUE(m_keyring.UpdateKey(*c, true));
    EXPECT_EQ(Names(), (std::vector<std::string>{"Anna", "Cleo", "Bert"}));
    EXPECT_EQ(m_model.SelectedKey()->GetTrust(), 1u);
}

TEST_F(KeyListView, ColumnCommandsFlipTheirBit) {
    // Under the default visibility Date starts shown and SHA-512 Hash hidden.
    EXPECT_TRUE(Checked(kCmdColumnDate));
    EXPECT_FALSE(Checked(kCmdColumnSha512));
    EXPECT_TRUE(m_model.OnCommand(kCmdColumnSha512));
    EXPECT_TRUE(Checked(kCmdColumnSha512));
    // Each column command flips that column's bit in the ColumnVisibility setting and reports
    // itself handled.
    EXPECT_EQ(GetIntSetting(ColumnVisibility), kDefaultColumnVisibility | (1 << kColumnSha512));
    EXPECT_TRUE(m_model.OnCommand(kCmdColumnDate));
    EXPECT_FALSE(Checked(kCmdColumnDate));
    const int32_t expected =
        (kDefaultColumnVisibility | (1 << kColumnSha512)) & ~(1 << kColumnDate);
    EXPECT_EQ(GetIntSetting(ColumnVisibility), expected);
    // A plug-in's view shows a column without touching the setting.
    m_model.ShowColumn(kColumnTrust, true);
    EXPECT_TRUE(m_model.Columns().IsShown(kColumnTrust));
    EXPECT_EQ(GetIntSetting(ColumnVisibility), expected);
}

TEST_F(KeyListView, CommandStatesForEachKindOfKey) {
    auto closed = OwnKey("closed", "pw");
    auto peer = PeerKey("bob@example.org", "Bob");
    auto disabled = PeerKey("eve@example.org", "Eve");
    disabled->Properties().SetUInt(keyattr::kDisabled, 1);
    auto expired = PeerKey("old@example.org", "Old");
    expired->Properties().SetTime(keyattr::kExpirationDate, 1000);
    Add(*closed);
    Add(*peer);
    Add(*disabled);
    Add(*expired);
    // This certificate can be removed; the own certificate below cannot.
    FakePluginKey certificate("Cert", "dave@example.org", false, true);
    ASSERT_TRUE(m_keyring.AddKeyCopy(certificate));
    FakePluginKey ownCertificate("My cert", "me@example.org", true, false);
    ASSERT_TRUE(m_keyring.AddKeyCopy(ownCertificate));

    // The twelve commands, in the order their letters appear in each expected string.
    const int commands[] = {kCmdStoreKey,        kCmdRemoveKey,       kCmdChangePassword,
                            kCmdLoadKey,         kCmdUnloadKey,       kCmdSetDefaultKey,
                            kCmdExportSingleKey, kCmdEnablePublicKey, kCmdDisablePublicKey,
                            kCmdSetTrusted,      kCmdSetUntrusted,    kCmdKeyProperties};
    const struct {
        const char* name;
        const char* expected; // one letter per command: + enabled, . disabled
    } rows[] = {
        {"closed", ".+++.++....+"}, {"Bob", ".+....+.++.+"},  {"Eve", ".+....++.+.+"},
        {"Old", ".+....+..+.+"},    {"Cert", ".+......+..+"}, {"My cert", "...+.+.....+"},
    };
    for (const auto& row : rows) {
        SelectNamed(row.name);
        std::string states;
        for (const int command : commands)
            states += Enabled(command) ? '+' : '.';
        // No kind enables Store. The closed own key enables Remove, Change password, Load, Set
        // default, Export and Properties. Bob enables Remove, Export, Disable, Set trusted and
        // Properties; Eve has Enable instead of Disable, and Old has neither. The removable
        // certificate enables Remove, Disable and Properties; the own certificate enables Load,
        // Set default and Properties.
        EXPECT_EQ(states, row.expected) << row.name;
    }
    // Set as default is checked once the key is the default.
    SelectNamed("closed");
    EXPECT_FALSE(Checked(kCmdSetDefaultKey));
    EXPECT_TRUE(m_model.OnCommand(kCmdSetDefaultKey));
    EXPECT_TRUE(Checked(kCmdSetDefaultKey));
    // The default key's row shows its name in bold.
    EXPECT_TRUE(m_model.RowAt(static_cast<size_t>(m_model.SelectedRow())).boldName);
    // Nothing selected: nothing to act on.
    m_model.Select(-1);
    EXPECT_FALSE(Enabled(kCmdRemoveKey));
    EXPECT_FALSE(Enabled(kCmdKeyProperties));
    // With no selection, Remove still reports itself handled but asks nothing.
    EXPECT_TRUE(m_model.OnCommand(kCmdRemoveKey));
    EXPECT_TRUE(m_ui.boxes.shown.empty());
}

TEST_F(KeyListView, RemovingAsksWithTheRightText) {
    auto mine = OwnKey("mine", "pw");
    auto bob = PeerKey("bob@example.org", "Bob");
    Add(*mine);
    Add(*bob);
    SelectNamed("mine");
    // The scripted answer No keeps the key. The box is a warning whose default button is No.
    m_ui.boxes.answers = {false};
    EXPECT_TRUE(m_model.OnCommand(kCmdRemoveKey));
    ASSERT_EQ(m_ui.boxes.shown.size(), 1u);
    EXPECT_EQ(m_ui.boxes.shown[0].text, "Do you really want to delete this key pair?");
    EXPECT_EQ(m_ui.boxes.shown[0].caption, Text(kTextKeyDeletionCaption));
    EXPECT_EQ(m_ui.boxes.shown[0].icon, BoxIcon::Warning);
    EXPECT_TRUE(m_ui.boxes.shown[0].defaultNo);
    EXPECT_EQ(Names().size(), 2u);

    SelectNamed("Bob");
    m_ui.boxes.answers = {true};
    // kCmdDeleteKey on a peer key asks with the public-key text, which is shown as the second box.
    EXPECT_TRUE(m_model.OnCommand(kCmdDeleteKey));
    EXPECT_EQ(m_ui.boxes.shown[1].text, Text(kTextDeletePublicKey));
    // The prompt's modal section is closed again.
    EXPECT_EQ(m_ui.modalDepth, 0);
    EXPECT_EQ(Names(), (std::vector<std::string>{"mine"}));
    // Removed from the storage too: a new keyring does not find it.
    CKrelDoc reloaded;
    ASSERT_TRUE(reloaded.LoadKeyring());
    EXPECT_EQ(reloaded.GetCount(), 1u);
}

TEST_F(KeyListView, LoadAndUnload) {
    auto mine = OwnKey("mine", "secret");
    Add(*mine);
    SelectNamed("mine");
    // A wrong password is told; the typed password is tried on this key alone.
    m_ui.typedPassword = "wrong";
    EXPECT_TRUE(m_model.OnCommand(kCmdLoadKey));
    // Only mine is named in the prompt, so the typed password was tried on this key alone.
    EXPECT_EQ(m_ui.asked, (std::vector<std::string>{"mine"}));
    ASSERT_EQ(m_ui.boxes.shown.size(), 1u);
    EXPECT_EQ(m_ui.boxes.shown[0].text, "Wrong password");
    EXPECT_EQ(m_ui.boxes.shown[0].icon, BoxIcon::Error);
    Drain();
    EXPECT_FALSE(m_model.SelectedKey()->IsOpen());
    // Cancel does nothing more.
    m_ui.typedPassword.reset();
    EXPECT_TRUE(m_model.OnCommand(kCmdLoadKey));
    // Still one box: a cancelled prompt shows no error.
    EXPECT_EQ(m_ui.boxes.shown.size(), 1u);

    m_ui.typedPassword = "secret";
    EXPECT_TRUE(m_model.OnCommand(kCmdLoadKey));
    Drain();
    EXPECT_TRUE(m_model.SelectedKey()->IsOpen());
    // Image 3 is the open own key's image.
    EXPECT_EQ(m_model.RowAt(0).image, 3);
    // Load is disabled while the key is open.
    EXPECT_FALSE(Enabled(kCmdLoadKey));
    EXPECT_TRUE(m_model.OnCommand(kCmdUnloadKey));
    Drain();
    EXPECT_FALSE(m_model.SelectedKey()->IsOpen());
    // Unloading the only own key leaves no secret key open in the keyring.
    EXPECT_FALSE(m_keyring.AreSecretKeysOpen());

    // A key without a password opens without asking.
    auto bare = OwnKey("bare", "", "ecp256");
    Add(*bare);
    SelectNamed("bare");
    m_ui.asked.clear();
    EXPECT_TRUE(m_model.OnCommand(kCmdLoadKey));
    EXPECT_TRUE(m_ui.asked.empty());
    Drain();
    EXPECT_TRUE(m_model.SelectedKey()->IsOpen());
}

TEST_F(KeyListView, ExportProposesTheKeysNameAndWarnsWithoutPassword) {
    auto bare = OwnKey("My: key", "");
    Add(*bare);
    // The key's password is empty, which brings up the warning before any export.
    ASSERT_EQ(m_keyring.Login("", bare.get(), false), kLoginOpened);
    SelectNamed("My: key");
    // Not Yes: nothing is exported.
    m_ui.exportPath = m_home.Path() + "/out.kkf";
    EXPECT_TRUE(m_model.OnCommand(kCmdExportSingleKey));
    ASSERT_EQ(m_ui.boxes.shown.size(), 1u);
    EXPECT_EQ(m_ui.boxes.shown[0].text, Text(kTextExportWithoutPassword));
    EXPECT_EQ(m_ui.boxes.shown[0].caption, Text(kTextBadPasswordCaption));
    // No name was proposed, so the export dialog was never reached.
    EXPECT_TRUE(m_ui.proposedNames.empty());
    m_ui.boxes.answers = {true};
    EXPECT_TRUE(m_model.OnCommand(kCmdExportSingleKey));
    // The proposed name drops the colon from My: key, as ExportFileName does.
    EXPECT_EQ(m_ui.proposedNames, (std::vector<std::string>{"My key.kkf"}));
    EXPECT_TRUE(std::filesystem::exists(*m_ui.exportPath));
    // The warning is the only box of the second attempt; a successful export adds none.
    EXPECT_EQ(m_ui.boxes.shown.size(), 2u);
    // A file that cannot be written is told with the keyring's text.
    m_ui.boxes.answers = {true};
    m_ui.exportPath = m_home.Path() + "/missing/folder/out.kkf";
    EXPECT_TRUE(m_model.OnCommand(kCmdExportSingleKey));
    // The third attempt shows the warning again and then the error, which brings the total to four
    // boxes.
    ASSERT_EQ(m_ui.boxes.shown.size(), 4u);
    EXPECT_EQ(m_ui.boxes.shown[3].text, "Write error");
    EXPECT_EQ(m_ui.boxes.shown[3].icon, BoxIcon::Error);
}

TEST_F(KeyListView, PeerKeyCommandsAreSaved) {
    auto bob = PeerKey("bob@example.org", "Bob");
    Add(*bob);
    SelectNamed("Bob");
    EXPECT_TRUE(m_model.OnCommand(kCmdDisablePublicKey));
    EXPECT_TRUE(m_model.OnCommand(kCmdSetTrusted));
    Drain();
    EXPECT_TRUE(m_model.SelectedKey()->IsDisabled());
    // Set trusted stores trust 2.
    EXPECT_EQ(m_model.SelectedKey()->GetTrust(), 2u);
    EXPECT_EQ(m_model.RowAt(0).cells[kColumnState], "Disabled");
    // A new document reads the saved flags back from storage.
    CKrelDoc reloaded;
    ASSERT_TRUE(reloaded.LoadKeyring());
    KeyQuery query;
    query.account = "bob@example.org";
    // A disabled key is found by lookups but carries its flags.
    bool seen = false;
    reloaded.EnumKeys(
        [&](const CAbstractAsymKey& key) {
            seen = true;
            EXPECT_TRUE(key.IsDisabled());
            EXPECT_EQ(key.GetTrust(), 2u);
            return true;
        },
        std::nullopt, "", true, false);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(m_model.OnCommand(kCmdEnablePublicKey));
    Drain();
    EXPECT_FALSE(m_model.SelectedKey()->IsDisabled());
}

TEST_F(KeyListView, PropertiesAreKeptOnlyWhenChanged) {
    auto bob = PeerKey("bob@example.org", "Bob");
    Add(*bob);
    SelectNamed("Bob");
    // newName is unset, so the dialog counts as cancelled and no address change is reported.
    EXPECT_TRUE(m_model.OnCommand(kCmdKeyProperties)); // cancelled
    EXPECT_TRUE(m_ui.addresses.empty());
    m_ui.newName = "Robert";
    EXPECT_TRUE(m_model.OnCommand(kCmdKeyProperties));
    // A kept change reports the key's email once through KeyAddressChanged.
    EXPECT_EQ(m_ui.addresses, (std::vector<std::string>{"bob@example.org"}));
    EXPECT_EQ(Names(), (std::vector<std::string>{"Robert"}));
    CKrelDoc reloaded;
    ASSERT_TRUE(reloaded.LoadKeyring());
    KeyQuery query;
    query.account = "bob@example.org";
    // The new name was saved, since a fresh document finds it under the account.
    EXPECT_EQ(reloaded.FindKey(query)->GetName(), "Robert");
    // A key kept for this run only has no properties to keep.
    auto once = PeerKey("carol@example.org", "Carol");
    once->SetStorageState(3);
    ASSERT_TRUE(m_keyring.AddKeyCopy(*once));
    SelectNamed("Carol");
    m_ui.newName = "Caroline";
    EXPECT_TRUE(m_model.OnCommand(kCmdKeyProperties));
    // The count stays at 1, because renaming the run-only key reports no address change.
    EXPECT_EQ(m_ui.addresses.size(), 1u);
}

TEST_F(KeyListView, ChangingThePasswordSavesTheKey) {
    auto mine = OwnKey("mine", "old");
    Add(*mine);
    SelectNamed("mine");
    m_ui.oldPassword = "old";
    m_ui.newPassword = "new password";
    EXPECT_TRUE(m_model.OnCommand(kCmdChangePassword));
    EXPECT_EQ(m_ui.passwordChanges, 1);
    CKrelDoc reloaded;
    ASSERT_TRUE(reloaded.LoadKeyring());
    // Only the new password opens the reloaded keyring, so the model saved the key after the
    // dialog changed it.
    EXPECT_EQ(reloaded.Login("old", nullptr, false), kLoginWrongPassword);
    EXPECT_EQ(reloaded.Login("new password", nullptr, false), kLoginOpened);
}

TEST_F(KeyListView, DoubleClickAndContextMenu) {
    auto mine = OwnKey("mine", "");
    auto bob = PeerKey("bob@example.org", "Bob");
    Add(*mine);
    Add(*bob);
    Drain();
    // A closed own key is loaded, an open one unloaded, a peer's key shows its properties.
    m_model.OnDoubleClick(m_model.FindRow(*mine));
    Drain();
    EXPECT_TRUE(m_model.SelectedKey()->IsOpen());
    CKrelViewModel::ContextMenuPlan plan = m_model.PlanContextMenu();
    EXPECT_EQ(plan.defaultCommand, kCmdUnloadKey);
    // For the open own key, the menu drops the trust and enable commands and defaults to Unload.
    EXPECT_EQ(plan.removed,
              (std::vector<int>{kCmdSetTrusted, kCmdSetUntrusted, kCmdEnablePublicKey}));
    m_model.OnDoubleClick(m_model.FindRow(*mine));
    Drain();
    EXPECT_FALSE(m_model.SelectedKey()->IsOpen());
    EXPECT_EQ(m_model.PlanContextMenu().defaultCommand, kCmdLoadKey);

    m_ui.newName = "Bobby";
    // Bob is a peer key, so a double-click opens his properties, which renames him and reports his
    // email.
    m_model.OnDoubleClick(m_model.FindRow(*bob));
    EXPECT_EQ(m_ui.addresses.size(), 1u);
    SelectNamed("Bobby");
    EXPECT_EQ(m_model.PlanContextMenu().defaultCommand, kCmdKeyProperties);
    ASSERT_TRUE(m_model.OnCommand(kCmdDisablePublicKey));
    SelectNamed("Bobby");
    // Once Bobby is disabled, Disable is the last command removed from his menu.
    EXPECT_EQ(m_model.PlanContextMenu().removed.back(), kCmdDisablePublicKey);

    // A plug-in's view answers double-clicks itself.
    std::vector<std::string> clicked;
    // After SetDoubleClick, the callback gets the row's key instead of the model's own action.
    m_model.SetDoubleClick([&](const CAbstractAsymKey& key) { clicked.push_back(key.GetName()); });
    m_model.OnDoubleClick(0);
    EXPECT_EQ(clicked.size(), 1u);
    m_model.Select(-1);
    // With no selection, the menu has no default command, shown as 0.
    EXPECT_EQ(m_model.PlanContextMenu().defaultCommand, 0);
}

// Updates come from several threads at once and arrive whole on the view's thread.
TEST_F(KeyListView, UpdatesFromWorkersAreQueuedWithCopies) {
    std::vector<std::unique_ptr<CKrelKey>> peers;
    for (int i = 0; i < 8; ++i)
        peers.push_back(PeerKey("p" + std::to_string(i) + "@example.org", "P" + std::to_string(i)));
    std::vector<std::thread> workers;
    // Worker w adds keys w and w + 4, so the four threads add all eight keys, two each.
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&, w] {
            for (int i = w; i < 8; i += 4)
                EXPECT_TRUE(m_keyring.AddKeyCopy(*peers[static_cast<size_t>(i)]));
        });
    for (auto& worker : workers)
        worker.join();
    peers.clear(); // the queue holds copies
    // All eight rows arrive through the drain even though the original keys are gone.
    EXPECT_EQ(Names().size(), 8u);
}

} // namespace
} // namespace krel

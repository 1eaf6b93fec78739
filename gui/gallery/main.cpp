// The desktop interface's screens with sample content: the key list, the connections window and
// every dialog. With "--screenshots DIR" it saves a PNG of each to DIR (on a clock that only the
// program moves, so the timed questions stand still where the pictures want them); without, it
// shows the two windows and buttons that open each dialog.

#include "crypto/KeyPolicy.h"
#include "crypto/KrelDoc.h"
#include "crypto/KrelKey.h"
#include "foundation/ConfigManager.h"
#include "foundation/ProgramVersion.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "gui/connections/ConTree.h"
#include "gui/keylist/ChangePassword.h"
#include "gui/keylist/KeyProperty.h"
#include "gui/keylist/KrelView.h"
#include "gui/mainwindow/AboutBox.h"
#include "gui/mainwindow/AboutBoxModel.h"
#include "gui/questions/ADOMessageBox.h"
#include "gui/questions/DropCryptoLvlDlg.h"
#include "gui/questions/KeyConflictBox.h"
#include "gui/questions/KrelFtpAskDlg.h"
#include "gui/shared/GuiIds.h"
#include "gui/shared/Password.h"
#include "uikit/MenuXP.h"
#include "uikit/QtUi.h"
#include "uikit/gallery/Shots.h"

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>
#include <cstdio>
#include <fstream>
#include <iterator>

using namespace krel;
using namespace std::chrono_literals;

namespace {

// Reads a key fixture from the source tree's crypto/tests/keys directory, whole and as raw bytes.
std::string ReadFixture(const std::string& name) {
    std::ifstream in(std::string(KREL_SOURCE_DIR) + "/crypto/tests/keys/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A key of a fixture key pair: own (with its private half under the password) or a peer's.
std::unique_ptr<CKrelKey> SampleKey(const std::string& fixture, const std::string& cipher,
                                    const std::string& name, const std::string& email, uint64_t id,
                                    uint64_t created, bool own,
                                    const std::string& password = "pw") {
    CKrelKey::Fields fields;
    fields.email = email;
    fields.publicKey = ReadFixture(fixture + ".pub");
    // Only own keys get a private half, protected under the password that FillKeyring's Login
    // later uses ("pw" by default).
    if (own)
        fields.encryptedPrivateKey = ProtectPrivateText(ReadFixture(fixture + ".prv"), password);
    fields.creationTime = created;
    fields.name = name;
    fields.cipher = cipher;
    fields.id = id;
    // Own keys start at trust 2 and peers' keys at 0; FillKeyring overrides this per key.
    fields.trust = own ? 2 : 0;
    auto key = std::make_unique<CKrelKey>(fields);
    return key;
}

// The sample keyring: two own key pairs (one open and default) and five peers' keys in
// every state the list shows.
void FillKeyring(CKrelDoc& keyring) {
    // All times are in seconds, and creation dates are base plus a number of days: Erin's key, for
    // example, is created at base + 30 × 86400 and expires at base + 365 days.
    const uint64_t day = 86400;
    const uint64_t base = 1262304000; // 1 January 2010
    auto mine = SampleKey("rsa1024", "RSA", "Alice (home)", "alice@example.com", 0x3A41C2D0E5F60718,
                          base + 400 * day, true);
    // Marks this pair as the default one and gives it the highest usage count in the sample.
    mine->Properties().SetUInt(keyattr::kDefault, 1);
    mine->Properties().SetULong(keyattr::kUsageCount, 14);
    auto work = SampleKey("ecp256", "ECP", "Alice (work)", "alice@work.example.com",
                          0x9B07E1F24C3D5A60, base + 900 * day, true);
    work->Properties().SetULong(keyattr::kUsageCount, 3);
    auto bob = SampleKey("rsa1024", "RSA", "Bob", "bob@example.com", 0x1F2E3D4C5B6A7988,
                         base + 610 * day, false);
    // Bob is fully trusted (2) and Carol partly (1); Dave's key is disabled, Erin's expires and
    // Frank's is kept for this run only, so the list has one key in each of these states.
    bob->Properties().SetULong(keyattr::kTrust, 2);
    bob->Properties().SetULong(keyattr::kUsageCount, 9);
    auto carol = SampleKey("elgamal-dsa1024", "ElGamal/DSA", "Carol", "carol@example.net",
                           0x77AA55CC33EE1100, base + 720 * day, false);
    carol->Properties().SetULong(keyattr::kTrust, 1);
    carol->Properties().SetULong(keyattr::kUsageCount, 4);
    auto dave = SampleKey("ecp256", "ECP", "Dave", "dave@example.org", 0x0123456789ABCDEF,
                          base + 300 * day, false);
    dave->Properties().SetUInt(keyattr::kDisabled, 1);
    auto erin = SampleKey("rsa1024", "RSA", "Erin", "erin@example.org", kUnknownKeyId,
                          base + 30 * day, false);
    erin->Properties().SetTime(keyattr::kExpirationDate, base + 365 * day);
    auto frank = SampleKey("ecp256", "ECP", "Frank", "frank@example.com", 0x5555AAAA5555AAAA,
                           base + 1000 * day, false);
    frank->SetStorageState(0); // accepted for this run only
    // A key migrated from the first version keeps the all-ones identifier.
    erin->Properties().SetInt64(keyattr::kId, kUnknownKeyId);
    // Frank's key is not saved to storage; it is only added to the keyring below.
    for (CKrelKey* key : {mine.get(), work.get(), bob.get(), carol.get(), dave.get(), erin.get()})
        (void)key->SaveToStorage();
    // All seven keys go into the keyring, and then the open own key logs in with the sample
    // password.
    for (auto* key :
         {mine.get(), work.get(), bob.get(), carol.get(), dave.get(), erin.get(), frank.get()})
        (void)keyring.AddKeyCopy(*key);
    (void)keyring.Login("pw", mine.get(), false);
}

// Builds a snapshot for the MSN service, labelling each participant with its name followed by the
// service and account.
SessionSnapshot Conversation(uint64_t id, int level,
                             std::vector<std::pair<std::string, int>> participants) {
    SessionSnapshot session;
    session.sessionId = id;
    session.service = "MSN";
    session.level = level;
    for (const auto& [name, state] : participants) {
        ParticipantSnapshot p;
        p.name = name;
        p.state = state;
        p.label = name + " (MSN / alice@example.com)";
        session.participants.push_back(p);
    }
    return session;
}

// Five conversations: one authenticated, a two-party encrypted one that gets a group node, another
// encrypted one, and two unencrypted ones. The last has participant state 8, which StateImage does
// not know, so its item gets image 9.
void FillConnections(CConTree& tree) {
    tree.UpdateSession(Conversation(1, 3, {{"bob@example.com", 3}}));
    tree.UpdateSession(Conversation(2, 2, {{"carol@example.net", 2}, {"dave@example.org", 2}}));
    tree.UpdateSession(Conversation(3, 2, {{"frank@example.com", 2}}));
    tree.UpdateSession(Conversation(4, 1, {{"grace@example.org", 1}}));
    tree.UpdateSession(Conversation(5, 1, {{"heidi@example.org", 8}}));
}

using gallery::Shots;

// ---- The dialogs with sample content ----

CADOMessageBox* KeyQuestion(bool mismatch) {
    // Bob's key as received: an ECP key under the identifier the sample keyring gives Bob's RSA
    // key.
    auto received =
        SampleKey("ecp256", "ECP", "Bob", "bob@example.com", 0x1F2E3D4C5B6A7988, 1400000000, false);
    // The answer callback ignores its arguments, since the gallery only shows the box.
    auto* box = new CADOMessageBox(nullptr, kDialogKeyQuestion, [](auto&&...) {});
    PeerKeyQuestion question;
    if (mismatch) {
        // For a mismatch, the stored key is an RSA key with the same identifier and e-mail, so the
        // text shows two different hashes.
        auto stored = SampleKey("rsa1024", "RSA", "Bob", "bob@example.com", 0x1F2E3D4C5B6A7988,
                                1300000000, false);
        question.arrival = KeyArrival::Conflict;
        question.text = FormatText(kTextKeyMismatch, "bob@example.com", stored->GetHash().c_str(),
                                   received->GetHash().c_str());
        question.caption = Text(kTextKeyMismatchCaption);
    } else {
        question.arrival = KeyArrival::FirstKey;
        question.text = FormatText(kTextFirstKey, "bob@example.com", received->GetHash().c_str());
        question.caption = Text(kTextFirstKeyCaption);
        // A first key is asked about with an information icon rather than a warning.
        question.warning = false;
    }
    box->Model().SetKeyQuestion(question);
    return box;
}

CADOMessageBox* PluginQuestion() {
    PluginQuestionRecord record;
    record.text = "The certificate of carol@example.net expires in 5 days. Renew it now?";
    record.caption = "Certificates";
    record.buttons[0] = "Renew";
    record.buttons[1] = "Later";
    record.buttons[3] = "Never";
    record.limit1 = 60;
    record.style = 32;
    auto* box = new CADOMessageBox(nullptr, kDialogPluginQuestion, [](auto&&...) {});
    box->Model().SetEventName("PluginEvent");
    box->Model().SetPluginQuestion(record);
    return box;
}

int TakeScreenshots(const QString& dir, CKrelDoc& keyring) {
    CManualUiClock clock;
    // Widgets that take the default clock run on this manual one below, and their time moves only
    // through Advance.
    SetDefaultUiClock(&clock);
    Shots shots(dir);

    // The key list, with the bars of Trust and Usage shown as a plug-in's view would.
    {
        CKrelView view(keyring);
        (void)view.InitialUpdate(true, false);
        // The Trust and Usage columns are shown and SHA-1 hidden for this picture only; the second
        // list below keeps the start-up columns.
        view.Model().ShowColumn(kColumnTrust, true);
        view.Model().ShowColumn(kColumnUsage, true);
        view.Model().ShowColumn(kColumnSha1, false);
        // The keyring's rows are pushed into this model, and the pending changes are applied
        // before a row is selected.
        keyring.RefreshViews(&view.Model());
        view.Model().ApplyPending();
        view.SelectRow(2);
        view.resize(1000, 250);
        view.show();
        shots.Save(&view, QStringLiteral("key_list"));
        // The main window's list: its start-up columns.
        CKrelView main(keyring);
        (void)main.InitialUpdate(true, false);
        keyring.RefreshViews(&main.Model());
        main.Model().ApplyPending();
        // The list is sorted by date, with its first row selected.
        main.Model().SortBy(kColumnDate);
        main.SelectRow(0);
        main.resize(1180, 250);
        main.show();
        shots.Save(&main, QStringLiteral("key_list_by_date"));
        // Its context menu on a peer's key.
        main.SelectRow(main.Model().FindRow(*main.Model().RowAt(3).key));
        CMenuXP menu(&main);
        menu.LoadMenu(kMenuKeyContext, kToolbarMain, kToolbarKeyContext);
        // The plan names the commands to drop for the selected key and the default command;
        // UpdateCmdUI then sets the states of the remaining items from the model.
        const CKrelViewModel::ContextMenuPlan plan = main.Model().PlanContextMenu();
        for (const int command : plan.removed)
            menu.RemoveCommand(command);
        menu.SetDefaultItem(plan.defaultCommand);
        menu.UpdateCmdUI(main.Model());
        menu.popup(QPoint(40, 40));
        // Lets the popup show and paint before it is captured.
        QApplication::processEvents();
        shots.Save(&menu, QStringLiteral("key_list_menu"));
        menu.hide();
    }
    // The connections window.
    {
        CConTree tree;
        tree.SetUp();
        FillConnections(tree);
        // Under CConTreeModel's rules, the encrypted root's children are conversation 2's group
        // node followed by conversation 3's participant, so back() selects Frank's item.
        tree.setCurrentItem(
            tree.ItemOf(tree.Model().Find(CConTreeModel::kRootEncrypted)->children.back()));
        tree.resize(460, 330); // the longest entry whole
        tree.show();
        shots.Save(&tree, QStringLiteral("connections"));
        CMenuXP menu(&tree);
        menu.LoadMenu(kMenuConnectionContext, kToolbarConnectionContext);
        menu.popup(QPoint(40, 40));
        QApplication::processEvents();
        shots.Save(&menu, QStringLiteral("connections_menu"));
        menu.hide();
    }
    // The timed questions, a few seconds in.
    {
        CADOMessageBox* box = KeyQuestion(false);
        // Self-deletion is switched off so that each box can be deleted here after its picture.
        box->SetSelfDelete(false);
        box->Start();
        // This picture is taken before the clock moves; the next one is taken after 12 s.
        shots.Save(box, QStringLiteral("key_question_locked"));
        clock.Advance(12s);
        shots.Save(box, QStringLiteral("key_question"));
        delete box;
        box = KeyQuestion(true);
        box->SetSelfDelete(false);
        box->Start();
        // Each box is shot at a different point of its count-down: 20 s for the mismatch, 15 s for
        // the plug-in question, and 9 s and 5 s for the two below.
        clock.Advance(20s);
        shots.Save(box, QStringLiteral("key_question_mismatch"));
        delete box;
        box = PluginQuestion();
        box->SetSelfDelete(false);
        box->Start();
        clock.Advance(15s);
        shots.Save(box, QStringLiteral("plugin_question"));
        delete box;
        auto* drop = new CDropCryptoLvlDlg(nullptr, [](auto&&...) {});
        drop->SetSelfDelete(false);
        drop->Start();
        clock.Advance(9s);
        shots.Save(drop, QStringLiteral("drop_question"));
        delete drop;
        auto* transfer = new CKrelFtpAskDlg(nullptr, [](auto&&...) {});
        transfer->SetSelfDelete(false);
        FileTransferOffer offer;
        offer.peer = "grace@example.org";
        offer.fileName = "holiday photos.zip";
        // 7 340 032 bytes is exactly 7 × 1 048 576.
        offer.fileSize = 7340032;
        // The offer's text is added before Start, so the box shows its details from the start.
        transfer->AddDetails(FileTransferOfferText(offer));
        transfer->Start();
        clock.Advance(5s);
        shots.Save(transfer, QStringLiteral("file_transfer_question"));
        delete transfer;
    }
    // The modal dialogs, shown without running them.
    {
        // A key file's key under the identifier of the own secret key.
        auto stored = SampleKey("rsa1024", "RSA", "Alice (home)", "alice@example.com",
                                0x3A41C2D0E5F60718, 1262304000, true);
        auto fromFile = SampleKey("ecp256", "ECP", "Alice (home)", "alice@example.com",
                                  0x3A41C2D0E5F60718, 1400000000, true);
        // The key from the file has the same identifier and e-mail as the own secret key but a
        // different fixture and cipher, so the box is about replacing an own key.
        CKeyConflictBox conflict(KeyConflictQuestionOf(*fromFile, *stored));
        conflict.show();
        shots.Save(&conflict, QStringLiteral("key_conflict"));
    }
    {
        // A key file's copy of a contact's stored key, its e-mail in capitals and disabled.
        auto stored = SampleKey("rsa1024", "RSA", "Bob", "bob@example.org", 0x51D0C2A4E9B37F60,
                                1262304000, false);
        auto fromFile = SampleKey("rsa1024", "RSA", "Bob", "BOB@EXAMPLE.ORG", 0x51D0C2A4E9B37F60,
                                  1262304000, false);
        // Only the e-mail's case and the disabled flag differ from the stored key;
        // ChangedKeyFields compares the two, and its result goes into the question.
        fromFile->Properties().SetUInt(keyattr::kDisabled, 1);
        CKeyConflictBox conflict(
            KeyConflictQuestionOf(*fromFile, *stored, ChangedKeyFields(*stored, *fromFile)));
        conflict.show();
        shots.Save(&conflict, QStringLiteral("key_conflict_changed"));
    }
    {
        CPassword prompt;
        prompt.Model().SetHeading(kShortVersionText);
        int position = 0;
        // position is the cursor the keyring advances, and the loop stops at the first empty
        // result.
        for (auto key = keyring.GetFirstSecretKey(position); key;
             key = keyring.GetNextSecretKey(position))
            prompt.Model().AddKey(*key);
        prompt.Prepare();
        // The text is typed for the picture and cleared right after it.
        prompt.PasswordEdit()->setText(QStringLiteral("secret"));
        prompt.show();
        shots.Save(&prompt, QStringLiteral("password"));
        prompt.PasswordEdit()->clear();

        CChangePassword change;
        change.show();
        shots.Save(&change, QStringLiteral("change_password"));

        int at = 0;
        // The first secret key in the keyring's order is the one shown as own.
        auto own = keyring.GetFirstSecretKey(at);
        CKeyProperty ownProperties;
        ownProperties.SetKey(own.get());
        ownProperties.SetServiceNames({"MSN"});
        ownProperties.show();
        shots.Save(&ownProperties, QStringLiteral("key_properties_own"));

        KeyQuery query;
        query.account = "carol@example.net";
        // Carol's key is looked up by account; it is a peer's key, not an own one.
        auto peer = keyring.FindKey(query);
        CKeyProperty peerProperties;
        peerProperties.SetKey(peer.get());
        peerProperties.show();
        shots.Save(&peerProperties, QStringLiteral("key_properties_peer"));
        CKeyProperty fromList;
        fromList.SetKey(peer.get());
        // The same peer key, this time with the trust part hidden.
        fromList.SetShowTrust(false);
        fromList.show();
        shots.Save(&fromList, QStringLiteral("key_properties_from_list"));

        // Two sample plug-ins of different kinds appear in the text.
        CAboutBox about(AboutBoxText(
            {{"Backup", PluginKind::GUIAddOn}, {"Certificate", PluginKind::KeyManager}}));
        about.show();
        shots.Save(&about, QStringLiteral("about"));
    }
    SetDefaultUiClock(nullptr);
    // Unlike the key-generation gallery, only failed saves make the result 1.
    return shots.Failed() ? 1 : 0;
}

// The interactive gallery: both windows, and a button per dialog.
int ShowGallery(CKrelDoc& keyring) {
    QWidget window;
    window.setWindowTitle(QStringLiteral("KrelLite-MSN screens"));
    // The view and the tree become children of the splitter and so of the window on the stack,
    // which deletes them when ShowGallery returns.
    auto* view = new CKrelView(keyring);
    (void)view->InitialUpdate(true, false);
    auto* tree = new CConTree;
    tree->SetUp();
    FillConnections(*tree);
    // Closing a session from the tree's menu removes it straight away.
    tree->SetCloseSession([tree](uint64_t id) { tree->RemoveSession(id); });
    auto* splitter = new QSplitter(Qt::Vertical);
    splitter->addWidget(view);
    splitter->addWidget(tree);
    auto* buttons = new QHBoxLayout;
    // Each button runs its function on every click; add captures buttons by reference, so it is
    // only called while buttons exists.
    auto add = [&](const char* text, std::function<void()> open) {
        auto* button = new QPushButton(QString::fromUtf8(text));
        QObject::connect(button, &QPushButton::clicked, open);
        buttons->addWidget(button);
    };
    // Every click builds and starts a new box.
    add("Key question", [&] { KeyQuestion(false)->Start(); });
    add("Key mismatch", [&] { KeyQuestion(true)->Start(); });
    add("Plug-in question", [] { PluginQuestion()->Start(); });
    add("Drop encryption", [] { (new CDropCryptoLvlDlg(nullptr, [](auto&&...) {}))->Start(); });
    add("File transfer", [] { (new CKrelFtpAskDlg(nullptr, [](auto&&...) {}))->Start(); });
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(splitter, 1);
    layout->addLayout(buttons);
    // The list is filled only after the layout exists.
    keyring.RefreshViews(&view->Model());
    window.resize(1000, 640);
    window.show();
    // Runs until the window closes, and its result becomes the gallery's exit code.
    return QApplication::exec();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    gallery::UsePictureLook();
    CConfigManager settings;
    SetConfigManager(&settings);
    CKrelDoc keyring;
    // The sample keyring is built before either mode, so both show the same keys.
    FillKeyring(keyring);

    const QStringList args = QApplication::arguments();
    // indexOf gives -1 when the flag is missing, which selects the interactive gallery.
    const int at = static_cast<int>(args.indexOf(QStringLiteral("--screenshots")));
    int result = 0;
    if (at >= 0) {
        // The flag must be followed by a directory; without one, the program prints its usage and
        // ends with 2.
        if (at + 1 >= args.size()) {
            std::fprintf(stderr, "usage: gui_gallery [--screenshots DIR]\n");
            return 2;
        }
        result = TakeScreenshots(args[at + 1], keyring);
    } else {
        result = ShowGallery(keyring);
    }
    ClearConfigManager();
    return result;
}

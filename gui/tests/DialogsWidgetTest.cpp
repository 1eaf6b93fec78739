// The dialogs as windows, on the offscreen platform with a GUI clock that the tests tick: the
// timed questions answer through the named answer events at their times and lock their buttons
// first; the modal dialogs show their model and wipe what was typed.

#include "GuiTestSupport.h"
#include "QtTestApp.h"
#include "crypto/KeyPolicy.h"
#include "foundation/AnswerEvents.h"
#include "foundation/GuiDispatcher.h"
#include "foundation/GuiEventHandler.h"
#include "foundation/GuiQuestion.h"
#include "gui/keylist/ChangePassword.h"
#include "gui/keylist/KeyProperty.h"
#include "gui/questions/ADOMessageBox.h"
#include "gui/questions/DropCryptoLvlDlg.h"
#include "gui/questions/GuiKeyringPrompt.h"
#include "gui/questions/KeyConflictBox.h"
#include "gui/questions/KrelFtpAskDlg.h"
#include "gui/shared/Password.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <future>
#include <thread>

namespace krel {
namespace {

using namespace std::chrono_literals;
using Button = CADOMessageBoxModel::Button;

// Every test here runs on the manual UI clock: box timers fire only when a test calls Advance, so
// times such as 1500 ms or 45 s are reached exactly and at once.
class DialogsWidget : public test::KeyringFixture {
protected:
    void SetUp() override {
        // Makes sure the QApplication exists before any widget is built.
        test::TestApp();
        // Installed before any box starts, so the boxes' timers run on this clock.
        SetDefaultUiClock(&m_clock);
    }
    void TearDown() override {
        // Boxes that closed themselves are only queued for deletion; flushing them here destroys
        // them while the manual clock is still installed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        SetDefaultUiClock(nullptr);
    }
    // The answer a question's events received, or nothing (the events are checked at once).
    static std::optional<Answer> Received(CAnswerEvents& events) {
        return events.Wait(0ms, [] { return true; });
    }

    CManualUiClock m_clock;
};

TEST_F(DialogsWidget, TheKeyQuestionLocksItsButtonsThenRefusesAfter45Seconds) {
    // The box's model gets this same id below, which ties the box's answer to these events.
    const uint32_t id = 0x7001;
    auto events = CAnswerEvents::Create(kAddPublicKeyPrefix, id);
    ASSERT_TRUE(events);
    // A guarded pointer: it turns null once the box deletes itself, which the end of the test
    // checks.
    QPointer<CADOMessageBox> box = new CADOMessageBox();
    box->Model().SetEventId(id);
    box->Model().SetMessage("A key", "Caption", BoxIcon::Warning);
    box->Start();
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowTitle(), "Caption");
    EXPECT_TRUE(box->ProgressBar()->isVisible());
    // At 1400 ms all four answer buttons are still locked; the 100 ms step below reaches 1500 ms,
    // when they unlock.
    m_clock.Advance(1400ms);
    for (const Button b :
         {Button::Accept, Button::AcceptOnce, Button::RejectPermanently, Button::Reject})
        EXPECT_FALSE(box->ButtonWidget(b)->isEnabled());
    box->ButtonWidget(Button::Accept)->click(); // locked: nothing
    m_clock.Advance(100ms);
    EXPECT_TRUE(box->ButtonWidget(Button::Accept)->isEnabled());
    EXPECT_EQ(box->ProgressBar()->value(), 3);
    // 1500 + 43499 = 44999 ms, one short of the 45 s limit, so no answer has been sent yet; the
    // next millisecond refuses with Deny.
    m_clock.Advance(43499ms);
    EXPECT_FALSE(Received(*events).has_value());
    ASSERT_TRUE(box);
    m_clock.Advance(1ms);
    EXPECT_EQ(Received(*events), Answer::Deny);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(box.isNull()); // gone by itself
    EXPECT_EQ(m_clock.TimerCount(), 0u);
}

TEST_F(DialogsWidget, EveryButtonAndClosingAnswer) {
    // Each row gives a button, or none for closing the window, and the answer it must send both
    // through the events and through the answered signal; closing answers Deny, like Reject.
    const struct {
        std::optional<Button> button; // none: the window is closed
        Answer answer;
    } rows[] = {{Button::Accept, Answer::Accept},
                {Button::AcceptOnce, Answer::Other},
                {Button::RejectPermanently, Answer::Other2},
                {Button::Reject, Answer::Deny},
                {std::nullopt, Answer::Deny}};
    uint32_t id = 0x7100;
    for (const auto& row : rows) {
        // A fresh id per row keeps an earlier row's answer out of this row's events.
        auto events = CAnswerEvents::Create(kAddPublicKeyPrefix, ++id);
        auto* box = new CADOMessageBox();
        box->Model().SetEventId(id);
        std::vector<int> told;
        // The lambda holds told by reference; the deferred-delete flush at the end of the row
        // destroys the box before told leaves scope.
        QObject::connect(box, &CADOMessageBox::answered,
                         [&](int answer) { told.push_back(answer); });
        box->Start();
        // Past the 1500 ms lock, so the click below is taken.
        m_clock.Advance(1500ms);
        if (row.button)
            box->ButtonWidget(*row.button)->click();
        else
            box->close();
        EXPECT_EQ(Received(*events), row.answer);
        EXPECT_EQ(told, std::vector<int>{static_cast<int>(row.answer)});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

TEST_F(DialogsWidget, TheCheckBoxAndHiddenButtons) {
    // With the setting at 1 the delete-old-keys box starts checked; clicking it writes 0 back.
    SetIntSetting(DeleteOldKeysWhenAccepting, 1);
    auto* box = new CADOMessageBox();
    // Not self-deleting, so the test owns the box and deletes it itself.
    box->SetSelfDelete(false);
    // No label hides the button, while an empty label keeps the standard "&Reject" text, as
    // checked below.
    box->Model().SetButtonLabel(Button::AcceptOnce, std::nullopt);
    box->Model().SetButtonLabel(Button::Accept, "Use it");
    box->Model().SetButtonLabel(Button::Reject, "");
    box->Start();
    EXPECT_TRUE(box->DeleteOldKeysBox()->isVisible());
    EXPECT_TRUE(box->DeleteOldKeysBox()->isChecked());
    box->DeleteOldKeysBox()->click();
    EXPECT_EQ(GetIntSetting(DeleteOldKeysWhenAccepting), 0);
    EXPECT_FALSE(box->ButtonWidget(Button::AcceptOnce)->isVisible());
    EXPECT_EQ(box->ButtonWidget(Button::Accept)->text(), "Use it");
    EXPECT_EQ(box->ButtonWidget(Button::Reject)->text(), "&Reject");
    delete box; // unanswered: its question is refused as it goes
    auto* mismatch = new CADOMessageBox();
    mismatch->SetSelfDelete(false);
    PeerKeyQuestion question;
    question.arrival = KeyArrival::Conflict;
    // A conflict arrival shows no delete-old-keys box, and a zero timeout shows no progress bar.
    mismatch->Model().SetKeyQuestion(question);
    mismatch->Model().SetTimeout(0);
    mismatch->Start();
    EXPECT_FALSE(mismatch->DeleteOldKeysBox()->isVisible());
    EXPECT_FALSE(mismatch->ProgressBar()->isVisible());
    delete mismatch;
}

// The conflict question of a key file's key: "keep" is the default, Escape and closing keep,
// only the replace button replaces.
TEST_F(DialogsWidget, TheKeyConflictBoxKeepsUnlessToldToReplace) {
    CKeyringPrompt::KeyConflictQuestion question;
    question.caption = "Krel - Key conflict";
    question.text = "In your keyring: 1234\nIn the key file: abcd";
    question.keepLabel = "Keep the stored key";
    question.replaceLabel = "Replace it";
    const struct {
        const char* how;
        CKeyringPrompt::ConflictAnswer answer;
    } rows[] = {{"enter", CKeyringPrompt::ConflictAnswer::Keep},
                {"escape", CKeyringPrompt::ConflictAnswer::Keep},
                {"close", CKeyringPrompt::ConflictAnswer::Keep},
                {"replace", CKeyringPrompt::ConflictAnswer::Replace}};
    // A new box for each row, since each exec ends with an answer.
    for (const auto& row : rows) {
        CKeyConflictBox box(question);
        EXPECT_EQ(box.windowTitle(), "Krel - Key conflict");
        EXPECT_EQ(box.KeepButton()->text(), "Keep the stored key");
        EXPECT_EQ(box.ReplaceButton()->text(), "Replace it");
        EXPECT_EQ(box.defaultButton(), box.KeepButton());
        // Queued with zero delay so that it runs inside exec's event loop; exec blocks, so a key
        // press or click sent before it would come too early.
        QTimer::singleShot(0, &box, [&box, how = std::string(row.how)] {
            if (how == "enter")
                QTest::keyClick(&box, Qt::Key_Return);
            else if (how == "escape")
                QTest::keyClick(&box, Qt::Key_Escape);
            else if (how == "close")
                box.close();
            else
                box.ReplaceButton()->click();
        });
        (void)box.exec();
        EXPECT_EQ(box.Answer(), row.answer) << row.how;
    }
}

TEST_F(DialogsWidget, TheDropAndFileTransferQuestionsAnswerByThemselves) {
    auto drop = CAnswerEvents::Create(kDropCryptoLevelPrefix, 0x7201);
    auto transfer = CAnswerEvents::Create(kFileTransferPrefix, 0x7202);
    auto* dropBox = new CDropCryptoLvlDlg();
    dropBox->Model().SetEventId(0x7201);
    dropBox->Start();
    auto* transferBox = new CKrelFtpAskDlg();
    transferBox->Model().SetEventId(0x7202);
    transferBox->Start();
    // The drop question's OK is locked for the first 1500 ms; the transfer question's OK is usable
    // at once.
    EXPECT_FALSE(dropBox->OkButton()->isEnabled());
    EXPECT_TRUE(transferBox->OkButton()->isEnabled());
    m_clock.Advance(1500ms);
    EXPECT_TRUE(dropBox->OkButton()->isEnabled());
    // At 19.5 s the transfer question has not answered even though its bar shows 100; at 20 s it
    // refuses.
    m_clock.Advance(18000ms); // 19.5 s
    EXPECT_FALSE(Received(*transfer).has_value());
    EXPECT_EQ(transferBox->ProgressBar()->value(), 100);
    m_clock.Advance(500ms);
    EXPECT_EQ(Received(*transfer), Answer::Deny);
    // 20000 + 9500 = 29500 ms, and still no answer from the drop question; at 30 s it answers
    // Accept.
    m_clock.Advance(9500ms);
    EXPECT_FALSE(Received(*drop).has_value());
    m_clock.Advance(500ms);
    EXPECT_EQ(Received(*drop), Answer::Accept); // encryption is kept
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(m_clock.TimerCount(), 0u);

    // Closing the drop question keeps encryption too; its Cancel button drops it.
    auto closed = CAnswerEvents::Create(kDropCryptoLevelPrefix, 0x7203);
    auto* again = new CDropCryptoLvlDlg();
    again->Model().SetEventId(0x7203);
    again->Start();
    // Closed without any wait: still Accept, not Deny.
    again->close();
    EXPECT_EQ(Received(*closed), Answer::Accept);
    auto dropped = CAnswerEvents::Create(kDropCryptoLevelPrefix, 0x7204);
    auto* third = new CDropCryptoLvlDlg();
    third->Model().SetEventId(0x7204);
    third->Start();
    // As with OK above, the clock first passes 1500 ms; the Cancel click then drops encryption
    // with Deny.
    m_clock.Advance(1500ms);
    third->CancelButton()->click();
    EXPECT_EQ(Received(*dropped), Answer::Deny);
}

TEST_F(DialogsWidget, ThePasswordPrompt) {
    auto one = OwnKey("one", "pw");
    auto two = OwnKey("two", "pw", "ecp256");
    // Marks two as default: Fill first preselects index 0, then moves to 1 for the default key,
    // which the list's current index shows.
    two->Properties().SetUInt(keyattr::kDefault, 1);
    {
        // With a single key the list is disabled, and Quit stays enabled because ClearForMenu is
        // not called.
        CPassword prompt;
        prompt.Model().AddKey(*one);
        prompt.Prepare();
        EXPECT_FALSE(prompt.KeyList()->isEnabled());
        EXPECT_TRUE(prompt.QuitButton()->isEnabled());
    }
    CPassword prompt;
    // ClearForMenu disables Quit for this second prompt, as checked below.
    prompt.Model().ClearForMenu();
    prompt.Model().AddKey(*one);
    prompt.Model().AddKey(*two);
    prompt.Prepare();
    EXPECT_TRUE(prompt.KeyList()->isEnabled());
    EXPECT_EQ(prompt.KeyList()->count(), 2);
    EXPECT_EQ(prompt.KeyList()->currentIndex(), 1);
    EXPECT_FALSE(prompt.QuitButton()->isEnabled());
    prompt.PasswordEdit()->setText("typed");
    // Accepting leaves the edit empty, while the model holds the text until TakePassword.
    prompt.accept();
    EXPECT_EQ(prompt.result(), QDialog::Accepted);
    EXPECT_TRUE(prompt.PasswordEdit()->text().isEmpty());
    EXPECT_EQ(prompt.Model().TakePassword(), "typed");
    // The user never changed the list, so no key is selected even though index 1 was preselected.
    EXPECT_EQ(prompt.Model().SelectedKey(), nullptr);
}

TEST_F(DialogsWidget, ThePasswordChangeStaysOpenUntilItWorks) {
    auto key = OwnKey("mine", "old");
    // The dialog's message boxes go here; shown lists each one it asked for.
    test::ScriptedBoxes boxes;
    CChangePassword dialog(nullptr, &boxes);
    dialog.SetKey(key.get());
    dialog.show();
    dialog.CurrentEdit()->setText("old");
    dialog.NewEdit()->setText("new password");
    dialog.ConfirmEdit()->setText("other password");
    // Mismatched new and confirm fields: the dialog stays open and shows one box.
    dialog.OkButton()->click();
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "Passwords are not identical");
    EXPECT_TRUE(dialog.NewEdit()->text().isEmpty()); // what was typed is gone
    dialog.CurrentEdit()->setText("old");
    dialog.NewEdit()->setText("new password");
    dialog.ConfirmEdit()->setText("new password");
    dialog.OkButton()->click();
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(key->Open("new password"));
}

TEST_F(DialogsWidget, KeyPropertiesChangeTheKeyOnlyOnOk) {
    auto peer = PeerKey("bob@example.org", "Bob");
    {
        CKeyProperty dialog;
        dialog.SetKey(peer.get());
        dialog.show();
        EXPECT_EQ(dialog.NameEdit()->maxLength(), 45);
        EXPECT_FALSE(dialog.AccountCombo()->isEnabled());
        EXPECT_TRUE(dialog.TrustSlider()->isEnabled());
        EXPECT_FALSE(dialog.MoreOptionsButton()->isVisible());
        dialog.TrustSlider()->setValue(2); // moved, not released: still kept on OK
        // Rejecting leaves the key's trust at 0 and reports no change.
        dialog.reject();
        EXPECT_EQ(peer->GetTrust(), 0u);
        EXPECT_FALSE(dialog.Changed());
    }
    CKeyProperty dialog;
    dialog.SetKey(peer.get());
    dialog.show();
    dialog.TrustSlider()->setValue(2);
    dialog.accept();
    EXPECT_TRUE(dialog.Changed());
    EXPECT_EQ(peer->GetTrust(), 2u);

    auto own = OwnKey("mine", "pw");
    CKeyProperty ownDialog;
    ownDialog.SetKey(own.get());
    ownDialog.SetServiceNames({"MSN"});
    ownDialog.show();
    // An own key's trust cannot be set; its service is chosen instead.
    EXPECT_FALSE(ownDialog.TrustSlider()->isEnabled());
    EXPECT_EQ(ownDialog.ServiceCombo()->currentText(), "MSN");
    ownDialog.ServiceCombo()->setCurrentIndex(0);
    // setCurrentIndex alone does not emit activated, which Qt sends only for user choices, so the
    // test emits it; the first entry stores the service as "*".
    emit ownDialog.ServiceCombo()->activated(0);
    ownDialog.accept();
    EXPECT_EQ(own->GetService(), "*");
}

} // namespace
} // namespace krel

namespace krel {
namespace {

// The keyring's prompt on the GUI: the password prompt runs modally and hands back the typed
// password and the chosen key; from another thread nothing waits for the GUI thread.
TEST_F(DialogsWidget, TheKeyringPromptRunsThePasswordPrompt) {
    auto one = OwnKey("one", "pw");
    auto two = OwnKey("two", "pw", "ecp256");
    std::vector<std::unique_ptr<CAbstractAsymKey>> keys;
    keys.push_back(one->Clone());
    keys.push_back(two->Clone());
    CGuiKeyringPrompt prompt;
    int modal = 0;
    // Counts modal dialogs opened minus closed; 0 after the call means the prompt closed what it
    // opened.
    prompt.SetModalCounter([&](bool open) { modal += open ? 1 : -1; });
    // Runs once AskPassword's modal loop is up, and answers the dialog it finds as the active
    // modal widget.
    QTimer::singleShot(0, [] {
        auto* dialog = qobject_cast<CPassword*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        dialog->KeyList()->setCurrentIndex(1);
        // Emitted by hand because a programmatic index change does not emit activated; this way
        // the choice counts as the user's and comes back as selected 1.
        emit dialog->KeyList()->activated(1);
        dialog->PasswordEdit()->setText("typed");
        dialog->accept();
    });
    std::string password;
    int selected = -1;
    EXPECT_EQ(prompt.AskPassword(keys, password, selected), CKeyringPrompt::PasswordAnswer::Ok);
    EXPECT_EQ(password, "typed");
    EXPECT_EQ(selected, 1);
    EXPECT_EQ(modal, 0);

    // From a thread other than the GUI thread the prompt returns at once: Cancel, chosen reset
    // from 7 to -1, and No to the yes/no question.
    std::thread worker([&] {
        std::string other;
        int chosen = 7;
        EXPECT_EQ(prompt.AskPassword(keys, other, chosen), CKeyringPrompt::PasswordAnswer::Cancel);
        EXPECT_EQ(chosen, -1);
        EXPECT_FALSE(prompt.AskYesNo("Really?", "Caption"));
    });
    worker.join();
}

// The core's file-transfer question reaches its box through the glue's queue: the box shows
// the offer, and the asking thread, which waits meanwhile, gets the button's answer or the
// refusal 20 s later.
TEST_F(DialogsWidget, TheCoresFileTransferQuestionIsAnsweredByItsBox) {
    // Shows the transfer box for AskFileTransfer and hands every other question to the base
    // handler.
    class Receiver : public CGuiEventHandler {
    public:
        QPointer<CKrelFtpAskDlg> box;

    protected:
        void OnQuestion(GuiMessage message, const GuiQuestion& question) override {
            if (message == GuiMessage::AskFileTransfer)
                box = ShowFileTransferQuestion(nullptr, question);
            else
                CGuiEventHandler::OnQuestion(message, question);
        }
    } receiver;
    CGuiMessageQueue queue;
    queue.Attach(receiver);
    // Scoped publication: the dispatcher is cleared even when an ASSERT returns early.
    struct Published {
        explicit Published(CGuiMessageQueue& queue) { SetGuiDispatcher(&queue); }
        ~Published() { SetGuiDispatcher(nullptr); }
    } published(queue);

    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept);
        auto offer = std::make_shared<FileTransferOffer>();
        offer->peer = "bob@example.com";
        offer->fileName = "report.pdf";
        offer->fileSize = 73000;
        // AskFileTransfer blocks until the box answers, so it runs on another thread while this
        // one plays the GUI thread.
        auto asked = std::async(std::launch::async, [offer] { return AskFileTransfer(offer); });
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Drains the queue by hand until the box is shown, for at most 10 s.
        while (receiver.box.isNull() && std::chrono::steady_clock::now() < deadline) {
            queue.DispatchPending();
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_FALSE(receiver.box.isNull());
        bool offerShown = false;
        for (const QLabel* label : receiver.box->findChildren<QLabel*>())
            offerShown = offerShown || label->text().contains(
                                           "\"report.pdf\" (73000 bytes) from bob@example.com");
        EXPECT_TRUE(offerShown);
        // The asking thread is still waiting while the box is open.
        EXPECT_EQ(asked.wait_for(0ms), std::future_status::timeout);
        if (accept)
            receiver.box->OkButton()->click();
        else
            m_clock.Advance(20000ms);
        EXPECT_EQ(asked.get(), accept);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(receiver.box.isNull()) << "the box deletes itself once it answered";
    }
    queue.Detach();
}

} // namespace
} // namespace krel

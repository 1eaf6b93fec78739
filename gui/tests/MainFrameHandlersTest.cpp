// The main window's handlers of the core's messages, driven through the glue: notices with
// their look and the repeat filter, the decision on a received key (every path answers), the
// key password prompt, and the update check's result.

#include "FakeFrameUi.h"
#include "crypto/GuiKeyGlue.h"
#include "foundation/ConfigManager.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "gui/mainwindow/NotificationStyle.h"
#include "gui/update/UpdateResult.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

using namespace std::chrono_literals;
using test::MainFrameTest;
using test::MakePublicKey;
using test::MakeSecretKey;

// Each row pairs a notice kind with the sound setting, icon index and colour its style must carry.
// A nullopt field requires the style to leave that part unset, so kinds 7, 8, 25 and -1 must come
// back with no sound, icon or colour at all.
TEST(NotificationStyle, TheKindTable) {
    struct Row {
        int kind;
        // The fields are optional so that a row can demand "nothing here" rather than a default
        // value.
        std::optional<int> sound;
        std::optional<int> icon;
        std::optional<uint32_t> colour;
    };
    const Row rows[] = {
        {1, SoundNoCrypt, 0, 0x009664FF},
        {10, SoundNoCrypt, 0, 0x009664FF},
        {18, SoundNoCrypt, 0, 0x009664FF},
        {2, SoundDH, 1, 0x00FFBE9A},
        {14, SoundDH, 1, 0x00FFBE9A},
        {3, SoundRSA, 2, 0x0096FF64},
        {15, SoundRSA, 2, 0x0096FF64},
        {4, SoundRSA, 8, 0x0096FF64},
        {5, SoundRSA, 9, 0x0096FF64},
        {6, SoundRSA, 10, 0x0096FF64},
        {9, SoundWaitAnswer, 5, 0x0064FAFA},
        {11, SoundRefused, 4, 0x0064FAFA},
        {17, SoundRefused, 4, 0x0064FAFA},
        {19, SoundRefused, 4, 0x0064FAFA},
        {12, SoundError, 3, 0x009664FF},
        {13, SoundRefused, 3, 0x009664FF},
        {16, std::nullopt, 6, 0x0064FAFA},
        {20, std::nullopt, 7, 0x00FFBE9A},
        {21, std::nullopt, 7, 0x00FFDDCC},
        {22, std::nullopt, 7, 0x0096FF64},
        {23, std::nullopt, 7, 0x0064FAFA},
        {24, std::nullopt, 7, 0x009664FF},
        {7, std::nullopt, std::nullopt, std::nullopt},
        {8, std::nullopt, std::nullopt, std::nullopt},
        {25, std::nullopt, std::nullopt, std::nullopt},
        {-1, std::nullopt, std::nullopt, std::nullopt},
    };
    // Each row is checked field by field. The kind is streamed into every failure message so that
    // a mismatch names its row.
    for (const Row& row : rows) {
        const NotificationStyle style = NotificationStyleFor(row.kind);
        EXPECT_EQ(style.soundSetting, row.sound) << row.kind;
        EXPECT_EQ(style.icon, row.icon) << row.kind;
        EXPECT_EQ(style.colour, row.colour) << row.kind;
    }
}

// The settings are written before Create, so the model starts with balloons and sounds on, a
// 7-second delay, a file for SoundRSA and an empty SoundNoCrypt. By the table above, kind 3 uses
// SoundRSA and kind 1 uses SoundNoCrypt, and the tests below rely on both.
class NoticeTest : public MainFrameTest {
protected:
    NoticeTest() {
        SetIntSetting(Balloon, 1);
        SetIntSetting(Sound, 1);
        SetIntSetting(BalloonDelay, 7);
        SetStringSetting(SoundRSA, "/sounds/secure.wav");
        // Left empty on purpose: kind 1 uses this setting, and the next test expects it to play
        // nothing.
        SetStringSetting(SoundNoCrypt, "");
        m_model->Create();
    }
};

// Kind 3 maps to icon 2 and the colour checked here, as in the table. The delay comes from
// BalloonDelay, and the sound is the path stored for SoundRSA.
TEST_F(NoticeTest, ANoticeShowsABalloonAndPlaysItsKindsSound) {
    PostNotification(3, "Authenticated: bob@example.org");
    ASSERT_EQ(m_ui.balloons.size(), 1u);
    EXPECT_EQ(m_ui.balloons[0].text, "Authenticated: bob@example.org");
    EXPECT_EQ(m_ui.balloons[0].icon, 2);
    EXPECT_EQ(m_ui.balloons[0].colour, 0x0096FF64u);
    EXPECT_EQ(m_ui.balloons[0].delaySeconds, 7);
    EXPECT_TRUE(m_ui.balloons[0].optionsLink); // ShowUITab is on by default
    // Without a third argument, the notice tells about conversation 0.
    EXPECT_EQ(m_ui.balloons[0].conversation, 0U);
    EXPECT_EQ(m_ui.sounds, std::vector<std::string>{"/sounds/secure.wav"});

    // A kind whose sound setting is empty plays nothing; a kind without a row keeps the
    // balloon's own look.
    PostNotification(1, "Unencrypted: eve@example.org", 42);
    // Kind 8 has no row in the style table, so its balloon gets neither an icon nor a colour.
    PostNotification(8, "Something else");
    // Still one sound: kind 1's setting is empty, and kind 8 has no sound setting.
    EXPECT_EQ(m_ui.sounds.size(), 1u);
    ASSERT_EQ(m_ui.balloons.size(), 3u);
    EXPECT_EQ(m_ui.balloons[1].conversation, 42U); // the conversation it tells about
    EXPECT_FALSE(m_ui.balloons[2].icon.has_value());
    EXPECT_FALSE(m_ui.balloons[2].colour.has_value());

    // Balloons and sounds off: nothing.
    ASSERT_TRUE(m_model->OnCommand(kCmdToggleBalloons));
    ASSERT_TRUE(m_model->OnCommand(kCmdToggleSounds));
    // Both toggles turned the stored settings from 1 to 0. The next post shows the handler reads
    // them at each notice: the counts stay at 3 balloons and 1 sound.
    EXPECT_EQ(GetIntSetting(Balloon), 0);
    EXPECT_EQ(GetIntSetting(Sound), 0);
    PostNotification(3, "Another text");
    EXPECT_EQ(m_ui.balloons.size(), 3u);
    EXPECT_EQ(m_ui.sounds.size(), 1u);
}

// The filter keys on the exact text and counts from the admission, not from the last repeat. The
// text admitted at t = 0 is refused at t = 5 and admitted again at t = 13.
TEST_F(NoticeTest, TheSameTextIsShownOnceWithinThirteenSeconds) {
    const std::string text = "Encrypted: bob@example.org";
    PostNotification(3, text); // t = 0
    m_clock.Advance(5s);
    // Refused 5 s after its admission, so no balloon and no sound; carol's different text still
    // gets both.
    PostNotification(3, text); // t = 5: a repeat, no balloon, no sound
    PostNotification(3, "Encrypted: carol@example.org");
    EXPECT_EQ(m_ui.balloons.size(), 2u);
    EXPECT_EQ(m_ui.sounds.size(), 2u);
    // 13 s after the first admission, and 8 s after the repeat at t = 5: the repeat did not extend
    // the window.
    m_clock.Advance(8s);
    PostNotification(3, text); // t = 13: shown again
    EXPECT_EQ(m_ui.balloons.size(), 3u);
    EXPECT_EQ(m_ui.sounds.size(), 3u);
    // The case counts; the entry of 13 s ago was forgotten (carol's, 8 s old, is kept).
    PostNotification(3, "ENCRYPTED: bob@example.org");
    // Upper case makes it a different text, so it is admitted.
    EXPECT_EQ(m_ui.balloons.size(), 4u);
    // Three entries remain: carol's from t = 5, bob's renewed one from t = 13, and the upper-case
    // text.
    EXPECT_EQ(m_model->RegulatorSize(), 3u);

    // The regulator by itself: a repeat does not renew the time.
    CBalloonRegulator regulator;
    // The regulator alone, with bare numbers: 105 and 112 lie within 13 of the admission at 100.
    // The refusal at 105 does not move that start, so 113 is admitted.
    EXPECT_TRUE(regulator.Admit("a", 100));
    EXPECT_FALSE(regulator.Admit("a", 105));
    EXPECT_FALSE(regulator.Admit("a", 112));
    EXPECT_TRUE(regulator.Admit("a", 113));
}

// The notice shows only for ProtocolVersionWarning 1 with CheckForUpdate 0. A counter changes each
// text, so the repeat filter cannot be what hides a balloon.
TEST_F(NoticeTest, TheProtocolVersionNoticeIsShownOnlyWithoutTheUpdateCheck) {
    struct Case {
        int warning;
        int checkForUpdate;
        bool shown;
    };
    int n = 0;
    for (const Case c : {Case{1, 1, false}, Case{0, 0, false}, Case{1, 0, true}}) {
        SetIntSetting(ProtocolVersionWarning, c.warning);
        SetIntSetting(CheckForUpdate, c.checkForUpdate);
        // Counted as a difference, because balloons pile up across the cases.
        const size_t before = m_ui.balloons.size();
        PostNotification(kProtocolVersionNoticeKind, "Newer version " + std::to_string(n++));
        EXPECT_EQ(m_ui.balloons.size() - before, c.shown ? 1u : 0u);
    }
}

// ---- a peer's key ----

class KeyQuestionTest : public MainFrameTest {
protected:
    // A peer's key as it arrives in a negotiation: decided by the keyring's policy, which asks
    // through the glue where it must; the window shows the box (the fake's box answers
    // keyQuestionAnswer at once).
    bool Ask(const CAbstractAsymKey& key) { return CKeyPolicy(*m_keyring).DecideOnPeerKey(key); }

    // Builds a peer key from a named fixture: ECP for "ecp256" and RSA otherwise, with service
    // "MSN" and the given id. The tests below tell "same identifier" from "another key of the
    // account" by this id.
    static std::unique_ptr<CKrelKey> Peer(const std::string& fixture, const std::string& email,
                                          uint64_t id) {
        auto key = MakePublicKey(fixture, fixture == "ecp256" ? "ECP" : "RSA", email);
        key->Properties().SetString(keyattr::kService, "MSN");
        key->Properties().SetInt64(keyattr::kId, id);
        return key;
    }
    // The number of keys stored, used to see whether a decision added anything.
    size_t Count() { return m_keyring->GetCount(); }
    // A query that matches keys by account alone.
    static KeyQuery Account(const std::string& account) {
        KeyQuery query;
        query.account = account;
        return query;
    }
};

// NewKeyBehavior decides for an unknown account: 2 refuses silently, 1 stores silently and 0 asks.
// ExistingKeyBehavior decides the same way for a new id on a known account. Every path returns a
// result, and only the asking ones add to keyQuestions.
TEST_F(KeyQuestionTest, EveryPathOfTheDecisionAnswers) {
    // A new contact, by "NewKeyBehavior".
    auto bob = Peer("rsa1024", "bob@example.org", 0xB0B);
    // With 2 the key is refused without a box, and nothing is stored.
    SetIntSetting(NewKeyBehavior, 2);
    EXPECT_FALSE(Ask(*bob));
    EXPECT_EQ(Count(), 0u);
    SetIntSetting(NewKeyBehavior, 0);
    // With 0 the first-key box appears, and the Deny answer leaves the keyring empty.
    m_ui.keyQuestionAnswer = Answer::Deny;
    EXPECT_FALSE(Ask(*bob));
    ASSERT_EQ(m_ui.keyQuestions.size(), 1u);
    EXPECT_EQ(m_ui.keyQuestions[0].caption, "First key");
    EXPECT_EQ(m_ui.keyQuestions[0].text,
              FormatText(kTextFirstKey, "bob@example.org", bob->GetHash().c_str()));
    EXPECT_FALSE(m_ui.keyQuestions[0].warningIcon);
    EXPECT_FALSE(m_ui.keyQuestions[0].hasStored);
    SetIntSetting(NewKeyBehavior, 1);
    EXPECT_TRUE(Ask(*bob)); // stored without a box
    EXPECT_EQ(Count(), 1u);
    EXPECT_EQ(m_ui.keyQuestions.size(), 1u);
    auto stored = m_keyring->FindKey(Account("bob@example.org"));
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored->GetStorageState(), 2);

    // The same key again: known, accepted without a box.
    EXPECT_TRUE(Ask(*bob));
    EXPECT_EQ(m_ui.keyQuestions.size(), 1u);

    // Another key under the same identifier: the mismatch box with both hashes.
    auto impostor = Peer("ecp256", "bob@example.org", 0xB0B);
    // Cipher and size are copied from the stored key, so the two keys share id, account, cipher
    // and size. The mismatch box still appears, and it quotes the stored hash.
    impostor->Properties().SetString(keyattr::kCipher, "RSA");
    impostor->Properties().SetULong("size", stored->GetSize());
    m_ui.keyQuestionAnswer = Answer::Accept;
    // Accepting the mismatch box makes the decision true.
    EXPECT_TRUE(Ask(*impostor));
    ASSERT_EQ(m_ui.keyQuestions.size(), 2u);
    EXPECT_EQ(m_ui.keyQuestions[1].caption, "Key doesn't match");
    EXPECT_TRUE(m_ui.keyQuestions[1].mismatch);
    EXPECT_TRUE(m_ui.keyQuestions[1].hasStored);
    EXPECT_NE(m_ui.keyQuestions[1].text.find(stored->GetHash()), std::string::npos);

    // Another key of the known account, by "ExistingKeyBehavior".
    auto second = Peer("ecp256", "bob@example.org", 0xB0C);
    // A new id under a known account goes by ExistingKeyBehavior; with 2 it is refused and no box
    // appears.
    SetIntSetting(ExistingKeyBehavior, 2);
    EXPECT_FALSE(Ask(*second));
    SetIntSetting(ExistingKeyBehavior, 0);
    // The Other2 answer in the another-key box counts as a refusal.
    m_ui.keyQuestionAnswer = Answer::Other2;
    EXPECT_FALSE(Ask(*second));
    ASSERT_EQ(m_ui.keyQuestions.size(), 3u);
    EXPECT_EQ(m_ui.keyQuestions[2].caption, "Another key");
    EXPECT_TRUE(m_ui.keyQuestions[2].warningIcon);
    EXPECT_TRUE(m_ui.keyQuestions[2].hasStored);
    EXPECT_FALSE(m_ui.keyQuestions[2].mismatch);
    SetIntSetting(ExistingKeyBehavior, 1);
    EXPECT_TRUE(Ask(*second)); // replaces every key of the account
    auto now = m_keyring->FindKey(Account("bob@example.org"));
    ASSERT_NE(now, nullptr);
    EXPECT_TRUE(now->IsEqual(second.get()));
    // With ExistingKeyBehavior 1 no box is shown; the count of questions stays at 3.
    EXPECT_EQ(m_ui.keyQuestions.size(), 3u);
}

TEST_F(KeyQuestionTest, AQuestionWithoutAKeyIsDenied) {
    // A question without a key (or with only a key and no question about it): answered, never
    // left waiting, and no box.
    GuiQuestion question;
    question.prefix = kAddPublicKeyPrefix;
    question.answerAfter = kKeyQuestionAnswerAfter;
    // The one-second limit bounds the wait. The result must be Answered, not a time-out, and the
    // answer Deny.
    const QuestionResult noKey = AskQuestion(GuiMessage::AskAddPublicKey, question, 1s);
    EXPECT_EQ(noKey.outcome, QuestionOutcome::Answered);
    EXPECT_EQ(noKey.answer, Answer::Deny);
    question.details = std::make_shared<KeyPayload>(Peer("rsa1024", "bob@example.org", 1));
    const QuestionResult bareKey = AskQuestion(GuiMessage::AskAddPublicKey, question, 1s);
    EXPECT_EQ(bareKey.outcome, QuestionOutcome::Answered);
    EXPECT_EQ(bareKey.answer, Answer::Deny);
    EXPECT_TRUE(m_ui.keyQuestions.empty());
}

TEST_F(KeyQuestionTest, PluginAndTimedQuestionsReachTheirBoxes) {
    auto record = std::make_shared<PluginQuestionRecord>();
    record->text = "Trust this card?";
    EXPECT_EQ(ShowPluginMessageBox(record), 2); // the fake answers Other
    EXPECT_TRUE(AskDropCryptoLevel(1s));        // its time-out answer keeps encryption
    EXPECT_FALSE(AskFileTransfer(nullptr));
    // The log fixes the order: each of the three calls reached its own box, the plug-in question
    // first.
    EXPECT_EQ(m_ui.log, (std::vector<std::string>{"plug-in question Trust this card?",
                                                  "drop question", "transfer question"}));
}

// ---- a key's password ----

TEST_F(KeyQuestionTest, TheKeyPasswordPrompt) {
    // One secret key opens with an empty password; the other needs "secret".
    auto open = MakeSecretKey("rsa1024", "RSA", "me@example.org", "");
    open->SetName("open");
    auto locked = MakeSecretKey("ecp256", "ECP", "me@example.org", "secret");
    locked->SetName("locked");
    ASSERT_TRUE(m_keyring->AddKeyCopy(*open));
    ASSERT_TRUE(m_keyring->AddKeyCopy(*locked));

    // A key that opens with an empty password: 1, and no prompt.
    EXPECT_TRUE(SendPasswordNeeded(*open));
    EXPECT_TRUE(m_ui.passwordPrompts.empty());

    // Three wrong passwords: three prompts (each with the modal count raised), three "Wrong
    // password" boxes, then 0; the typed password does not stay in the buffer.
    m_ui.keyPasswords = {"one", "two", "three", "secret"};
    // Four passwords are queued, but the loop gives up after the third wrong one. "secret" stays
    // queued and opens the key on the next call.
    EXPECT_FALSE(SendPasswordNeeded(*locked));
    EXPECT_EQ(m_ui.passwordPrompts, (std::vector<std::string>{"locked", "locked", "locked"}));
    ASSERT_EQ(m_ui.boxes.size(), 3u);
    for (const auto& box : m_ui.boxes) {
        EXPECT_EQ(box.text, "Wrong password");
        EXPECT_EQ(box.icon, BoxIcon::Error);
    }
    // Six entries, one prompt and then its wrong-password box, three times over. Each prompt runs
    // with the count at 2 and each box at 1.
    EXPECT_EQ(m_ui.modalCountsInBoxes, (std::vector<int>{2, 1, 2, 1, 2, 1}));
    EXPECT_EQ(m_model->ModalCount(), 1);

    // The right one opens it.
    EXPECT_TRUE(SendPasswordNeeded(*locked));
    // The key is open now, so asking again succeeds without a prompt, and the prompt count stays
    // at 4.
    EXPECT_TRUE(m_model->AskKeyPassword(*locked)); // open now: no prompt
    EXPECT_EQ(m_ui.passwordPrompts.size(), 4u);

    // Cancel stops at once.
    m_keyring->CloseSecretKeys();
    m_ui.keyPasswords.clear();
    // After the keys are closed and the queue is empty, a single prompt is shown and the result is
    // false.
    EXPECT_FALSE(SendPasswordNeeded(*locked));
    EXPECT_EQ(m_ui.passwordPrompts.size(), 5u);
}

TEST_F(KeyQuestionTest, TheTypedKeyPasswordIsWipedAfterEachTry) {
    auto locked = MakeSecretKey("ecp256", "ECP", "me@example.org", "secret");
    ASSERT_TRUE(m_keyring->AddKeyCopy(*locked));
    m_ui.keyPasswords = {"a-long-wrong-password-1", "a-long-wrong-password-2",
                         "a-long-wrong-password-3"};
    EXPECT_FALSE(m_model->AskKeyPassword(*locked));
    // Three wrong tries give two checks, one before each further try. Each check found the
    // previous password wiped.
    EXPECT_EQ(m_ui.wipedBeforeNextTry, (std::vector<bool>{true, true}));
}

// ---- the update check's result ----

TEST(UpdateResult, VersionsAreReadFieldByField) {
    struct Case {
        const char* text;
        DottedVersion version;
        bool newer;
    };
    const Case cases[] = {
        {"2.2.2.5", {2, 2, 2, 5}, false},
        {"2.2.2.6", {2, 2, 2, 6}, true},
        {"2.2.3.0", {2, 2, 3, 0}, true},
        {"2.2.3", {2, 2, 3, 0}, true},
        {"2.3", {2, 3, 0, 0}, true},
        {"3", {3, 0, 0, 0}, true},
        {"2.2", {2, 2, 0, 0}, false},
        {"1.9.9.9", {1, 9, 9, 9}, false},
        {" 2.2.2.10 ", {2, 2, 2, 10}, true},
        {"x.y", {0, 0, 0, 0}, false},
        {"99999999999.1", {0xFFFFFFFF, 1, 0, 0}, true},
    };
    // The parse and the verdict are checked for each case, with the text in any failure message.
    for (const Case& c : cases) {
        EXPECT_EQ(ParseDottedVersion(c.text), c.version) << c.text;
        EXPECT_EQ(EvaluateUpdateResult(200, std::string(c.text)).newer, c.newer) << c.text;
    }
}

TEST(UpdateResult, TheLinkAndTheStatusText) {
    // The first line is the version and the second the link. The CR LF endings and the spaces
    // around the link are stripped.
    const UpdateVerdict withLink =
        EvaluateUpdateResult(200, std::string("2.2.2.6\r\n  http://example.org/new  \r\nmore"));
    EXPECT_TRUE(withLink.newer);
    EXPECT_EQ(withLink.link, "http://example.org/new");
    EXPECT_EQ(withLink.statusText, kTextReady);

    // None of these three bodies yields a link of its own, so each verdict falls back to the
    // product page text.
    for (const char* body : {"2.3\nhttps://example.org/new", "2.3\nftp://x", "2.3"}) {
        const UpdateVerdict verdict = EvaluateUpdateResult(200, std::string(body));
        EXPECT_EQ(verdict.link, Text(kTextProductPage)) << body;
    }
    const UpdateVerdict same = EvaluateUpdateResult(200, std::string("2.2.2.5"));
    EXPECT_EQ(same.statusText, kTextNoUpdate);
    EXPECT_TRUE(same.hideInfoBar);
    // Statuses 0, 302, 404 and 500, and a missing body, all report the server as unreachable, even
    // when the body names a newer version.
    for (const int status : {0, 302, 404, 500})
        EXPECT_EQ(EvaluateUpdateResult(status, std::string("3.0")).statusText,
                  kTextUpdateServerUnreachable);
    EXPECT_EQ(EvaluateUpdateResult(200, std::nullopt).statusText, kTextUpdateServerUnreachable);
}

TEST_F(MainFrameTest, TheUpdateResultReachesTheWindow) {
    PostUpdateCheckResult(200, "2.2.2.6\nhttp://example.org/2.2.2.6");
    EXPECT_EQ(m_ui.infoBarLink, "http://example.org/2.2.2.6");
    ASSERT_EQ(m_ui.balloons.size(), 1u);
    EXPECT_EQ(m_ui.balloons[0].text, Text(kTextNewVersionLink));
    EXPECT_EQ(m_ui.balloons[0].url, "http://example.org/2.2.2.6");
    // Icon and colour match kind 21 in the style table. The delay is a fixed 20 s rather than the
    // BalloonDelay setting.
    EXPECT_EQ(m_ui.balloons[0].icon, 7);
    EXPECT_EQ(m_ui.balloons[0].colour, 0x00FFDDCCu);
    EXPECT_EQ(m_ui.balloons[0].delaySeconds, 20);
    EXPECT_FALSE(m_ui.balloons[0].ownedByWindow);
    PostUpdateCheckResult(200, "2.2.2.5");
    PostUpdateCheckResult(0, "");
    EXPECT_EQ(m_ui.status, (std::vector<std::string>{"Ready", "No update available.",
                                                     "Unable to contact updates server."}));
    // Three results but two log entries: "no update" hides the info bar, and the failed request
    // leaves it as it was.
    EXPECT_EQ(m_ui.log, (std::vector<std::string>{"info bar", "no info bar"}));
}

TEST_F(MainFrameTest, StatusTextsTrayStatesAndSessionsReachTheWindow) {
    PostStatusText("Connected to 1.2.3.4:1863");
    EXPECT_EQ(m_ui.status, std::vector<std::string>{"Connected to 1.2.3.4:1863"});
    PostTrayIconState(kTrayConnectionStarted);
    // After a started connection, the tray's main resource is 509. It is 509 again when the icon
    // is shown once more.
    EXPECT_EQ(m_shell.MainResource(), 509);
    SessionSnapshot session;
    session.sessionId = 7;
    PostSessionUpdate(session);
    EXPECT_TRUE(m_model->ShowsSessions());
    PostSessionRemoved(7);
    EXPECT_FALSE(m_model->ShowsSessions());
    PostShowTrayIcon(false);
    EXPECT_TRUE(m_shell.icons.empty());
    PostShowTrayIcon(true);
    EXPECT_EQ(m_shell.MainResource(), 509);
    // Sessions log as they arrive and go, followed by one exit-item entry for each
    // PostShowTrayIcon call.
    EXPECT_EQ(m_ui.log,
              (std::vector<std::string>{"session 7", "removed 7", "exit item", "no exit item"}));
}

} // namespace
} // namespace krel

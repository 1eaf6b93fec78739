// The timed question boxes' logic: their time-outs and answers on ticks, the button lock, each
// button's answer, and the key question's check box.

#include "GuiTestSupport.h"
#include "crypto/KeyPolicy.h"
#include "foundation/AnswerEvents.h"
#include "foundation/GuiQuestion.h"
#include "gui/questions/QuestionBoxModels.h"

#include <future>
#include <thread>

namespace krel {
namespace {

// One answer as the sink delivered it: the event's name, the answer and the event id the box was
// given.
struct Recorded {
    std::string eventName;
    Answer answer;
    uint32_t id;
};

// Keeps every answer in the order the sinks were called; several boxes may share one recorder, so
// the vector's order is the order in which the boxes answered.
class AnswerRecorder {
public:
    // The returned callback captures this, so the recorder must outlive every box that holds the
    // sink.
    AnswerSink Sink() {
        return [this](const std::string& name, Answer answer, uint32_t id) {
            answers.push_back({name, answer, id});
        };
    }
    std::vector<Recorded> answers;
};

// Ticks until the box answered; the elapsed milliseconds.
template <typename Model>
int TicksUntilAnswered(Model& model, int tickMs, int limitMs = 600000) {
    // Elapsed time counts ticks, not wall time, so the result is always a multiple of tickMs; a
    // box that never answers returns limitMs, e.g. 100000 for the plug-in question with no time
    // limit.
    int elapsed = 0;
    while (!model.Answered() && elapsed < limitMs) {
        model.Tick();
        elapsed += tickMs;
    }
    return elapsed;
}

// Each box answers on its own when its time runs out: the key box after 45000 ms (450 ticks of 100
// ms), the drop-encryption box after 30000 ms (60 ticks of 500 ms) and the file-transfer box after
// 20000 ms (40 ticks of 500 ms).
TEST(QuestionBoxes, EachBoxAnswersByItselfAtItsTime) {
    AnswerRecorder recorder;
    CADOMessageBoxModel key(recorder.Sink());
    // The id given here comes back unchanged in the answer, as answers[0].id shows.
    key.SetEventId(0x1a2b);
    // The key box is started before it ticks; the timed boxes are ticked without a Start call.
    key.Start();
    EXPECT_TRUE(key.ShowsProgress());
    EXPECT_EQ(TicksUntilAnswered(key, 100), 45000);
    EXPECT_EQ(key.Progress(), 100);

    CTimedQuestionModel drop(CTimedQuestionModel::kDropEncryption, recorder.Sink());
    drop.SetEventId(7);
    EXPECT_EQ(TicksUntilAnswered(drop, 500), 30000);
    CTimedQuestionModel transfer(CTimedQuestionModel::kFileTransfer, recorder.Sink());
    transfer.SetEventId(8);
    EXPECT_EQ(TicksUntilAnswered(transfer, 500), 20000);

    // All three boxes share one recorder, so answers[0..2] follow the order in which they timed
    // out.
    ASSERT_EQ(recorder.answers.size(), 3u);
    EXPECT_EQ(recorder.answers[0].eventName, "AddPublicKey");
    EXPECT_EQ(recorder.answers[0].answer, Answer::Deny);
    EXPECT_EQ(recorder.answers[0].id, 0x1a2bu);
    EXPECT_EQ(recorder.answers[1].eventName, "DropCryptoLvlEvent");
    EXPECT_EQ(recorder.answers[1].answer, Answer::Accept); // encryption is kept
    EXPECT_EQ(recorder.answers[2].eventName, "KrelFtpEvent");
    EXPECT_EQ(recorder.answers[2].answer, Answer::Deny);
    // Answered once: more ticks, buttons and closing change nothing.
    drop.Tick();
    drop.PressCancel();
    drop.Close();
    key.Close();
    EXPECT_EQ(recorder.answers.size(), 3u);
}

TEST(QuestionBoxes, ProgressNeverPassesTheEndOfTheBar) {
    // Built with an empty sink: the boxes still tick and reach their time-out with no one to
    // receive the answer.
    CTimedQuestionModel drop(CTimedQuestionModel::kDropEncryption, {});
    CTimedQuestionModel transfer(CTimedQuestionModel::kFileTransfer, {});
    int lastDrop = 0;
    int lastTransfer = 0;
    // Sixty ticks cover the drop box's 30000 ms at 500 ms each, and the transfer box's 20000 ms
    // with 20 ticks to spare, so both bars must sit at 100 at the end.
    for (int tick = 0; tick < 60; ++tick) {
        drop.Tick();
        transfer.Tick();
        EXPECT_LE(drop.Progress(), 100);
        EXPECT_LE(transfer.Progress(), 100);
        EXPECT_GE(drop.Progress(), lastDrop);
        lastDrop = drop.Progress();
        lastTransfer = transfer.Progress();
    }
    EXPECT_EQ(lastDrop, 100);
    EXPECT_EQ(lastTransfer, 100);
    // The bar runs one tick ahead: after the first tick of the drop question, 1000 of 30000 ms.
    CTimedQuestionModel fresh(CTimedQuestionModel::kDropEncryption, {});
    fresh.Tick();
    // 1000 * 100 / 30000 = 3.33, kept as the whole number 3.
    EXPECT_EQ(fresh.Progress(), 3);
}

// The lock lasts 1500 ms: 15 ticks of 100 ms for the key box, 3 ticks of 500 ms for the drop box;
// presses during it must give no answer.
TEST(QuestionBoxes, ButtonsStayLockedForTheFirstSecondAndAHalf) {
    AnswerRecorder recorder;
    CADOMessageBoxModel key(recorder.Sink());
    key.Start();
    CTimedQuestionModel drop(CTimedQuestionModel::kDropEncryption, recorder.Sink());
    for (int elapsed = 0; elapsed < 1500; elapsed += 100) {
        EXPECT_FALSE(key.ButtonsEnabled()) << elapsed;
        // The state is checked before the tick, so the last check falls at 1400 ms, still inside
        // the lock.
        key.Press(CADOMessageBoxModel::Button::Accept);
        key.Tick();
    }
    for (int elapsed = 0; elapsed < 1500; elapsed += 500) {
        EXPECT_FALSE(drop.ButtonsEnabled()) << elapsed;
        drop.PressCancel();
        drop.Tick();
    }
    EXPECT_TRUE(recorder.answers.empty());
    EXPECT_TRUE(key.ButtonsEnabled());
    EXPECT_TRUE(drop.ButtonsEnabled());
    // The file-transfer question's buttons are free at once; a delay of 0 frees the key
    // question's.
    EXPECT_TRUE(CTimedQuestionModel(CTimedQuestionModel::kFileTransfer, {}).ButtonsEnabled());
    // With a delay of 0 the buttons are free at once, without Start and without a tick.
    CADOMessageBoxModel free(AnswerSink{});
    free.SetButtonDelay(0);
    EXPECT_TRUE(free.ButtonsEnabled());
    // Closing is always possible, and refuses.
    CADOMessageBoxModel closed(recorder.Sink());
    closed.Close();
    // back() is the only answer recorded, because every earlier press fell inside the lock.
    EXPECT_EQ(recorder.answers.back().answer, Answer::Deny);
}

// Each of the four key-box buttons gives its own answer and has a fixed control id; ControlId is
// static and needs no box.
TEST(QuestionBoxes, EveryButtonMapsToItsAnswer) {
    using Button = CADOMessageBoxModel::Button;
    const struct {
        Button button;
        int controlId;
        Answer answer;
    } rows[] = {{Button::Accept, 6, Answer::Accept},
                {Button::AcceptOnce, 1108, Answer::Other},
                {Button::RejectPermanently, 1109, Answer::Other2},
                {Button::Reject, 2, Answer::Deny}};
    for (const auto& row : rows) {
        AnswerRecorder recorder;
        CADOMessageBoxModel box(recorder.Sink());
        // A delay of 0 lets the single press count at once.
        box.SetButtonDelay(0);
        box.Start();
        box.Press(row.button);
        ASSERT_EQ(recorder.answers.size(), 1u);
        EXPECT_EQ(recorder.answers[0].answer, row.answer);
        EXPECT_EQ(CADOMessageBoxModel::ControlId(row.button), row.controlId);
    }
    // OK accepts and Cancel denies for both kinds; closing differs by kind, accepting for the drop
    // question and denying for the transfer question, the same answers as their time-outs.
    const struct {
        bool ok;
        bool close;
        // The kind is held by reference to the model's own Kind constants, whose eventName names
        // the row in a failure message.
        const CTimedQuestionModel::Kind& kind;
        Answer answer;
    } timed[] = {{true, false, CTimedQuestionModel::kDropEncryption, Answer::Accept},
                 {false, false, CTimedQuestionModel::kDropEncryption, Answer::Deny},
                 {false, true, CTimedQuestionModel::kDropEncryption, Answer::Accept},
                 {true, false, CTimedQuestionModel::kFileTransfer, Answer::Accept},
                 {false, false, CTimedQuestionModel::kFileTransfer, Answer::Deny},
                 {false, true, CTimedQuestionModel::kFileTransfer, Answer::Deny}};
    for (const auto& row : timed) {
        AnswerRecorder recorder;
        CTimedQuestionModel box(row.kind, recorder.Sink());
        // Three ticks of 500 ms pass the drop box's 1500 ms lock; the transfer box is free from
        // the start.
        for (int i = 0; i < 3; ++i)
            box.Tick();
        if (row.close)
            box.Close();
        else if (row.ok)
            box.PressOk();
        else
            box.PressCancel();
        ASSERT_EQ(recorder.answers.size(), 1u);
        EXPECT_EQ(recorder.answers[0].answer, row.answer) << row.kind.eventName;
    }
}

// A box answers through the named answer events: the asking thread gets the answer.
TEST(QuestionBoxes, TheAnswerReachesTheAskingThread) {
    // The asking thread publishes the id only after its events exist, so the box cannot answer
    // before someone waits on them.
    std::promise<uint32_t> asked;
    auto answered = std::async(std::launch::async, [&] {
        const uint32_t id = 0x51;
        // Same prefix and id as the box below, so both sides name the same answer events.
        auto events = CAnswerEvents::Create(kDropCryptoLevelPrefix, id);
        asked.set_value(id);
        return events->Wait(std::chrono::seconds(20), [] { return false; });
    });
    const uint32_t id = asked.get_future().get();
    // Built without a sink, so the answer can reach the waiting thread only through the named
    // events.
    CTimedQuestionModel box(CTimedQuestionModel::kDropEncryption);
    box.SetEventId(id);
    // Three ticks free the locked buttons before the press.
    for (int i = 0; i < 3; ++i)
        box.Tick();
    box.PressCancel();
    // get() blocks until the asking thread's Wait has returned.
    const std::optional<Answer> answer = answered.get();
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, Answer::Deny);
}

// Each part the offer lacks is left out of the text: no file name and a size of 0 give "A file
// from <peer>", no peer drops the "from" part.
TEST(QuestionBoxes, FileTransferOfferLeavesOutWhatItLacks) {
    struct Case {
        const char* peer;
        const char* file;
        uint64_t size;
        const char* text;
    };
    for (const Case& c : {Case{"bob@example.com", "a b.pdf", 73000,
                               "\"a b.pdf\" (73000 bytes) from bob@example.com"},
                          Case{"bob@example.com", "", 0, "A file from bob@example.com"},
                          Case{"", "x.bin", 5, "\"x.bin\" (5 bytes)"}}) {
        FileTransferOffer offer;
        offer.peer = c.peer;
        offer.fileName = c.file;
        offer.fileSize = c.size;
        EXPECT_EQ(FileTransferOfferText(offer), c.text);
    }
}

TEST(QuestionBoxes, PluginQuestionLimitsLabelsAndIcon) {
    PluginQuestionRecord record;
    record.text = "Sign this?";
    record.caption = "Signer";
    record.buttons[0] = "Sign";
    record.buttons[1] = "Refuse";
    // -1 is kept as stated: the box never answers by itself.
    record.limit1 = -1; // never answers by itself
    record.limit2 = 0;  // the default lock
    // Style 32 gives the question icon, as checked below.
    record.style = 32;
    AnswerRecorder recorder;
    CADOMessageBoxModel box(recorder.Sink());
    // The prefix set here gives the answer the event name "PluginEvent".
    box.SetEventName(kPluginEventPrefix);
    // The record's text, caption and two button labels replace the box's own; only the Accept and
    // Reject buttons stay shown.
    box.SetPluginQuestion(record);
    box.Start();
    EXPECT_EQ(box.MessageText(), "Sign this?");
    EXPECT_EQ(box.Caption(), "Signer");
    EXPECT_EQ(box.Icon(), BoxIcon::Question);
    EXPECT_FALSE(box.ShowsProgress());
    EXPECT_FALSE(box.ShowsDeleteOldKeys());
    using Button = CADOMessageBoxModel::Button;
    EXPECT_EQ(box.ButtonLabel(Button::Accept), "Sign");
    EXPECT_EQ(box.ButtonLabel(Button::Reject), "Refuse");
    EXPECT_FALSE(box.ButtonShown(Button::AcceptOnce));
    EXPECT_FALSE(box.ButtonShown(Button::RejectPermanently));
    // 1000 ticks of 100 ms without an answer, the loop's cap, not a time-out.
    EXPECT_EQ(TicksUntilAnswered(box, 100, 100000), 100000); // an hour would not end it
    box.Press(Button::AcceptOnce);                           // hidden: nothing
    EXPECT_TRUE(recorder.answers.empty());
    box.Press(Button::Accept);
    ASSERT_EQ(recorder.answers.size(), 1u);
    EXPECT_EQ(recorder.answers[0].eventName, "PluginEvent");

    // A limit of 0 keeps 45 s; a positive one counts seconds; unknown styles keep the icon.
    record.limit1 = 0;
    record.limit2 = 3;
    record.style = 5;
    CADOMessageBoxModel byDefault(AnswerSink{});
    byDefault.SetPluginQuestion(record);
    EXPECT_EQ(byDefault.Icon(), BoxIcon::Warning);
    // A limit of 0 keeps the 45000 ms default, 450 ticks of 100 ms.
    EXPECT_EQ(TicksUntilAnswered(byDefault, 100), 45000);
    // limit1 2 means 2000 ms, 20 ticks; limit2 3 locks the buttons for 3 s, so they stay locked
    // for all 20 ticks and the box answers Deny by itself on the last one.
    record.limit1 = 2;
    CADOMessageBoxModel quick(AnswerSink{});
    quick.SetPluginQuestion(record);
    for (int i = 0; i < 20; ++i) {
        EXPECT_FALSE(quick.ButtonsEnabled());
        quick.Tick();
    }
    EXPECT_TRUE(quick.Answered());
    EXPECT_EQ(quick.GivenAnswer(), Answer::Deny);
}

// ---- The key question ----

// The box shows the question and answers; the check box that deletes the account's other keys
// is offered for a first or another key, not for a mismatch, and is remembered at once (the
// keyring's policy reads it when the answer is Accept).
using KeyQuestionBox = test::KeyringFixture; // for the settings

// Per arrival, whether the delete-old-keys check box is offered and which icon shows; then the
// check box's value is written to the settings as soon as it is ticked, and a new box starts from
// it.
TEST_F(KeyQuestionBox, TheCheckBoxIsOfferedAndRemembered) {
    using Button = CADOMessageBoxModel::Button;
    const struct {
        KeyArrival arrival;
        bool offered;
    } rows[] = {{KeyArrival::FirstKey, true},
                {KeyArrival::AnotherKey, true},
                {KeyArrival::Conflict, false}};
    for (const auto& row : rows) {
        PeerKeyQuestion question;
        question.arrival = row.arrival;
        question.text = "Bob's key?";
        question.caption = "Another key";
        // Any key but the first comes with a warning, so AnotherKey and Conflict show the warning
        // icon and FirstKey the information icon.
        question.warning = row.arrival != KeyArrival::FirstKey;
        AnswerRecorder recorder;
        CADOMessageBoxModel box(recorder.Sink());
        box.SetKeyQuestion(question);
        box.SetButtonDelay(0);
        box.Start();
        EXPECT_EQ(box.ShowsDeleteOldKeys(), row.offered);
        EXPECT_EQ(box.MessageText(), "Bob's key?");
        EXPECT_EQ(box.Icon(), question.warning ? BoxIcon::Warning : BoxIcon::Information);
    }
    AnswerRecorder recorder;
    CADOMessageBoxModel box(recorder.Sink());
    box.Start();
    // In fresh settings the check box starts unticked.
    EXPECT_FALSE(box.DeleteOldKeys());
    box.SetDeleteOldKeys(true);
    // The setting is written on ticking, before any button is pressed.
    EXPECT_EQ(GetIntSetting(DeleteOldKeysWhenAccepting), 1);
    box.SetButtonDelay(0);
    box.Press(Button::Accept);
    ASSERT_EQ(recorder.answers.size(), 1u);
    EXPECT_EQ(recorder.answers[0].answer, Answer::Accept);
    // The next box starts with the check box ticked.
    CADOMessageBoxModel next(recorder.Sink());
    next.Start();
    EXPECT_TRUE(next.DeleteOldKeys());
}

} // namespace
} // namespace krel

/*
 * Runs each question on the asking worker thread. AskQuestion stamps the question with the
 * thread's id and creates the answer events, keyed by prefix and id, before posting, so an early
 * answer already has events to signal. It then posts, runs the thread's optional pre-wait hook,
 * and waits. AnswerQuestion signals the same prefix and id from the interface. The four core
 * questions build their GuiQuestion through MakeQuestion and turn the QuestionResult into their
 * own return value.
 */
#include "foundation/GuiQuestion.h"

#include "foundation/AnswerEvents.h"
#include "foundation/GuiDispatcher.h"
#include "platform/ThreadId.h"

namespace krel {

namespace {
// Thread-local, so each worker has its own hook, set by SetBeforeQuestionWait.
thread_local std::function<void()> t_beforeQuestionWait;
} // namespace

void SetBeforeQuestionWait(std::function<void()> hook) {
    t_beforeQuestionWait = std::move(hook);
}

QuestionResult AskQuestion(GuiMessage message, GuiQuestion question,
                           std::optional<std::chrono::milliseconds> waitLimit) {
    // The id both names the answer events and rides as wParam, so the interface can answer knowing
    // only the question.
    question.id = CurrentThreadId();
    const std::unique_ptr<CAnswerEvents> events =
        CAnswerEvents::Create(question.prefix, question.id);
    // Every early exit reports Deny together with an outcome; each caller decides what that
    // outcome means.
    if (!events)
        return {QuestionOutcome::NoEvents, Answer::Deny};
    if (IsShuttingDown())
        return {QuestionOutcome::ShutDown, Answer::Deny};
    CGuiDispatcher* dispatcher = GetGuiDispatcher();
    if (dispatcher == nullptr)
        return {QuestionOutcome::NotPosted, Answer::Deny};
    GuiEnvelope envelope;
    envelope.message = message;
    envelope.wParam = question.id;
    envelope.payload = std::make_unique<GuiQuestion>(std::move(question));
    if (!dispatcher->Post(std::move(envelope)))
        return {QuestionOutcome::NotPosted, Answer::Deny};
    // The hook runs only after a successful post, just before the thread blocks.
    if (t_beforeQuestionWait)
        t_beforeQuestionWait();
    // IsShuttingDown is passed as the wait's cancel check. An empty result is told apart
    // afterwards as shut-down or time-out by checking again.
    if (const std::optional<Answer> answer = events->Wait(waitLimit, &IsShuttingDown))
        return {QuestionOutcome::Answered, *answer};
    return {IsShuttingDown() ? QuestionOutcome::ShutDown : QuestionOutcome::TimedOut, Answer::Deny};
}

bool AnswerQuestion(const GuiQuestion& question, Answer answer) {
    return SignalAnswerEvent(question.prefix, answer, question.id);
}

namespace {
GuiQuestion MakeQuestion(const char* prefix, std::chrono::milliseconds answerAfter,
                         Answer timeoutAnswer, std::shared_ptr<GuiPayload> details) {
    GuiQuestion question;
    question.prefix = prefix;
    question.answerAfter = answerAfter;
    question.timeoutAnswer = timeoutAnswer;
    question.details = std::move(details);
    return question;
}
} // namespace

QuestionResult AskAddPublicKey(std::shared_ptr<GuiPayload> details) {
    return AskQuestion(GuiMessage::AskAddPublicKey,
                       MakeQuestion(kAddPublicKeyPrefix, kKeyQuestionAnswerAfter, Answer::Deny,
                                    std::move(details)),
                       std::nullopt);
}

bool AskDropCryptoLevel(std::chrono::milliseconds waitLimit) {
    const QuestionResult result = AskQuestion(
        GuiMessage::AskDropCryptoLevel,
        MakeQuestion(kDropCryptoLevelPrefix, kDropQuestionAnswerAfter, Answer::Accept, nullptr),
        waitLimit);
    // Only Answered can give false through Deny, Other or Other2. TimedOut gives false, while
    // NotPosted, ShutDown and NoEvents keep encryption.
    switch (result.outcome) {
    case QuestionOutcome::Answered:
        return result.answer == Answer::Accept;
    case QuestionOutcome::TimedOut:
        return false; // no answer at all within the limit lets the drop go
    default:
        return true; // nobody was asked: the box's own time-out answer, keep encryption
    }
}

int ShowPluginMessageBox(std::shared_ptr<PluginQuestionRecord> record) {
    // Only a positive limit1 counts; a null record, 0 or a negative value gives 0, so the box
    // waits for the user. For example, limit1 15 becomes 15000 ms.
    const std::chrono::seconds answerAfter(record && record->limit1 > 0 ? record->limit1 : 0);
    const QuestionResult result =
        AskQuestion(GuiMessage::AskPluginQuestion,
                    MakeQuestion(kPluginEventPrefix, answerAfter, Answer::Deny, std::move(record)),
                    std::nullopt);
    // An answered question returns the Answer's value 0 to 3; every other outcome returns -1.
    return result.outcome == QuestionOutcome::Answered ? static_cast<int>(result.answer) : -1;
}

bool AskFileTransfer(std::shared_ptr<GuiPayload> details, std::chrono::milliseconds waitLimit) {
    const QuestionResult result =
        AskQuestion(GuiMessage::AskFileTransfer,
                    MakeQuestion(kFileTransferPrefix, kFileTransferQuestionAnswerAfter,
                                 Answer::Deny, std::move(details)),
                    waitLimit);
    // Only an answered Accept permits the transfer.
    return result.outcome == QuestionOutcome::Answered && result.answer == Answer::Accept;
}

} // namespace krel

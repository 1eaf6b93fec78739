#pragma once

// Questions from worker threads to the user. The asking thread creates its answer events, posts
// the question (a GuiQuestion value) to the interface and waits on its own events in steps of
// 500 ms, bounded where the question has a limit and cut short by shut-down. The interface
// answers by prefix and id from its thread (AnswerQuestion), or lets the question's box answer
// its time-out answer by itself. Without an interface (the post fails) the question's time-out
// answer holds at once, so nothing waits.

#include "foundation/GuiEvents.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace krel {

// The question prefixes.
inline constexpr const char* kAddPublicKeyPrefix = "AddPublicKey";
inline constexpr const char* kPluginEventPrefix = "PluginEvent";
inline constexpr const char* kDropCryptoLevelPrefix = "DropCryptoLvlEvent";
inline constexpr const char* kFileTransferPrefix = "KrelFtpEvent";

// How a box that shows a question answers by itself.
inline constexpr std::chrono::seconds kKeyQuestionAnswerAfter{45};          // Deny
inline constexpr std::chrono::seconds kFileTransferQuestionAnswerAfter{20}; // Deny
inline constexpr std::chrono::seconds kDropQuestionAnswerAfter{30};         // Accept
// The longest the conversation's thread waits for the drop answer.
inline constexpr std::chrono::seconds kDropQuestionWaitLimit{180};
// The longest the conversation's thread waits for the file-transfer answer: the box answers
// by itself after 20 s, so this only ends a wait on an interface that lost the question.
inline constexpr std::chrono::seconds kFileTransferQuestionWaitLimit{60};

// What the calling thread does just before it waits for an answer (nothing by default): a
// connection thread sends what its write batch holds, so that nothing it has relayed waits for
// the user. Per thread; an empty function clears it.
void SetBeforeQuestionWait(std::function<void()> hook);

// How a question ended for the asking thread.
enum class QuestionOutcome : int {
    Answered = 0,  // an answer event fired
    NotPosted = 1, // no interface took it (no receiver, closed queue, or shut-down)
    TimedOut = 2,  // the waiter's own limit passed without an answer
    ShutDown = 3,  // shut-down began while it waited
    NoEvents = 4,  // the answer events could not be created
};

struct QuestionResult {
    QuestionOutcome outcome = QuestionOutcome::NotPosted;
    Answer answer = Answer::Deny; // valid when Answered
};

// Asks on the calling thread: the question's prefix, answerAfter, timeoutAnswer and details
// are the caller's; its id is set to the calling thread's id. waitLimit: none waits until an
// answer or shut-down.
QuestionResult AskQuestion(GuiMessage message, GuiQuestion question,
                           std::optional<std::chrono::milliseconds> waitLimit);

// The interface's answer to a question (from any thread): false when no such question waits.
bool AnswerQuestion(const GuiQuestion& question, Answer answer);

// ---- the questions of the core ----

// "Accept a peer's key?", put by the keyring's policy for keys that arrive (crypto/KeyPolicy.h),
// which reads the answer: Accept and Other add the key; Deny, Other2, no interface and shut-down
// refuse it. details: what the box shows of the key. Waits until an answer or shut-down; the box
// answers Deny by itself after kKeyQuestionAnswerAfter.
QuestionResult AskAddPublicKey(std::shared_ptr<GuiPayload> details);

// "May encryption be dropped for an unprotected participant?": true when the user keeps
// encryption (Accept). No interface and shut-down give the time-out answer (Accept); no answer
// within the wait limit lets the drop go.
bool AskDropCryptoLevel(std::chrono::milliseconds waitLimit = kDropQuestionWaitLimit);

// A plug-in's question: 0 Accept, 1 Deny, 2 Other, 3 Other2, -1 failure (no interface, or
// shut-down while it waited). The record is shared with the interface.
int ShowPluginMessageBox(std::shared_ptr<PluginQuestionRecord> record);

// "Accept the unencrypted file transfer?": true when accepted. details: the offer
// (FileTransferOffer) or null. The time-out answer is Deny; so are no interface, shut-down and
// no answer within the wait limit.
bool AskFileTransfer(std::shared_ptr<GuiPayload> details,
                     std::chrono::milliseconds waitLimit = kFileTransferQuestionWaitLimit);

} // namespace krel

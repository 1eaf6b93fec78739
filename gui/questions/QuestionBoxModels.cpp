/*
 * Holds the logic of the timed question boxes without any widgets. Each model collects its set-up,
 * counts timer ticks in a CQuestionCountdown, and turns a button, a close or the time-out into one
 * Answer. Finish is the only exit: it records the first answer and passes it, with the event name
 * and id, to the AnswerSink. After that, ticks, presses and closes change nothing.
 */
#include "gui/questions/QuestionBoxModels.h"

#include "crypto/KeyPolicy.h"
#include "foundation/AnswerEvents.h"
#include "foundation/ConfigManager.h"
#include "foundation/GuiQuestion.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"

#include <algorithm>

namespace krel {

namespace {

// A plug-in's limit in seconds as milliseconds: negative none (0), 0 the default. A day at the
// most, so that a 16-bit count of seconds can never overflow.
int PluginLimitMs(int seconds, int defaultMs) {
    if (seconds < 0)
        return 0;
    if (seconds == 0)
        return defaultMs;
    // Example: 90 s gives 90000 ms; 100000 s is cut to 86400 s, giving 86400000 ms, which still
    // fits an int.
    return std::min(seconds, 24 * 3600) * 1000;
}

} // namespace

AnswerSink AnswerEventSink() {
    return [](const std::string& eventName, Answer answer, uint32_t id) {
        (void)SignalAnswerEvent(eventName, answer, id);
    };
}

// ---- CADOMessageBoxModel ----

int CADOMessageBoxModel::ControlId(Button button) {
    switch (button) {
    case Button::Accept:
        return 6;
    case Button::AcceptOnce:
        return 1108;
    case Button::RejectPermanently:
        return 1109;
    case Button::Reject:
        return 2;
    }
    // Reached only for a value outside the four enumerators.
    return 0;
}

// The caption starts as the program's title and the event name as the key question's; other
// questions set their own name through SetEventName.
CADOMessageBoxModel::CADOMessageBoxModel(AnswerSink sink)
    : m_sink(std::move(sink)), m_caption(krel::Text(kTextAppTitle)),
      m_eventName(kAddPublicKeyPrefix) {}

void CADOMessageBoxModel::SetMessage(std::string text, std::string caption, BoxIcon icon) {
    m_text = std::move(text);
    m_caption = std::move(caption);
    m_icon = icon;
}

void CADOMessageBoxModel::SetIconStyle(int style) {
    switch (style) {
    case 16:
        m_icon = BoxIcon::Error;
        break;
    case 32:
        m_icon = BoxIcon::Question;
        break;
    case 48:
        m_icon = BoxIcon::Warning;
        break;
    case 64:
        m_icon = BoxIcon::Information;
        break;
    default:
        break;
    }
}

void CADOMessageBoxModel::SetKeyQuestion(const PeerKeyQuestion& question) {
    SetMessage(question.text, question.caption,
               question.warning ? BoxIcon::Warning : BoxIcon::Information);
    // ShowsDeleteOldKeys therefore returns the question's OffersDeleteOldKeys.
    m_mismatch = !question.OffersDeleteOldKeys();
}

void CADOMessageBoxModel::SetButtonLabel(Button button, const std::optional<std::string>& label) {
    // at() throws std::out_of_range for a value outside 0 to 3. nullopt hides the button; an empty
    // string keeps it shown with its own text, and ButtonLabel then returns nothing.
    ButtonSetup& setup = m_buttons.at(static_cast<size_t>(button));
    setup.shown = label.has_value();
    setup.label = label.value_or(std::string());
}

void CADOMessageBoxModel::SetPluginQuestion(const PluginQuestionRecord& record) {
    m_text = record.text;
    m_caption = record.caption;
    // The record lists Accept, Reject, Accept Once and Reject permanently.
    const Button order[] = {Button::Accept, Button::Reject, Button::AcceptOnce,
                            Button::RejectPermanently};
    for (size_t i = 0; i < 4; ++i) {
        const std::string& label = record.buttons[i];
        // An empty record label hides that button, so a record with four empty labels leaves only
        // closing or the time-out as answers.
        SetButtonLabel(order[i], label.empty() ? std::nullopt : std::optional(label));
    }
    // limit1 sets the time-out and limit2 the button lock; the icon changes only for a known
    // style.
    SetTimeout(PluginLimitMs(record.limit1, kDefaultTimeoutMs));
    SetButtonDelay(PluginLimitMs(record.limit2, kDefaultButtonDelayMs));
    SetIconStyle(record.style);
    // No keys: nothing to delete either.
    m_mismatch = true;
}

bool CADOMessageBoxModel::ButtonShown(Button button) const {
    return m_buttons.at(static_cast<size_t>(button)).shown;
}

std::optional<std::string> CADOMessageBoxModel::ButtonLabel(Button button) const {
    const ButtonSetup& setup = m_buttons.at(static_cast<size_t>(button));
    if (!setup.shown || setup.label.empty())
        return std::nullopt;
    return setup.label;
}

void CADOMessageBoxModel::Start() {
    m_deleteOldKeys = GetIntSetting(DeleteOldKeysWhenAccepting) != 0;
}

void CADOMessageBoxModel::Tick() {
    if (Answered())
        return;
    m_countdown.Tick();
    // The countdown stops at the time-out; after this Finish, the Answered check above returns
    // early on later ticks.
    if (m_countdown.Expired())
        Finish(Answer::Deny);
}

void CADOMessageBoxModel::SetDeleteOldKeys(bool on) {
    m_deleteOldKeys = on;
    // Stored at once, so the choice holds even if the box is then closed or times out.
    SetIntSetting(DeleteOldKeysWhenAccepting, on ? 1 : 0);
}

void CADOMessageBoxModel::Press(Button button) {
    // The press is ignored on a hidden button, during the button lock, or once an answer is given.
    if (!ButtonsEnabled() || !ButtonShown(button))
        return;
    switch (button) {
    case Button::Accept:
        Finish(Answer::Accept);
        break;
    case Button::AcceptOnce:
        Finish(Answer::Other);
        break;
    case Button::RejectPermanently:
        Finish(Answer::Other2);
        break;
    case Button::Reject:
        Finish(Answer::Deny);
        break;
    }
}

void CADOMessageBoxModel::Close() {
    // Not gated by ButtonsEnabled, so closing during the button lock still answers Deny.
    Finish(Answer::Deny);
}

void CADOMessageBoxModel::Finish(Answer answer) {
    // Only the first answer counts and reaches the sink; with an empty sink the answer is only
    // recorded.
    if (Answered())
        return;
    m_answer = answer;
    if (m_sink)
        m_sink(m_eventName, answer, m_eventId);
}

// ---- CTimedQuestionModel ----

const CTimedQuestionModel::Kind CTimedQuestionModel::kDropEncryption = {
    kDropCryptoLevelPrefix, 30000,          1500,          Answer::Accept,
    Answer::Deny,           Answer::Accept, Answer::Accept};
// Example: an empty name, size 512 and peer "x" give "A file (512 bytes) from x"; a size of 0 or
// less is left out.
std::string FileTransferOfferText(const FileTransferOffer& offer) {
    std::string text = offer.fileName.empty() ? std::string("A file") : '"' + offer.fileName + '"';
    if (offer.fileSize > 0)
        text += " (" + std::to_string(offer.fileSize) + " bytes)";
    if (!offer.peer.empty())
        text += " from " + offer.peer;
    return text;
}

// In Kind's field order: a 20 s time-out and no lock; OK answers Accept, while Cancel, the
// time-out and closing all answer Deny.
const CTimedQuestionModel::Kind CTimedQuestionModel::kFileTransfer = {
    kFileTransferPrefix, 20000, 0, Answer::Accept, Answer::Deny, Answer::Deny, Answer::Deny};

// The progress lead of one tick keeps the bar a tick ahead: at 0 ms of a 20000 ms time-out it
// shows (0 + 500) * 100 / 20000 = 2. m_kind is a reference, so the Kind must outlive the model, as
// the static ones do.
CTimedQuestionModel::CTimedQuestionModel(const Kind& kind, AnswerSink sink)
    : m_kind(kind), m_sink(std::move(sink)),
      m_countdown(kTickMs, kind.timeoutMs, kind.unlockAfterMs, kTickMs) {}

void CTimedQuestionModel::Tick() {
    if (Answered())
        return;
    m_countdown.Tick();
    if (m_countdown.Expired())
        Finish(m_kind.timeoutAnswer);
}

void CTimedQuestionModel::PressOk() {
    // Ignored while locked or once answered; Close below is not gated.
    if (ButtonsEnabled())
        Finish(m_kind.okAnswer);
}

void CTimedQuestionModel::PressCancel() {
    if (ButtonsEnabled())
        Finish(m_kind.cancelAnswer);
}

void CTimedQuestionModel::Close() {
    Finish(m_kind.closeAnswer);
}

void CTimedQuestionModel::Finish(Answer answer) {
    if (Answered())
        return;
    m_answer = answer;
    if (m_sink)
        m_sink(m_kind.eventName, answer, m_eventId);
}

} // namespace krel

#pragma once

// The logic of the three timed question boxes. Each answers one question of a worker thread
// (named by its event name and id, the glue's answer events) exactly once: by a button, by
// being closed, or by itself when its time runs out. Their timers tick on the GUI clock.
//
//   CADOMessageBoxModel  a received public key (event "AddPublicKey") or a plug-in's question
//                        ("PluginEvent"): four buttons, 100 ms ticks, Deny after 45 s by
//                        default, buttons locked for the first 1.5 s.
//   CTimedQuestionModel  the drop-encryption question ("DropCryptoLvlEvent": keeps encryption
//                        after 30 s) and the unencrypted file-transfer question
//                        ("KrelFtpEvent": refused after 20 s); 500 ms ticks.

#include "foundation/GuiEvents.h"
#include "gui/questions/QuestionCountdown.h"
#include "gui/shared/MessageBoxes.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace krel {

struct PeerKeyQuestion;

// Where a box's answer goes: the named answer event of the question (the default), or a test.
using AnswerSink = std::function<void(const std::string& eventName, Answer answer, uint32_t id)>;
AnswerSink AnswerEventSink();

class CADOMessageBoxModel {
public:
    // The buttons in their order on the box, with their control ids.
    enum class Button : int { Accept = 0, AcceptOnce = 1, RejectPermanently = 2, Reject = 3 };
    static constexpr int kButtonCount = 4;
    [[nodiscard]] static int ControlId(Button button);

    static constexpr int kTickMs = 100;
    static constexpr int kDefaultTimeoutMs = 45000;
    static constexpr int kDefaultButtonDelayMs = 1500;

    // The box only shows the question and answers it: the key question's answer is applied
    // to the keyring by the one who asked (crypto/KeyPolicy.h).
    explicit CADOMessageBoxModel(AnswerSink sink = AnswerEventSink());
    CADOMessageBoxModel(const CADOMessageBoxModel&) = delete;
    CADOMessageBoxModel& operator=(const CADOMessageBoxModel&) = delete;

    // ---- Set-up, before Start ----
    void SetEventId(uint32_t id) { m_eventId = id; }
    void SetEventName(std::string name) { m_eventName = std::move(name); }
    void SetMessage(std::string text, std::string caption, BoxIcon icon);
    // 16 error, 32 question, 48 warning, 64 information; other values keep the icon.
    void SetIconStyle(int style);
    // Milliseconds; a time-out of 0 never answers by itself, a delay of 0 unlocks at once.
    void SetTimeout(int ms) { m_countdown.SetTimeout(ms); }
    void SetButtonDelay(int ms) { m_countdown.SetUnlockAfter(ms); }
    // The question about a peer's key: its text, caption and icon; a mismatch (where Accept
    // replaces the stored key) offers no "delete existing keys".
    void SetKeyQuestion(const PeerKeyQuestion& question);
    // Nothing hides the button; an empty label keeps its own text.
    void SetButtonLabel(Button button, const std::optional<std::string>& label);
    // The question of a plug-in (the glue's record): labels, icon style and limits in seconds
    // (negative: none; 0: the box's default). An empty label means no such button.
    void SetPluginQuestion(const PluginQuestionRecord& record);

    // ---- Running ----
    // Reads DeleteOldKeysWhenAccepting for the check box.
    void Start();
    // One 100 ms tick; at the time-out the box answers Deny.
    void Tick();
    // A button; ignored while the buttons are locked or once answered.
    void Press(Button button);
    // The box was closed: Deny (also while the buttons are locked).
    void Close();
    // The check box: written to DeleteOldKeysWhenAccepting at once.
    void SetDeleteOldKeys(bool on);

    // ---- What the box shows ----
    [[nodiscard]] const std::string& MessageText() const { return m_text; }
    [[nodiscard]] const std::string& Caption() const { return m_caption; }
    [[nodiscard]] BoxIcon Icon() const { return m_icon; }
    [[nodiscard]] bool ButtonShown(Button button) const;
    // The label to show instead of the button's own text, or nothing.
    [[nodiscard]] std::optional<std::string> ButtonLabel(Button button) const;
    [[nodiscard]] bool ButtonsEnabled() const { return m_countdown.Unlocked() && !Answered(); }
    [[nodiscard]] bool ShowsProgress() const { return m_countdown.HasTimeout(); }
    [[nodiscard]] int Progress() const { return m_countdown.Progress(); }
    [[nodiscard]] bool ShowsDeleteOldKeys() const { return !m_mismatch; }
    [[nodiscard]] bool DeleteOldKeys() const { return m_deleteOldKeys; }
    [[nodiscard]] bool Answered() const { return m_answer.has_value(); }
    [[nodiscard]] std::optional<Answer> GivenAnswer() const { return m_answer; }
    [[nodiscard]] const std::string& EventName() const { return m_eventName; }
    [[nodiscard]] uint32_t EventId() const { return m_eventId; }

private:
    void Finish(Answer answer);

    AnswerSink m_sink;
    std::string m_text;
    std::string m_caption;
    std::string m_eventName;
    BoxIcon m_icon = BoxIcon::Warning;
    uint32_t m_eventId = 0;
    CQuestionCountdown m_countdown{kTickMs, kDefaultTimeoutMs, kDefaultButtonDelayMs};
    bool m_mismatch = false;
    bool m_deleteOldKeys = false;
    struct ButtonSetup {
        bool shown = true;
        std::string label; // empty: the button's own text
    };
    std::array<ButtonSetup, kButtonCount> m_buttons;
    std::optional<Answer> m_answer;
};

// The file-transfer question's line about the offer: the file's name in quotes, its size and
// the sender ("\"report.pdf\" (73000 bytes) from bob@example.com"); parts the offer lacks are
// left out.
std::string FileTransferOfferText(const FileTransferOffer& offer);

// The drop-encryption and the file-transfer questions: two buttons, OK and Cancel.
class CTimedQuestionModel {
public:
    struct Kind {
        const char* eventName;
        int timeoutMs;
        int unlockAfterMs;
        Answer okAnswer;
        Answer cancelAnswer;
        Answer timeoutAnswer;
        Answer closeAnswer;
    };
    // "No, do not disable encryption" (OK, Accept) and "Yes, disable encryption" (Cancel,
    // Deny); buttons locked for 1.5 s; after 30 s, and when the box is closed, encryption is
    // kept.
    static const Kind kDropEncryption;
    // Accept (OK) and Reject (Cancel, Deny); buttons free at once; after 20 s, and when the box
    // is closed, the transfer is refused.
    static const Kind kFileTransfer;
    static constexpr int kTickMs = 500;

    explicit CTimedQuestionModel(const Kind& kind, AnswerSink sink = AnswerEventSink());

    void SetEventId(uint32_t id) { m_eventId = id; }
    void Tick();
    void PressOk();
    void PressCancel();
    void Close();

    [[nodiscard]] bool ButtonsEnabled() const { return m_countdown.Unlocked() && !Answered(); }
    [[nodiscard]] int Progress() const { return m_countdown.Progress(); }
    [[nodiscard]] bool Answered() const { return m_answer.has_value(); }
    [[nodiscard]] std::optional<Answer> GivenAnswer() const { return m_answer; }
    [[nodiscard]] uint32_t EventId() const { return m_eventId; }
    [[nodiscard]] const Kind& GetKind() const { return m_kind; }

private:
    void Finish(Answer answer);

    const Kind& m_kind;
    AnswerSink m_sink;
    uint32_t m_eventId = 0;
    CQuestionCountdown m_countdown;
    std::optional<Answer> m_answer;
};

} // namespace krel

#pragma once

// What the core and the desktop interface exchange: the message numbers, and the values that
// travel with them. Worker threads never hand the interface a reference to an object they own;
// every event carries a value built for it (a copy of a text, a snapshot of a conversation), and
// the envelope owns it until the interface's thread has handled it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace krel {

// The message numbers (WM_APP + n). Posted messages go through the dispatcher's queue and own
// their payload; sent messages block the sender until the interface's thread has handled them
// and their argument stays the sender's.
enum class GuiMessage : unsigned {
    TrayNotify = 0x8001,         // post: the tray icon's own mouse messages
    TrayState = 0x8002,          // post: TrayStateEvent (PostTrayIconState)
    ShowTrayIcon = 0x8003,       // post: ShowTrayIconEvent (PostShowTrayIcon)
    Notification = 0x8007,       // post: Notice (PostNotification)
    AskAddPublicKey = 0x8008,    // post: GuiQuestion, details: about a peer's key
    XferIconRemove = 0x8009,     // post: reserved for file-transfer tray icons
    XferIconUpdate = 0x800A,     // post: reserved for file-transfer tray icons
    AskFileTransfer = 0x800B,    // post: GuiQuestion ("KrelFtpEvent")
    UpdateCheckResult = 0x800C,  // post: UpdateCheckResultEvent
    OpenKeyFile = 0x800D,        // post: TextEvent with the path
    LinkClicked = 0x800E,        // send: between the interface's own controls
    CloseButtonClicked = 0x800F, // send: between the interface's own controls
    // 0x8011 and 0x8012 (broadcast to and control of the services) are typed calls on
    // CCoreCommands instead of messages.
    KeyUsed = 0x8013,            // send: the selected own key
    OpenOptions = 0x8014,        // post: a balloon's "Options" link
    StatusText = 0x8015,         // post: TextEvent (PostStatusText and the Log* lines)
    AskKeyPassword = 0x8016,     // send: the key; result 1 when it is open
    AskDropCryptoLevel = 0x8017, // post: GuiQuestion ("DropCryptoLvlEvent")
    CreateKeyView = 0x8018,      // send: result a new key list view
    RemoveKeyView = 0x8019,      // send: the view
    AddKeyView = 0x801A,         // send: the view
    StoreKey = 0x801B,           // send: a clone of the key; the handler stores it
    AskPluginQuestion = 0x801C,  // post: GuiQuestion, details: PluginQuestionRecord
    KeyAdded = 0x8020,           // send: the key (the handler copies it)
    KeyRemoved = 0x8021,         // send: the key; wParam the delete-stored flag
    KeyChanged = 0x8022,         // send: the key; wParam the save flag
    // Events of this program beyond the window messages above.
    Alert = 0x8023,          // post: AlertEvent (a warning or error box that nobody waits for)
    SessionUpdated = 0x8024, // post: SessionSnapshot (the connections window's entry)
    SessionRemoved = 0x8025, // post: SessionRemovedEvent
};

// The owned value of a message. Libraries above foundation derive their own (a key's clone).
struct GuiPayload {
    virtual ~GuiPayload() = default;
};

// One posted message: its number, its small argument and its owned payload (may be null).
struct GuiEnvelope {
    GuiMessage message{};
    uint64_t wParam = 0;
    std::unique_ptr<GuiPayload> payload{};

    // The payload as the type the message carries; null when it is absent or of another type.
    template <typename T>
    T* As() const {
        return dynamic_cast<T*>(payload.get());
    }
};

// ---- values carried by the core's events ----

// Tray states posted by session connections.
enum TrayState : int {
    kTrayRefresh = -1,
    kTrayConnectionStarted = 0,
    kTrayConnectionEnded = 1,
    kTrayServerToClient = 3,
    kTrayClientToServer = 4,
    kTrayIdle = 5,
};

struct TrayStateEvent : GuiPayload {
    explicit TrayStateEvent(int s) : state(s) {}
    int state;
};

struct ShowTrayIconEvent : GuiPayload {
    explicit ShowTrayIconEvent(bool s) : show(s) {}
    bool show;
};

// A status line, or a path handed over by a second instance.
struct TextEvent : GuiPayload {
    explicit TextEvent(std::string t) : text(std::move(t)) {}
    std::string text;
};

// A conversation notice (a balloon): its kind (the session's NoticeKind) and text, and the
// conversation it tells about (0: none), whose newer notice takes the place of an older one.
struct Notice : GuiPayload {
    Notice(int k, std::string t, uint64_t session = 0)
        : kind(k), text(std::move(t)), sessionId(session) {}
    int kind;
    std::string text;
    uint64_t sessionId;
};

// A warning or error shown to the user without making anyone wait for it.
struct AlertEvent : GuiPayload {
    enum class Icon : int { Warning = 0, Error = 1, Information = 2 };
    AlertEvent(std::string t, std::string c, Icon i = Icon::Warning)
        : text(std::move(t)), caption(std::move(c)), icon(i) {}
    std::string text;
    std::string caption;
    Icon icon;
};

struct UpdateCheckResultEvent : GuiPayload {
    UpdateCheckResultEvent(int status, std::string b) : httpStatus(status), body(std::move(b)) {}
    int httpStatus;
    std::string body;
};

// One participant of a conversation as the connections window shows it.
struct ParticipantSnapshot {
    std::string name;
    std::string displayName;
    int state = -1; // 1 unencrypted, 2 encrypted, 3 authenticated, 8 not yet known
    bool left = false;
    bool hasProgram = false;
    std::string program; // the peer's program text, when it runs one
    std::string label;   // the participant's label in the window
    std::string keySummary;
};

// A conversation as the connections window shows it, copied on the conversation's thread.
struct SessionSnapshot : GuiPayload {
    uint64_t sessionId = 0; // unique for the run; CCoreCommands::CloseSession takes it
    std::string service;
    std::string ownAccount;
    std::string conversationName;
    int level = 1; // 1 unencrypted, 2 encrypted, 3 authenticated
    std::string cipherName;
    std::string negotiatorName;
    bool negotiationFinished = false;
    std::vector<ParticipantSnapshot> participants;
};

struct SessionRemovedEvent : GuiPayload {
    explicit SessionRemovedEvent(uint64_t id) : sessionId(id) {}
    uint64_t sessionId;
};

// ---- questions ----

// The four answers of a question, in the order the asking side waits for them.
enum class Answer : int { Accept = 0, Deny = 1, Other = 2, Other2 = 3 };

// The answer word of the event names: "Accept", "Deny", "Other", "Other2".
const char* AnswerWord(Answer answer);

// A question put to the user. The interface answers it by prefix and id
// (AnswerQuestion in GuiQuestion.h), from its own thread, at any time; the asking thread waits
// on its own answer events, never on the interface. A box that shows the question answers
// timeoutAnswer by itself once answerAfter has passed (zero: it waits for the user).
struct GuiQuestion : GuiPayload {
    std::string prefix; // "AddPublicKey", "PluginEvent", "DropCryptoLvlEvent", "KrelFtpEvent"
    uint32_t id = 0;    // the asking thread's id
    std::chrono::milliseconds answerAfter{0};
    Answer timeoutAnswer = Answer::Deny;
    // What the question is about (a key's clone, a plug-in's question record); may be null.
    std::shared_ptr<GuiPayload> details;
};

// What the file-transfer question is about: an offer of a file from a peer that cannot be
// encrypted (details of a "KrelFtpEvent" question).
struct FileTransferOffer : GuiPayload {
    std::string peer;     // the offering account
    std::string fileName; // as the peer named it; may be empty
    uint64_t fileSize = 0;
};

// A plug-in's question with up to four buttons. Shared between the asking thread and the
// interface, so that it stays valid while a post is still queued after the asker gave up.
struct PluginQuestionRecord : GuiPayload {
    std::string text;
    std::string caption;
    std::string buttons[4]; // empty: no such button
    // Time limits in seconds: negative none, 0 the box's default.
    int limit1 = 0;
    int limit2 = 0;
    int style = 0; // 0: the default style
};

} // namespace krel

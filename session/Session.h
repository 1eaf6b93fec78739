#pragma once

#include "crypto/CryptoHelpers.h"
#include "foundation/GuiEvents.h"
#include "session/AbstractAsymNegotiator.h"
#include "session/RelayVerdict.h"
#include "session/ReplayRecord.h"
#include "session/SessionClock.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace krel {

class AsymmetricNegotiatorList;
class CPeerKeyLookup;
class SymmetricCipherList;
class CControlSender;
class CParser;
class CSession;

// Result flags of a session, read by the protocol adapter after every parser call.
enum SessionFlag : int {
    CTRL_DO_NOT_FORWARD = 1,
    CTRL_NOT_FOR_ME = 4,
    CTRL_UNENCRYPTED_WARNING = 8,
    CTRL_SESSION_CLOSED = 16,
    CTRL_CRYPTO_DROPPED = 32,
};

// Security levels and participant states.
enum SecurityLevel : int {
    kLevelUnencrypted = 1,
    kLevelEncrypted = 2,
    kLevelAuthenticated = 3,
    kStateUnknown = 8, // not yet known whether the contact runs the program
};

// Kinds of the notices a session posts.
enum NoticeKind : int {
    kNoticeUnencrypted = 1,
    kNoticeEncrypted = 2,
    kNoticeAuthenticated = 4,
    kNoticeAuthenticatedSlot1 = 5,
    kNoticeAuthenticatedSlot2 = 6,
    kNoticeKeyWaiting = 9,
    kNoticeKeyRefused = 11,
    kNoticeTakeoverAttempt = 12, // a text or token came back or came twice
    kNoticeGroupEncrypted = 14,
    kNoticeGroupAuthenticated = 15,
    kNoticeVersionMismatch = 16,
    kNoticePeerKeyMissing = 17,
    kNoticeCryptoDisabled = 18,
    kNoticeDropRefused = 19,
};

// What a session tells the rest of the program. The defaults hand everything for the user to
// the glue (foundation/GuiGlue.h) as values; a protocol adapter adds the server connection, and
// tests record the calls. Nothing here may block.
class CSessionNotifier {
public:
    virtual ~CSessionNotifier() = default;
    // A notice about the conversation sessionId (a balloon).
    virtual void PostNotification(int kind, const std::string& text, uint64_t sessionId);
    // A warning that needs the user's attention (a bad signature, a conversation that is less
    // protected than it should be); shown without blocking.
    virtual void PostAlert(const std::string& text, const std::string& caption);
    // A status line (the log of the program without a window).
    virtual void PostStatusText(const std::string& text);
    // The conversation's entry in the connections window, as a copy.
    virtual void UpdateSessionInTree(const SessionSnapshot& session);
    virtual void RemoveSessionFromTree(uint64_t sessionId);
    // The peer proved hostile: the connection to the server is closed.
    virtual void CloseServerConnection() {}
};

// What a message-processing plug-in sees of one chat text.
struct MessageHookContext {
    std::string& body;                     // the plain text; a hook may change it
    const std::string& service;            // e.g. "MSN"
    std::string ownIdentity;               // without resource part
    std::string sender;                    // own identity (outgoing) or the current peer (incoming)
    std::vector<std::string> participants; // sorted, without resource part
    int level;                             // the session's security level
    uint64_t threadId;
};

// A message-processing plug-in as the parser calls it.
class CMessageProcessingHook {
public:
    virtual ~CMessageProcessingHook() = default;
    virtual void ProcessOutgoing(MessageHookContext& context) = 0;
    virtual void ProcessIncoming(MessageHookContext& context) = 0;
};

// The settings a session acts on, read once when the session is made.
struct SessionSettings {
    bool discardUnencrypted = false;              // DiscardUnencryptedMessages
    bool promptWhenUnencryptedUserInConf = false; // PromptWhenUnencryptedUserInConf
    bool smartBalloons = false;                   // MSN6SmartBalloons
    static SessionSettings FromProgramSettings();
};

// Everything a session uses from outside; the lists must outlive the session.
struct SessionServices {
    const SymmetricCipherList* ciphers = nullptr;
    const AsymmetricNegotiatorList* negotiators = nullptr;
    CSessionNotifier* notifier = nullptr; // may be null
    SecondsClock clock = &SystemSeconds;
    SessionSettings settings;
    // Key-provider text of the key-manager plug-ins for an addressee; empty when none.
    std::function<std::string(const std::string& rcpt)> keyProviders;
    // The loaded message-processing plug-ins, in load order; they outlive the session.
    std::vector<CMessageProcessingHook*> messageHooks;
    // Whether the keyring holds a contact's key (outlives the session); null: no key is known.
    CPeerKeyLookup* peerKeys = nullptr;
};

// One participant of a conversation.
struct CUser {
    std::string name;
    std::string displayName;
    int64_t added = 0;
    int state = -1;
    bool blockedNoticeSent = false;
    std::string program; // the peer's "Via" value
    bool hasProgram = false;
    bool left = false;
    int colorIndex = -1;
    int keySlot = 0;
    bool dropAccepted = false;
};

// A key agreed in the conversation.
struct BlockTransformationStorage {
    int negotiatorId = -1;
    int level = 1;
    int cipherId = -1;
    BlockCipherPtr encryptor;
    BlockCipherPtr decryptor;
    // What travelled under the key, to refuse it when it comes again.
    CReplayRecord seen;
};

// One conversation: its participants and their security states, the keys agreed in it, its
// negotiator, parser and control sender, and the notices it shows. It does no I/O: the control
// sender hands texts to the protocol adapter and the notifier reports to the user interface.
class CSession : public CGUIUpdateListener, public CKeyRecipientGate {
public:
    // Time after which a pending control request without a running negotiation stops holding
    // messages (a running one holds them until it ends, at most its 45 s time-out).
    static constexpr int64_t kRequestWaitSeconds = 12;
    // Time after which a participant still in state 8 is overdue.
    static constexpr int64_t kUserStateOverdueSeconds = 13;
    // Window in which further group notices are suppressed.
    static constexpr int64_t kGroupNoticeSeconds = 8;
    // At most one bad-signature alert per this many seconds.
    static constexpr int64_t kAlertIntervalSeconds = 60;
    // Notices held until the conversation shows its first text.
    static constexpr size_t kMaxHeldNotices = 32;

    CSession(SessionServices services, std::string serviceName, std::string ownIdentity,
             std::unique_ptr<CControlSender> sender);
    ~CSession() override;
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    // ---- identity ----
    const std::string& ServiceName() const { return m_serviceName; }
    const std::string& OwnIdentity() const { return m_ownIdentity; }
    const std::string& CurrentPeer() const { return m_currentPeer; }
    // Called with every message of the conversation: the held name's storage is reused.
    void SetCurrentPeer(std::string_view peer) { m_currentPeer.assign(peer); }
    const std::string& ConversationName() const { return m_conversationName; }
    void SetConversationName(std::string name) { m_conversationName = std::move(name); }
    const std::string& LabelText() const { return m_label; }
    void SetLabelText(std::string label) { m_label = std::move(label); }
    virtual unsigned GetCodePage() const { return 0; }

    const SessionServices& Services() const { return m_services; }
    const SessionSettings& Settings() const { return m_services.settings; }
    int64_t Now() const { return m_services.clock(); }
    // False when a test gave the session a clock of its own.
    bool UsesSystemClock() const { return IsSystemSeconds(m_services.clock); }

    // ---- result flags ----
    int Flags() const { return m_flags; }
    // The relay's verdict on the message of the last parser call: Swallow once a step set
    // CTRL_DO_NOT_FORWARD, else Forward.
    RelayVerdict Verdict() const {
        return (m_flags & CTRL_DO_NOT_FORWARD) != 0 ? RelayVerdict::Swallow : RelayVerdict::Forward;
    }
    void ClearFlags() { m_flags = 0; }
    void SetFlag(int flag) { m_flags |= flag; }

    // ---- state ----
    int Finished() const { return m_finished; }
    int Level() const { return m_level; }
    int CipherId() const { return m_cipherId; }
    void SetCipherId(int id) { m_cipherId = id; }
    int NegotiatorId() const { return m_negotiatorId; }
    CAbstractAsymNegotiator* Negotiator() const { return m_negotiator.get(); }
    bool Changed() const { return m_changed; }
    bool IsRequestPending() const { return m_requestPending; }
    bool DropUnderWay() const { return m_dropUnderWay; }
    void SetDropUnderWay(bool on) { m_dropUnderWay = on; }
    uint64_t CurrentKeyNumber() const { return m_currentKeyNumber; }
    void SetCurrentKeyNumber(uint64_t number) { m_currentKeyNumber = number; }
    uint64_t ReceivedKeyNumber() const { return m_receivedKeyNumber; }
    void SetReceivedKeyNumber(uint64_t number) { m_receivedKeyNumber = number; }
    // The random bytes of the conversation's packed texts.
    CryptoPP::RandomNumberGenerator& RandomPool() { return *m_pool; }

    // Unique for the run: the id of the conversation's entry in the connections window.
    uint64_t SessionId() const { return m_sessionId; }
    // The conversation as the connections window shows it.
    SessionSnapshot Snapshot() const;

    CParser& Parser() { return *m_parser; }
    CControlSender& Sender() { return *m_sender; }

    // ---- participants ----
    int FindUser(const std::string& name) const;
    int GetUserCount() const { return static_cast<int>(m_users.size()); }
    const CUser& User(int index) const; // throws std::out_of_range
    int SetUserState(const std::string& name, int state);
    int SetPeerState(int state) { return SetUserState(m_currentPeer, state); }
    int SetUserStateAt(int index, int state, bool force = false, bool refresh = true);
    void ResetUserStates();
    void RemoveUser(const std::string& name);
    int CountEncryptedUsers() const;
    int GetPeerState() const;
    int GetUserState(int index) const { return User(index).state; }
    bool HasUserLeft(int index) const { return User(index).left; }
    bool UserHasProgram(int index) const { return User(index).hasProgram; }
    bool PeerHasProgram() const;
    void SetPeerVia(const std::string& via);
    void SetBlockedNoticeSent(int index, bool sent);
    bool IsUserStateOverdue(int index) const;
    int GetPeerColorIndex() const;

    // ---- keys ----
    void StoreNegotiatedKey(CAbstractAsymNegotiator& negotiator);
    bool HasKey(uint64_t keyNumber) const { return m_keys.count(keyNumber) != 0; }
    const CryptoPP::BlockCipher* GetEncryptor(uint64_t keyNumber) const;
    const CryptoPP::BlockCipher* GetDecryptor(uint64_t keyNumber) const;
    int GetKeyCipherId(uint64_t keyNumber) const;
    int GetKeySecurityLevel(uint64_t keyNumber) const;
    // The texts and tokens that travelled under the key; null when the key is not stored.
    CReplayRecord* ReplayRecordOf(uint64_t keyNumber);
    const CryptoPP::BlockCipher* CurrentEncryptor() const {
        return GetEncryptor(m_currentKeyNumber);
    }
    const CryptoPP::BlockCipher* CurrentDecryptor() const {
        return GetDecryptor(m_currentKeyNumber);
    }
    // Installs a key directly (tests, and keys that come from elsewhere).
    void InstallKey(uint64_t keyNumber, BlockTransformationStorage storage);

    // ---- requests, activity and notices ----
    void MarkRequestPending();
    // True once the client's messages need not wait for a control request any more. Every
    // wait is bounded: a running negotiation by its time-out (checked here), a negotiator not
    // yet started by that time-out from the request, an invitation into a settled conversation
    // by the newcomer's known state or the request wait, anything else by the request wait.
    bool IsRequestWaitOver();
    void TouchActivity() { m_lastActivity = Now(); }
    int64_t LastActivity() const { return m_lastActivity; }
    void PostUserStateMessage(int kind, const std::string& text);
    void FlushUserStateMessages();
    void PostNotification(int kind, const std::string& text);
    void UpdateTreeIfChanged();

    // ---- the own control request and the negotiator ----
    // Notes that this side sent its own "CryptoRequest" to the peer and waits for a reply.
    void MarkOwnRequestSent() { m_ownRequestSent = true; }
    bool OwnRequestSent() const { return m_ownRequestSent; }
    // Replaces the negotiator by a new one of the id, wired to this session.
    CAbstractAsymNegotiator& CreateNegotiator(int id, const std::string& keyProviders);
    // Starts the negotiator and acts on its result.
    void StartNegotiator();
    // Hands one incoming message (its header block) of the current peer to the negotiator,
    // starting it first when it has not been started, and acts on the result.
    void FeedNegotiator(const std::string& headerBlock);
    // The idle step: notices a negotiation that timed out while the peer stayed silent.
    void OnIdle();
    // Acts on a negotiator's result: established ends the negotiation, failure notifies and
    // falls back (a time-out only stops holding messages).
    void HandleNegotiatorResult(NegotiationResult result);
    // A newcomer to a group conversation may be handed the agreed key, once; the peers the key
    // was agreed with and everyone else are refused, with a status line.
    bool AdmitKeyRecipient(const std::string& peer) override;

    // ---- what the user is told about the conversation's protection ----
    // Tells the user that the conversation with the participant is not encrypted (the text
    // filled with the name, as a notice of the kind), and sets the participant's state to 1;
    // nothing when that was said already since the participant was last encrypted.
    bool TellUnencrypted(const std::string& participant, unsigned textId, int kind);
    // The same for every participant at once, in one notice (kind 1) naming the group chat.
    void TellGroupUnencrypted(unsigned textId);
    // The conversation goes on without a key: every participant that runs the program and has
    // not been told is told so, with the reason (text 124 after a failure, else 122), then
    // CheckProtection. Called wherever a negotiation ends without a key or stops holding the
    // client's texts.
    void SettleWithoutKey();
    // A text is about to go out without a key: the same, when someone has not been told yet.
    void BeforeClearText();
    // Warns the user (an alert, once per participant) about every participant whose
    // conversation ended below level 3 although the keyring holds their key, when this side
    // could authenticate or a negotiation with them failed.
    void CheckProtection();

    // ---- encryption control ----
    void DisableEncryption(bool notify);
    void MarkPeerDropAccepted();
    bool AllUsersAcceptedDrop() const;
    virtual void OnNegotiationEnd();
    void OnSecurityStateChanged(int level, bool group, int reason);
    void OnGUIUpdate(const NegotiationEvent& event) override;

    // ---- labels ----
    std::string GetUserKeySummary(int index) const;
    std::string GetUserLabel(int index) const;
    std::string GetParticipantSecurityText(const std::string& contact, bool detailed) const;
    static std::string ProgramDisplayText(const std::string& program);

private:
    // The telling part of SettleWithoutKey; true when someone was told.
    bool TellUntold();
    // Finishes a call into the negotiator; false when the negotiator is gone.
    bool AfterNegotiatorCall(NegotiationResult result);
    int TakeColorIndex(int state);
    void ReleaseColorIndex(int state, int index);
    int& ColorMask(int state);

    // The notifier in the services, else the one that posts to the glue.
    CSessionNotifier& Notifier() const;

    SessionServices m_services;
    const uint64_t m_sessionId;
    std::string m_serviceName;
    std::string m_ownIdentity;
    std::string m_currentPeer;
    std::string m_conversationName;
    std::string m_label;

    struct HeldNotice {
        int kind;
        std::string text;
    };
    std::vector<HeldNotice> m_heldNotices;
    bool m_showAtOnce;

    std::unique_ptr<BufferedRandomPool> m_pool;
    int m_flags = 0;
    uint64_t m_currentKeyNumber = 0;
    uint64_t m_receivedKeyNumber = 0;
    int m_finished = 0;
    int m_level = 1;
    bool m_requestPending = false;
    int64_t m_requestTime = 0;
    bool m_dropUnderWay = false;
    bool m_changed = false;
    bool m_ownRequestSent = false;
    bool m_disablePending = false;
    int m_cipherId = 0;
    int m_negotiatorId = -1;

    std::unique_ptr<CAbstractAsymNegotiator> m_negotiator;
    std::unique_ptr<CControlSender> m_sender;
    std::unique_ptr<CParser> m_parser;

    int64_t m_created;
    int64_t m_lastActivity;
    int64_t m_groupNoticeStamp = 0;
    int64_t m_lastAlert = 0;
    bool m_alertShown = false;
    // A negotiator of this conversation failed (the reason of the unencrypted notice).
    bool m_negotiationFailed = false;
    // Participants the key was agreed with or handed to.
    std::set<std::string> m_keyHolders;
    // Participants told that they are unencrypted, until they are encrypted again.
    std::set<std::string> m_toldUnencrypted;
    // Participants the user has been warned about.
    std::set<std::string> m_protectionAlerts;

    std::map<uint64_t, BlockTransformationStorage> m_keys;
    std::vector<CUser> m_users;
    int m_maskEncrypted = 0;
    int m_maskAuthenticated = 0;
    int m_maskOther = 0;
};

} // namespace krel

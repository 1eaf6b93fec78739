#pragma once

#include "foundation/GuiQuestion.h"
#include "msn/MSNControlSender.h"
#include "msn/MSNMessage.h"
#include "msn/MSNParser.h"
#include "session/Session.h"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace krel {

class AsymmetricNegotiatorList;
class CSessionMessageWriter;
class SymmetricCipherList;

// What every MSN conversation takes from the program; tests replace parts of it. Unset
// lists fall back to the program's cipher list and negotiator registry when they are set up,
// else to lists of the process's own with the built-in order; the Diffie-Hellman negotiator
// is always available.
struct MSNSessionDefaults {
    const SymmetricCipherList* ciphers = nullptr;
    const AsymmetricNegotiatorList* negotiators = nullptr;
    // Where notices, alerts and the connections window's entry go; empty: to the glue
    // (foundation/GuiGlue.h). Shared: a conversation may end on its connection's thread after
    // the program (or test) has moved on.
    std::shared_ptr<CSessionNotifier> notifier{};
    SecondsClock clock{}; // the system clock when empty
    // The longest wait for the answer to the drop-encryption question (asked through the glue);
    // a drop question unanswered by then lets the drop go.
    std::chrono::milliseconds dropAnswerLimit = kDropQuestionWaitLimit;
    // The message-processing plug-ins in load order (they outlive every conversation), and the
    // key managers' names offered for an addressee.
    std::vector<CMessageProcessingHook*> messageHooks{};
    std::function<std::string(const std::string& rcpt)> keyProviders{};
    // Whether the keyring holds a contact's key (the program sets it while its keyring is
    // loaded; it outlives every conversation); null: no key is known.
    CPeerKeyLookup* peerKeys = nullptr;
};
void SetMSNSessionDefaults(MSNSessionDefaults defaults);
MSNSessionDefaults GetMSNSessionDefaults();

// Holds what a conversation reports before its session base is built (the base keeps a pointer):
// to the defaults' notifier when there is one, else to the glue.
class CMSNSessionNotifier : public CSessionNotifier {
public:
    CMSNSessionNotifier(std::shared_ptr<CSessionNotifier> program,
                        std::function<void()> closeServer)
        : m_program(std::move(program)), m_closeServer(std::move(closeServer)) {}
    void PostNotification(int kind, const std::string& text, uint64_t sessionId) override;
    void PostAlert(const std::string& text, const std::string& caption) override;
    void PostStatusText(const std::string& text) override;
    void UpdateSessionInTree(const SessionSnapshot& session) override;
    void RemoveSessionFromTree(uint64_t sessionId) override;
    void CloseServerConnection() override;

private:
    std::shared_ptr<CSessionNotifier> m_program;
    std::function<void()> m_closeServer;
};

// Counts the conversations alive; the first base of a conversation, so it goes last.
struct CMSNSessionLiveToken {
    CMSNSessionLiveToken();
    ~CMSNSessionLiveToken();
    CMSNSessionLiveToken(CMSNSessionLiveToken&&) noexcept;
    CMSNSessionLiveToken& operator=(CMSNSessionLiveToken&&) = delete;
};

struct CMSNSessionNotifierHolder {
    CMSNSessionLiveToken live;
    std::unique_ptr<CMSNSessionNotifier> notifier;
};

// The secure session of one MSN switchboard conversation: who takes part, when the key
// negotiation starts, the client's messages held back while a request is pending, and the
// notices for participants that are not protected. Runs on its connection's thread.
class CMSNSession : private CMSNSessionNotifierHolder, public CSession {
public:
    // writer: the connection the conversation runs on (messages to server and client).
    // closeServer: closes the server side (the last participant left, or a hostile peer).
    CMSNSession(CSessionMessageWriter& writer, std::string_view ownAccount,
                std::function<void()> closeServer = {});
    ~CMSNSession() override;

    unsigned GetCodePage() const override { return 65001; }

    // Conversations alive in the process (they end on their connections' threads).
    static int LiveCount();

    // Where the program's notices go, for what reports on other threads and may outlive the
    // conversation (a transfer's link); null: to the glue.
    std::shared_ptr<CSessionNotifier> SharedNotifier() const { return m_defaults.notifier; }

    CMSNParser& MSNParser() { return *m_msnParser; }
    CMSNControlSender& MSNSender() { return *m_msnSender; }

    // Every switchboard command, before the relay forwards it (participants, invitations).
    void OnSwitchboardMessage(CMSNMessage& message, bool fromServer);
    // Chat and leave messages: whether the relay forwards the message (a swallowed one has been
    // held, sent in pieces or consumed by the in-band protocol).
    [[nodiscard]] RelayVerdict ProcessMessage(CMSNMessage& message, bool fromServer);
    // After an incoming text: the sender's name prefix follows its security state.
    void UpdateNamePrefix();
    // The connection's idle step: waiting contacts get their requests once the session is done.
    void OnIdleStep();
    // Every step: notices for unprotected participants, the discard notices, held messages.
    void FlushStep();
    // Whether the idle and flush steps still have work that waits for time to pass (a request
    // or negotiation under way, held texts, waiting contacts, a participant whose state is not
    // known yet): the connection then looks again every second instead of sleeping until
    // traffic comes.
    [[nodiscard]] bool HasTimedWork() const;
    // True when the user keeps encryption (the drop is refused).
    bool AskDropCryptoLevel();

    // Stores a contact's display-name prefix and, when it changed, re-sends the contact's
    // presence to the client (set by the connection; nothing happens without it).
    using NamePrefixHandler =
        std::function<void(const std::string& contact, const std::string& prefix)>;
    void SetNamePrefixHandler(NamePrefixHandler handler) { m_namePrefix = std::move(handler); }
    // The prefix the "NamePrefix" setting asks for a contact in its present state; empty when
    // the setting is off.
    std::string NamePrefixFor(const std::string& contact) const;

    const std::vector<std::string>& InvitedContacts() const { return m_invited; }
    const std::vector<std::string>& WaitingContacts() const { return m_waiting; }
    size_t HeldMessageCount() const { return m_held.size(); }
    bool ConversationStarted() const { return m_conversationStarted; }

private:
    // The constructor proper, over one snapshot of the program-wide defaults.
    CMSNSession(CSessionMessageWriter& writer, std::string_view ownAccount,
                std::function<void()> closeServer, MSNSessionDefaults defaults);

    bool HoldClientMessages();
    void SendHeld();
    // Sends a client message that went through the parser; a long encrypted text is split
    // into pieces, the last one keeping the client's own command line (and its ACK).
    void SendOutgoing(CMSNMessage& message);
    // The splitting of SendOutgoing, for a message that NeedsSplitting.
    void SendInPieces(CMSNMessage& message);
    // An encrypted text too long for one server message.
    static bool NeedsSplitting(const CMSNMessage& message);
    void RequestCrypto(const std::string& contact, bool group);
    void HandleUnprotected();
    void SendDiscardNotices();
    void LocalNotices(const std::string& participant);

    CSessionMessageWriter& m_writer;
    std::unique_ptr<CMSNParser> m_msnParser;
    CMSNControlSender* m_msnSender = nullptr;
    MSNSessionDefaults m_defaults;

    std::vector<std::string> m_invited;
    std::vector<std::string> m_waiting;
    bool m_conversationStarted = false;
    bool m_askedAboutDrop = false;
    std::deque<std::unique_ptr<CMSNMessage>> m_held;
    // Participants whose missing protection has been dealt with (notice, drop answer): once.
    std::set<std::string> m_unprotectedHandled;
    NamePrefixHandler m_namePrefix;
};

} // namespace krel

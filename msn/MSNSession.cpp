/*
 * Runs the secure session of one MSN switchboard conversation over program-wide defaults, which
 * are copied once per session under a lock. Construction builds a live-counting token and a
 * notifier first, then the session base with services that point at that notifier, then the
 * parser. Switchboard commands track invited, joined and departing contacts and decide when a
 * crypto request goes out, either at once or queued for the idle step. Client messages are queued
 * while a request is pending and drained in order by FlushStep. Long encrypted texts are cut into
 * pieces, and unprotected participants get notices once each.
 */
#include "msn/MSNSession.h"

#include "crypto/SymmetricCipherList.h"
#include "foundation/ConfigManager.h"
#include "foundation/HeaderLines.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "foundation/Utilities.h"
#include "platform/AsciiCase.h"
#include "session/AsymmetricNegotiatorList.h"
#include "session/DHNegotiator.h"
#include "session/MessageFragmenter.h"
#include "session/SessionConnection.h"

#include <algorithm>
#include <atomic>

namespace krel {

// ---- program-wide defaults ----

namespace {

// Guards g_defaults. Each session takes its own copy through GetMSNSessionDefaults.
std::mutex g_defaultsLock;
// Atomic because sessions are created and destroyed on their connections' threads.
std::atomic<int> g_liveSessions{0};
MSNSessionDefaults g_defaults;

// The last fallback for ciphers. It is a function-local static, so it is built once on first use
// and its initialisation is thread-safe.
const SymmetricCipherList& OwnCiphers() {
    static const SymmetricCipherList list;
    return list;
}

// The lambda registers the Diffie-Hellman negotiator exactly once per process, even when several
// threads call at the same time, because it runs as a static initialiser.
const AsymmetricNegotiatorList& OwnNegotiators() {
    static AsymmetricNegotiatorList list;
    static const bool registered = [] {
        RegisterDHNegotiator(list);
        return true;
    }();
    (void)registered;
    return list;
}

// Messages the session writes itself are framed as the proxy's own.
constexpr int kUserStateNotice = 10;

// Each list is chosen in order: the defaults, then the program-wide list, then the process's own
// list. The clock is replaced only when one was given. Settings are read once here, so later
// changes to the program settings do not reach an existing session.
SessionServices MakeServices(const MSNSessionDefaults& d, CSessionNotifier* notifier) {
    SessionServices services;
    services.ciphers = d.ciphers != nullptr                  ? d.ciphers
                       : GetSymmetricCipherList() != nullptr ? GetSymmetricCipherList()
                                                             : &OwnCiphers();
    services.negotiators = d.negotiators != nullptr ? d.negotiators
                           : GetAsymmetricNegotiatorList() != nullptr
                               ? GetAsymmetricNegotiatorList()
                               : &OwnNegotiators();
    services.notifier = notifier;
    if (d.clock)
        services.clock = d.clock;
    services.settings = SessionSettings::FromProgramSettings();
    services.messageHooks = d.messageHooks;
    services.keyProviders = d.keyProviders;
    services.peerKeys = d.peerKeys;
    return services;
}

} // namespace

// Already-built sessions keep their snapshot; only sessions constructed afterwards see the new
// defaults.
void SetMSNSessionDefaults(MSNSessionDefaults defaults) {
    std::lock_guard lock(g_defaultsLock);
    g_defaults = std::move(defaults);
}

MSNSessionDefaults GetMSNSessionDefaults() {
    std::lock_guard lock(g_defaultsLock);
    return g_defaults;
}

// ---- notifier ----

void CMSNSessionNotifier::PostNotification(int kind, const std::string& text, uint64_t sessionId) {
    // Each report is forwarded to the program's notifier when one was given, else to the base
    // behaviour. CloseServerConnection instead does nothing when no callback was given.
    if (m_program != nullptr)
        m_program->PostNotification(kind, text, sessionId);
    else
        CSessionNotifier::PostNotification(kind, text, sessionId);
}
void CMSNSessionNotifier::PostAlert(const std::string& text, const std::string& caption) {
    if (m_program != nullptr)
        m_program->PostAlert(text, caption);
    else
        CSessionNotifier::PostAlert(text, caption);
}
void CMSNSessionNotifier::PostStatusText(const std::string& text) {
    if (m_program != nullptr)
        m_program->PostStatusText(text);
    else
        CSessionNotifier::PostStatusText(text);
}
void CMSNSessionNotifier::UpdateSessionInTree(const SessionSnapshot& session) {
    if (m_program != nullptr)
        m_program->UpdateSessionInTree(session);
    else
        CSessionNotifier::UpdateSessionInTree(session);
}
void CMSNSessionNotifier::RemoveSessionFromTree(uint64_t sessionId) {
    if (m_program != nullptr)
        m_program->RemoveSessionFromTree(sessionId);
    else
        CSessionNotifier::RemoveSessionFromTree(sessionId);
}
void CMSNSessionNotifier::CloseServerConnection() {
    if (m_closeServer)
        m_closeServer();
}

// ---- session ----

namespace {
// The holder is the first base, so this runs before CSession is built and notifier.get() is valid
// when it is passed into the services.
CMSNSessionNotifierHolder MakeHolder(const MSNSessionDefaults& d, std::function<void()> close) {
    return {CMSNSessionLiveToken(),
            std::make_unique<CMSNSessionNotifier>(d.notifier, std::move(close))};
}
} // namespace

CMSNSession::CMSNSession(CSessionMessageWriter& writer, std::string_view ownAccount,
                         std::function<void()> closeServer)
    : CMSNSession(writer, ownAccount, std::move(closeServer), GetMSNSessionDefaults()) {}

// Sender() holds the CMSNControlSender passed to the base just above, which is why the static_cast
// is valid. The parser needs the finished base, so it is built in the body.
CMSNSession::CMSNSession(CSessionMessageWriter& writer, std::string_view ownAccount,
                         std::function<void()> closeServer, MSNSessionDefaults defaults)
    : CMSNSessionNotifierHolder(MakeHolder(defaults, std::move(closeServer))),
      CSession(MakeServices(defaults, notifier.get()), "MSN", AsciiLowered(ownAccount),
               std::make_unique<CMSNControlSender>(writer)),
      m_writer(writer), m_defaults(std::move(defaults)) {
    m_msnSender = static_cast<CMSNControlSender*>(&Sender());
    m_msnParser = std::make_unique<CMSNParser>(*this, Sender());
}

// Clears every remaining participant's prefix by handing the handler an empty text.
CMSNSession::~CMSNSession() {
    if (!m_namePrefix)
        return;
    for (int i = 0; i < GetUserCount(); ++i)
        m_namePrefix(User(i).name, {});
}

// The state tests come before the program test, so an encrypted contact without the program still
// gets the encrypted prefix. Example: setting 2 and state encrypted give kTextPrefixEncrypted
// minus 5, and setting 3 gives kTextPrefixEncrypted minus 10. The result is empty for setting 0 or
// an unknown contact.
std::string CMSNSession::NamePrefixFor(const std::string& contact) const {
    const int setting = GetIntSetting(NamePrefix);
    const int index = FindUser(contact);
    if (setting == 0 || index < 0)
        return {};
    const CUser& user = User(index);
    // Text ids of the first column (NamePrefix 1); 2 takes the next five down, others ten.
    unsigned id = kTextPrefixUnencrypted;
    if (user.state == kLevelAuthenticated)
        id = kTextPrefixAuthenticated;
    else if (user.state == kLevelEncrypted)
        id = kTextPrefixEncrypted;
    else if (user.state == kStateUnknown)
        id = kTextPrefixUnknown;
    else if (!user.hasProgram)
        id = kTextPrefixWithoutProgram;
    if (setting == 2)
        id -= 5;
    else if (setting != 1)
        id -= 10;
    return Text(id);
}

void CMSNSession::UpdateNamePrefix() {
    if (m_namePrefix && GetIntSetting(NamePrefix) != 0 && !CurrentPeer().empty())
        m_namePrefix(CurrentPeer(), NamePrefixFor(CurrentPeer()));
}

// The move constructor also increments, because the moved-from token still decrements when it is
// destroyed. This keeps one count per live token.
CMSNSessionLiveToken::CMSNSessionLiveToken() {
    ++g_liveSessions;
}
CMSNSessionLiveToken::CMSNSessionLiveToken(CMSNSessionLiveToken&&) noexcept {
    ++g_liveSessions;
}
CMSNSessionLiveToken::~CMSNSessionLiveToken() {
    --g_liveSessions;
}

int CMSNSession::LiveCount() {
    return g_liveSessions.load();
}

// The sender's result is ignored.
void CMSNSession::RequestCrypto(const std::string& contact, bool group) {
    // In an established conversation the newcomer is offered the group key; the session holds
    // the client's messages (boundedly) until it has it, so that it can read them.
    (void)Sender().SendCryptoRequest(contact, group);
}

// The client's CAL records each invitee once, lower-cased. From the server, messages from an empty
// contact or the own identity are ignored. On JOI, only a contact the client invited gets a crypto
// request. It is queued in m_waiting for OnIdleStep when a started conversation is not yet at
// Finished() == 1, or when Bypass is set. Otherwise it is asked at once, as a group when more than
// one user is present. When the last participant leaves, the server side is closed.
void CMSNSession::OnSwitchboardMessage(CMSNMessage& message, bool fromServer) {
    if (!fromServer) {
        if (message.IsCommand("CAL")) {
            const std::string contact = AsciiLowered(message.GetField(2));
            if (!contact.empty() &&
                std::find(m_invited.begin(), m_invited.end(), contact) == m_invited.end())
                m_invited.push_back(contact);
        }
        return;
    }
    const std::string contact = message.GetContactAddress();
    if (!contact.empty() && contact != OwnIdentity())
        SetCurrentPeer(contact);
    if (contact.empty() || contact == OwnIdentity())
        return;

    if (message.IsCommand("JOI")) {
        SetUserState(contact, kStateUnknown);
        const auto it = std::find(m_invited.begin(), m_invited.end(), contact);
        if (it == m_invited.end())
            return;
        m_invited.erase(it);
        if ((m_conversationStarted && Finished() != 1) || GetIntSetting(Bypass) != 0) {
            if (std::find(m_waiting.begin(), m_waiting.end(), contact) == m_waiting.end())
                m_waiting.push_back(contact);
            return;
        }
        RequestCrypto(contact, GetUserCount() != 1);
        m_conversationStarted = true;
        if (Finished() != 1)
            TouchActivity();
    } else if (message.IsCommand("IRO")) {
        SetUserState(contact, kStateUnknown);
        TouchActivity();
    } else if (message.IsLeaveMessage()) {
        RemoveUser(contact);
        m_unprotectedHandled.erase(contact);
        std::erase(m_waiting, contact);
        if (GetUserCount() == 0 && notifier)
            notifier->CloseServerConnection();
    }
}

bool CMSNSession::HoldClientMessages() {
    return !IsRequestWaitOver();
}

// Only a message with a KeyNum header and a payload longer than kPieceLength is split.
bool CMSNSession::NeedsSplitting(const CMSNMessage& message) {
    const std::string& payload = message.GetPayload();
    if (payload.size() <= CMSNControlSender::kPieceLength)
        return false;
    std::string header;
    std::string body;
    message.GetMessage(header, body);
    return !GetHeaderValue(header, "KeyNum").empty();
}

void CMSNSession::SendOutgoing(CMSNMessage& message) {
    if (NeedsSplitting(message))
        SendInPieces(message);
    else
        (void)m_writer.SendToServer(message);
}

// Example with three pieces: pieces 0 and 1 go out as new own-protocol messages, and piece 2
// replaces the payload of the client's message, keeping its command line. Sending stops at the
// first failed piece (non-zero result).
void CMSNSession::SendInPieces(CMSNMessage& message) {
    const std::string payload = message.GetPayload();
    // An encrypted text grows by about a half: cut it like a control text so that it stays
    // within what the server carries; the receiving proxy reassembles it.
    CMessageFragmenter fragmenter;
    if (fragmenter.Split(payload, CMSNControlSender::kPieceLength) <= 0) {
        // Too long to travel even in pieces: it is not sent, and the client is told so
        // instead of waiting for a text that never arrives.
        const std::string peer = GetUserCount() > 0 ? User(0).name : OwnIdentity();
        CMSNMessage notice(kMSNOwnProtocol);
        notice.BuildLocalNotice(peer, OwnIdentity(),
                                EncodeForCodePage(Text(kTextMessageBlocked), GetCodePage()), false);
        (void)m_writer.SendToClient(notice);
        return;
    }
    const auto& pieces = fragmenter.Pieces();
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
        CMSNMessage piece(kMSNOwnProtocol);
        piece.BuildFromText(pieces[i]);
        if (m_writer.SendToServer(piece) != 0)
            return;
    }
    message.SetPayload(pieces.back());
    (void)m_writer.SendToServer(message);
}

// Flags are cleared before any return, so a non-data message leaves none behind. The negotiator
// sees every incoming header not marked CTRL_NOT_FOR_ME, whatever the verdict.
RelayVerdict CMSNSession::ProcessMessage(CMSNMessage& message, bool fromServer) {
    TouchActivity();
    ClearFlags();
    if (!message.IsDataMessage())
        return RelayVerdict::Forward;
    if (fromServer) {
        const RelayVerdict result = m_msnParser->HandleIncoming(message);
        if (result == RelayVerdict::Forward &&
            CMSNParser::IsProcessedContentType(message.GetContentType()))
            UpdateNamePrefix();
        if ((Flags() & CTRL_NOT_FOR_ME) == 0) {
            std::string header;
            std::string body;
            message.GetMessage(header, body);
            FeedNegotiator(header);
        }
        return result;
    }
    // Once anything is held, every later client message queues behind it, which keeps the client's
    // order. A copy is stored because the caller owns the message. If holding has just ended, the
    // queue is drained at once.
    if (!m_held.empty() || HoldClientMessages()) {
        auto copy = std::make_unique<CMSNMessage>(message.GetProtocol(), message.PayloadCap());
        copy->SetCommandLine(message.GetCommandLine());
        copy->SetPayload(message.GetPayload());
        copy->SetFromServer(false);
        m_held.push_back(std::move(copy));
        if (!HoldClientMessages())
            SendHeld();
        return RelayVerdict::Swallow;
    }
    if (m_msnParser->HandleOutgoing(message) != RelayVerdict::Forward)
        return RelayVerdict::Swallow;
    if (!NeedsSplitting(message))
        return RelayVerdict::Forward;
    SendInPieces(message);
    return RelayVerdict::Swallow;
}

// Each held message goes through the parser only when it is sent, so it is processed with the
// state current at that moment. A message the parser does not forward is dropped.
void CMSNSession::SendHeld() {
    while (!m_held.empty()) {
        std::unique_ptr<CMSNMessage> message = std::move(m_held.front());
        m_held.pop_front();
        if (m_msnParser->HandleOutgoing(*message) == RelayVerdict::Forward)
            SendOutgoing(*message);
    }
}

// Waiting contacts are asked only once the negotiation is finished and Bypass is off. They are
// asked as a group when more than one is waiting or more than one user is present. The list is
// cleared after the move, so each contact is asked once.
void CMSNSession::OnIdleStep() {
    OnIdle();
    if (Finished() != 1 || m_waiting.empty())
        return;
    if (GetIntSetting(Bypass) != 0)
        return;
    const bool group = m_waiting.size() > 1 || GetUserCount() > 1;
    const std::vector<std::string> waiting = std::move(m_waiting);
    m_waiting.clear();
    for (const std::string& contact : waiting)
        RequestCrypto(contact, group);
}

bool CMSNSession::AskDropCryptoLevel() {
    m_askedAboutDrop = true;
    // Without a user interface the question's own time-out answer holds at once: "Accept",
    // encryption is kept, and the conversation does not wait.
    return krel::AskDropCryptoLevel(m_defaults.dropAnswerLimit);
}

// Acts on each participant who has not left, is not yet handled and whose state is overdue. The
// name goes into m_unprotectedHandled before anything is sent, so it is handled once. With the
// prompt setting off, or when the user keeps encryption, the drop is refused. Otherwise the drop
// is accepted, and encryption is disabled once all users have accepted.
void CMSNSession::HandleUnprotected() {
    bool handled = false;
    for (int i = 0; i < GetUserCount(); ++i) {
        const CUser& user = User(i);
        if (user.left || m_unprotectedHandled.count(user.name) != 0 || !IsUserStateOverdue(i))
            continue;
        // A participant that runs the program while its negotiation is still under way is left
        // to that negotiation's own time-out.
        if (user.hasProgram && Negotiator() != nullptr)
            continue;
        // The name and flag are copied, and the index is looked up again later, so the steps below
        // do not depend on the User(i) reference after the calls in between.
        const std::string name = user.name;
        const bool hasProgram = user.hasProgram;
        m_unprotectedHandled.insert(name);
        handled = true;
        if (!hasProgram && GetUserCount() > 1 &&
            (Level() == kLevelEncrypted || Level() == kLevelAuthenticated)) {
            const bool refuse = !Settings().promptWhenUnencryptedUserInConf ||
                                (!DropUnderWay() && AskDropCryptoLevel());
            if (refuse) {
                (void)Sender().SendCryptoDrop(false);
            } else {
                (void)Sender().SendCryptoDrop(true);
                SetDropUnderWay(true);
                if (AllUsersAcceptedDrop())
                    DisableEncryption(true);
            }
        }
        if (hasProgram) // said once, whether here or when the negotiation ended
            TellUnencrypted(name, kTextCommunicationError, kUserStateNotice);
        else
            PostUserStateMessage(kUserStateNotice,
                                 FormatText(kTextPeerWithoutProgram, name.c_str()));
        const int index = FindUser(name);
        if (index >= 0)
            SetUserStateAt(index, kLevelUnencrypted);
    }
    // A contact whose key is known is not authenticated here either.
    if (handled)
        CheckProtection();
}

// Two notices for the blocked participant: one to the server addressed to them, and one to the
// client that appears to come from them.
void CMSNSession::LocalNotices(const std::string& participant) {
    CMSNMessage toServer(kMSNOwnProtocol);
    toServer.BuildLocalNotice(OwnIdentity(), participant,
                              EncodeForCodePage(Text(kTextRefusingUnsecured), GetCodePage()), true);
    (void)m_writer.SendToServer(toServer);
    CMSNMessage toClient(kMSNOwnProtocol);
    toClient.BuildLocalNotice(participant, OwnIdentity(),
                              EncodeForCodePage(Text(kTextMessagesBlocked), GetCodePage()), false);
    (void)m_writer.SendToClient(toClient);
}

// Sent only while no key is in use (key number 0) and discarding is configured. The flag is set
// before sending, so each participant is told once.
void CMSNSession::SendDiscardNotices() {
    if (CurrentKeyNumber() != 0 || !Settings().discardUnencrypted)
        return;
    for (int i = 0; i < GetUserCount(); ++i) {
        const CUser& user = User(i);
        if (user.left || user.blockedNoticeSent)
            continue;
        SetBlockedNoticeSent(i, true);
        LocalNotices(user.name);
    }
}

// Any pending request, held message, waiting contact, started but unfinished negotiation, or
// participant still unknown and unhandled keeps the connection polling.
bool CMSNSession::HasTimedWork() const {
    if (IsRequestPending() || !m_held.empty() || !m_waiting.empty())
        return true;
    if (Negotiator() != nullptr && Negotiator()->IsStarted() && Finished() == 0)
        return true;
    for (int i = 0; i < GetUserCount(); ++i) {
        const CUser& user = User(i);
        if (!user.left && user.state == kStateUnknown && m_unprotectedHandled.count(user.name) == 0)
            return true;
    }
    return false;
}

// Unprotected participants are handled first. While holding continues, nothing else runs. After
// that, discard notices go out before the held messages are drained.
void CMSNSession::FlushStep() {
    HandleUnprotected();
    if (HoldClientMessages())
        return;
    SendDiscardNotices();
    SendHeld();
}

} // namespace krel

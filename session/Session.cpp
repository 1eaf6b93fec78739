/*
 * Keeps the state of one conversation: its participants and their security states, the keys agreed
 * in it by key number, its current negotiator, the hold on the client's texts while a control
 * request is pending, and the notices and alerts it posts. The constructor wires the control
 * sender and parser to the session, and the negotiator reports back through OnGUIUpdate, as GUI
 * listener, and through its return values. Those values pass through AfterNegotiatorCall and
 * HandleNegotiatorResult into OnNegotiationEnd, which either settles the conversation or replaces
 * the negotiator with a fallback. Every change to participants or level sets m_changed, and
 * UpdateTreeIfChanged then pushes one Snapshot to the notifier. With smart balloons on, state
 * notices are held until FlushUserStateMessages.
 */
#include "session/Session.h"

#include "crypto/NegotiatorKeyring.h"
#include "crypto/SymmetricCipherList.h"
#include "foundation/ConfigManager.h"
#include "foundation/GuiGlue.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "foundation/Utilities.h"
#include "session/AsymmetricNegotiatorList.h"
#include "session/ControlSender.h"
#include "session/Parser.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

namespace krel {

namespace {
// The atomic counter gives every session of the run its own id, even when sessions are made on
// different threads; fetch_add returns the value before the increment, so ids run 1, 2, 3 and are
// never 0.
uint64_t NextSessionId() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1);
}
} // namespace

// Each of the three integer settings counts as on for any nonzero value.
SessionSettings SessionSettings::FromProgramSettings() {
    SessionSettings settings;
    settings.discardUnencrypted = GetIntSetting(DiscardUnencryptedMessages) != 0;
    settings.promptWhenUnencryptedUserInConf = GetIntSetting(PromptWhenUnencryptedUserInConf) != 0;
    settings.smartBalloons = GetIntSetting(MSN6SmartBalloons) != 0;
    return settings;
}

// Members are initialised in declaration order: m_services comes first, so m_showAtOnce can read
// its settings, and m_created comes before m_lastActivity, which copies it.
CSession::CSession(SessionServices services, std::string serviceName, std::string ownIdentity,
                   std::unique_ptr<CControlSender> sender)
    : m_services(std::move(services)), m_sessionId(NextSessionId()),
      m_serviceName(std::move(serviceName)), m_ownIdentity(std::move(ownIdentity)),
      m_showAtOnce(!m_services.settings.smartBalloons),
      m_pool(std::make_unique<BufferedRandomPool>()), m_sender(std::move(sender)), m_created(Now()),
      m_lastActivity(m_created) {
    // Throws before the sender is attached or any tree entry exists.
    if (m_services.ciphers == nullptr || m_services.negotiators == nullptr || !m_sender)
        throw std::invalid_argument("a session needs its cipher and negotiator lists and a sender");
    if (!m_services.clock)
        m_services.clock = &SystemSeconds;
    // The parser is built last and takes references to this session and to the sender that the
    // session owns.
    m_sender->Attach(*this);
    m_parser = std::make_unique<CParser>(*this, *m_sender);
}

CSession::~CSession() {
    // The entry leaves the connections window before any member is torn down.
    Notifier().RemoveSessionFromTree(m_sessionId);
    // The negotiator may still send through the sender while it goes.
    m_negotiator.reset();
}

// ---- participants ----

int CSession::FindUser(const std::string& name) const {
    // A linear search for an exact name match; the first match wins, and -1 means the name is not
    // a participant.
    for (size_t i = 0; i < m_users.size(); ++i)
        if (m_users[i].name == name)
            return static_cast<int>(i);
    return -1;
}

const CUser& CSession::User(int index) const {
    // Every index-taking accessor goes through this check, so a bad index throws std::out_of_range
    // instead of reading outside the vector.
    if (index < 0 || index >= GetUserCount())
        throw std::out_of_range("participant index");
    return m_users[static_cast<size_t>(index)];
}

// Levels 2 and 3 have masks of their own; every other state, including unencrypted (1) and unknown
// (8), shares m_maskOther.
int& CSession::ColorMask(int state) {
    if (state == kLevelEncrypted)
        return m_maskEncrypted;
    if (state == kLevelAuthenticated)
        return m_maskAuthenticated;
    return m_maskOther;
}

// Takes the lowest free of four bits. For example, mask 0b0101 yields bit 1 and becomes 0b0111.
// When all four are taken it returns -1, so a fifth participant in the same mask group gets no
// colour.
int CSession::TakeColorIndex(int state) {
    int& mask = ColorMask(state);
    for (int bit = 0; bit < 4; ++bit)
        if ((mask & (1 << bit)) == 0) {
            mask |= 1 << bit;
            return bit;
        }
    return -1;
}

// The index must be released under the state it was taken with, or a bit of the wrong mask is
// cleared; -1 means no colour was held.
void CSession::ReleaseColorIndex(int state, int index) {
    if (index < 0)
        return;
    ColorMask(state) &= ~(1 << index);
}

// An empty name is ignored, and the own identity is never added as a participant. An unknown name
// is appended in state 8 with a colour from the shared mask, then moved to the requested state.
// Returns 1 when the state changed, else 0.
int CSession::SetUserState(const std::string& name, int state) {
    if (name.empty())
        return 0;
    int index = FindUser(name);
    if (index < 0) {
        if (name == m_ownIdentity)
            return 0;
        CUser user;
        user.name = name;
        user.added = Now();
        user.state = kStateUnknown;
        user.colorIndex = TakeColorIndex(kStateUnknown);
        m_users.push_back(std::move(user));
        index = GetUserCount() - 1;
        // A newcomer is shown at once, in the state not yet known.
        m_changed = true;
    }
    // For a newcomer asked into state 8 this returns 0 and refreshes nothing, so the update below
    // is what shows the newcomer.
    const int result = SetUserStateAt(index, state);
    UpdateTreeIfChanged();
    return result;
}

// force reapplies an unchanged state, which also retakes the colour. refresh=false lets a caller
// change several participants and push one snapshot.
int CSession::SetUserStateAt(int index, int state, bool force, bool refresh) {
    (void)User(index);
    CUser& user = m_users[static_cast<size_t>(index)];
    if (!force && user.state == state)
        return 0;
    // Releasing before taking lets a move within the same mask group reuse its own bit.
    ReleaseColorIndex(user.state, user.colorIndex);
    user.state = state;
    user.colorIndex = TakeColorIndex(state);
    // Encrypted again: a later fall to clear text is worth telling again.
    if (state == kLevelEncrypted || state == kLevelAuthenticated)
        m_toldUnencrypted.erase(user.name);
    m_changed = true;
    if (refresh)
        UpdateTreeIfChanged();
    return 1;
}

// Moves every participant to level 1 without a refresh each, then pushes at most one snapshot.
void CSession::ResetUserStates() {
    bool changed = false;
    for (int i = 0; i < GetUserCount(); ++i)
        changed |= SetUserStateAt(i, kLevelUnencrypted, false, false) != 0;
    if (changed)
        UpdateTreeIfChanged();
}

// Marks the participant as left and pushes that snapshot before erasing them, so the window sees
// the departure once. The colour is released while the reference is still valid, and the
// negotiator is told last.
void CSession::RemoveUser(const std::string& name) {
    const int index = FindUser(name);
    if (index < 0)
        return;
    CUser& user = m_users[static_cast<size_t>(index)];
    user.left = true;
    m_changed = true;
    UpdateTreeIfChanged();
    ReleaseColorIndex(user.state, user.colorIndex);
    m_users.erase(m_users.begin() + index);
    if (m_negotiator)
        m_negotiator->OnPeerLeft(name);
}

// Counts participants at level 2 or 3.
int CSession::CountEncryptedUsers() const {
    return static_cast<int>(std::count_if(m_users.begin(), m_users.end(), [](const CUser& u) {
        return u.state == kLevelEncrypted || u.state == kLevelAuthenticated;
    }));
}

// A current peer that is not in the list reads as state 8.
int CSession::GetPeerState() const {
    const int index = FindUser(m_currentPeer);
    return index < 0 ? kStateUnknown : m_users[static_cast<size_t>(index)].state;
}

// A current peer that is not in the list counts as having the program.
bool CSession::PeerHasProgram() const {
    const int index = FindUser(m_currentPeer);
    return index < 0 || m_users[static_cast<size_t>(index)].hasProgram;
}

// Does nothing when the current peer is not a participant.
void CSession::SetPeerVia(const std::string& via) {
    const int index = FindUser(m_currentPeer);
    if (index < 0)
        return;
    m_users[static_cast<size_t>(index)].program = via;
    m_users[static_cast<size_t>(index)].hasProgram = true;
}

void CSession::SetBlockedNoticeSent(int index, bool sent) {
    (void)User(index);
    m_users[static_cast<size_t>(index)].blockedNoticeSent = sent;
}

// Only participants still in state 8 can be overdue. For example, added at 100 and checked at 113:
// 13 >= 13, so overdue.
bool CSession::IsUserStateOverdue(int index) const {
    const CUser& user = User(index);
    return user.state == kStateUnknown && Now() - user.added >= kUserStateOverdueSeconds;
}

// Returns 0 both for an unknown peer and for a participant that got no colour (-1).
int CSession::GetPeerColorIndex() const {
    const int index = FindUser(m_currentPeer);
    if (index < 0)
        return 0;
    return std::max(0, m_users[static_cast<size_t>(index)].colorIndex);
}

// ---- keys ----

void CSession::StoreNegotiatedKey(CAbstractAsymNegotiator& negotiator) {
    // A key is stored only with a nonzero number, a key in the negotiator, a cipher id, and a
    // negotiator whose name the list knows. A number already stored keeps its first key.
    const uint64_t number = negotiator.KeyNumber();
    const int negotiatorId = m_services.negotiators->GetIdByName(negotiator.GetName());
    if (number == 0 || !negotiator.HasKey() || negotiator.CipherId() == -1 || negotiatorId == -1 ||
        m_keys.count(number) != 0)
        return;
    // The ciphers are asked for only after every check has passed.
    BlockTransformationStorage storage;
    storage.negotiatorId = negotiatorId;
    storage.level = negotiator.Level();
    storage.cipherId = negotiator.CipherId();
    storage.encryptor = negotiator.TakeEncryptor();
    storage.decryptor = negotiator.TakeDecryptor();
    m_keys.emplace(number, std::move(storage));
}

// Same rule as above: key number 0 and numbers already stored are ignored.
void CSession::InstallKey(uint64_t keyNumber, BlockTransformationStorage storage) {
    if (keyNumber == 0 || m_keys.count(keyNumber) != 0)
        return;
    m_keys.emplace(keyNumber, std::move(storage));
}

// Neither storing method accepts key number 0, so number 0 always yields null here and below.
const CryptoPP::BlockCipher* CSession::GetEncryptor(uint64_t keyNumber) const {
    const auto it = m_keys.find(keyNumber);
    return it == m_keys.end() ? nullptr : it->second.encryptor.get();
}

const CryptoPP::BlockCipher* CSession::GetDecryptor(uint64_t keyNumber) const {
    const auto it = m_keys.find(keyNumber);
    return it == m_keys.end() ? nullptr : it->second.decryptor.get();
}

int CSession::GetKeyCipherId(uint64_t keyNumber) const {
    const auto it = m_keys.find(keyNumber);
    // An unknown key number reports the Twofish-128 id.
    return it == m_keys.end() ? kCipherTwofish128 : it->second.cipherId;
}

int CSession::GetKeySecurityLevel(uint64_t keyNumber) const {
    const auto it = m_keys.find(keyNumber);
    // An unknown key number reports level 1.
    return it == m_keys.end() ? kLevelUnencrypted : it->second.level;
}

CReplayRecord* CSession::ReplayRecordOf(uint64_t keyNumber) {
    const auto it = m_keys.find(keyNumber);
    // std::map does not move its elements on insert, and this file never erases a key, so the
    // pointer stays valid for the session's life.
    return it == m_keys.end() ? nullptr : &it->second.seen;
}

// ---- requests, activity and notices ----

void CSession::MarkRequestPending() {
    m_requestPending = true;
    m_requestTime = Now();
}

// Outside a running negotiation, waits compare strictly greater. For example, a request marked at
// 100 with no negotiator is over at 113, not at 112.
bool CSession::IsRequestWaitOver() {
    if (!m_requestPending)
        return true;
    const int64_t waited = Now() - m_requestTime;
    bool over = false;
    if (m_finished == 0 && m_negotiator && m_negotiator->IsStarted()) {
        // A running negotiation ends the wait itself: established, failed, or timed out after
        // 45 s without progress. Checked here as well so that the wait never depends on the
        // idle step.
        OnIdle();
        // OnIdle may end the negotiation or see its time-out, and either path clears
        // m_requestPending; that cleared flag is the answer.
        over = !m_requestPending;
    } else if (m_finished == 0 && m_negotiator) {
        // A negotiator that was never started has no time-out of its own.
        over = waited > CAbstractAsymNegotiator::kTimeoutSeconds;
    } else if (m_finished == 1) {
        // The conversation is settled and a newcomer was asked in. With a key, the client's
        // texts wait until nobody's state is unknown any more (the newcomer has the key or is
        // known to be without the program; one silent past its overdue time is not waited
        // for), never longer than the request wait; a
        // conversation in clear has nothing to wait for.
        bool someoneUnknown = false;
        for (int i = 0; i < GetUserCount(); ++i)
            someoneUnknown |=
                !HasUserLeft(i) && GetUserState(i) == kStateUnknown && !IsUserStateOverdue(i);
        // With no current key there is nothing to wait for; otherwise the wait ends once no
        // participant who has not left is in a state that is unknown and not yet overdue.
        over = m_currentKeyNumber == 0 || !someoneUnknown || waited > kRequestWaitSeconds;
    } else {
        over = waited > kRequestWaitSeconds;
    }
    // Every branch that ends the wait clears the flag here, so SettleWithoutKey runs once per
    // pending request.
    if (over) {
        m_requestPending = false;
        // The client's texts go on now: without a key, the user hears so first.
        if (m_currentKeyNumber == 0)
            SettleWithoutKey();
    }
    return over;
}

void CSession::PostNotification(int kind, const std::string& text) {
    Notifier().PostNotification(kind, text, m_sessionId);
}

// Without smart balloons every notice goes out at once.
void CSession::PostUserStateMessage(int kind, const std::string& text) {
    if (m_showAtOnce) {
        PostNotification(kind, text);
        return;
    }
    // A peer can make notices happen; keep only the latest ones until they can be shown.
    if (m_heldNotices.size() >= kMaxHeldNotices)
        m_heldNotices.erase(m_heldNotices.begin());
    m_heldNotices.push_back({kind, text});
}

// The held notices are moved out before posting, and m_showAtOnce is already true, so a notice
// posted during the flush goes straight out.
void CSession::FlushUserStateMessages() {
    m_showAtOnce = true;
    auto held = std::move(m_heldNotices);
    m_heldNotices.clear();
    for (const auto& notice : held)
        PostNotification(notice.kind, notice.text);
}

void CSession::UpdateTreeIfChanged() {
    if (!m_changed)
        return;
    // The flag is cleared before the snapshot goes out.
    m_changed = false;
    Notifier().UpdateSessionInTree(Snapshot());
}

SessionSnapshot CSession::Snapshot() const {
    SessionSnapshot snapshot;
    snapshot.sessionId = m_sessionId;
    snapshot.service = m_serviceName;
    snapshot.ownAccount = m_ownIdentity;
    snapshot.conversationName = m_conversationName;
    snapshot.level = m_level;
    snapshot.negotiationFinished = m_finished == 1;
    // The cipher is named only at levels 2 and 3; a current key that is not stored reports the
    // Twofish-128 default.
    if (m_level == kLevelEncrypted || m_level == kLevelAuthenticated)
        snapshot.cipherName = m_services.ciphers->GetNameById(GetKeyCipherId(m_currentKeyNumber));
    if (m_negotiator)
        snapshot.negotiatorName = m_negotiator->GetName(nullptr);
    for (int i = 0; i < GetUserCount(); ++i) {
        const CUser& user = m_users[static_cast<size_t>(i)];
        ParticipantSnapshot participant;
        participant.name = user.name;
        participant.displayName = user.displayName;
        participant.state = user.state;
        participant.left = user.left;
        participant.hasProgram = user.hasProgram;
        participant.program = user.program;
        participant.label = GetUserLabel(i);
        participant.keySummary = GetUserKeySummary(i);
        snapshot.participants.push_back(std::move(participant));
    }
    return snapshot;
}

CSessionNotifier& CSession::Notifier() const {
    // Sessions without a notifier of their own share this one default instance.
    static CSessionNotifier toTheGlue;
    return m_services.notifier != nullptr ? *m_services.notifier : toTheGlue;
}

// ---- notifier defaults: everything goes to the glue ----

void CSessionNotifier::PostNotification(int kind, const std::string& text, uint64_t sessionId) {
    krel::PostNotification(kind, text, sessionId);
}

void CSessionNotifier::PostAlert(const std::string& text, const std::string& caption) {
    // Alerts from the default notifier always carry the warning icon.
    krel::PostAlert(text, caption, AlertEvent::Icon::Warning);
}

void CSessionNotifier::PostStatusText(const std::string& text) {
    krel::PostStatusText(text);
}

void CSessionNotifier::UpdateSessionInTree(const SessionSnapshot& session) {
    PostSessionUpdate(session);
}

void CSessionNotifier::RemoveSessionFromTree(uint64_t sessionId) {
    PostSessionRemoved(sessionId);
}

// ---- the negotiator ----

CAbstractAsymNegotiator& CSession::CreateNegotiator(int id, const std::string& keyProviders) {
    // The old negotiator is destroyed before the new one is made.
    m_negotiator.reset();
    m_negotiator = m_services.negotiators->Create(
        id, NegotiatorParams{m_cipherId, m_ownIdentity, m_serviceName, keyProviders});
    // The id is looked up by the created negotiator's name, not copied from the argument.
    m_negotiatorId = m_services.negotiators->GetIdByName(m_negotiator->GetName());
    m_negotiator->SetClock(m_services.clock);
    m_negotiator->SetRequestListener(m_sender.get());
    m_negotiator->SetGUIListener(this);
    m_negotiator->SetKeyRecipientGate(this);
    m_negotiator->SetPeer(m_currentPeer);
    // A new negotiator means this side's own request has not been sent to it yet.
    m_ownRequestSent = false;
    return *m_negotiator;
}

bool CSession::AfterNegotiatorCall(NegotiationResult result) {
    // A disable asked for while the negotiator ran (see kEventDisableEncryption) happens now that
    // the call has returned. The old negotiator's result is then dropped, and false is returned
    // even though a new negotiator exists.
    if (m_disablePending) {
        m_disablePending = false;
        DisableEncryption(true);
        return false;
    }
    HandleNegotiatorResult(result);
    return m_negotiator != nullptr;
}

void CSession::StartNegotiator() {
    if (!m_negotiator)
        return;
    // The current peer changes with every message, so it is set again before each call.
    m_negotiator->SetPeer(m_currentPeer);
    AfterNegotiatorCall(m_negotiator->Start());
}

void CSession::FeedNegotiator(const std::string& headerBlock) {
    if (!m_negotiator)
        return;
    m_negotiator->SetPeer(m_currentPeer);
    // A Start that ends in a disable stops the message here. If Start leads to a replacement, the
    // message goes to whichever negotiator is current.
    if (!m_negotiator->IsStarted() && !AfterNegotiatorCall(m_negotiator->Start()))
        return;
    AfterNegotiatorCall(m_negotiator->ProcessMessage(headerBlock));
}

void CSession::OnIdle() {
    // Only a started negotiator in an unfinished conversation is polled.
    if (m_negotiator && m_negotiator->IsStarted() && m_finished == 0)
        HandleNegotiatorResult(m_negotiator->GetResult());
}

void CSession::HandleNegotiatorResult(NegotiationResult result) {
    if (!m_negotiator)
        return;
    // Established acts only the first time; any later report while m_finished is 1 is ignored.
    if (result == NegotiationResult::Established) {
        if (m_finished == 0)
            OnNegotiationEnd();
        return;
    }
    // Results other than established or failed mean the negotiation is still running.
    if (result != NegotiationResult::Failed)
        return;
    m_negotiationFailed = true;
    const int error = m_negotiator->ErrorCode();
    OnSecurityStateChanged(kLevelUnencrypted, m_negotiator->IsGroup(), error);
    // A time-out stops the hold without calling OnNegotiationEnd, so the timed-out negotiator is
    // not replaced.
    if (error == kNegotiationTimedOut) {
        // The client's held messages go on (in clear or blocked, by setting), and the user
        // is told before they do.
        m_requestPending = false;
        SettleWithoutKey();
        return;
    }
    OnNegotiationEnd();
}

bool CSession::AdmitKeyRecipient(const std::string& peer) {
    const int index = FindUser(peer);
    // Only a known participant in a conversation of more than one, not yet a key holder, who has
    // not left and is not at level 2 or 3, is admitted. A one-person conversation always refuses.
    if (index >= 0 && GetUserCount() > 1 && m_keyHolders.count(peer) == 0) {
        const CUser& user = m_users[static_cast<size_t>(index)];
        if (!user.left && user.state != kLevelEncrypted && user.state != kLevelAuthenticated) {
            m_keyHolders.insert(peer);
            return true;
        }
    }
    Notifier().PostStatusText(FormatText(kTextKeyRequestRefused, peer.c_str()));
    return false;
}

// ---- what the user is told about the conversation's protection ----

bool CSession::TellUnencrypted(const std::string& participant, unsigned textId, int kind) {
    // Says it once per participant; SetUserStateAt forgets this when the participant reaches level
    // 2 or 3 again.
    if (m_toldUnencrypted.count(participant) != 0)
        return false;
    m_toldUnencrypted.insert(participant);
    PostUserStateMessage(kind, FormatText(textId, participant.c_str()));
    // SetUserState adds the participant when they are not in the list yet.
    SetUserState(participant, kLevelUnencrypted);
    return true;
}

void CSession::TellGroupUnencrypted(unsigned textId) {
    PostNotification(kNoticeUnencrypted, FormatText(textId, Text(kTextGroupChat).c_str()));
    // Everyone present now counts as told, so TellUntold stays silent for them afterwards.
    for (const CUser& user : m_users)
        m_toldUnencrypted.insert(user.name);
    ResetUserStates();
}

bool CSession::TellUntold() {
    // While a key is current nobody is told.
    if (m_currentKeyNumber != 0)
        return false;
    std::vector<std::string> untold;
    for (const CUser& user : m_users)
        if (!user.left && user.hasProgram && m_toldUnencrypted.count(user.name) == 0)
            untold.push_back(user.name);
    // Only participants still present who run the program and have not been told count.
    if (untold.empty())
        return false;
    const unsigned reason = m_negotiationFailed ? kTextCommunicationError : kTextStateUnencrypted;
    // With more than one participant the whole group gets one notice; otherwise only the first
    // untold participant is named.
    if (GetUserCount() > 1)
        TellGroupUnencrypted(reason);
    else
        TellUnencrypted(untold.front(), reason, kNoticeUnencrypted);
    return true;
}

void CSession::SettleWithoutKey() {
    (void)TellUntold();
    CheckProtection();
}

void CSession::BeforeClearText() {
    if (TellUntold())
        CheckProtection();
}

void CSession::CheckProtection() {
    // This side could authenticate when the negotiator list offers level 3 for this identity and
    // service.
    const bool couldAuthenticate =
        m_services.negotiators->HasUsableLevel(kLevelAuthenticated, m_ownIdentity, m_serviceName);
    std::vector<std::string> alerts;
    // Alerts are gathered first and recorded afterwards, so each participant is warned at most
    // once per session.
    for (const CUser& user : m_users) {
        if (user.left || m_protectionAlerts.count(user.name) != 0)
            continue;
        int level = user.state;
        if (level != kLevelUnencrypted && level != kLevelEncrypted &&
            level != kLevelAuthenticated) {
            // Not decided yet while a key is held (a newcomer); without a key, in clear.
            if (m_currentKeyNumber != 0)
                continue;
            level = kLevelUnencrypted;
        }
        if (level == kLevelAuthenticated)
            continue;
        // The program answered, yet nothing is encrypted: a negotiation with them failed.
        const bool failed = level == kLevelUnencrypted && user.hasProgram;
        const bool keyKnown =
            m_services.peerKeys != nullptr &&
            m_services.peerKeys->HoldsPeerKey(StripContactResource(user.name), m_serviceName);
        // For example, a participant in state 8 with no current key counts as level 1; having the
        // program makes it a failure, and a key in the keyring then brings an alert even if this
        // side could not authenticate.
        if (keyKnown && (couldAuthenticate || failed))
            alerts.push_back(user.name);
    }
    for (const std::string& name : alerts) {
        m_protectionAlerts.insert(name);
        Notifier().PostAlert(FormatText(kTextNotAuthenticatedKeyKnown, name.c_str()),
                             Text(kTextAppTitle));
    }
}

// ---- encryption control ----

void CSession::DisableEncryption(bool notify) {
    // The conversation counts as settled in clear: no hold, no current key, and a refreshed entry
    // once a snapshot is pushed.
    m_finished = 1;
    m_requestPending = false;
    m_level = kLevelUnencrypted;
    m_currentKeyNumber = 0;
    m_changed = true;
    m_negotiator.reset();
    // The replacement is the "none" negotiator, so m_negotiator is not null afterwards.
    CreateNegotiator(kNegotiatorNone, {});
    ResetUserStates();
    // Everyone agreed to go on in clear: that is neither a failure nor a takeover.
    for (const CUser& user : m_users) {
        // Only participants present now are covered; one who joins later can still be told and
        // warned.
        m_toldUnencrypted.insert(user.name);
        m_protectionAlerts.insert(user.name);
    }
    if (notify)
        PostNotification(kNoticeCryptoDisabled, Text(kTextCryptoDisabledInGroup));
}

void CSession::MarkPeerDropAccepted() {
    const int index = FindUser(m_currentPeer);
    if (index >= 0)
        m_users[static_cast<size_t>(index)].dropAccepted = true;
}

bool CSession::AllUsersAcceptedDrop() const {
    // Without a drop under way nobody has accepted anything.
    if (!m_dropUnderWay)
        return false;
    const auto accepted = std::count_if(m_users.begin(), m_users.end(),
                                        [](const CUser& u) { return u.dropAccepted; });
    // Acceptances are counted over all participants and compared with the encrypted ones. For
    // example, with three participants, two of them encrypted, two acceptances are enough.
    return accepted >= CountEncryptedUsers();
}

void CSession::OnNegotiationEnd() {
    // A group negotiator ends here whatever its result, as does any negotiator that reached
    // established.
    if (m_negotiator &&
        (m_negotiator->IsGroup() || m_negotiator->GetResult() == NegotiationResult::Established)) {
        if (m_negotiator->GetResult() != NegotiationResult::Established) {
            // A failed group negotiation is not replaced: the conversation stays in clear.
            m_negotiator.reset();
            m_negotiatorId = -1;
            m_cipherId = -1;
            ResetUserStates();
            SettleWithoutKey();
        } else {
            m_requestPending = false;
            m_finished = 1;
            if (m_currentKeyNumber == 0)
                SettleWithoutKey();
            else
                CheckProtection();
        }
        return;
    }
    // Reached with no negotiator at all; the conversation is settled and shown at level 1.
    if (!m_negotiator) {
        // No negotiation ever ran (the peer could not take the offer): settle in clear text
        // rather than inventing a negotiator nobody started.
        m_cipherId = -1;
        m_negotiatorId = -1;
        m_requestPending = false;
        m_finished = 1;
        m_level = kLevelUnencrypted;
        m_changed = true;
        UpdateTreeIfChanged();
        SettleWithoutKey();
        return;
    }
    // The fallback chain: any other negotiator with a cipher falls back to Diffie-Hellman,
    // Diffie-Hellman or one without a cipher falls back to "none", and "none" is simply recreated.
    // For example, id 5 with cipher 2 gives Diffie-Hellman, and a failing Diffie-Hellman then
    // gives "none" with cipher -1.
    int newId = m_negotiatorId;
    if (m_negotiatorId != kNegotiatorDiffieHellman && m_negotiatorId != kNegotiatorNone &&
        m_cipherId != -1) {
        newId = kNegotiatorDiffieHellman;
    } else if (m_negotiatorId != kNegotiatorNone) {
        newId = kNegotiatorNone;
        m_cipherId = -1;
    }
    // The old negotiator's listeners and reply role are read before CreateNegotiator destroys it.
    const bool reply = m_negotiator->IsReply();
    CGUIUpdateListener* gui = m_negotiator->GUIListener();
    CSendRequestListener* requests = m_negotiator->RequestListener();
    CreateNegotiator(newId, {});
    m_negotiator->SetReply(reply);
    if (!reply) {
        // Started before it is given its first message.
        m_negotiator->SetGUIListener(this);
        m_negotiator->SetRequestListener(m_sender.get());
        return;
    }
    // A replying side keeps the old listeners and restarts at once, since the peer will not send a
    // first message again.
    m_negotiator->SetGUIListener(gui);
    m_negotiator->SetRequestListener(requests);
    StartNegotiator();
}

void CSession::OnSecurityStateChanged(int level, bool group, int reason) {
    // Nothing is said, and no state is set, when the peer is already at this level.
    if (GetPeerState() == level)
        return;
    std::string suffix;
    // The suffix names the negotiator and cipher only for an encrypted or authenticated level
    // whose cipher is known.
    if (m_negotiator && level != kLevelUnencrypted && level != kStateUnknown &&
        m_negotiator->CipherId() != -1) {
        const std::string cipher = m_services.ciphers->GetNameById(m_negotiator->CipherId());
        suffix = "\n(" + m_negotiator->GetName(&m_currentPeer) + " / " + cipher + " bits)";
    }
    unsigned textId = kTextCommunicationError;
    // Level 1 with reason 0 is plain clear text, and level 1 with reason 3 is a crypto mismatch.
    // Any other unencrypted reason, and any level that is not 1, 2 or 3, reads as a communication
    // error.
    if (level == kLevelUnencrypted && reason == 0)
        textId = kTextStateUnencrypted;
    else if (level == kLevelEncrypted)
        textId = kTextStateEncrypted;
    else if (level == kLevelAuthenticated)
        textId = kTextStateAuthenticated;
    else if (level == kLevelUnencrypted && reason == 3)
        textId = kTextCryptoMismatch;

    std::string name;
    // In a group the first notice names the group chat and stamps the time; later ones within 8
    // seconds stay silent, and after that they name the peer. For example, stamped at 100: at 105
    // nothing is said, at 109 the peer is named.
    if (!group) {
        name = m_currentPeer;
    } else if (m_groupNoticeStamp == 0) {
        m_groupNoticeStamp = Now();
        name = Text(kTextGroupChat);
    } else if (Now() - m_groupNoticeStamp > kGroupNoticeSeconds) {
        name = m_currentPeer;
    }
    // An unencrypted notice goes out only under the "none" negotiator, a group negotiator, or one
    // whose result, as a number, equals the level.
    const bool negotiatorAgrees =
        m_negotiator &&
        (m_negotiator->IsGroup() || static_cast<int>(m_negotiator->GetResult()) == level);
    if (!name.empty() &&
        (level != kLevelUnencrypted || m_negotiatorId == kNegotiatorNone || negotiatorAgrees)) {
        int kind = kNoticeUnencrypted;
        if (level == kLevelEncrypted) {
            kind = group ? kNoticeGroupEncrypted : kNoticeEncrypted;
        } else if (level == kLevelAuthenticated) {
            const int index = FindUser(m_currentPeer);
            // An unknown peer falls back to slot 0 and the plain authenticated kind.
            const int slot = index < 0 ? 0 : m_users[static_cast<size_t>(index)].keySlot;
            kind = group       ? kNoticeGroupAuthenticated
                   : slot == 1 ? kNoticeAuthenticatedSlot1
                   : slot == 2 ? kNoticeAuthenticatedSlot2
                               : kNoticeAuthenticated;
        }
        PostUserStateMessage(kind, FormatText(textId, name.c_str()) + suffix);
        // A notice that names the group chat is about every participant.
        if (level == kLevelUnencrypted && name != m_currentPeer)
            for (const CUser& user : m_users)
                m_toldUnencrypted.insert(user.name);
        else if (level == kLevelUnencrypted)
            m_toldUnencrypted.insert(m_currentPeer);
    }
    // The peer's state is set even when no notice went out.
    SetPeerState(level);
}

void CSession::OnGUIUpdate(const NegotiationEvent& event) {
    // Whether a notice is about the group follows the current negotiator, not the event.
    const bool group = m_negotiator && m_negotiator->IsGroup();
    switch (event.code) {
    case kEventPeerLevel:
        OnSecurityStateChanged(static_cast<int>(event.value), group, 0);
        break;
    case kEventPeerKeyUnknown:
        PostUserStateMessage(kNoticeKeyWaiting,
                             FormatText(kTextUnknownKeyWaiting, event.text.c_str()));
        break;
    case kEventPeerKeyChanged:
        PostUserStateMessage(kNoticeKeyWaiting,
                             FormatText(kTextUpdatedKeyWaiting, event.text.c_str()));
        break;
    case kEventPeerRefusedKey:
        PostUserStateMessage(kNoticeKeyRefused, FormatText(kTextKeyRefused, event.text.c_str()));
        break;
    case kEventKeyEstablished:
        // The key is stored from the negotiator that sent the event, which need not be the current
        // one.
        if (event.source != nullptr)
            StoreNegotiatedKey(*event.source);
        // The participant whose message completed the agreement holds the key.
        if (!m_currentPeer.empty())
            m_keyHolders.insert(m_currentPeer);
        break;
    case kEventSessionLevel:
        if (static_cast<int>(event.value) != m_level) {
            m_level = static_cast<int>(event.value);
            m_changed = true;
            UpdateTreeIfChanged();
        }
        break;
    case kEventCurrentKeyNumber:
        // Only the number changes here; the tree is not refreshed.
        m_currentKeyNumber = event.value;
        break;
    case kEventNegotiationFailed:
        OnSecurityStateChanged(kLevelUnencrypted, group, static_cast<int>(event.value));
        break;
    case kEventBadSignature:
        // Value 0 closes the server connection every time; only the alert is rate-limited.
        if (event.value == 0)
            Notifier().CloseServerConnection();
        // A peer can send bad signatures at will: never block, and say it at most once a
        // minute.
        if (!m_alertShown || Now() - m_lastAlert >= kAlertIntervalSeconds) {
            m_alertShown = true;
            m_lastAlert = Now();
            Notifier().PostAlert(Text(kTextBadSignature), Text(kTextAppTitle));
        }
        break;
    case kEventPeerKeySlot: {
        const int index = FindUser(event.text);
        if (index >= 0)
            m_users[static_cast<size_t>(index)].keySlot = static_cast<int>(event.value);
        break;
    }
    case kEventPeerKeyMissing:
        PostUserStateMessage(kNoticePeerKeyMissing,
                             FormatText(kTextPublicKeyMissing, event.text.c_str()));
        break;
    case kEventPeerKeyRefused:
        PostUserStateMessage(kNoticeKeyRefused,
                             event.value != 0
                                 ? FormatText(kTextPeerKeyTooSmall, event.text.c_str(),
                                              static_cast<int>(event.value))
                                 : FormatText(kTextPeerKeyInvalid, event.text.c_str()));
        break;
    case kEventDisableEncryption:
        // The negotiator that asks is still running: replace it once it has returned.
        if (event.source != nullptr && event.source == m_negotiator.get())
            m_disablePending = true;
        else
            DisableEncryption(true);
        break;
    default:
        break;
    }
}

// ---- labels ----

std::string CSession::ProgramDisplayText(const std::string& program) {
    if (std::count(program.begin(), program.end(), '.') < 3)
        return program;
    const size_t firstDot = program.find('.');
    const size_t blank = program.rfind(' ', firstDot);
    std::string head = blank == std::string::npos ? std::string() : program.substr(0, blank + 1);
    std::string tail = program.substr(firstDot + 1);
    if (!tail.empty() && tail[0] == '0')
        tail[0] = '2';
    return head + tail;
}

std::string CSession::GetUserKeySummary(int index) const {
    const CUser& user = User(index);
    std::string out;
    // Without a negotiator the summary reads "- / - / " followed by the program text.
    if (!m_negotiator) {
        out = "- / -";
    } else {
        out = m_negotiator->GetName(&user.name);
        const std::string description = m_negotiator->GetPeerKeyDescription(user.name);
        if (!description.empty())
            out += " [Key: " + description + "] ";
        out += " / ";
        // The cipher is named only for participants at level 2 or 3, and it is always the current
        // key's cipher.
        if (user.state == kLevelEncrypted || user.state == kLevelAuthenticated)
            out += m_services.ciphers->GetNameById(GetKeyCipherId(m_currentKeyNumber));
        else
            out += "-";
    }
    return out + " / " + ProgramDisplayText(user.program);
}

std::string CSession::GetUserLabel(int index) const {
    const CUser& user = User(index);
    // A label of "-" hides the key summary; any other label replaces it.
    if (!m_label.empty()) {
        if (m_label == "-")
            return user.name + " (" + m_serviceName + ")";
        return user.name + " (" + m_serviceName + " / " + m_label + ")";
    }
    // A participant without a known program gets no summary.
    if (user.program.empty())
        return user.name + " (" + m_serviceName + ")";
    return user.name + " (" + m_serviceName + " / " + GetUserKeySummary(index) + ")";
}

std::string CSession::GetParticipantSecurityText(const std::string& contact, bool detailed) const {
    // Without detail the text is always "-"; a contact that is not a participant gets an empty
    // string.
    if (!detailed)
        return "-";
    const int index = FindUser(contact);
    return index < 0 ? std::string() : GetUserKeySummary(index);
}

} // namespace krel

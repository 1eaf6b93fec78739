/*
 * Implements a session-key negotiator whose key halves, confirmations and acceptances are
 * encrypted to and signed with the users' long-term key pairs, plus the glue that puts such
 * negotiators into the negotiator list. The constructor opens the own key and draws a random key
 * half and half key number. Incoming messages go to OnPairMessage, OnGroupMessage or
 * OnEstablishedMessage, and OnStateMessage then sends whatever the new state allows. A peer's key
 * waits in m_pending until its signed "State" moves it to m_confirmed. Session-key messages that
 * arrive before the sender's key is resolved are queued in m_pending and replayed once it is.
 */
#include "session/WrappedAuthenticatedNegotiator.h"

#include "crypto/AbstractAsymKey.h"
#include "crypto/AuthenticatedNegotiatorInterface.h"
#include "crypto/CryptoHelpers.h"
#include "crypto/Plugins.h"
#include "crypto/ReceivedKeyCheck.h"
#include "crypto/SymmetricCipherList.h"
#include "foundation/Base64.h"
#include "foundation/HeaderLines.h"
#include "platform/SecureWipe.h"
#include "session/InbandHeaders.h"

#include <algorithm>
#include <cryptopp/misc.h>
#include <strings.h>

namespace krel {

namespace {

// A signature covers the signed text and its terminating zero byte.
std::string SignedForm(const std::string& text) {
    // Appends one zero byte, so "abc" is signed as four bytes; SignText and both Verify calls use
    // this same form, so signer and verifier agree.
    return text + std::string(1, '\0');
}

// A key is refused when it is disabled, expired, or its hash is "-"; ReceiveKey applies this both
// to keys found in the keyring and to keys received whole.
bool Usable(const CAbstractAsymKey& key) {
    return !key.IsDisabled() && !key.IsExpired() && key.GetHash() != "-";
}

} // namespace

// With no '/' find returns npos and substr(0, npos) keeps the whole identity; "a@b/phone" becomes
// "a@b".
std::string WithoutResource(const std::string& identity) {
    return identity.substr(0, identity.find('/'));
}

CWrappedAuthenticatedNegotiator::CWrappedAuthenticatedNegotiator(
    CAuthenticatedNegotiatorInterface& keys, std::string name, int level,
    const NegotiatorParams& params)
    : CAbstractAsymNegotiator(std::move(name), level, params), m_keys(keys),
      m_prefix(keys.GetHeaderPrefix()), m_wantsFullKey(keys.WantsFullKey()),
      m_ownKeyNumberHalf(RandomNonZero64()) {
    // The own key is looked up for the bare identity, so every resource of one account uses the
    // same key pair.
    m_ownKey = m_keys.OpenOwnKey(WithoutResource(OwnIdentity()), ServiceName(), KeyProviders());
    // Without a cipher, or without an own key that can sign, nothing can be agreed: the
    // session moves on to the next negotiator at once.
    if (m_cipherId == -1 || !m_ownKey) {
        m_state = kStateFailed;
        m_sendState = kSendUnusable;
        m_result = NegotiationResult::Failed;
        // Without a cipher no error code is set here; only a missing own key records
        // kErrorPeerKeyMissing.
        if (m_cipherId != -1)
            m_errorCode = kErrorPeerKeyMissing;
        return;
    }
    // The key is zero-filled at the cipher's key length and the own half gets the same length in
    // random bytes; CheckSessionKey refuses any received key of another length.
    m_key.assign(CipherFactory().GetKeyLength(m_cipherId), 0);
    m_ownHalf.resize(m_key.size());
    FillRandomBytes(m_ownHalf.data(), m_ownHalf.size());
}

CWrappedAuthenticatedNegotiator::~CWrappedAuthenticatedNegotiator() {
    // Only the own half is wiped here.
    CryptoPP::SecureWipeBuffer(m_ownHalf.data(), m_ownHalf.size());
}

// ---- names and the peer record ----

std::string CWrappedAuthenticatedNegotiator::GetName(const std::string* peer) const {
    // A peer whose key is known and names a cipher reports that cipher; otherwise, and without a
    // peer, the negotiator's own name is returned.
    if (peer != nullptr)
        if (const PeerKey* known = FindPeer(*peer); known != nullptr && !known->cipher.empty())
            return known->cipher;
    return m_name;
}

std::string CWrappedAuthenticatedNegotiator::GetPeerKeyDescription(const std::string& peer) const {
    const PeerKey* known = FindPeer(peer);
    if (known == nullptr)
        return {};
    // At most 24 characters of the id are shown; a shorter id is kept whole. Only the built-in
    // form carries the "0x" prefix.
    const std::string id = known->id.substr(0, 24);
    if (known->provider.empty())
        return known->cipher + " 0x" + id;
    return known->provider + "::" + known->cipher + " " + id;
}

void CWrappedAuthenticatedNegotiator::OnPeerLeft(const std::string& peer) {
    // Besides its own entries, the peer is struck from every newcomer's announcer list, so its
    // announcement no longer counts towards acceptance.
    m_confirmed.erase(peer);
    m_pending.erase(peer);
    m_toAccept.erase(peer);
    for (auto& [user, entry] : m_toAccept)
        std::erase(entry.announcedBy, peer);
}

size_t CWrappedAuthenticatedNegotiator::QueuedFor(const std::string& peer) const {
    const auto it = m_pending.find(peer);
    return it == m_pending.end() ? 0 : it->second.queued.size();
}

const CWrappedAuthenticatedNegotiator::PeerKey*
CWrappedAuthenticatedNegotiator::FindPeer(const std::string& peer) const {
    // A pending entry counts only once its key is set; one made just to queue messages (by
    // HandleSessionKey) has a null key and yields null here.
    if (const auto it = m_confirmed.find(peer); it != m_confirmed.end())
        return &it->second;
    if (const auto it = m_pending.find(peer); it != m_pending.end() && it->second.key.key)
        return &it->second.key;
    return nullptr;
}

void CWrappedAuthenticatedNegotiator::RecordPending(const std::string& peer, PeerKey key) {
    // operator[] creates the entry when missing and keeps any messages already queued in it.
    m_pending[peer].key = std::move(key);
}

bool CWrappedAuthenticatedNegotiator::IsPartner(const std::string& peer) const {
    // Any pending entry counts, even one made only to queue messages before the peer's key is
    // known.
    return (!m_startPeer.empty() && peer == m_startPeer) || m_confirmed.count(peer) != 0 ||
           m_pending.count(peer) != 0;
}

// ---- message texts ----

std::string CWrappedAuthenticatedNegotiator::Value(const std::string& headerBlock,
                                                   const char* name) const {
    return GetHeaderValue(headerBlock, H(name));
}

bool CWrappedAuthenticatedNegotiator::Has(const std::string& headerBlock, const char* name) const {
    return inband::HasHeader(headerBlock, H(name));
}

bool CWrappedAuthenticatedNegotiator::IsType(const std::string& headerBlock,
                                             const char* type) const {
    // MessageType values are compared without regard to case.
    return strcasecmp(Value(headerBlock, "MessageType").c_str(), type) == 0;
}

std::string CWrappedAuthenticatedNegotiator::TypeLine(const char* type) const {
    // Carries no line break; callers join further headers with "\r\n".
    return H("MessageType") + ": " + type;
}

std::optional<std::string>
CWrappedAuthenticatedNegotiator::SignText(const std::string& text) const {
    if (!m_ownKey)
        return std::nullopt;
    // The signature covers the text plus a zero byte and is sent base64-encoded.
    const std::optional<std::string> signature = m_ownKey->Sign(SignedForm(text));
    if (!signature)
        return std::nullopt;
    return Base64Encode(*signature);
}

// Sets only the state and the error code; no event is raised and nothing is sent.
void CWrappedAuthenticatedNegotiator::Fail(int error) {
    m_state = kStateFailed;
    m_errorCode = error;
}

// ---- sending ----

void CWrappedAuthenticatedNegotiator::SendPublicKey(const char* type, bool withKey) {
    // Relies on m_ownKey; the constructor leaves it null only together with kStateFailed.
    std::string body = TypeLine(type);
    const std::string provider = m_ownKey->GetPluginName();
    if (!provider.empty())
        body += "\r\n" + H("KeyProvider") + ": " + provider;
    body += "\r\n" + H("PubKeyCipher") + ": " + m_ownKey->GetCipher();
    body += "\r\n" + H("PubKeyId") + ": " + m_ownKey->GetIdText();
    // The whole key is sent only when the caller asks for it and the interface wants full keys;
    // otherwise the peer must find the key by cipher, id and provider.
    if (withKey && m_wantsFullKey) {
        // The key text's line breaks would end the header line: it travels on one line.
        std::string text = m_ownKey->GetPubKey();
        std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
        body += "\r\n" + H("PubKey") + ": " + text;
    }
    SendNegotiationMessage(body);
}

void CWrappedAuthenticatedNegotiator::SendAddressed(const char* type, const std::string& to) {
    SendNegotiationMessage(TypeLine(type) + "\r\nRcpt: " + to);
}

void CWrappedAuthenticatedNegotiator::SendError() {
    SendNegotiationMessage(TypeLine("Error"));
}

bool CWrappedAuthenticatedNegotiator::SendSessionKey(const std::string& to, bool ownHalf) {
    const PeerKey* peer = FindPeer(to);
    if (peer == nullptr)
        return false;
    // Pairwise the own half travels, in a group the whole current key; the plain copy is wiped
    // whether encryption succeeded or not.
    std::string bytes = ownHalf ? std::string(m_ownHalf.begin(), m_ownHalf.end())
                                : std::string(m_key.begin(), m_key.end());
    const std::optional<std::string> sealed = peer->key->Encrypt(bytes);
    SecureWipeText(bytes);
    if (!sealed)
        return false;
    const std::string text = Base64Encode(*sealed);
    // The signature covers the base64 text of the sealed key, which is exactly what
    // CheckSessionKey verifies before it decrypts.
    const std::optional<std::string> signature = SignText(text);
    if (!signature)
        return false;
    // Pairwise each side sends its own half number and the receiver XORs it with its own, so both
    // end with the same number; a group sends the current key number as is.
    const uint64_t keyNumber = ownHalf ? m_ownKeyNumberHalf : m_keyNumber;
    SendNegotiationMessage(TypeLine("SessionKey") + "\r\nRcpt: " + to + "\r\n" + H("KeyNum") +
                           ": " + inband::KeyNumberText(keyNumber) + "\r\n" + H("SessionKey") +
                           ": " + text + "\r\n" + H("SessionKeySign") + ": " + *signature);
    return true;
}

void CWrappedAuthenticatedNegotiator::ReportPeerKeyMissing(const std::string& peer) {
    // The "Error" goes out first, then the key-missing event, then the failure event with
    // kErrorPeerKeyMissing.
    SendError();
    NotifyNegotiationEvent(kEventPeerKeyMissing, 0, peer);
    NotifyNegotiationEvent(kEventNegotiationFailed, kErrorPeerKeyMissing, peer);
}

void CWrappedAuthenticatedNegotiator::SendSignedToken(const char* type, const char* tokenHeader,
                                                      const char* signatureHeader,
                                                      const std::string& word) {
    // Without ciphers built from the current key nothing is sent, and nothing is sent either when
    // signing fails.
    if (!MakeCiphers())
        return;
    // The token is made from the word under the key and then signed; CheckSignedToken verifies the
    // signature before it checks the token.
    const std::string token = MakeAuthToken(word);
    const std::optional<std::string> signature = SignText(token);
    if (!signature)
        return;
    SendNegotiationMessage(TypeLine(type) + "\r\n" + H("KeyNum") + ": " +
                           inband::KeyNumberText(m_keyNumber) + "\r\n" + H(type) + ": " + word +
                           "\r\n" + H(tokenHeader) + ": " + token + "\r\n" + H(signatureHeader) +
                           ": " + *signature);
}

void CWrappedAuthenticatedNegotiator::SendOpeningGroup() {
    if (m_state == kStateFailed)
        return;
    // A group opening sends the request with the whole key; per the header this counts as
    // kSentSessionKey, so the confirmation may follow once a key is computed.
    SendPublicKey("PublicKeyExchangeRequest", true);
    m_sendState = kSentSessionKey;
}

void CWrappedAuthenticatedNegotiator::SendOpening() {
    if (m_state == kStateFailed)
        return;
    // Remembering the start peer lets IsPartner hear its "Error" before its key is known, and
    // OnStateMessage sends the own half to it.
    m_startPeer = Peer();
    SendPublicKey("PublicKeyExchange", false);
    m_sendState = kSentPublicKey;
}

// ---- receiving ----

CWrappedAuthenticatedNegotiator::Reception
CWrappedAuthenticatedNegotiator::ReceiveKey(const std::string& headerBlock, bool group) {
    const std::string peer = Peer();
    // A message without key id, key cipher or a known sender is refused without any event or
    // message.
    if (!Has(headerBlock, "PubKeyId") || !Has(headerBlock, "PubKeyCipher") || peer.empty())
        return Reception::Failed;
    const bool withKey = Has(headerBlock, "PubKey");
    // In a group the newcomer must send its whole key when the interface wants full keys; there is
    // no later request for it.
    if (group && !withKey && m_wantsFullKey)
        return Reception::Failed;
    const std::string cipher = Value(headerBlock, "PubKeyCipher");
    const std::string id = Value(headerBlock, "PubKeyId");
    const std::string provider = Value(headerBlock, "KeyProvider");
    const std::string contact = WithoutResource(peer);

    // Without the key text the keyring is asked for it: a usable key resolves, an unusable one
    // fails with an event, and an absent one leads to asking for the whole key or, when whole keys
    // are not wanted, to reporting it missing.
    if (!withKey) {
        std::unique_ptr<CAbstractAsymKey> known =
            m_keys.FindKey(contact, ServiceName(), cipher, 0, id, provider);
        if (known && Usable(*known)) {
            m_peerTrust = known->GetTrust();
            RecordPending(peer, {cipher, id, provider, std::move(known)});
            return Reception::Resolved;
        }
        if (known) {
            NotifyNegotiationEvent(kEventNegotiationFailed, kErrorBadKeyMessage, peer);
            return Reception::Failed;
        }
        if (m_wantsFullKey)
            return Reception::NeedFullKey;
        ReportPeerKeyMissing(peer);
        return Reception::Missing;
    }

    const std::string publicText = Value(headerBlock, "PubKey");
    std::unique_ptr<CAbstractAsymKey> received =
        m_keys.CreateKeyFromPublic(contact, ServiceName(), cipher, id, publicText, provider);
    // A weak or malformed key is refused before anybody is asked to accept it, and the user is
    // told (a key that could not even be made is checked as the text it came as; one refused
    // only for its scheme is valid and says nothing).
    ReceivedKeyCheck check;
    if (received)
        check = CheckReceivedPublicKey(*received);
    else if (provider.empty())
        check = CheckReceivedPublicText(cipher, publicText);
    else
        check.verdict = ReceivedKeyVerdict::Accepted;
    // The refusal event carries the modulus size only for a key that is too small, and 0 for every
    // other refusal.
    if (check.verdict != ReceivedKeyVerdict::Accepted)
        NotifyNegotiationEvent(kEventPeerKeyRefused,
                               check.verdict == ReceivedKeyVerdict::TooSmall
                                   ? static_cast<uint64_t>(check.modulusBits)
                                   : 0,
                               peer);
    // Fails when the key could not be made, is unusable, or was refused by the check; each case
    // raises the failure event.
    if (!received || !Usable(*received) || check.verdict != ReceivedKeyVerdict::Accepted) {
        NotifyNegotiationEvent(kEventNegotiationFailed, kErrorBadKeyMessage, peer);
        return Reception::Failed;
    }
    // Only a key the keyring already knows passes without asking; a different key for the contact
    // sends "BadKey", any other result "NewKey", and the user then decides.
    const int known = m_keys.CheckKnownKey(*received);
    // A key the keyring already holds for the contact needs nobody's consent.
    bool accepted = known == CAuthenticatedNegotiatorInterface::kKeyKnown;
    if (!accepted) {
        if (known == CAuthenticatedNegotiatorInterface::kKeyDifferent)
            SendAddressed("BadKey", peer);
        else
            SendAddressed("NewKey", peer);
        accepted = m_keys.AskAddPublicKey(*received);
    }
    if (!accepted) {
        // On refusal the peer's level event carries 1 and the peer is told with "KeyRefused".
        NotifyNegotiationEvent(kEventPeerLevel, 1, peer);
        SendAddressed("KeyRefused", peer);
        return Reception::Failed;
    }
    m_peerTrust = received->GetTrust();
    // The record's cipher, id and provider come from the key object, not from the message headers.
    PeerKey key{received->GetCipher(), received->GetIdText(), received->GetPluginName(), nullptr};
    key.key = std::move(received);
    RecordPending(peer, std::move(key));
    return Reception::Resolved;
}

bool CWrappedAuthenticatedNegotiator::CheckSessionKey(const std::string& headerBlock, bool group) {
    const std::string peer = Peer();
    // The peer's key must already be resolved; its signature over the base64 text is checked
    // before the own key decrypts anything.
    const PeerKey* known = FindPeer(peer);
    if (!Has(headerBlock, "KeyNum") || !Has(headerBlock, "SessionKey") ||
        !Has(headerBlock, "SessionKeySign") || known == nullptr)
        return false;
    const std::string text = Value(headerBlock, "SessionKey");
    if (!known->key->Verify(SignedForm(text), Base64Decode(Value(headerBlock, "SessionKeySign")))) {
        // The event's value tells where the bad signature was: 1 for a group key, 0 for a pairwise
        // half, 2 in CheckSignedToken.
        NotifyNegotiationEvent(kEventBadSignature, group ? 1 : 0, peer);
        return false;
    }
    std::optional<std::string> bytes = m_ownKey->Decrypt(Base64Decode(text));
    if (!bytes || bytes->size() != m_key.size()) {
        if (bytes)
            SecureWipeText(*bytes);
        return false;
    }
    const uint64_t received = HexToUInt64(Value(headerBlock, "KeyNum"));
    // Pairwise, halves 0x5 and 0x3 give key number 0x5 ^ 0x3 = 0x6 on both sides.
    const uint64_t keyNumber = group ? received : received ^ m_ownKeyNumberHalf;
    // Key number 0 names no key at all (a peer that echoed our half would make it).
    if (keyNumber == 0) {
        SecureWipeText(*bytes);
        return false;
    }
    // Pairwise, the received half XOR the own half gives one key on both sides, e.g. 0x0F ^ 0xF0 =
    // 0xFF; in a group the received bytes are the key.
    for (size_t i = 0; i < m_key.size(); ++i)
        m_key[i] = static_cast<uint8_t>(static_cast<uint8_t>((*bytes)[i]) ^
                                        (group ? uint8_t{0} : m_ownHalf[i]));
    SecureWipeText(*bytes);
    m_keyNumber = keyNumber;
    // The old ciphers are dropped so that MakeCiphers builds new ones from the new key.
    m_encryptor.reset();
    m_decryptor.reset();
    return MakeCiphers();
}

bool CWrappedAuthenticatedNegotiator::CheckSignedToken(const std::string& headerBlock,
                                                       const char* wordHeader,
                                                       const char* tokenHeader,
                                                       const char* signatureHeader,
                                                       const std::string& expectedWord) {
    const std::string peer = Peer();
    const PeerKey* known = FindPeer(peer);
    if (!Has(headerBlock, "KeyNum") || !Has(headerBlock, wordHeader) ||
        !Has(headerBlock, tokenHeader) || !Has(headerBlock, signatureHeader) || known == nullptr)
        return false;
    const std::string token = Value(headerBlock, tokenHeader);
    if (!known->key->Verify(SignedForm(token), Base64Decode(Value(headerBlock, signatureHeader)))) {
        NotifyNegotiationEvent(kEventBadSignature, 2, peer);
        return false;
    }
    // The checks run in order and stop at the first false: the key number must be the current one
    // and the word the expected one before the ciphers are made and the token is checked.
    return HexToUInt64(Value(headerBlock, "KeyNum")) == m_keyNumber &&
           Value(headerBlock, wordHeader) == expectedWord && MakeCiphers() &&
           CheckAuthToken(token, expectedWord);
}

bool CWrappedAuthenticatedNegotiator::CheckConfirmation(const std::string& headerBlock) {
    const std::string peer = Peer();
    // A confirmation's word must be the negotiator's name.
    if (!CheckSignedToken(headerBlock, "State", "AuthState", "AuthStateSign", m_name)) {
        NotifyNegotiationEvent(kEventNegotiationFailed, kErrorPeerKeyMissing, peer);
        return false;
    }
    // The confirmed peer's pending key moves to m_confirmed; a peer confirmed before only gets its
    // trust value refreshed.
    if (const auto it = m_pending.find(peer); it != m_pending.end() && it->second.key.key) {
        m_peerTrust = it->second.key.key->GetTrust();
        m_confirmed[peer] = std::move(it->second.key);
        m_pending.erase(it);
    } else if (m_confirmed.count(peer) == 0) {
        NotifyNegotiationEvent(kEventNegotiationFailed, kErrorPeerKeyMissing, peer);
        return false;
    } else {
        m_peerTrust = m_confirmed[peer].key->GetTrust();
    }
    // Success raises, in this order, key established, the current key number, the session level,
    // the peer's trust value and the peer's level.
    NotifyNegotiationEvent(kEventKeyEstablished, 0, {});
    NotifyNegotiationEvent(kEventCurrentKeyNumber, m_keyNumber, {});
    NotifyNegotiationEvent(kEventSessionLevel, static_cast<uint64_t>(m_level), {});
    NotifyNegotiationEvent(kEventPeerKeySlot, m_peerTrust, peer);
    NotifyNegotiationEvent(kEventPeerLevel, static_cast<uint64_t>(m_level), peer);
    return true;
}

void CWrappedAuthenticatedNegotiator::Announce(const std::string& user, const std::string& by) {
    // The count of confirmed members is taken only when the newcomer's entry is made; an announcer
    // already listed is not added twice.
    auto [it, made] = m_toAccept.try_emplace(user);
    if (made)
        it->second.confirmedWhenMade = m_confirmed.size();
    auto& list = it->second.announcedBy;
    if (std::find(list.begin(), list.end(), by) == list.end())
        list.push_back(by);
    // Ready once more members announced the newcomer than were confirmed when its entry was
    // made, this side among them (only a key this side accepted receives the group key).
    if (list.size() <= it->second.confirmedWhenMade ||
        std::find(list.begin(), list.end(), std::string()) == list.end())
        return;
    // Every member has accepted the newcomer: it receives the group's key from each of them.
    m_toAccept.erase(it);
    // The entry is erased before sending, so any later announcement starts a new count; only a
    // sent key sets the send state that lets OnStateMessage confirm.
    if (SendSessionKey(user, false))
        m_sendState = kSentSessionKeyAfterAcceptance;
}

void CWrappedAuthenticatedNegotiator::OnAcceptUser(const std::string& headerBlock) {
    const std::string user = Value(headerBlock, "AcceptUser");
    // The word in the signed token must be the user being accepted, so one member's token cannot
    // vouch for another user.
    if (user.empty() ||
        !CheckSignedToken(headerBlock, "AcceptUser", "AuthUser", "AuthUserSign", user))
        return;
    // The announcement is credited to the member that sent it.
    Announce(user, Peer());
}

void CWrappedAuthenticatedNegotiator::HandleSessionKey(const std::string& headerBlock, bool group) {
    const std::string peer = Peer();
    // While the key is unresolved the message is queued, creating a pending entry with a null key
    // if needed; past 6 queued messages further ones are dropped silently.
    if (m_state == kStateWaitPeerKey || FindPeer(peer) == nullptr) {
        // The peer's key is not resolved yet: the message waits for it, within bounds.
        auto& queued = m_pending[peer].queued;
        if (queued.size() < kMaxQueuedMessages)
            queued.push_back(headerBlock);
        return;
    }
    // Once a key is computed or confirmed, further session-key messages are ignored.
    if (m_state != kStateWaitSessionKey)
        return;
    if (CheckSessionKey(headerBlock, group)) {
        Touch();
        m_state = kStateKeyComputed;
        return;
    }
    // Only a pairwise failure tells the peer with "Error"; in a group the failure stays local.
    if (!group)
        SendError();
    NotifyNegotiationEvent(kEventNegotiationFailed, kErrorBadSessionKey, peer);
    Fail(kErrorBadSessionKey);
}

void CWrappedAuthenticatedNegotiator::Replay(const std::string& peer) {
    const auto it = m_pending.find(peer);
    if (it == m_pending.end())
        return;
    // The queue is moved out and the entry emptied first, since HandleSessionKey may queue into
    // the same entry again during the replay.
    std::vector<std::string> queued = std::move(it->second.queued);
    it->second.queued.clear();
    for (const std::string& message : queued) {
        if (m_state == kStateFailed)
            break;
        // The replay stops once the negotiation failed or its result is established.
        if (m_result == NegotiationResult::Established)
            break;
        HandleSessionKey(message, IsGroup());
    }
}

bool CWrappedAuthenticatedNegotiator::OnPeerVerdict(const std::string& headerBlock,
                                                    bool errorOnRefusal) {
    const std::string peer = Peer();
    // "NewKey" and "BadKey" only raise events; only "KeyRefused" fails the negotiation, with an
    // "Error" sent just when errorOnRefusal is set (the group path).
    if (IsType(headerBlock, "NewKey")) {
        NotifyNegotiationEvent(kEventPeerKeyUnknown, 0, peer);
    } else if (IsType(headerBlock, "BadKey")) {
        NotifyNegotiationEvent(kEventPeerKeyChanged, 0, peer);
    } else if (IsType(headerBlock, "KeyRefused")) {
        NotifyNegotiationEvent(kEventPeerRefusedKey, 0, peer);
        NotifyNegotiationEvent(kEventPeerLevel, 1, peer);
        if (errorOnRefusal)
            SendError();
        Fail(kErrorOwnKeyRefused);
    } else {
        return false;
    }
    return true;
}

void CWrappedAuthenticatedNegotiator::OnPairMessage(const std::string& headerBlock) {
    if (m_state == kStateFailed)
        return;
    // The first pairwise message starts by waiting for the peer's key.
    if (m_state == kStateNew)
        m_state = kStateWaitPeerKey;
    const std::string peer = Peer();
    if (OnPeerVerdict(headerBlock, false))
        return;
    if (IsType(headerBlock, "PublicKeyRequest")) {
        // Answers with the whole key, though SendPublicKey still leaves it out when the interface
        // does not want full keys.
        SendPublicKey("PublicKeyExchange", true);
    } else if (IsType(headerBlock, "Error")) {
        // "Error" names nobody: one from a contact this negotiation does not involve (another
        // member of a group chat) is not about it.
        if (!IsPartner(peer))
            return;
        NotifyNegotiationEvent(kEventNegotiationFailed, static_cast<uint64_t>(-1), peer);
        Fail(kErrorPeerReported);
    } else if (IsType(headerBlock, "PublicKeyExchange") && m_state == kStateWaitPeerKey) {
        // A key is taken only while waiting for one; a failed key sends "Error", while a missing
        // key was already reported inside ReceiveKey.
        switch (ReceiveKey(headerBlock, false)) {
        case Reception::Failed:
            SendError();
            Fail(kErrorBadKeyMessage);
            break;
        case Reception::Missing:
            Fail(kErrorPeerKeyMissing);
            break;
        case Reception::Resolved:
            Touch();
            // Session-key messages queued while the key was being resolved are handled now.
            m_state = kStateWaitSessionKey;
            Replay(peer);
            break;
        case Reception::NeedFullKey:
            Touch();
            SendAddressed("PublicKeyRequest", peer);
            break;
        }
    } else if (IsType(headerBlock, "SessionKey")) {
        // Session-key messages in any other state are ignored.
        if (m_state == kStateWaitPeerKey || m_state == kStateWaitSessionKey)
            HandleSessionKey(headerBlock, false);
    }
}

void CWrappedAuthenticatedNegotiator::OnGroupMessage(const std::string& headerBlock) {
    if (m_state == kStateFailed)
        return;
    // A group starts waiting directly for the group key; its members' keys resolve alongside.
    if (m_state == kStateNew)
        m_state = kStateWaitSessionKey;
    const std::string peer = Peer();
    // A failed key here sends nothing and does not fail the negotiation; a resolved key leaves the
    // state unchanged.
    const auto receive = [&] {
        switch (ReceiveKey(headerBlock, true)) {
        case Reception::Failed:
            break;
        case Reception::Missing:
            Fail(kErrorPeerKeyMissing);
            break;
        case Reception::Resolved:
            Touch();
            Replay(peer);
            break;
        case Reception::NeedFullKey:
            Touch();
            SendAddressed("PublicKeyRequest", peer);
            break;
        }
    };
    if (OnPeerVerdict(headerBlock, true))
        return;
    if (IsType(headerBlock, "PublicKeyExchange")) {
        receive();
    } else if (IsType(headerBlock, "PublicKeyExchangeRequest")) {
        // A newcomer's request is answered with the own whole key before the newcomer's key is
        // taken.
        SendPublicKey("PublicKeyExchange", true);
        receive();
    } else if (IsType(headerBlock, "SessionKey")) {
        HandleSessionKey(headerBlock, true);
    }
}

void CWrappedAuthenticatedNegotiator::OnEstablishedMessage(const std::string& headerBlock) {
    const std::string peer = Peer();
    if (IsType(headerBlock, "Error") || IsType(headerBlock, "KeyRefused")) {
        // Only peers not yet confirmed lose their level; "KeyRefused" counts from anyone, "Error"
        // only from a partner.
        if (m_confirmed.count(peer) == 0 && (IsType(headerBlock, "KeyRefused") || IsPartner(peer)))
            NotifyNegotiationEvent(kEventPeerLevel, 1, peer);
    } else if (IsType(headerBlock, "PublicKeyExchangeRequest")) {
        // A newcomer to the conversation.
        SendPublicKey("PublicKeyExchange", true);
        switch (ReceiveKey(headerBlock, true)) {
        case Reception::Failed:
        case Reception::Missing:
            // The newcomer stays outside; the members' own key is not affected.
            break;
        case Reception::Resolved:
            // This side signs its acceptance for the others and counts itself with "" before the
            // queued messages are replayed.
            SendSignedToken("AcceptUser", "AuthUser", "AuthUserSign", peer);
            Announce(peer, "");
            Replay(peer);
            break;
        case Reception::NeedFullKey:
            SendAddressed("PublicKeyRequest", peer);
            break;
        }
    } else if (IsType(headerBlock, "AcceptUser")) {
        OnAcceptUser(headerBlock);
    }
}

void CWrappedAuthenticatedNegotiator::OnStateMessage(const std::string& headerBlock) {
    // A valid "State" confirms; a bad one fails only while the key is computed but not yet
    // confirmed.
    if ((m_state == kStateKeyComputed || m_state == kStateConfirmed) &&
        IsType(headerBlock, "State")) {
        if (CheckConfirmation(headerBlock)) {
            m_state = kStateConfirmed;
        } else if (m_state == kStateKeyComputed) {
            SendError();
            Fail(kErrorPeerKeyMissing);
        }
    }
    if ((m_state == kStateWaitSessionKey || m_state == kStateKeyComputed) &&
        m_sendState == kSentPublicKey && !IsGroup()) {
        // The own half goes to the start peer when one is known, else to the sender of the current
        // message.
        const std::string to = m_startPeer.empty() ? Peer() : m_startPeer;
        if (SendSessionKey(to, true)) {
            m_sendState = kSentSessionKey;
        } else {
            ReportPeerKeyMissing(to);
            Fail(kErrorPeerKeyMissing);
        }
    }
    // The confirmation goes out once after a key or half was sent; kSentConfirmation keeps it from
    // repeating.
    if ((m_state == kStateKeyComputed || m_state == kStateConfirmed) &&
        (m_sendState == kSentSessionKey || m_sendState == kSentSessionKeyAfterAcceptance)) {
        SendSignedToken("State", "AuthState", "AuthStateSign", m_name);
        m_sendState = kSentConfirmation;
    }
}

void CWrappedAuthenticatedNegotiator::UpdateResult() {
    ResultFromKeyAgreementState();
}

// ---- registry entries ----

WrappedAsymNegotiatorEntry::WrappedAsymNegotiatorEntry(CAuthenticatedNegotiatorInterface& keys,
                                                       std::string name, int id)
    : BaseAsymNegotiatorEntry(std::move(name), 3, id), m_keys(keys) {}

// Plug-ins that have no negotiator id get no entry.
std::vector<std::unique_ptr<BaseAsymNegotiatorEntry>>
PluginNegotiatorEntries(const CPlugins& plugins) {
    std::vector<std::unique_ptr<BaseAsymNegotiatorEntry>> entries;
    for (CAuthenticatedNegotiatorInterface* keys : plugins.AuthenticatedNegotiators())
        if (const std::optional<int> id = plugins.NegotiatorId(keys))
            entries.push_back(
                std::make_unique<WrappedAsymNegotiatorEntry>(*keys, keys->GetName(), *id));
    return entries;
}

std::unique_ptr<CAbstractAsymNegotiator>
WrappedAsymNegotiatorEntry::Create(const NegotiatorParams& params) const {
    // Each negotiator made shares the entry's interface and carries its name and level.
    return std::make_unique<CWrappedAuthenticatedNegotiator>(m_keys, Name(), Level(), params);
}

bool WrappedAsymNegotiatorEntry::IsUsable(const std::string& identity,
                                          const std::string& service) const {
    return m_keys.IsUsable(WithoutResource(identity), service);
}

void RegisterAuthenticatedNegotiator(AsymmetricNegotiatorList& list,
                                     CAuthenticatedNegotiatorInterface& keys) {
    // Only a HookedNegotiatorEntry of the interface's id is set up; a missing id or another entry
    // type leaves the list unchanged.
    auto* entry = dynamic_cast<HookedNegotiatorEntry*>(list.FindEntryById(keys.GetId()));
    if (entry == nullptr)
        return;
    // Both callables hold the interface by reference, so every negotiator they make uses it
    // directly.
    entry->SetFactory([&keys](const std::string& name, int level, const NegotiatorParams& params) {
        return std::make_unique<CWrappedAuthenticatedNegotiator>(keys, name, level, params);
    });
    entry->SetUsableProbe([&keys](const std::string& identity, const std::string& service) {
        return keys.IsUsable(WithoutResource(identity), service);
    });
}

void UnregisterAuthenticatedNegotiator(AsymmetricNegotiatorList& list, int id) {
    auto* entry = dynamic_cast<HookedNegotiatorEntry*>(list.FindEntryById(id));
    if (entry == nullptr)
        return;
    // Empty callables leave the entry without a factory or probe.
    entry->SetFactory({});
    entry->SetUsableProbe({});
}

} // namespace krel

/*
 * Runs a Diffie-Hellman key negotiation for one conversation on top of CAbstractAsymNegotiator. In
 * a pairwise conversation each side sends its public value and half of the key number; on the
 * peer's value it agrees a secret, folds it into a key of the cipher's length and derives the key
 * number by XOR of the two halves. In a group, a participant that already holds the key answers a
 * newcomer's public value by sealing the group key under a key agreed with that newcomer, who
 * decrypts it. Both paths then exchange State messages with an auth token; a matching one confirms
 * the key and reports the key events.
 */
#include "session/DHNegotiator.h"

#include "crypto/CryptoHelpers.h"
#include "crypto/SymmetricCipherList.h"
#include "foundation/Base64.h"
#include "foundation/HeaderLines.h"
#include "foundation/Utilities.h"
#include "platform/SecureWipe.h"
#include "session/AsymmetricNegotiatorList.h"
#include "session/InbandHeaders.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace krel {

namespace {

bool IsType(const std::string& headerBlock, std::string_view type) {
    return NamesEqual(HeaderValueView(headerBlock, "DH-MessageType"), type);
}

void Wipe(std::vector<uint8_t>& bytes) {
    CryptoPP::SecureWipeBuffer(bytes.data(), bytes.size());
}

void Wipe(std::string& bytes) {
    SecureWipeText(bytes);
}

} // namespace

// m_ownHalf is a fresh random non-zero half of the key number; the second constructor takes both
// the pair and the half from its caller.
CDHNegotiator::CDHNegotiator(std::string name, int level, const NegotiatorParams& params)
    : CAbstractAsymNegotiator(std::move(name), level, params),
      m_pair(std::make_unique<CDHKeyPair>()), m_ownHalf(RandomNonZero64()) {
    Init();
}

CDHNegotiator::CDHNegotiator(std::string name, int level, const NegotiatorParams& params,
                             std::unique_ptr<CDHKeyPair> pair, uint64_t keyNumberHalf)
    : CAbstractAsymNegotiator(std::move(name), level, params), m_pair(std::move(pair)),
      m_ownHalf(keyNumberHalf) {
    Init();
}

CDHNegotiator::~CDHNegotiator() = default;

void CDHNegotiator::Init() {
    // A cipher id of -1 leaves nothing to key, so the negotiator starts failed and unusable;
    // otherwise m_key is sized to the cipher's key length and zero-filled.
    if (m_cipherId == -1) {
        m_state = kStateFailed;
        m_sendState = kSendUnusable;
        m_result = NegotiationResult::Failed;
        return;
    }
    m_key.assign(CipherFactory().GetKeyLength(m_cipherId), 0);
}

void CDHNegotiator::UpdateResult() {
    ResultFromKeyAgreementState();
}

void CDHNegotiator::FoldAgreedValue(const std::string& agreed, std::vector<uint8_t>& key) {
    if (key.empty())
        return;
    std::fill(key.begin(), key.end(), uint8_t{0});
    // XOR-folds the agreed bytes cyclically: with a 16-byte key and a 40-byte value, bytes 0, 16
    // and 32 land in key[0] and bytes 8 and 24 in key[8]; a value shorter than the key leaves the
    // tail zero.
    for (size_t i = 0; i < agreed.size(); ++i)
        key[i % key.size()] ^= static_cast<uint8_t>(agreed[i]);
}

bool CDHNegotiator::AgreeKey(const std::string& peerPublic, std::vector<uint8_t>& key) const {
    std::string agreed;
    if (!m_pair->Agree(peerPublic, agreed))
        return false;
    // The result takes m_key's length, so a zero-length m_key fails here even after a successful
    // agreement.
    key.assign(m_key.size(), 0);
    FoldAgreedValue(agreed, key);
    Wipe(agreed);
    return !key.empty();
}

void CDHNegotiator::Fail(int reason) {
    // Listeners are told of the failure before the state changes.
    NotifyNegotiationEvent(kEventNegotiationFailed, static_cast<uint64_t>(reason), Peer());
    m_state = kStateFailed;
    m_errorCode = reason;
}

std::string CDHNegotiator::PublicValueLine() const {
    return "DH-PubKey: " + Base64Encode(m_pair->PublicValue());
}

// ---- sending ----

void CDHNegotiator::SendOpeningGroup() {
    if (m_state == kStateFailed)
        return;
    SendNegotiationMessage("DH-MessageType: PublicKeyExchange\r\n" + PublicValueLine());
    m_sendState = kSentPublicValue;
}

void CDHNegotiator::SendOpening() {
    if (m_state == kStateFailed)
        return;
    // Only the pairwise opening carries the key-number half; the group opening omits it because
    // the session key arrives with its own number.
    SendNegotiationMessage("DH-MessageType: PublicKeyExchange\r\n" + PublicValueLine() +
                           "\r\nDH-KeyNum: " + inband::KeyNumberText(m_ownHalf));
    m_sendState = kSentPublicValue;
}

bool CDHNegotiator::SendSessionKey() {
    std::vector<uint8_t> temporary;
    if (!AgreeKey(m_peerPublic, temporary))
        return false;
    // The group key is sealed under a one-off cipher keyed from the agreement with m_peerPublic;
    // the temporary key is wiped as soon as the cipher exists.
    const auto cipher =
        CipherFactory().CreateCipher(m_cipherId, true, temporary.data(), temporary.size());
    Wipe(temporary);
    if (!cipher)
        return false;
    // A copy is encrypted in place, so m_key itself stays unchanged.
    std::string sealed(m_key.begin(), m_key.end());
    EncryptBufferBlocks(cipher.get(), sealed.data(), sealed.size());
    SendNegotiationMessage("DH-MessageType: SessionKey\r\nRcpt: " + Peer() + "\r\n" +
                           PublicValueLine() +
                           "\r\nDH-KeyNum: " + inband::KeyNumberText(m_keyNumber) +
                           "\r\nDH-SessionKey: " + Base64Encode(sealed));
    return true;
}

void CDHNegotiator::SendConfirmation() {
    // Without ciphers no State message goes out.
    if (!MakeCiphers())
        return;
    SendNegotiationMessage(
        "DH-MessageType: State\r\nDH-KeyNum: " + inband::KeyNumberText(m_keyNumber) +
        "\r\nDH-State: " + m_name + "\r\nDH-AuthState: " + MakeAuthToken());
}

// ---- receiving ----

bool CDHNegotiator::PairwiseAgreement(const std::string& headerBlock) {
    if (!inband::HasHeader(headerBlock, "DH-PubKey") ||
        !inband::HasHeader(headerBlock, "DH-KeyNum"))
        return false;
    const std::string peerPublic = Base64Decode(GetHeaderValue(headerBlock, "DH-PubKey"));
    std::vector<uint8_t> key;
    // A public value of the wrong size is refused before any agreement is attempted.
    if (peerPublic.size() != CDHKeyPair::kValueBytes || !AgreeKey(peerPublic, key))
        return false;
    // Both sides XOR the same two halves, so they reach the same number: halves 0x0f and 0xf0 give
    // 0xff on each side.
    const uint64_t keyNumber = HexToUInt64(GetHeaderValue(headerBlock, "DH-KeyNum")) ^ m_ownHalf;
    // A peer that echoes our half would make key number 0, which names no key at all.
    if (keyNumber == 0) {
        Wipe(key);
        return false;
    }
    // The old key is wiped before replacement, and the cipher objects are reset so MakeCiphers
    // builds them from the new key.
    Wipe(m_key);
    m_key = std::move(key);
    m_keyNumber = keyNumber;
    m_peerPublic = peerPublic;
    m_encryptor.reset();
    m_decryptor.reset();
    return MakeCiphers();
}

bool CDHNegotiator::ReceiveSessionKey(const std::string& headerBlock) {
    if (!inband::HasHeader(headerBlock, "DH-PubKey") ||
        !inband::HasHeader(headerBlock, "DH-KeyNum") ||
        !inband::HasHeader(headerBlock, "DH-SessionKey"))
        return false;
    const std::string peerPublic = Base64Decode(GetHeaderValue(headerBlock, "DH-PubKey"));
    std::string sealed = Base64Decode(GetHeaderValue(headerBlock, "DH-SessionKey"));
    const uint64_t keyNumber = HexToUInt64(GetHeaderValue(headerBlock, "DH-KeyNum"));
    std::vector<uint8_t> temporary;
    // The sealed key must be exactly the local key length, because it is decrypted in place and
    // copied over m_key.
    if (peerPublic.size() != CDHKeyPair::kValueBytes || sealed.size() != m_key.size() ||
        keyNumber == 0 || !AgreeKey(peerPublic, temporary))
        return false;
    const auto cipher =
        CipherFactory().CreateCipher(m_cipherId, false, temporary.data(), temporary.size());
    Wipe(temporary);
    if (!cipher)
        return false;
    DecryptBufferBlocks(cipher.get(), sealed.data(), sealed.size());
    std::copy(sealed.begin(), sealed.end(), m_key.begin());
    Wipe(sealed);
    m_keyNumber = keyNumber;
    m_peerPublic = peerPublic;
    m_encryptor.reset();
    m_decryptor.reset();
    return MakeCiphers();
}

bool CDHNegotiator::CheckConfirmation(const std::string& headerBlock) {
    if (!inband::HasHeader(headerBlock, "DH-KeyNum") ||
        !inband::HasHeader(headerBlock, "DH-State") ||
        !inband::HasHeader(headerBlock, "DH-AuthState"))
        return false;
    // The key number, this negotiator's name and the auth token must all match before any key
    // event is reported.
    if (HexToUInt64(GetHeaderValue(headerBlock, "DH-KeyNum")) != m_keyNumber ||
        GetHeaderValue(headerBlock, "DH-State") != m_name || !MakeCiphers() ||
        !CheckAuthToken(GetHeaderValue(headerBlock, "DH-AuthState")))
        return false;
    NotifyNegotiationEvent(kEventKeyEstablished, 0, {});
    NotifyNegotiationEvent(kEventCurrentKeyNumber, m_keyNumber, {});
    NotifyNegotiationEvent(kEventSessionLevel, static_cast<uint64_t>(m_level), {});
    NotifyNegotiationEvent(kEventPeerLevel, static_cast<uint64_t>(m_level), Peer());
    return true;
}

void CDHNegotiator::OnPairMessage(const std::string& headerBlock) {
    if (m_state == kStateNew)
        m_state = kStateWaitPeerKey;
    // A fresh negotiator starts waiting for the peer's value on its first message; any other
    // message type, or a later state, is ignored.
    if (m_state != kStateWaitPeerKey || !IsType(headerBlock, "PublicKeyExchange"))
        return;
    if (PairwiseAgreement(headerBlock)) {
        Touch();
        m_state = kStateKeyComputed;
    } else {
        Fail(kErrorBadPublicValue);
    }
}

void CDHNegotiator::OnGroupMessage(const std::string& headerBlock) {
    if (m_state == kStateNew)
        m_state = kStateWaitSessionKey;
    if (m_state != kStateWaitSessionKey || !IsType(headerBlock, "SessionKey"))
        return;
    if (ReceiveSessionKey(headerBlock)) {
        Touch();
        m_state = kStateKeyComputed;
    } else {
        Fail(kErrorBadSessionKey);
    }
}

void CDHNegotiator::OnEstablishedMessage(const std::string& headerBlock) {
    if (!IsType(headerBlock, "PublicKeyExchange"))
        return;
    const std::string peerPublic = Base64Decode(GetHeaderValue(headerBlock, "DH-PubKey"));
    // A value of the wrong size gets no answer, before any gate is consulted.
    if (peerPublic.size() != CDHKeyPair::kValueBytes)
        return;
    // The agreed key goes only to a newcomer to a group conversation, once: never to the peer
    // it was agreed with, nor to anyone else who asks under a participant's name.
    if (KeyRecipientGate() == nullptr || !KeyRecipientGate()->AdmitKeyRecipient(Peer()))
        return;
    // A newcomer's value that cannot be agreed with gets no answer: the group key is never
    // sent under a key derived from anything else.
    const std::string previous = m_peerPublic;
    // The previous value is kept so that a failed seal leaves m_peerPublic as it was.
    m_peerPublic = peerPublic;
    if (SendSessionKey())
        m_sendState = kSentSessionKey;
    else
        m_peerPublic = previous;
}

void CDHNegotiator::OnStateMessage(const std::string& headerBlock) {
    // A failed confirmation is reported every time but fails the negotiation only before the first
    // success; an already confirmed key survives a bad State message.
    if ((m_state == kStateKeyComputed || m_state == kStateConfirmed) &&
        IsType(headerBlock, "State")) {
        const int before = m_state;
        if (CheckConfirmation(headerBlock)) {
            m_state = kStateConfirmed;
        } else {
            NotifyNegotiationEvent(kEventNegotiationFailed, kErrorConfirmation, Peer());
            if (before == kStateKeyComputed) {
                m_state = kStateFailed;
                m_errorCode = kErrorConfirmation;
            }
        }
    }
    if ((m_state == kStateKeyComputed || m_state == kStateConfirmed) &&
        (m_sendState == kSentPublicValue || m_sendState == kSentSessionKey)) {
        // m_sendState becomes kSentConfirmation even if SendConfirmation sent nothing, so this
        // branch does not repeat until another opening or session key is sent.
        SendConfirmation();
        m_sendState = kSentConfirmation;
    }
}

void RegisterDHNegotiator(AsymmetricNegotiatorList& list) {
    // dynamic_cast yields null when the id is unknown or the entry is not hooked, and registration
    // is then skipped; the probe set below accepts every identity and service.
    auto* entry =
        dynamic_cast<HookedNegotiatorEntry*>(list.FindEntryById(kNegotiatorDiffieHellman));
    if (entry == nullptr)
        return;
    entry->SetFactory([](const std::string& name, int level, const NegotiatorParams& params) {
        return std::make_unique<CDHNegotiator>(name, level, params);
    });
    entry->SetUsableProbe([](const std::string&, const std::string&) { return true; });
}

} // namespace krel

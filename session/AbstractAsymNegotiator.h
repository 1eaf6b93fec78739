#pragma once

#include "crypto/CryptoHelpers.h"
#include "session/SessionClock.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace krel {

class CAbstractAsymNegotiator;
class SymmetricCipherList;

// Receives every text a negotiator (or the control sender) wants sent to the peer.
class CSendRequestListener {
public:
    virtual ~CSendRequestListener() = default;
    // Returns non-zero when the text was sent.
    virtual int Send(const std::string& text) = 0;
};

// Events a negotiator reports to its session.
enum NegotiationEventCode : int {
    kEventPeerLevel = 1,         // value: level; text: peer
    kEventPeerKeyUnknown = 2,    // text: peer
    kEventPeerKeyChanged = 3,    // text: peer
    kEventPeerRefusedKey = 4,    // text: peer
    kEventKeyEstablished = 5,    // the session stores the negotiator's key
    kEventSessionLevel = 6,      // value: level
    kEventCurrentKeyNumber = 7,  // value: key number
    kEventNegotiationFailed = 8, // value: reason; text: peer
    kEventBadSignature = 9,      // value: 0 or 1; text: peer
    kEventPeerKeySlot = 10,      // value: key slot; text: peer
    kEventPeerKeyMissing = 11,   // text: peer
    kEventDisableEncryption = 12,
    kEventPeerKeyRefused = 13, // value: bits of a key too small, 0 for one not valid; text: peer
};

struct NegotiationEvent {
    int code = 0;
    uint64_t value = 0;
    std::string text;
    CAbstractAsymNegotiator* source = nullptr;
};

class CGUIUpdateListener {
public:
    virtual ~CGUIUpdateListener() = default;
    virtual void OnGUIUpdate(const NegotiationEvent& event) = 0;
};

// Decides who may be handed the key of a conversation once it is agreed; the session answers.
class CKeyRecipientGate {
public:
    virtual ~CKeyRecipientGate() = default;
    // True, once, for a newcomer to a group conversation: a participant who has not had the
    // key. Every other request is refused, and the gate says so.
    virtual bool AdmitKeyRecipient(const std::string& peer) = 0;
};

enum class NegotiationResult : int { Pending = 0, Established = 1, Failed = 2 };

// Error code of a negotiation that stayed pending too long.
inline constexpr int kNegotiationTimedOut = 1;

// What a negotiator is created for.
struct NegotiatorParams {
    int cipherId = -1; // symmetric cipher id, -1 when none was agreed
    std::string ownIdentity;
    std::string serviceName;
    std::string keyProviders;
};

// One key agreement with the peer of one conversation. Subclasses implement the exchange;
// the base holds the agreed key, sends through the listener, reports events to the session,
// and fails a negotiation that stays pending for more than 45 seconds.
class CAbstractAsymNegotiator {
public:
    static constexpr int64_t kTimeoutSeconds = 45;

    // The states of the key-agreement negotiators (Diffie-Hellman and the authenticated ones);
    // "None" does not use them.
    enum KeyAgreementState : int {
        kStateNew = 0,
        kStateConfirmed = 1,
        kStateFailed = 2,
        kStateWaitPeerKey = 3,    // pairwise: waiting for the peer's public value or key
        kStateKeyComputed = 4,    // the key is computed, not yet confirmed
        kStateWaitSessionKey = 5, // waiting for the session key (group; pairwise authenticated)
    };

    CAbstractAsymNegotiator(std::string name, int level, const NegotiatorParams& params);
    virtual ~CAbstractAsymNegotiator();
    CAbstractAsymNegotiator(const CAbstractAsymNegotiator&) = delete;
    CAbstractAsymNegotiator& operator=(const CAbstractAsymNegotiator&) = delete;

    // The negotiator's name; given a peer, an authenticated negotiator may name the scheme of
    // that peer's key instead.
    virtual std::string GetName(const std::string* peer = nullptr) const;
    // A short description of the peer's key for the connections window; empty here.
    virtual std::string GetPeerKeyDescription(const std::string& peer) const;
    // The peer left the conversation.
    virtual void OnPeerLeft(const std::string& peer);

    // Sends the opening message and settles what can be settled at once.
    NegotiationResult Start();
    // Feeds one incoming message of the conversation (its header block).
    NegotiationResult ProcessMessage(const std::string& headerBlock);
    // The result after the time-out check.
    NegotiationResult GetResult();

    int Level() const { return m_level; }
    int CipherId() const { return m_cipherId; }
    uint64_t KeyNumber() const { return m_keyNumber; }
    int ErrorCode() const { return m_errorCode; }
    bool IsStarted() const { return m_started; }
    bool IsGroup() const { return m_group; }
    bool IsReply() const { return m_reply; }
    void SetGroup(bool group) { m_group = group; }
    void SetReply(bool reply) { m_reply = reply; }
    const std::string& Peer() const { return m_peer; }
    // Called with every message of the conversation: the held name's storage is reused.
    void SetPeer(std::string_view peer) { m_peer.assign(peer); }
    const std::string& OwnIdentity() const { return m_ownIdentity; }
    const std::string& ServiceName() const { return m_serviceName; }
    const std::string& KeyProviders() const { return m_keyProviders; }

    // True when both cipher objects of an agreed key are held.
    bool HasKey() const { return m_encryptor != nullptr && m_decryptor != nullptr; }
    const CryptoPP::BlockCipher* Encryptor() const { return m_encryptor.get(); }
    const CryptoPP::BlockCipher* Decryptor() const { return m_decryptor.get(); }
    // The session takes the cipher objects over when it stores the key.
    BlockCipherPtr TakeEncryptor() { return std::move(m_encryptor); }
    BlockCipherPtr TakeDecryptor() { return std::move(m_decryptor); }

    void SetRequestListener(CSendRequestListener* listener) { m_requestListener = listener; }
    CSendRequestListener* RequestListener() const { return m_requestListener; }
    void SetGUIListener(CGUIUpdateListener* listener) { m_guiListener = listener; }
    CGUIUpdateListener* GUIListener() const { return m_guiListener; }
    // Without a gate an agreed key is handed to nobody.
    void SetKeyRecipientGate(CKeyRecipientGate* gate) { m_keyRecipientGate = gate; }
    CKeyRecipientGate* KeyRecipientGate() const { return m_keyRecipientGate; }
    void SetSendCallback(std::function<void(const std::string&)> callback) {
        m_sendCallback = std::move(callback);
    }
    void SetEventCallback(std::function<void(int, uint64_t, const std::string&)> callback) {
        m_eventCallback = std::move(callback);
    }
    // The clock of the time-out; also restamps the last step.
    void SetClock(SecondsClock clock);

protected:
    virtual void StartEstablished() = 0;
    virtual void SendOpeningGroup() = 0;
    virtual void SendOpening() = 0;
    virtual void OnStateMessage(const std::string& headerBlock) = 0;
    virtual void OnGroupMessage(const std::string& headerBlock) = 0;
    virtual void OnPairMessage(const std::string& headerBlock) = 0;
    virtual void OnEstablishedMessage(const std::string& headerBlock) = 0;
    virtual void UpdateResult();
    // The result of a KeyAgreementState: new pending, confirmed established, failed failed;
    // the states between leave the result as it is.
    void ResultFromKeyAgreementState();

    // Wraps a body in the protocol's envelope and sends it; an empty body sends nothing.
    int SendNegotiationMessage(const std::string& body);
    void NotifyNegotiationEvent(int code, uint64_t value, const std::string& text);
    std::string MakeAuthToken(const std::string& word) const;
    std::string MakeAuthToken() const { return MakeAuthToken(m_name); }
    bool CheckAuthToken(const std::string& token, const std::string& word) const;
    bool CheckAuthToken(const std::string& token) const { return CheckAuthToken(token, m_name); }
    // Makes keyed cipher objects by id (which does not depend on the user's preference order).
    static const SymmetricCipherList& CipherFactory();
    // Cipher objects of the key buffer, made again when the session took the previous ones;
    // false without a key or when the cipher refuses it.
    bool MakeCiphers();
    // Marks a successful step for the time-out.
    void Touch() { m_lastStep = m_clock(); }
    void ApplyTimeout();

    std::string m_name;
    int m_level;
    int m_cipherId;
    std::vector<uint8_t> m_key; // wiped on destruction
    BlockCipherPtr m_encryptor;
    BlockCipherPtr m_decryptor;
    uint64_t m_keyNumber = 0;
    int m_state = 0;
    int m_sendState = 0;
    NegotiationResult m_result = NegotiationResult::Pending;
    int m_errorCode = -1;

private:
    SecondsClock m_clock = &SystemSeconds;
    int64_t m_lastStep;
    bool m_started = false;
    bool m_group = false;
    bool m_reply = false;
    std::string m_peer;
    std::string m_ownIdentity;
    std::string m_serviceName;
    std::string m_keyProviders;
    std::function<void(const std::string&)> m_sendCallback;
    CSendRequestListener* m_requestListener = nullptr;
    std::function<void(int, uint64_t, const std::string&)> m_eventCallback;
    CGUIUpdateListener* m_guiListener = nullptr;
    CKeyRecipientGate* m_keyRecipientGate = nullptr;
};

} // namespace krel

#pragma once

#include "session/AbstractAsymNegotiator.h"
#include "session/AsymmetricNegotiatorList.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace krel {

class CAbstractAsymKey;
class CAuthenticatedNegotiatorInterface;
class CPlugins;

// Agrees a session key bound to the two users' long-term key pairs. Each side names its public
// key (or sends it whole); the session-key halves travel encrypted to the peer's public key and
// signed with the sender's private key, and the confirmation is signed too. The key operations
// go through a CAuthenticatedNegotiatorInterface: the keyring's built-ins ("RSA", "Generic") or
// a plug-in.
//
// Pairwise, both sides send "PublicKeyExchange" naming their key; each resolves the other's key
// (asking for the whole key with "PublicKeyRequest" when it is unknown, and the user whether to
// accept a key the keyring does not hold), sends its half, checks the peer's half, and confirms
// with a signed "State". In a group a newcomer sends "PublicKeyExchangeRequest" with its whole
// key; the members answer with theirs, announce their acceptance with signed "AcceptUser"
// messages, and once every member accepted the newcomer each sends it the group key.
//
// Every header is the interface's prefix followed by its name ("RSA-MessageType"), except
// "Rcpt". Failures are final; the 45-second time-out of the base applies.
class CWrappedAuthenticatedNegotiator : public CAbstractAsymNegotiator {
public:
    // States: KeyAgreementState; pairwise, kStateWaitPeerKey waits for the peer's key and
    // kStateWaitSessionKey for its half of the key.
    enum SendState : int {
        kSentNothing = 0,
        kSentConfirmation = 1,
        kSendUnusable = 2,
        kSentPublicKey = 3,
        kSentSessionKey = 4, // or, in a group, the request with the own key
        kSentSessionKeyAfterAcceptance = 6,
    };
    enum Error : int {
        kErrorPeerReported = -1,
        kErrorBadKeyMessage = 2,
        kErrorPeerKeyMissing = 3, // also: the confirmation failed
        kErrorBadSessionKey = 4,
        kErrorOwnKeyRefused = 5,
    };
    // At most this many session-key messages wait for one peer's key.
    static constexpr size_t kMaxQueuedMessages = 6;

    CWrappedAuthenticatedNegotiator(CAuthenticatedNegotiatorInterface& keys, std::string name,
                                    int level, const NegotiatorParams& params);
    ~CWrappedAuthenticatedNegotiator() override;

    // Given a peer: the scheme of that peer's key.
    std::string GetName(const std::string* peer = nullptr) const override;
    // "RSA 0x0123..." or, for a plug-in's key, "Provider::RSA 0123..."; empty for a stranger.
    std::string GetPeerKeyDescription(const std::string& peer) const override;
    void OnPeerLeft(const std::string& peer) override;

    int State() const { return m_state; }
    int SendState() const { return m_sendState; }
    const std::string& HeaderPrefix() const { return m_prefix; }
    bool HasOwnKey() const { return m_ownKey != nullptr; }
    // The number of a peer's session-key messages waiting for its key.
    size_t QueuedFor(const std::string& peer) const;
    bool IsConfirmedPeer(const std::string& peer) const { return m_confirmed.count(peer) != 0; }

protected:
    void StartEstablished() override {}
    void SendOpeningGroup() override;
    void SendOpening() override;
    void OnStateMessage(const std::string& headerBlock) override;
    void OnGroupMessage(const std::string& headerBlock) override;
    void OnPairMessage(const std::string& headerBlock) override;
    void OnEstablishedMessage(const std::string& headerBlock) override;
    void UpdateResult() override;

private:
    // What is known of one peer's key.
    struct PeerKey {
        std::string cipher;
        std::string id;
        std::string provider;
        std::shared_ptr<const CAbstractAsymKey> key; // null while unresolved
    };
    struct PendingPeer {
        PeerKey key;
        std::vector<std::string> queued; // session-key messages waiting for the key
    };
    struct UserToAccept {
        size_t confirmedWhenMade = 0;
        std::vector<std::string> announcedBy; // "" stands for this side
    };
    // Missing: the peer's key is unknown and cannot be asked for (already reported).
    enum class Reception { Failed = 0, Resolved = 1, NeedFullKey = 2, Missing = 3 };

    std::string H(const char* name) const { return m_prefix + name; }
    std::string Value(const std::string& headerBlock, const char* name) const;
    bool Has(const std::string& headerBlock, const char* name) const;
    bool IsType(const std::string& headerBlock, const char* type) const;
    std::string TypeLine(const char* type) const;

    void SendPublicKey(const char* type, bool withKey);
    void SendAddressed(const char* type, const std::string& to);
    void SendError();
    // "Error" to the peer, and the events of a peer key that cannot be found.
    void ReportPeerKeyMissing(const std::string& peer);
    // The own half (pairwise) or the current key, encrypted to the peer's key and signed;
    // false, with nothing sent, when the peer's key is unknown or an operation failed.
    bool SendSessionKey(const std::string& to, bool ownHalf);
    // "State" (word: the name) or "AcceptUser" (word: the accepted contact): the key number,
    // the word, its authentication token under the key and the token's signature.
    void SendSignedToken(const char* type, const char* tokenHeader, const char* signatureHeader,
                         const std::string& word);

    Reception ReceiveKey(const std::string& headerBlock, bool group);
    bool CheckSessionKey(const std::string& headerBlock, bool group);
    bool CheckSignedToken(const std::string& headerBlock, const char* wordHeader,
                          const char* tokenHeader, const char* signatureHeader,
                          const std::string& expectedWord);
    bool CheckConfirmation(const std::string& headerBlock);
    void OnAcceptUser(const std::string& headerBlock);
    void Announce(const std::string& user, const std::string& by);
    // "NewKey", "BadKey" and "KeyRefused" about the own key; false for other messages.
    bool OnPeerVerdict(const std::string& headerBlock, bool errorOnRefusal);
    void HandleSessionKey(const std::string& headerBlock, bool group);
    void Replay(const std::string& peer);

    // The known key of a peer: confirmed first, then pending; null when unresolved.
    const PeerKey* FindPeer(const std::string& peer) const;
    void RecordPending(const std::string& peer, PeerKey key);
    bool IsPartner(const std::string& peer) const;
    void Fail(int error);
    std::optional<std::string> SignText(const std::string& text) const;

    CAuthenticatedNegotiatorInterface& m_keys;
    std::string m_prefix;
    bool m_wantsFullKey = true;
    std::unique_ptr<CAbstractAsymKey> m_ownKey;
    std::vector<uint8_t> m_ownHalf; // wiped on destruction
    uint64_t m_ownKeyNumberHalf = 0;
    uint32_t m_peerTrust = 0;
    // The peer at the start of a pairwise negotiation: its errors are heard before its key is.
    std::string m_startPeer;

    std::map<std::string, PeerKey> m_confirmed;
    std::map<std::string, PendingPeer> m_pending;
    std::map<std::string, UserToAccept> m_toAccept;
};

// An entry of the negotiator list whose negotiator works through an interface object: a
// plug-in's or one of the keyring's built-ins. Usable when the interface has an own key for the
// identity (without resource part) and service.
class WrappedAsymNegotiatorEntry : public BaseAsymNegotiatorEntry {
public:
    WrappedAsymNegotiatorEntry(CAuthenticatedNegotiatorInterface& keys, std::string name, int id);
    std::unique_ptr<CAbstractAsymNegotiator> Create(const NegotiatorParams& params) const override;
    bool IsUsable(const std::string& identity, const std::string& service) const override;

private:
    CAuthenticatedNegotiatorInterface& m_keys;
};

// Entries for the plug-ins' negotiators, in load order, under the names and ids they gave when
// loaded; the plug-ins must outlive the entries.
std::vector<std::unique_ptr<BaseAsymNegotiatorEntry>>
PluginNegotiatorEntries(const CPlugins& plugins);

// Gives the list's entry of the interface's id (the built-in "RSA" and "Generic") its
// implementation; the interface must outlive the list.
void RegisterAuthenticatedNegotiator(AsymmetricNegotiatorList& list,
                                     CAuthenticatedNegotiatorInterface& keys);

// Takes the implementation out of the list's entry of the id again (before the interface goes);
// the entry then makes no negotiator and is not usable.
void UnregisterAuthenticatedNegotiator(AsymmetricNegotiatorList& list, int id);

// An identity without its resource part (what follows a '/').
std::string WithoutResource(const std::string& identity);

} // namespace krel

#pragma once

#include "crypto/DHKeyPair.h"
#include "session/AbstractAsymNegotiator.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace krel {

class AsymmetricNegotiatorList;

// Agrees a session key with an anonymous Diffie-Hellman exchange over the fixed 2048-bit
// group and confirms it with an authentication token of the negotiator's name.
//
// Pairwise, both sides send their public value with a random key-number half; each folds the
// shared value into the key and XORs the two halves into the key number. In the group form a
// newcomer sends its public value alone, and an established member answers with the current
// session key, encrypted under a key agreed with the newcomer's value. Only a newcomer that the
// session's gate admits is answered, once (CKeyRecipientGate).
class CDHNegotiator : public CAbstractAsymNegotiator {
public:
    // Negotiation states: KeyAgreementState (waiting for the peer's public value is
    // kStateWaitPeerKey).
    // What this side has sent.
    enum SendState : int {
        kSentNothing = 0,
        kSentConfirmation = 1,
        kSendUnusable = 2,
        kSentPublicValue = 3,
        kSentSessionKey = 6,
    };
    // Error codes besides the time-out (1).
    enum Error : int {
        kErrorBadPublicValue = 2,
        kErrorConfirmation = 3,
        kErrorBadSessionKey = 4,
    };

    CDHNegotiator(std::string name, int level, const NegotiatorParams& params);
    // With a given key pair and key-number half: reproducible exchanges in tests.
    CDHNegotiator(std::string name, int level, const NegotiatorParams& params,
                  std::unique_ptr<CDHKeyPair> pair, uint64_t keyNumberHalf);
    ~CDHNegotiator() override;

    int State() const { return m_state; }
    int SendState() const { return m_sendState; }
    uint64_t KeyNumberHalf() const { return m_ownHalf; }
    const std::string& PublicValue() const { return m_pair->PublicValue(); }

    // Folds a 256-byte shared value into a key of the buffer's length: key[i mod L] ^= agreed[i].
    static void FoldAgreedValue(const std::string& agreed, std::vector<uint8_t>& key);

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
    void Init();
    bool PairwiseAgreement(const std::string& headerBlock);
    bool ReceiveSessionKey(const std::string& headerBlock);
    bool CheckConfirmation(const std::string& headerBlock);
    bool SendSessionKey();
    void SendConfirmation();
    // The agreed value with a peer's public value folded into a fresh key; false when the
    // value is refused (nothing of an earlier agreement is ever reused).
    bool AgreeKey(const std::string& peerPublic, std::vector<uint8_t>& key) const;
    void Fail(int reason);
    std::string PublicValueLine() const;

    std::unique_ptr<CDHKeyPair> m_pair;
    uint64_t m_ownHalf = 0;
    std::string m_peerPublic;
};

// Gives the registry's "Diffie-Hellman" entry (id 100) its implementation.
void RegisterDHNegotiator(AsymmetricNegotiatorList& list);

} // namespace krel

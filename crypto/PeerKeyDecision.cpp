#include "crypto/PeerKeyDecision.h"

#include "crypto/GuiKeyGlue.h"
#include "crypto/KrelDoc.h"
#include "foundation/ConfigManager.h"

namespace krel {
namespace {

// The keyring's decisions on a received key (CKrelDoc::ApplyPublicKeyDecision).
constexpr int kDecisionAddAndStore = 2;
constexpr int kDecisionReplaceAccount = 5;

PeerKeyDecision Answered(Answer answer) {
    PeerKeyDecision decision;
    decision.answer = answer;
    return decision;
}

// The keyring keeps the key as decided; its use is counted once for storing it and once for
// accepting it.
PeerKeyDecision KeepAndAccept(CKrelDoc& keyring, const CAbstractAsymKey& received,
                              const CAbstractAsymKey* stored, int keyringDecision) {
    if (keyring.ApplyPublicKeyDecision(&received, stored, keyringDecision) != 1)
        return Answered(Answer::Deny);
    (void)keyring.IncrementKeyUsage(received);
    (void)keyring.IncrementKeyUsage(received);
    return Answered(Answer::Accept);
}

PeerKeyDecision Ask(PeerKeyQuestion question, std::unique_ptr<CAbstractAsymKey> received,
                    std::unique_ptr<CAbstractAsymKey> stored) {
    PeerKeyDecision decision;
    decision.question = question;
    decision.received = std::move(received);
    decision.stored = std::move(stored);
    return decision;
}

} // namespace

PeerKeyDecision DecideOnPeerKey(CKrelDoc* keyring, std::unique_ptr<CAbstractAsymKey> received) {
    if (keyring == nullptr || received == nullptr)
        return Answered(Answer::Deny);
    KeyQuery exact;
    exact.account = received->GetEmail();
    exact.service = received->GetService();
    exact.cipherPattern = received->GetCipher();
    exact.size = received->GetSize();
    exact.idText = received->GetIdText();

    switch (keyring->ClassifyPublicKey(received.get())) {
    case 0: // the same key
        // A key that went between the classification and the lookup is not answered for: the
        // asker would otherwise wait until shut-down.
        if (keyring->FindKey(exact) == nullptr)
            return Answered(Answer::Deny);
        (void)keyring->IncrementKeyUsage(*received);
        return Answered(Answer::Accept);
    case 1: { // known under its identifier, with other key material
        auto stored = keyring->FindKey(exact);
        if (stored == nullptr)
            return Answered(Answer::Deny);
        return Ask(PeerKeyQuestion::Mismatch, std::move(received), std::move(stored));
    }
    case 2: // a new contact
        switch (GetIntSetting(NewKeyBehavior)) {
        case 1:
            return KeepAndAccept(*keyring, *received, nullptr, kDecisionAddAndStore);
        case 2:
            return Answered(Answer::Deny);
        default:
            return Ask(PeerKeyQuestion::FirstKey, std::move(received), nullptr);
        }
    case 3:
    case 4: { // another key of a known account
        KeyQuery sameKind = exact;
        sameKind.idText.reset();
        auto stored = keyring->FindKey(sameKind);
        if (stored == nullptr) {
            KeyQuery sameAccount;
            sameAccount.account = exact.account;
            sameAccount.service = exact.service;
            stored = keyring->FindKey(sameAccount);
        }
        if (stored == nullptr)
            return Answered(Answer::Deny);
        switch (GetIntSetting(ExistingKeyBehavior)) {
        case 1:
            return KeepAndAccept(*keyring, *received, stored.get(), kDecisionReplaceAccount);
        case 2:
            return Answered(Answer::Deny);
        default:
            return Ask(PeerKeyQuestion::AnotherKey, std::move(received), std::move(stored));
        }
    }
    default: // unusable, or a classification this version does not know
        return Answered(Answer::Deny);
    }
}

std::unique_ptr<CAbstractAsymKey> PeerKeyOf(const GuiQuestion& question) {
    const auto* payload = dynamic_cast<const KeyPayload*>(question.details.get());
    return payload != nullptr && payload->key != nullptr ? payload->key->Clone() : nullptr;
}

} // namespace krel

/*
 * Decides what happens to a public key received from a contact, from how the keyring classifies it
 * and from the user's settings for new and for changed keys. DecideOnReceivedKey either settles
 * the case at once, storing the key and counting its use or denying it, or returns a decision that
 * asks the user. An asking decision carries the text, the caption and ownership of the received
 * key and the matching stored key, so the window that shows the question can apply the keyring
 * decision later if the user accepts.
 */
#include "gui/KeyQuestionDecision.h"

#include "crypto/KrelDoc.h"
#include "foundation/ConfigManager.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"

namespace krel {

namespace {

// The keyring's decisions on a received key.
constexpr int kDecisionAddAndStore = 2;
constexpr int kDecisionReplaceAccount = 5;

// A decision that needs no question: only the answer is set, and every other field keeps its
// default (ask false, no keys).
KeyQuestionDecision Answered(Answer answer) {
    KeyQuestionDecision decision;
    decision.answer = answer;
    return decision;
}

// The keyring keeps the key as decided; its use is counted once for storing it and once for
// accepting it.
KeyQuestionDecision KeepAndAccept(CKrelDoc& keyring, const CAbstractAsymKey& received,
                                  const CAbstractAsymKey* stored, int keyringDecision) {
    (void)keyring.ApplyPublicKeyDecision(&received, stored, keyringDecision);
    (void)keyring.IncrementKeyUsage(received);
    (void)keyring.IncrementKeyUsage(received);
    return Answered(Answer::Accept);
}

// Builds a decision that asks the user. It takes ownership of both keys, so they outlive the
// caller's scope and the window can apply them on acceptance; stored may be null for a first key.
KeyQuestionDecision Ask(std::string text, unsigned caption, bool warning,
                        std::unique_ptr<CAbstractAsymKey> received,
                        std::unique_ptr<CAbstractAsymKey> stored, bool mismatch) {
    KeyQuestionDecision decision;
    decision.ask = true;
    decision.text = std::move(text);
    decision.caption = Text(caption);
    decision.warningIcon = warning;
    decision.received = std::move(received);
    decision.stored = std::move(stored);
    decision.mismatch = mismatch;
    return decision;
}

} // namespace

KeyQuestionDecision DecideOnReceivedKey(CKrelDoc* keyring,
                                        std::unique_ptr<CAbstractAsymKey> received) {
    // Without a keyring or a key there is nothing to look up or store, so the key is refused.
    if (keyring == nullptr || received == nullptr)
        return Answered(Answer::Deny);
    const std::string account = received->GetEmail();
    // The exact query names the key by every field, its identifier included; the queries below for
    // another key of the account leave fields out.
    KeyQuery exact;
    exact.account = account;
    exact.service = received->GetService();
    exact.cipherPattern = received->GetCipher();
    exact.size = received->GetSize();
    exact.idText = received->GetIdText();

    switch (keyring->ClassifyPublicKey(received.get())) {
    case 0: { // the key is known
        // A key classified as known must still be found by the exact query; otherwise it is
        // refused rather than counted.
        if (keyring->FindKey(exact) == nullptr)
            return Answered(Answer::Deny);
        (void)keyring->IncrementKeyUsage(*received);
        return Answered(Answer::Accept);
    }
    case 1: { // known under its identifier, but the key material differs
        auto stored = keyring->FindKey(exact);
        if (stored == nullptr)
            return Answered(Answer::Deny);
        std::string text = FormatText(kTextKeyMismatch, account.c_str(), stored->GetHash().c_str(),
                                      received->GetHash().c_str());
        return Ask(std::move(text), kTextKeyMismatchCaption, true, std::move(received),
                   std::move(stored), true);
    }
    case 2: // a new contact
        // With setting 1 a new contact's key is stored and accepted without a question, with 2 it
        // is refused, and any other value asks.
        switch (GetIntSetting(NewKeyBehavior)) {
        case 1:
            return KeepAndAccept(*keyring, *received, nullptr, kDecisionAddAndStore);
        case 2:
            return Answered(Answer::Deny);
        default: {
            std::string text =
                FormatText(kTextFirstKey, account.c_str(), received->GetHash().c_str());
            return Ask(std::move(text), kTextFirstKeyCaption, false, std::move(received), nullptr,
                       false);
        }
        }
    case 3:
    case 4: { // another key of a known account
        // First a stored key of the same account, service, cipher and size; failing that, any
        // stored key of the account and service. Only when neither exists is the key refused.
        KeyQuery sameKind;
        sameKind.account = account;
        sameKind.service = received->GetService();
        sameKind.cipherPattern = received->GetCipher();
        sameKind.size = received->GetSize();
        auto stored = keyring->FindKey(sameKind);
        if (stored == nullptr) {
            KeyQuery sameAccount;
            sameAccount.account = account;
            sameAccount.service = received->GetService();
            stored = keyring->FindKey(sameAccount);
        }
        if (stored == nullptr)
            return Answered(Answer::Deny);
        // The same three ways as for a new contact, but the question shows a warning icon and
        // passes the stored key along so it can be replaced.
        switch (GetIntSetting(ExistingKeyBehavior)) {
        case 1:
            return KeepAndAccept(*keyring, *received, stored.get(), kDecisionReplaceAccount);
        case 2:
            return Answered(Answer::Deny);
        default: {
            std::string text =
                FormatText(kTextAnotherKey, account.c_str(), received->GetHash().c_str());
            return Ask(std::move(text), kTextAnotherKeyCaption, true, std::move(received),
                       std::move(stored), false);
        }
        }
    }
    default: // unusable, or a classification this version does not know
        return Answered(Answer::Deny);
    }
}

} // namespace krel

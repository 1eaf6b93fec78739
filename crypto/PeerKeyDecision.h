#pragma once

// What the program does with a public key a peer sent, when an authenticated negotiator asks
// whether to accept it (the glue's "AddPublicKey" question). Every interface that answers the
// question decides through DecideOnPeerKey: the keyring's classification of the key and the
// "NewKeyBehavior" and "ExistingKeyBehavior" settings decide at once where they can (a key that
// is kept is stored and its use counted); otherwise the user is to be asked. An interface that
// shows the question builds its box from the decision's question and keys; one that cannot ask
// (the program without a window) gives the question's time-out answer, Deny.

#include "crypto/AbstractAsymKey.h"
#include "foundation/GuiEvents.h"

#include <memory>

namespace krel {

class CKrelDoc;

enum class PeerKeyQuestion {
    None,       // decided: `answer` goes back at once
    Mismatch,   // the key's identifier is stored with other key material; accepting it replaces
                // `stored`
    FirstKey,   // the first key of a contact the keyring does not know
    AnotherKey, // another key for an account the keyring knows (`stored` is one of its keys)
};

struct PeerKeyDecision {
    PeerKeyQuestion question = PeerKeyQuestion::None;
    Answer answer = Answer::Deny; // when question is None
    // For a question: the received key, and the stored key it is compared with (Mismatch and
    // AnotherKey).
    std::unique_ptr<CAbstractAsymKey> received;
    std::unique_ptr<CAbstractAsymKey> stored;
};

// Decides about the received key (a copy the caller gives up):
// - known (same key): its use is counted, Accept;
// - known identifier, other key material: always asked (Mismatch);
// - a new contact: "NewKeyBehavior" 1 stores the key, counts its use twice and accepts; 2
//   denies; otherwise asked (FirstKey);
// - another key for a known account: "ExistingKeyBehavior" 1 replaces every key of that account
//   by it, counts its use twice and accepts; 2 denies; otherwise asked (AnotherKey).
// No keyring, no key, an unusable key, or a stored key that cannot be found again: Deny.
[[nodiscard]] PeerKeyDecision DecideOnPeerKey(CKrelDoc* keyring,
                                              std::unique_ptr<CAbstractAsymKey> received);

// The received key of an "AddPublicKey" question (a clone of the message's key), or null.
[[nodiscard]] std::unique_ptr<CAbstractAsymKey> PeerKeyOf(const GuiQuestion& question);

} // namespace krel

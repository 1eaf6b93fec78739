#pragma once

// What the main window does with a public key a peer sent (the "AddPublicKey" question): the
// program's decision (crypto/PeerKeyDecision.h) answers at once where it can; otherwise the
// main window asks the user in a timed box, built here from the decision's question and keys.
// Every path ends in an answer: a decision answers at once, a box answers when the user (or
// its time-out) does.

#include "crypto/PeerKeyDecision.h"

#include <memory>
#include <string>

namespace krel {

struct KeyQuestionDecision {
    bool ask = false; // show the box below; else answer `answer` at once
    Answer answer = Answer::Deny;
    // The box: text and caption (texts 211/212, 213/214 or 215/216), its icon (warning, or
    // information for a first key), the keys it offers and whether the received key replaces
    // a mismatching stored one.
    std::string text;
    std::string caption;
    bool warningIcon = true;
    std::unique_ptr<CAbstractAsymKey> received;
    std::unique_ptr<CAbstractAsymKey> stored;
    bool mismatch = false;
};

// Decides about the received key (a copy the caller gives up) through DecideOnPeerKey, and
// words the question where the user is to be asked.
[[nodiscard]] KeyQuestionDecision DecideOnReceivedKey(CKrelDoc* keyring,
                                                      std::unique_ptr<CAbstractAsymKey> received);

} // namespace krel

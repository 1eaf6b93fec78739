/*
 * Turns DecideOnPeerKey's outcome into what the main window acts on: either an immediate answer,
 * or the text, caption, icon and keys of a box that asks the user.
 */
#include "gui/dialogs/KeyQuestionDecision.h"

#include "foundation/TextIds.h"
#include "foundation/Texts.h"

namespace krel {

KeyQuestionDecision DecideOnReceivedKey(CKrelDoc* keyring,
                                        std::unique_ptr<CAbstractAsymKey> received) {
    PeerKeyDecision decided = DecideOnPeerKey(keyring, std::move(received));
    KeyQuestionDecision decision;
    // With no question, the program's own answer stands; a question without a received key cannot
    // be asked, so it is denied.
    if (decided.question == PeerKeyQuestion::None || decided.received == nullptr) {
        decision.answer = decided.question == PeerKeyQuestion::None ? decided.answer : Answer::Deny;
        return decision;
    }
    const std::string account = decided.received->GetEmail();
    const std::string receivedHash = decided.received->GetHash();
    decision.ask = true;
    switch (decided.question) {
    case PeerKeyQuestion::Mismatch:
        decision.text =
            FormatText(kTextKeyMismatch, account.c_str(),
                       decided.stored != nullptr ? decided.stored->GetHash().c_str() : "",
                       receivedHash.c_str());
        decision.caption = Text(kTextKeyMismatchCaption);
        decision.mismatch = true;
        break;
    case PeerKeyQuestion::FirstKey:
        decision.text = FormatText(kTextFirstKey, account.c_str(), receivedHash.c_str());
        decision.caption = Text(kTextFirstKeyCaption);
        decision.warningIcon = false;
        break;
    case PeerKeyQuestion::AnotherKey:
    // None is listed only to cover every value; the early return above keeps it from getting here.
    case PeerKeyQuestion::None:
        decision.text = FormatText(kTextAnotherKey, account.c_str(), receivedHash.c_str());
        decision.caption = Text(kTextAnotherKeyCaption);
        break;
    }
    // The keys move into the decision, so the box owns them while it waits for the user.
    decision.received = std::move(decided.received);
    decision.stored = std::move(decided.stored);
    return decision;
}

} // namespace krel

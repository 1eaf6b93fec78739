#pragma once

// The glue's key messages (foundation/GuiGlue.h) for the keys of this library: a key travels to
// the interface as a clone owned by the message (posts, and the key to store), or by reference
// while the sender waits (sends). The interface's handler finds it with
// GuiEnvelope::As<KeyPayload>() or dynamic_cast on the sent argument.

#include "crypto/AbstractAsymKey.h"
#include "foundation/GuiEvents.h"

#include <memory>

namespace krel {

class CKrelView;

// A key's clone, owned by the message; the handler may take it.
struct KeyPayload : GuiPayload {
    explicit KeyPayload(std::unique_ptr<CAbstractAsymKey> k) : key(std::move(k)) {}
    std::unique_ptr<CAbstractAsymKey> key;
};

// A key that stays the sender's, for the length of a send.
struct KeyReference : GuiPayload {
    explicit KeyReference(const CAbstractAsymKey& k) : key(k) {}
    const CAbstractAsymKey& key;
};

// The interface opens the key (asks its password): true when the key is open afterwards. False
// without an interface or once shut-down has begun.
[[nodiscard]] bool SendPasswordNeeded(const CAbstractAsymKey& key);

// The interface's keyring stores a clone of the key (the handler may take it). False when it
// was not delivered.
bool SendUpdateKey(const CAbstractAsymKey& key);

// The key list views of the interface that plug-ins show in their own windows (the crypto
// service table's key-view operations). The view travels by pointer; the interface makes it,
// and the plug-in owns its window once it has it.
struct KeyViewPayload : GuiPayload {
    CKrelView* view = nullptr;
};
// A new key list view, not yet added to the keyring; null without an interface or keyring.
[[nodiscard]] CKrelView* SendCreateKeyView();
// The keyring starts sending the view its keys (add), or stops (remove) - once a remove has
// returned the view is never called again. True when the interface did it (and for a null view).
bool SendAddKeyView(CKrelView* view);
bool SendRemoveKeyView(CKrelView* view);

} // namespace krel

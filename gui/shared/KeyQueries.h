#pragma once

// What the key list and the key dialogs ask of a key beyond the key interface, in one place.

#include "crypto/AbstractAsymKey.h"

#include <cstdint>
#include <string>

namespace krel {

// A key of the user's own (it has a private key); the others are peers' keys.
[[nodiscard]] inline bool IsOwnKey(const CAbstractAsymKey& key) {
    return key.HasPrivateKey();
}
// Whether the user may remove the key or enable and disable it: every key of the system; a
// plug-in's key only when its plug-in lets it be removed from its storage.
[[nodiscard]] bool IsKeyWritable(const CAbstractAsymKey& key);
// Whether the key's description (name, account, service, trust) is fixed by its source: never
// for keys of the system; always for a plug-in's key, whose description comes from its store.
[[nodiscard]] bool IsKeyLocked(const CAbstractAsymKey& key);
// Whether the key offers its properties (the key list enables its command).
[[nodiscard]] bool OffersProperties(CAbstractAsymKey& key);
// Whether its properties are edited in the key property dialog (else in the key's own viewer).
[[nodiscard]] bool UsesKeyPropertyDialog(CAbstractAsymKey& key);

// A key that is shown dimmed: an own key that is closed, a peer's key that is expired or
// disabled.
[[nodiscard]] bool IsKeyDimmed(const CAbstractAsymKey& key);

// "Krel 1.x" for the identifier of a migrated key of the first version (all bits set), else
// "0x" and 16 lower-case hexadecimal digits.
[[nodiscard]] std::string KeyIdText(const CAbstractAsymKey& key);
// A date (seconds since 1970) as "%d/%m/%Y" in local time; "-" for 0.
[[nodiscard]] std::string FormatKeyDate(uint64_t seconds);

// The service and account texts that stand for "every service" and "every account".
[[nodiscard]] inline bool IsWildcardText(const std::string& text) {
    return text.empty() || text == "*";
}

} // namespace krel

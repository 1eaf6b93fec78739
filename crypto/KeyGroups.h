#pragma once

// The groups of keys whose "default" flags and usage shares the keyring keeps consistent.
//
// Two secret keys are in one group when (both e-mails are wildcards, or the first key's account
// matches the second's e-mail) and the first key matches the second's service strictly. Each
// group has exactly one default key: the first one flagged, else the first one. A secret key's
// usage share is its share of the uses of every secret key; a public key's, of the public keys of
// exactly its e-mail text.

#include <string_view>
#include <utility>
#include <vector>

namespace krel {

class CAbstractAsymKey;

// Whether the second secret key is in the group of the first.
[[nodiscard]] bool SameKeyGroup(const CAbstractAsymKey& first, const CAbstractAsymKey& second);

// The "default" flag each secret key (given in keyring order) should have: walking the keys in
// order, a key flagged default in the group of an earlier default loses its flag; then every key
// whose group has no default becomes one. Each key is compared only with the defaults found
// under its own group names (its service with each of its account's names), so that the work
// grows with the number of keys, not with its square.
[[nodiscard]] std::vector<bool>
NormalizedDefaults(const std::vector<const CAbstractAsymKey*>& keys);

// Each member's share of its group's uses (0 when nobody used any).
void ShareUses(const std::vector<CAbstractAsymKey*>& group);
// The shares of public keys, each given with its e-mail text: one group per e-mail.
void ShareUsesByEmail(std::vector<std::pair<std::string_view, CAbstractAsymKey*>> keys);

} // namespace krel

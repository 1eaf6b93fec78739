#pragma once

// The check every public key received from a peer passes before anybody is asked to accept it
// or it is used: a key that is not valid for its scheme (a modulus or group that fails the
// library's validation, an elliptic point off its curve, a text that does not decode) or whose
// modulus is below 1024 bits is refused. Keys already in the keyring are not checked here.

#include "crypto/AbstractAsymKey.h"

#include <string_view>

namespace krel {

// The smallest RSA, DSA or ElGamal modulus accepted from a peer.
inline constexpr int kMinimumPeerModulusBits = 1024;

enum class ReceivedKeyVerdict { Accepted, TooSmall, Invalid };

struct ReceivedKeyCheck {
    ReceivedKeyVerdict verdict = ReceivedKeyVerdict::Invalid;
    int modulusBits = 0; // the smallest modulus of the key's scheme objects, 0 when none
};

// Checks a public key text of the system's own form by the scheme named (a full scheme name
// of the scheme list); a scheme the list does not know makes the text not valid.
[[nodiscard]] ReceivedKeyCheck CheckReceivedPublicText(std::string_view cipher,
                                                       std::string_view publicText);
// The same for a key by its "Cipher" and "PubKey". A key of another form (a key manager's
// certificate) is its key manager's to check and is accepted here.
[[nodiscard]] ReceivedKeyCheck CheckReceivedPublicKey(const CAbstractAsymKey& key);

} // namespace krel

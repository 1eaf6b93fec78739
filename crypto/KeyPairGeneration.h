#pragma once

// A new key pair of one scheme, made from a random pool that the operating system's generator
// seeds and into which the user's own randomness (the mouse movements of the key-generation
// wizard) is mixed: that randomness adds to the seed, it never replaces it. Also the
// fingerprint of a public key text, as the key list and the wizard show it.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace krel {

class BaseAsymCipherEntry;

// The texts and identifier of a generated key pair. The private text is wiped when the object
// goes (and by Wipe).
struct GeneratedKeyPair {
    std::string publicText;
    std::string privateText;
    uint64_t id = 0;

    GeneratedKeyPair() = default;
    ~GeneratedKeyPair();
    GeneratedKeyPair(const GeneratedKeyPair&) = delete;
    GeneratedKeyPair& operator=(const GeneratedKeyPair&) = delete;
    GeneratedKeyPair(GeneratedKeyPair&& other) noexcept;
    GeneratedKeyPair& operator=(GeneratedKeyPair&& other) noexcept;

    void Wipe();
    [[nodiscard]] bool Complete() const { return !publicText.empty() && !privateText.empty(); }
};

// Seeds a pool from the operating system, mixes in the middle half of the user's randomness,
// draws the 64-bit key identifier (never all ones, the "unknown" identifier), mixes in all of
// the user's randomness, and lets the scheme generate the pair with that pool. The pool is
// wiped afterwards. False, with nothing in out, when the operating system gives no random
// bytes or the scheme cannot generate (a scheme without a key size, a library failure). The
// stop flag is handed to the scheme, which does not read it.
[[nodiscard]] bool GenerateKeyPairWithEntropy(const BaseAsymCipherEntry& entry,
                                              std::string_view userEntropy, GeneratedKeyPair& out,
                                              const std::atomic<bool>* stop = nullptr);

// The fingerprint of a public key text: SHA-1 over the upper-case hexadecimal of its DER bytes,
// in lower-case hexadecimal with a blank after every second byte, the last included. Empty for
// a text without key bytes.
[[nodiscard]] std::string PublicKeyFingerprint(std::string_view publicText);

} // namespace krel

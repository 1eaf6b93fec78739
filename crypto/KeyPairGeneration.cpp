/*
 * Generates key pairs into a GeneratedKeyPair, which wipes its private text on destruction, on
 * move and on Wipe, and derives public key fingerprints. Generation fills a local pair and moves
 * it into out only after every step has succeeded.
 */
#include "crypto/KeyPairGeneration.h"

#include "crypto/AbstractAsymKey.h"
#include "crypto/AsymmetricCipherList.h"
#include "crypto/CryptoHelpers.h"
#include "crypto/HashToHex.h"
#include "platform/SecureWipe.h"

#include <cryptopp/randpool.h>
#include <cryptopp/secblock.h>
#include <cstring>
#include <utility>

namespace krel {

GeneratedKeyPair::~GeneratedKeyPair() {
    Wipe();
}

GeneratedKeyPair::GeneratedKeyPair(GeneratedKeyPair&& other) noexcept
    : publicText(std::move(other.publicText)), privateText(std::move(other.privateText)),
      id(other.id) {
    // The source is wiped, so only one object holds the private text.
    other.Wipe();
}

GeneratedKeyPair& GeneratedKeyPair::operator=(GeneratedKeyPair&& other) noexcept {
    if (this != &other) {
        // The target's own private text is wiped before it is overwritten.
        Wipe();
        publicText = std::move(other.publicText);
        privateText = std::move(other.privateText);
        id = other.id;
        other.Wipe();
    }
    return *this;
}

void GeneratedKeyPair::Wipe() {
    SecureWipeText(privateText);
    publicText.clear();
    id = 0;
}

bool GenerateKeyPairWithEntropy(const BaseAsymCipherEntry& entry, std::string_view userEntropy,
                                GeneratedKeyPair& out, const std::atomic<bool>* stop) {
    // out is emptied first, so every false return leaves it empty.
    out.Wipe();
    GeneratedKeyPair made;
    try {
        // The pool's state lives in secure blocks, wiped when it is freed.
        const std::unique_ptr<CryptoPP::RandomPool> pool = CreateSeededPool();
        const auto* bytes = reinterpret_cast<const CryptoPP::byte*>(userEntropy.data());
        // With 100 bytes, quarter is 25 and bytes 25 to 74 are mixed in. Below 4 bytes, nothing is
        // mixed before the identifier is drawn.
        const size_t quarter = userEntropy.size() / 4;
        if (quarter > 0)
            pool->IncorporateEntropy(bytes + quarter, userEntropy.size() - 2 * quarter);
        CryptoPP::FixedSizeSecBlock<CryptoPP::byte, 8> idBytes;
        do {
            pool->GenerateBlock(idBytes.data(), idBytes.size());
            std::memcpy(&made.id, idBytes.data(), sizeof made.id);
        } while (made.id == kUnknownKeyId);
        if (!userEntropy.empty())
            pool->IncorporateEntropy(bytes, userEntropy.size());
        if (!entry.GenerateKeyPair(made.publicText, made.privateText, *pool, stop))
            return false;
    } catch (const RandomSourceError&) {
        return false;
    } catch (const CryptoPP::Exception&) {
        return false;
    }
    // A scheme that reports success but leaves a text empty still fails.
    if (!made.Complete())
        return false;
    out = std::move(made);
    return true;
}

std::string PublicKeyFingerprint(std::string_view publicText) {
    const std::string der = DecodePublicKeyText(publicText);
    if (der.empty())
        return {};
    // Text without key bytes gives an empty fingerprint, not the hash of nothing. For SHA-1 the
    // blank-separated result is 50 characters.
    return HashStringToHex(EncodePrivateKeyText(der), ' ');
}

} // namespace krel

/*
 * Decides whether a peer's public key may be used: keys with a plugin name pass unchecked, and
 * others are checked by their scheme's list entry, with a small modulus reported before validity.
 */
#include "crypto/ReceivedKeyCheck.h"

#include "crypto/AsymmetricCipherList.h"

namespace krel {

ReceivedKeyCheck CheckReceivedPublicKey(const CAbstractAsymKey& key) {
    // A non-empty plugin name marks a key of another form, which is accepted with a modulus of 0.
    if (!key.GetPluginName().empty())
        return {ReceivedKeyVerdict::Accepted, 0};
    return CheckReceivedPublicText(key.GetCipher(), key.GetPubKey());
}

ReceivedKeyCheck CheckReceivedPublicText(std::string_view cipher, std::string_view publicText) {
    const BaseAsymCipherEntry* entry = GetAsymmetricCipherList().Find(cipher, 0);
    if (entry == nullptr)
        return {ReceivedKeyVerdict::Invalid, 0};
    const BaseAsymCipherEntry::PublicKeyCheck check = entry->CheckPublicKey(publicText);
    // A small modulus is named as such, valid or not.
    if (check.modulusBits != 0 && check.modulusBits < kMinimumPeerModulusBits)
        return {ReceivedKeyVerdict::TooSmall, check.modulusBits};
    // A valid 512-bit key gives TooSmall with 512; an invalid 2048-bit key gives Invalid with
    // 2048.
    if (!check.valid)
        return {ReceivedKeyVerdict::Invalid, check.modulusBits};
    return {ReceivedKeyVerdict::Accepted, check.modulusBits};
}

} // namespace krel

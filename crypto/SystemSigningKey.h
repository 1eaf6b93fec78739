#pragma once

// The system's signing key: plug-ins and language packs carry an RSASSA-PKCS1-v1_5 SHA-1
// signature, in Base64, over the SHA-1 digest of what they sign.

#include <cryptopp/cryptlib.h>
#include <memory>
#include <string>
#include <string_view>

namespace krel {

// The public key as 1096 upper-case hexadecimal characters of its 548-byte DER form.
extern const char kSystemSigningKeyHex[];

// An RSASSA-PKCS1-v1_5 SHA-1 verifier of an RSA public key in X.509 SubjectPublicKeyInfo DER
// form; null when the bytes are no such key.
[[nodiscard]] std::unique_ptr<CryptoPP::PK_Verifier>
CreateSignatureVerifier(std::string_view publicKeyDer);
[[nodiscard]] std::unique_ptr<CryptoPP::PK_Verifier> CreateSystemSignatureVerifier();

} // namespace krel

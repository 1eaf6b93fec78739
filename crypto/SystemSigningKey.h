#pragma once

// The system's signing key: plug-ins and language packs carry an RSASSA-PKCS1-v1_5 SHA-1
// signature, in Base64, over the SHA-1 digest of what they sign.

#include "foundation/I18N.h"
#include "foundation/XMLItem.h"

#include <cryptopp/cryptlib.h>
#include <memory>
#include <string>
#include <string_view>

namespace krel {

// The public key as 1096 upper-case hexadecimal characters of its 548-byte DER form: the
// build's own signing key (made on the build's first configure, never kept in the sources).
extern const std::string_view kSystemSigningKeyHex;

// An RSASSA-PKCS1-v1_5 SHA-1 verifier of an RSA public key in X.509 SubjectPublicKeyInfo DER
// form; null when the bytes are no such key.
[[nodiscard]] std::unique_ptr<CryptoPP::PK_Verifier>
CreateSignatureVerifier(std::string_view publicKeyDer);
[[nodiscard]] std::unique_ptr<CryptoPP::PK_Verifier> CreateSystemSignatureVerifier();
// The system's verifier of the process, made on first use and shared by every check (the
// plug-ins', the language packs'); null when the key cannot be read.
[[nodiscard]] std::shared_ptr<const CryptoPP::PK_Verifier> SystemSignatureVerifier();

// The 20-byte SHA-1 digest of the document's canonical form (the top-level "signature"
// element left out).
[[nodiscard]] std::string XMLDocumentDigest(const CXMLItem& document);
// True when the Base64 signature is the verifier's key's signature of the document's digest.
[[nodiscard]] bool VerifyXMLDocumentSignature(const CXMLItem& document,
                                              std::string_view base64Signature,
                                              const CryptoPP::PK_Verifier& verifier);

// The language-pack check under a verifier (the system's, or a test's).
[[nodiscard]] LanguagePackVerifier
MakeLanguagePackVerifier(const std::shared_ptr<const CryptoPP::PK_Verifier>& verifier);
// The check under the system's verifier, which it takes when it first checks a pack.
[[nodiscard]] LanguagePackVerifier SystemLanguagePackVerifier();

} // namespace krel

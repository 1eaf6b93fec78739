#include "crypto/SystemSigningKey.h"

#include "crypto/AsymmetricCipherList.h"
#include "crypto/CryptoHelpers.h"
#include "crypto/SystemSigningKeyData.h"
#include "foundation/Utilities.h"

#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

namespace krel {

// The public half of the key pair that this build made for itself on its first configure (or
// of the release key it was given), RSA-4096 with exponent 17; its private half signs the
// plug-ins the build makes (cmake/SigningKey.cmake). No private half is kept in the sources.
static_assert(sizeof kBuildSigningKeyHex == 1096 + 1);
const std::string_view kSystemSigningKeyHex{kBuildSigningKeyHex, 1096};

std::unique_ptr<CryptoPP::PK_Verifier> CreateSignatureVerifier(std::string_view publicKeyDer) {
    PrepareSchemeHelpers();
    try {
        CryptoPP::ByteQueue queue;
        queue.Put(reinterpret_cast<const CryptoPP::byte*>(publicKeyDer.data()),
                  publicKeyDer.size());
        auto verifier =
            std::make_unique<CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Verifier>();
        verifier->AccessKey().Load(queue);
        if (!queue.IsEmpty())
            return nullptr;
        return verifier;
    } catch (const CryptoPP::Exception&) {
        return nullptr;
    }
}

std::unique_ptr<CryptoPP::PK_Verifier> CreateSystemSignatureVerifier() {
    std::string der;
    der.reserve(kSystemSigningKeyHex.size() / 2);
    for (std::size_t i = 0; i + 1 < kSystemSigningKeyHex.size(); i += 2) {
        const int high = HexDigitValue(kSystemSigningKeyHex[i]);
        const int low = HexDigitValue(kSystemSigningKeyHex[i + 1]);
        if (high < 0 || low < 0)
            return nullptr;
        der.push_back(static_cast<char>(high << 4 | low));
    }
    return CreateSignatureVerifier(der);
}

std::shared_ptr<const CryptoPP::PK_Verifier> SystemSignatureVerifier() {
    static const std::shared_ptr<const CryptoPP::PK_Verifier> verifier =
        CreateSystemSignatureVerifier();
    return verifier;
}

std::string XMLDocumentDigest(const CXMLItem& document) {
    CryptoPP::SHA1 sha;
    document.UpdateHash([&](std::string_view bytes) {
        sha.Update(reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
    });
    std::string digest(CryptoPP::SHA1::DIGESTSIZE, '\0');
    sha.Final(reinterpret_cast<CryptoPP::byte*>(digest.data()));
    return digest;
}

bool VerifyXMLDocumentSignature(const CXMLItem& document, std::string_view base64Signature,
                                const CryptoPP::PK_Verifier& verifier) {
    if (base64Signature.empty())
        return false;
    const std::string digest = XMLDocumentDigest(document);
    return VerifyBase64Signature(digest.data(), digest.size(), base64Signature, verifier);
}

LanguagePackVerifier
MakeLanguagePackVerifier(const std::shared_ptr<const CryptoPP::PK_Verifier>& verifier) {
    if (!verifier)
        return {};
    return [verifier](const CXMLItem& document, std::string_view base64Signature) {
        return VerifyXMLDocumentSignature(document, base64Signature, *verifier);
    };
}

LanguagePackVerifier SystemLanguagePackVerifier() {
    // The key is decoded when the first pack is checked: a start without a language pack (the
    // program's own texts) never needs it.
    return [](const CXMLItem& document, std::string_view base64Signature) {
        const auto verifier = SystemSignatureVerifier();
        return verifier && VerifyXMLDocumentSignature(document, base64Signature, *verifier);
    };
}

} // namespace krel

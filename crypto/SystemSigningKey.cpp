#include "crypto/SystemSigningKey.h"

#include "crypto/AsymmetricCipherList.h"
#include "crypto/CryptoHelpers.h"

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

namespace krel {

// The system's RSA-4096 public key (exponent 17) as X.509 SubjectPublicKeyInfo DER, 548 bytes.
// Its private half signs the program's language packs and plug-ins; the development copy is
// crypto/signing/DEVELOPMENT-ONLY-system-signing-key.pem.
const char kSystemSigningKeyHex[] =
    "30820220300D06092A864886F70D01010105000382020D00308202080282020100A0840AF356708F12EC88A8"
    "C951C8F0BE8D22F4EA39C903B37E8B2DF0C1278C51858931CDD38FD39B0E591EC7DB25514E662A1415FD9346"
    "214B07E49F7751B53A2DBBF4288037D15C07EEB3FE139CC4B1619C6003EBD7DA872A4F345F69BC2D01C4D7B9"
    "03557B3B9FE689AA084D300C35FACF5D18B1DB51F6F72C54F1905C41ED528A41B049A3AE66F55B1D397F53AF"
    "64194E49399E81743DEBD3447E6C83F822B5D70DC3A5F9DE711673B02DBCFFBE71D1076A8FB4ED9CE61E34FC"
    "A5DD49CA3524E157FCA4FEBBDADC9F3A41E593E1F879D020A0B5F146AAFABF66605CBA1A0B87AB86AE1415D2"
    "96FC951BA8081FFB4B9C8886252F0A388F4FA6B0723ACC0542D9E553DB36058EB592B5914599787AC5649C76"
    "0507550D583E4AFCC41331509B2CED19527A5BE70661A87660911F2DC375D7D2FFE0D11CF861F475C76E6CD0"
    "86B6747B000F503B0872895BFA46124B99237A1C117E8A30BD9271C4F919764AF1762C980B1415FA37357C7F"
    "BAE61C0BD3F1FC06E060B17D3A0B1991B88B9ED29C3CA5A4313367ECEF4A5607C5638ADDF9D1DA3E0EC152D5"
    "EA4456CB485CBF5568A91573DA9AC376411961B2DFAAA58435E797BA2D92C58B2653439E6A3B7716E4F6F955"
    "B1F3C0FB26C054BFC52493541677A19556EE43E0B1DD8A6FC5C497687CABE95874D3ABD9FA9ED29E0BF5AFE6"
    "49E9316B0F3463503D8B71F3D6A8B98735020111";

static_assert(sizeof kSystemSigningKeyHex == 1096 + 1);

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
    CryptoPP::StringSource source(kSystemSigningKeyHex, true,
                                  new CryptoPP::HexDecoder(new CryptoPP::StringSink(der)));
    return CreateSignatureVerifier(der);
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
    return MakeLanguagePackVerifier(CreateSystemSignatureVerifier());
}

} // namespace krel

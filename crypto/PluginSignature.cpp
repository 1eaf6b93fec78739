#include "crypto/PluginSignature.h"

#include "crypto/AsymmetricCipherList.h"
#include "crypto/CryptoHelpers.h"
#include "crypto/SystemSigningKey.h"
#include "foundation/Base64.h"
#include "platform/SecureWipe.h"

#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

namespace krel {
namespace {

// Where the start marker of a signed file begins, when the file has the trailer's frame: at
// least one window long, the end marker last, and a start marker beginning within the last
// window early enough to leave room for the end marker (the first such one).
std::optional<std::size_t> FindTrailer(std::string_view image) {
    if (image.size() < kSignatureWindow || !image.ends_with(kSignatureEndMarker))
        return std::nullopt;
    const std::size_t windowStart = image.size() - kSignatureWindow;
    const std::size_t lastStart =
        image.size() - kSignatureEndMarker.size() - kSignatureStartMarker.size();
    const std::size_t found = image.find(kSignatureStartMarker, windowStart);
    if (found == std::string_view::npos || found > lastStart)
        return std::nullopt;
    return found;
}

bool IsBase64Character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// The Base64 characters of a signature text without its padding; nothing when the text holds
// anything else (a line break, a blank, stray bytes) or is padded wrongly.
std::optional<std::string_view> SignatureCharacters(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == '=' && text.size() - end < 2)
        --end;
    if (end < text.size() && text.size() % 4 != 0)
        return std::nullopt;
    const std::string_view characters = text.substr(0, end);
    for (const char c : characters)
        if (!IsBase64Character(c))
            return std::nullopt;
    return characters;
}

std::string Sha1(std::string_view data) {
    std::string digest(CryptoPP::SHA1::DIGESTSIZE, '\0');
    CryptoPP::SHA1().CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()),
                                     reinterpret_cast<const CryptoPP::byte*>(data.data()),
                                     data.size());
    return digest;
}

} // namespace

bool CSignedFileCheck::Signed::Verifies(const CryptoPP::PK_Verifier& verifier) const {
    const auto signature = SignatureCharacters(signatureText);
    return signature && VerifyBase64Signature(digest.data(), digest.size(), *signature, verifier);
}

CSignedFileCheck::CSignedFileCheck(Content content)
    : m_content(std::move(content)), m_hash(std::make_unique<CryptoPP::SHA1>()) {}

CSignedFileCheck::~CSignedFileCheck() = default;

bool CSignedFileCheck::Hand(std::string_view content) {
    if (content.empty())
        return true;
    m_hash->Update(reinterpret_cast<const CryptoPP::byte*>(content.data()), content.size());
    m_handed += content.size();
    m_refused = !m_content(content);
    return !m_refused;
}

bool CSignedFileCheck::Add(std::string_view piece) {
    if (m_refused)
        return false;
    // The window and the piece together: all but their last kSignatureWindow bytes are content.
    const std::size_t total = m_window.size() + piece.size();
    if (total <= kSignatureWindow) {
        m_window.append(piece);
        return true;
    }
    std::size_t surplus = total - kSignatureWindow;
    const std::size_t fromWindow = std::min(surplus, m_window.size());
    if (!Hand(std::string_view(m_window).substr(0, fromWindow)))
        return false;
    m_window.erase(0, fromWindow);
    surplus -= fromWindow;
    if (!Hand(piece.substr(0, surplus)))
        return false;
    m_window.append(piece.substr(surplus));
    return true;
}

std::optional<CSignedFileCheck::Signed> CSignedFileCheck::Finish() {
    if (m_refused || m_handed + m_window.size() < kSignatureWindow)
        return std::nullopt;
    // The window holds the file's last kSignatureWindow bytes: the trailer is found in them as
    // FindTrailer finds it in the whole file.
    const auto start = FindTrailer(m_window);
    if (!start || !Hand(std::string_view(m_window).substr(0, *start)))
        return std::nullopt;
    Signed result;
    result.digest.resize(CryptoPP::SHA1::DIGESTSIZE);
    m_hash->Final(reinterpret_cast<CryptoPP::byte*>(result.digest.data()));
    const std::size_t textStart = *start + kSignatureStartMarker.size();
    const std::size_t textEnd = m_window.size() - kSignatureEndMarker.size();
    result.signatureText = m_window.substr(textStart, textEnd - textStart);
    result.contentLength = m_handed;
    return result;
}

std::optional<std::string_view> VerifySignedImage(std::string_view image,
                                                  const CryptoPP::PK_Verifier& verifier) {
    // The whole file as one piece: the same check as a file read in pieces.
    CSignedFileCheck check([](std::string_view) { return true; });
    check.Add(image);
    const auto signature = check.Finish();
    if (!signature || !signature->Verifies(verifier))
        return std::nullopt;
    return image.substr(0, signature->contentLength);
}

std::optional<std::string_view> VerifyPluginSignature(std::string_view image) {
    const auto systemVerifier = SystemSignatureVerifier();
    if (!systemVerifier)
        return std::nullopt;
    return VerifySignedImage(image, *systemVerifier);
}

bool HasSignatureTrailer(std::string_view image) {
    return FindTrailer(image).has_value();
}

std::string_view StripSignatureTrailer(std::string_view image) {
    const auto start = FindTrailer(image);
    return start ? image.substr(0, *start) : image;
}

std::optional<std::string> MakeSignatureTrailer(std::string_view content,
                                                const CryptoPP::PK_Signer& signer) {
    const std::string digest = Sha1(content);
    std::string signature;
    try {
        const auto pool = CreateSeededPool();
        signature.resize(signer.MaxSignatureLength());
        signature.resize(
            signer.SignMessage(*pool, reinterpret_cast<const CryptoPP::byte*>(digest.data()),
                               digest.size(), reinterpret_cast<CryptoPP::byte*>(signature.data())));
    } catch (const CryptoPP::Exception&) {
        return std::nullopt;
    } catch (const RandomSourceError&) {
        return std::nullopt;
    }
    std::string trailer;
    trailer.append(kSignatureStartMarker);
    trailer.append(Base64Encode(signature));
    trailer.append(kSignatureEndMarker);
    // The check must find this trailer, and only this one.
    std::string signedFile(content);
    signedFile.append(trailer);
    if (FindTrailer(signedFile) != content.size())
        return std::nullopt;
    return trailer;
}

std::unique_ptr<CryptoPP::PK_Signer> CreateSignerFromPem(std::string_view pem) {
    PrepareSchemeHelpers();
    constexpr std::string_view kBegin = "-----BEGIN PRIVATE KEY-----";
    constexpr std::string_view kEnd = "-----END PRIVATE KEY-----";
    const std::size_t begin = pem.find(kBegin);
    if (begin == std::string_view::npos)
        return nullptr;
    const std::size_t bodyStart = begin + kBegin.size();
    const std::size_t end = pem.find(kEnd, bodyStart);
    if (end == std::string_view::npos)
        return nullptr;
    std::string der = Base64DecodeLines(pem.substr(bodyStart, end - bodyStart));
    std::unique_ptr<CryptoPP::PK_Signer> result;
    try {
        CryptoPP::ByteQueue queue;
        queue.Put(reinterpret_cast<const CryptoPP::byte*>(der.data()), der.size());
        auto signer =
            std::make_unique<CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Signer>();
        signer->AccessKey().Load(queue);
        if (queue.IsEmpty())
            result = std::move(signer);
    } catch (const CryptoPP::Exception&) {
    }
    SecureWipeText(der);
    return result;
}

} // namespace krel

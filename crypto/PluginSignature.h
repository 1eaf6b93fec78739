#pragma once

// The signature trailer of plug-ins. A signed file is its content followed by
//
//   "[VelmarSignatureStart]" <Base64 signature> "[VelmarSignatureEnd]"
//
// where the signature is RSASSA-PKCS1-v1_5 with SHA-1 of the 20-byte SHA-1 digest of the
// content (the digest is the signed message, so it is hashed once more inside the scheme),
// made with the system's signing key. The trailer lies in the file's last 2048 bytes, and a
// signed file is at least 2048 bytes long.
//
// OpenSSL makes the same trailer: "openssl dgst -sha1 -binary content > digest", then
// "openssl dgst -sha1 -sign key.pem digest | openssl base64 -A".

#include <cryptopp/cryptlib.h>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace krel {

inline constexpr std::string_view kSignatureStartMarker = "[VelmarSignatureStart]";
inline constexpr std::string_view kSignatureEndMarker = "[VelmarSignatureEnd]";
// The trailer must lie within this many bytes at the end of the file.
inline constexpr std::size_t kSignatureWindow = 2048;
// The longest plug-in file that is read, checked and signed.
inline constexpr std::size_t kMaxPluginFileSize = std::size_t{64} << 20;

// The check of a signed file whose bytes come in pieces, in order (a plug-in read piece by
// piece, never whole in memory): every byte that is content for sure (all but the last
// kSignatureWindow bytes seen so far) goes on to content and into the digest as it comes; once
// the last piece is in, Finish finds the trailer in the last window and hands on the content
// before it. The content is handed on before its signature is checked: what receives it must not
// use it before the check passed.
class CSignedFileCheck {
public:
    // What is handed on; false stops the check (Add answers false from then on).
    using Content = std::function<bool(std::string_view)>;
    // The signature of a file with the trailer's frame: the SHA-1 digest of its content and the
    // text between its markers, checked by Verifies.
    struct Signed {
        std::string digest;
        std::string signatureText;
        std::size_t contentLength = 0;
        [[nodiscard]] bool Verifies(const CryptoPP::PK_Verifier& verifier) const;
    };

    explicit CSignedFileCheck(Content content);
    ~CSignedFileCheck();
    CSignedFileCheck(const CSignedFileCheck&) = delete;
    CSignedFileCheck& operator=(const CSignedFileCheck&) = delete;

    // The next piece of the file; false once content has refused a piece.
    bool Add(std::string_view piece);
    // After the last piece: the file's signature when it has the trailer's frame (its content
    // all handed on then), nothing when it has none or content refused a piece.
    [[nodiscard]] std::optional<Signed> Finish();

private:
    bool Hand(std::string_view content);

    Content m_content;
    std::unique_ptr<CryptoPP::HashTransformation> m_hash;
    std::string m_window; // the last bytes seen, at most kSignatureWindow once handed on
    std::size_t m_handed = 0;
    bool m_refused = false;
};

// The signed content of a file (every byte before the start marker) when its trailer verifies
// under the verifier; nothing otherwise. The file must be at least kSignatureWindow bytes long
// and end with the end marker; the start marker is the first one that begins within the last
// kSignatureWindow bytes, early enough to leave room for the end marker. Between the markers
// stands the Base64 text of the signature and nothing else (padding with "=" allowed), and it
// must decode to exactly the verifier's signature length. The result points into the file's
// bytes.
[[nodiscard]] std::optional<std::string_view>
VerifySignedImage(std::string_view image, const CryptoPP::PK_Verifier& verifier);

// The same under the system's signing key.
[[nodiscard]] std::optional<std::string_view> VerifyPluginSignature(std::string_view image);

// Whether the file has the frame of a signature trailer, whoever signed it (a refusal can then
// tell an unsigned file from one signed by another key or changed after it was signed).
[[nodiscard]] bool HasSignatureTrailer(std::string_view image);

// The content of a file that ends with a trailer (without checking the signature), so that a
// signed file can be signed again; the whole file when it has no trailer.
[[nodiscard]] std::string_view StripSignatureTrailer(std::string_view image);

// The trailer that signs the content with the signer (an RSASSA-PKCS1-v1_5 SHA-1 signer). The
// Base64 text is written without padding. Nothing when signing fails, when the content already
// holds a start marker in its last kSignatureWindow bytes (the check would stop there), or when
// content and trailer together would be shorter than kSignatureWindow bytes.
[[nodiscard]] std::optional<std::string> MakeSignatureTrailer(std::string_view content,
                                                              const CryptoPP::PK_Signer& signer);

// An RSASSA-PKCS1-v1_5 SHA-1 signer of an RSA private key given as PKCS #8 in PEM form (text
// before the "-----BEGIN PRIVATE KEY-----" line is ignored); null when the text holds no such
// key.
[[nodiscard]] std::unique_ptr<CryptoPP::PK_Signer> CreateSignerFromPem(std::string_view pem);

} // namespace krel

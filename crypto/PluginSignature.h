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

#pragma once

// The certificate plug-in's view of X.509: parsing, names, chain checks, signatures and the
// few primitives the enveloped-data code needs. This shim is the only code of the plug-in that
// includes the GnuTLS headers; nothing of GnuTLS shows in its interface. GnuTLS is loaded when
// first needed (a certificate read, a PKCS #12 file opened, a key, a cipher, random bytes);
// where it cannot be, those fail as they do on input they cannot read (null, nothing,
// Pkcs12Error::Unsupported, empty random bytes). A certificate or key that exists was made
// with the library, so what works on one never needs to load it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krel::pki {

// The longest certificate file or encoded certificate the plug-in reads.
inline constexpr std::size_t kMaxCertificateBytes = 64 * 1024;

// Where e-mail addresses are read from.
enum class EmailSource {
    SubjectAltName,    // the subject alternative name extension (2.5.29.17)
    OldSubjectAltName, // its obsolete predecessor (2.5.29.7), same syntax
    SubjectAttribute,  // the subject's emailAddress attributes (1.2.840.113549.1.9.1)
};

// One parsed, immutable X.509 certificate.
class CX509Certificate {
public:
    // Null when the bytes are not one DER certificate (or too long).
    static std::shared_ptr<const CX509Certificate> FromDer(std::string_view der);
    // The first certificate of a PEM text, or DER bytes.
    static std::shared_ptr<const CX509Certificate> FromFileBytes(std::string_view bytes);
    ~CX509Certificate();
    CX509Certificate(const CX509Certificate&) = delete;
    CX509Certificate& operator=(const CX509Certificate&) = delete;

    const std::string& Der() const { return m_der; }
    // The SHA-1 of the encoding, 20 bytes.
    const std::string& Sha1() const { return m_sha1; }
    // The addresses of one source as written (no case change), in the certificate's order.
    std::vector<std::string> EmailAddresses(EmailSource source) const;
    // The name to show: the subject's common name, else its organisational unit, else its
    // organisation, else its first e-mail address, else the first RFC 822 alternative name.
    std::string DisplayName() const;
    // Validity, seconds since 1970 (UTC).
    int64_t NotBefore() const;
    int64_t NotAfter() const;
    // The serial number's bytes as stored.
    std::string SerialBytes() const;
    // Bits of the public key; 0 when unknown.
    unsigned PublicKeyBits() const;
    bool HasRsaKey() const;
    // The issuer and subject names, DER.
    std::string IssuerDer() const;
    std::string SubjectDer() const;
    bool IsSelfIssued() const;
    // The subject key identifier extension, empty when absent.
    std::string SubjectKeyId() const;

    // What a certificate view shows. Names are RFC 4514 strings (special characters escaped),
    // algorithms their common names ("RSA-SHA256", "RSA"); empty when unknown.
    std::string SubjectText() const;
    std::string IssuerText() const;
    // The issuer's common name, else its organisational unit, else its organisation.
    std::string IssuerDisplayName() const;
    int Version() const; // 1 to 3; 0 when unknown
    std::string SignatureAlgorithmName() const;
    std::string PublicKeyAlgorithmName() const;

    // For the shim's own use.
    void* Handle() const { return m_handle; }

private:
    CX509Certificate() = default;
    void* m_handle = nullptr;
    std::string m_der;
    std::string m_sha1;
};

using CertificatePtr = std::shared_ptr<const CX509Certificate>;

// Error bits of a chain check (the values the chain messages are keyed by).
enum ChainError : uint32_t {
    kChainNotTimeValid = 0x1,
    kChainRevoked = 0x4,
    kChainBadSignature = 0x8,
    kChainBadUsage = 0x10,
    kChainUntrustedRoot = 0x20,
    kChainPartial = 0x10000,
};

struct ChainResult {
    uint32_t errors = 0;    // ChainError bits; 0 means trusted
    std::size_t length = 0; // certificates in the chain that was built, the leaf included
};

// Builds the chain from the certificate through the intermediates up to a self-issued
// certificate, and checks every link at the given time (seconds since 1970, UTC). The trusted
// anchors are the roots given and, with systemTrust, the system's trusted certification
// authorities (GnuTLS's system trust: the distribution's CA certificates; the PEM file named by
// the environment variable KREL_SYSTEM_TRUST instead, when it is set). An issuer found in
// neither list is looked up in the system's; an anchor of the system ends the chain. A chain
// that ends in a self-issued certificate outside the anchors is kChainUntrustedRoot, one whose
// last issuer cannot be found kChainPartial.
ChainResult VerifyChain(const CX509Certificate& certificate,
                        const std::vector<CertificatePtr>& intermediates,
                        const std::vector<CertificatePtr>& roots, int64_t now, bool systemTrust);
// With the system's trust.
ChainResult VerifyChain(const CX509Certificate& certificate,
                        const std::vector<CertificatePtr>& intermediates,
                        const std::vector<CertificatePtr>& roots, int64_t now);

// A private key read from PKCS #8 (DER or PEM, unencrypted).
class CPrivateKey {
public:
    static std::unique_ptr<CPrivateKey> FromPkcs8(std::string_view bytes);
    ~CPrivateKey();
    CPrivateKey(const CPrivateKey&) = delete;
    CPrivateKey& operator=(const CPrivateKey&) = delete;
    void* Handle() const { return m_handle; }
    // Whether the key is the private half of the certificate's public key.
    bool Matches(const CX509Certificate& certificate) const;
    // RSA PKCS #1 v1.5 decryption of a key-transport block whose plain text must be exactly
    // `length` bytes. Without padding oracle: a bad block yields random bytes of that length.
    std::optional<std::string> DecryptKeyBlock(std::string_view block, std::size_t length) const;

private:
    CPrivateKey() = default;
    void* m_handle = nullptr;
};

// What a PKCS #12 file (DER or PEM) holds, opened with its password: the private key as
// unencrypted PKCS #8 (DER), the certificate of that key, and the other certificates that came
// with it (its issuers first, in order).
struct Pkcs12Content {
    std::string privateKeyPkcs8;
    CertificatePtr certificate;
    std::vector<CertificatePtr> others;
    Pkcs12Content() = default;
    Pkcs12Content(const Pkcs12Content&) = delete;
    Pkcs12Content& operator=(const Pkcs12Content&) = delete;
    Pkcs12Content(Pkcs12Content&&) = default;
    Pkcs12Content& operator=(Pkcs12Content&&) = default;
    ~Pkcs12Content();
};
enum class Pkcs12Error {
    None,
    Malformed,     // not a PKCS #12 file, or one longer than kMaxPkcs12Bytes
    WrongPassword, // its integrity check fails with this password
    NoKey,         // no private key with its certificate in it
    Unsupported,   // encrypted with something this side cannot open
};
inline constexpr std::size_t kMaxPkcs12Bytes = 1024 * 1024;
std::optional<Pkcs12Content> ReadPkcs12(std::string_view bytes, const std::string& password,
                                        Pkcs12Error& error);

// Digests for detached signatures.
enum class SignatureDigest { Sha256, Sha1 };

// A detached CMS/PKCS #7 signature of the data by the certificate's key, without certificates
// in it. Nothing on failure.
std::optional<std::string> SignDetached(const CX509Certificate& signer, const CPrivateKey& key,
                                        std::string_view data,
                                        SignatureDigest digest = SignatureDigest::Sha256);
// True when the detached signature (DER) over the data was made by the certificate's key.
// Signatures with broken digests (MD2, MD5) are accepted only with allowLegacy.
bool VerifyDetached(const CX509Certificate& signer, std::string_view data,
                    std::string_view signature, bool allowLegacy);

// RSA PKCS #1 v1.5 encryption of a short block to the certificate's key.
std::optional<std::string> EncryptKeyBlock(const CX509Certificate& recipient,
                                           std::string_view block);

// Content ciphers of enveloped data.
enum class ContentCipher { Aes128Cbc, Aes192Cbc, Aes256Cbc, DesEde3Cbc, Rc4 };
std::size_t ContentKeyLength(ContentCipher cipher);
std::size_t ContentIvLength(ContentCipher cipher);
// Raw cipher over whole blocks (the caller pads); nothing on failure.
std::optional<std::string> RunContentCipher(ContentCipher cipher, bool encrypt,
                                            std::string_view key, std::string_view iv,
                                            std::string_view data);
// Random bytes from the system's generator.
std::string RandomBytes(std::size_t count);

} // namespace krel::pki

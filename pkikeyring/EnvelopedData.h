#pragma once

// CMS/PKCS #7 enveloped data for one recipient certificate: the content encrypted with a fresh
// AES-256 key in CBC mode, the key encrypted to the recipient's RSA key (PKCS #1 v1.5). Reading
// also takes AES-128/192 and triple DES, and RC4 through the compatibility unit.

#include "pkikeyring/shim/X509Certificate.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace krel::pki {

// The longest enveloped message read or written.
inline constexpr std::size_t kMaxEnvelopedBytes = 1024 * 1024;

// DER ContentInfo, or nothing (a recipient without an RSA key, data too long).
std::optional<std::string> SealEnveloped(const CX509Certificate& recipient, std::string_view data);

// A recipient of the message as it names itself.
struct RecipientId {
    std::string issuerDer;    // with serial, when named by issuer and serial number
    std::string serial;       // INTEGER content bytes
    std::string subjectKeyId; // when named by key identifier
};

// Gives the private key of a named recipient, or null when the store holds none; with the
// certificate that goes with it.
using RecipientKeyLookup =
    std::function<bool(const RecipientId& id, std::string& keyOut, CertificatePtr& certificateOut)>;

// The content, or nothing (not enveloped data, no recipient of ours, a bad key or padding).
std::optional<std::string> OpenEnveloped(std::string_view message,
                                         const RecipientKeyLookup& lookup);

// True when the id names this certificate.
bool NamesCertificate(const RecipientId& id, const CX509Certificate& certificate);

} // namespace krel::pki

#pragma once

// What the key manager and the certificate keys read from a certificate: its e-mail
// addresses, its chain's verdict and message, and the texts of its identity.

#include "pkikeyring/shim/X509Certificate.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace krel::pki {

// Where GetEmailAddresses looks.
enum class EmailKind : int {
    Any = 0,        // the alternative names, else the old alternative names, else the subject
    Subject = 1,    // the subject's e-mail attributes
    OldAltName = 2, // extension 2.5.29.7
    AltName = 3,    // extension 2.5.29.17
};

// The addresses, lower-cased. An address that holds a control character, a blank, "," or ";"
// is left out: it could never be typed, and it would make one address look like several.
std::vector<std::string> GetEmailAddresses(const CX509Certificate& certificate, EmailKind kind);
// The addresses of kind Any joined with ", "; empty: the certificate is not offered as a key.
std::string GetEmail(const CX509Certificate& certificate);

// The chain's verdict: trusted when no error bit is set. The message names every error, one
// line each, or says how the issuer was found.
struct ChainVerdict {
    bool trusted = false;
    uint32_t errors = 0;
    std::string message;
};
ChainVerdict VerifyCertificateChain(const CX509Certificate& certificate,
                                    const std::vector<CertificatePtr>& intermediates,
                                    const std::vector<CertificatePtr>& roots, int64_t now);
// The text of one error bit ("Unknown error" for a value that is not one bit of the table).
std::string ChainErrorText(uint32_t bit);

// Lower-case hexadecimal, two digits a byte.
std::string HexText(std::string_view bytes);
// The identity text: the SHA-1 thumbprint as 40 lower-case hexadecimal digits.
std::string IdentityText(const CX509Certificate& certificate);
// The thumbprint as "xxxx xxxx ... " (a blank after every second byte, the last included).
std::string ThumbprintGroups(const CX509Certificate& certificate);
// The value of the text's last 16 hexadecimal digits (earlier ones shift out); 0 when empty.
uint64_t ParseHex64(std::string_view text);

} // namespace krel::pki

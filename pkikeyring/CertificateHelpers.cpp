/*
 * Derives what other code shows of a certificate: filtered, lower-cased e-mail addresses by
 * source, a chain verdict whose message gives the text of each set error bit, and hexadecimal
 * forms of the SHA-1 thumbprint. GetEmailAddresses with kind Any tries the sources in a fixed
 * order and stops at the first that yields an address, and GetEmail joins that result.
 * VerifyCertificateChain leaves the checking to VerifyChain and only turns its error bits into
 * text through the message table.
 */
#include "pkikeyring/CertificateHelpers.h"

#include "platform/AsciiCase.h"

#include <array>
#include <utility>

namespace krel::pki {

namespace {

bool Acceptable(std::string_view address) {
    // 320 characters is the upper bound. The empty string is refused so that no blank entry
    // reaches the joined list.
    if (address.empty() || address.size() > 320)
        return false;
    for (const char c : address) {
        const auto u = static_cast<unsigned char>(c);
        // Bytes at or below 0x20 cover the control characters and the blank, and 0x7F is DEL.
        // Bytes above 0x7F are allowed through.
        if (u <= 0x20 || u == 0x7F || c == ',' || c == ';')
            return false;
    }
    return true;
}

// Each entry pairs one error bit with its text. A bit that is not in the table gets "Unknown
// error".
const std::array<std::pair<uint32_t, const char*>, 12> kErrorTexts{{
    {0x1, "This certificate or one of the certificates in the certificate chain is not "
          "time-valid."},
    {0x2, "Certificates in the chain are not properly time-nested."},
    {0x4, "Trust for this certificate or one of the certificates in the certificate chain has "
          "been revoked."},
    {0x8, "The certificate or one of the certificates in the certificate chain does not have a "
          "valid signature."},
    {0x10, "The certificate or certificate chain is not valid in its proposed usage."},
    {0x20, "The certificate or certificate chain is based on an untrusted root."},
    {0x40, "The revocation status of the certificate or one of the certificates in the "
           "certificate chain is unknown."},
    {0x80, "One of the certificates in the chain was issued by a certification authority that "
           "the original certificate had certified."},
    {0x10000, "The certificate chain is not complete."},
    {0x20000, "A CTL used to create this chain was not time-valid."},
    {0x40000, "A CTL used to create this chain did not have a valid signature."},
    {0x80000, "A CTL used to create this chain is not valid for this usage."},
}};

} // namespace

std::vector<std::string> GetEmailAddresses(const CX509Certificate& certificate, EmailKind kind) {
    if (kind == EmailKind::Any) {
        // The first source with at least one acceptable address wins, and later sources are not
        // merged in. Filtering happens inside the recursive call, so alternative names that hold
        // only refused addresses fall through to the next source.
        for (const EmailKind k : {EmailKind::AltName, EmailKind::OldAltName, EmailKind::Subject}) {
            auto found = GetEmailAddresses(certificate, k);
            if (!found.empty())
                return found;
        }
        return {};
    }
    // Kind Any never reaches this line, and Subject is the final case here.
    const EmailSource source = kind == EmailKind::AltName      ? EmailSource::SubjectAltName
                               : kind == EmailKind::OldAltName ? EmailSource::OldSubjectAltName
                                                               : EmailSource::SubjectAttribute;
    std::vector<std::string> out;
    for (const std::string& address : certificate.EmailAddresses(source))
        if (Acceptable(address))
            out.push_back(AsciiLowered(address));
    return out;
}

std::string GetEmail(const CX509Certificate& certificate) {
    std::string out;
    // Example: two addresses give "a@x, b@y", and no address gives the empty string.
    for (const std::string& address : GetEmailAddresses(certificate, EmailKind::Any)) {
        if (!out.empty())
            out += ", ";
        out += address;
    }
    return out;
}

std::string ChainErrorText(uint32_t bit) {
    for (const auto& [value, text] : kErrorTexts)
        if (value == bit)
            return text;
    return "Unknown error";
}

ChainVerdict VerifyCertificateChain(const CX509Certificate& certificate,
                                    const std::vector<CertificatePtr>& intermediates,
                                    const std::vector<CertificatePtr>& roots, int64_t now) {
    const ChainResult chain = VerifyChain(certificate, intermediates, roots, now);
    ChainVerdict verdict;
    verdict.errors = chain.errors;
    verdict.trusted = chain.errors == 0;
    if (!verdict.trusted) {
        // The loop walks all 32 bits from lowest to highest, and the shift overflows to 0 after
        // bit 31, which ends it. Example: errors 0x21 give two lines, the time-validity text first
        // and the untrusted-root text second.
        for (uint32_t bit = 1; bit != 0; bit <<= 1)
            if ((chain.errors & bit) != 0) {
                if (!verdict.message.empty())
                    verdict.message += "\n";
                verdict.message += ChainErrorText(bit);
            }
        return verdict;
    }
    // A chain longer than one certificate means an issuer was found. A chain of one is reported as
    // self-signed.
    verdict.message = chain.length > 1
                          ? "An exact match issuer certificate has been found for this certificate."
                          : "This certificate is self-signed.";
    return verdict;
}

std::string HexText(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        // The high nibble comes first, so byte 0x3A becomes "3a".
        out += kDigits[u >> 4];
        out += kDigits[u & 0xF];
    }
    return out;
}

std::string IdentityText(const CX509Certificate& certificate) {
    return HexText(certificate.Sha1());
}

std::string ThumbprintGroups(const CX509Certificate& certificate) {
    const std::string hex = HexText(certificate.Sha1());
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 4)
        out += hex.substr(i, 4) + " ";
    return out;
}

uint64_t ParseHex64(std::string_view text) {
    uint64_t value = 0;
    for (const char c : text) {
        int digit = -1;
        // Characters that are not hexadecimal digits are skipped, not rejected, so "12-34" parses
        // as 0x1234.
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit >= 0)
            value = (value << 4) | static_cast<uint64_t>(digit);
    }
    return value;
}

} // namespace krel::pki

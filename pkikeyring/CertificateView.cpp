/*
 * Builds in the constructor, once, every text a certificate dialog shows: the general page's
 * lines, the ordered detail fields and the chain status, all from a ChainVerdict computed
 * beforehand. The getters only return these stored strings, so the view does no work after
 * construction. Any empty certificate value is shown as "(none)".
 */
#include "pkikeyring/CertificateView.h"

#include <ctime>

namespace krel::pki {

namespace {

// Bytes as two-digit lower-case hexadecimal, a blank between bytes.
std::string SpacedHex(const std::string& bytes) {
    std::string hex = HexText(bytes);
    std::string out;
    // Steps two hexadecimal digits at a time. Example: bytes 01 A2 give "01 a2".
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        if (i > 0)
            out += ' ';
        out += hex.substr(i, 2);
    }
    return out;
}

std::string OrNone(const std::string& text) {
    return text.empty() ? "(none)" : text;
}

} // namespace

std::string CCertificateView::TimeText(int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // gmtime_r fails for a time it cannot represent, and the text then reads "(unknown)" instead
    // of a date.
    if (gmtime_r(&t, &tm) == nullptr)
        return "(unknown)";
    char text[32];
    // strftime returns 0 when the result would not fit the 32-byte buffer.
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0)
        return "(unknown)";
    return text;
}

CCertificateView::CCertificateView(const CX509Certificate& certificate, bool hasPrivateKey,
                                   const ChainVerdict& chain)
    : m_trusted(chain.trusted) {
    m_headline = chain.trusted ? "This certificate is trusted: its chain leads to one of your "
                                 "trusted authorities."
                               : "This certificate could not be verified:\n" + chain.message;
    m_issuedTo = OrNone(certificate.DisplayName());
    m_issuedBy = OrNone(certificate.IssuerDisplayName());
    // Both times are formatted once and reused by the validity line and by the two detail fields.
    const std::string from = TimeText(certificate.NotBefore());
    const std::string to = TimeText(certificate.NotAfter());
    m_validity = "from " + from + " to " + to;
    m_email = OrNone(GetEmail(certificate));
    if (hasPrivateKey)
        m_privateKeyNote = "You have a private key that corresponds to this certificate.";

    const int version = certificate.Version();
    const unsigned bits = certificate.PublicKeyBits();
    std::string publicKey = OrNone(certificate.PublicKeyAlgorithmName());
    // A key size of 0 is treated as unknown and left out of the text.
    if (bits != 0)
        publicKey += " (" + std::to_string(bits) + " bits)";
    std::string thumbprint = ThumbprintGroups(certificate);
    // ThumbprintGroups ends with a blank, and trimming it leaves only the blanks between groups.
    while (!thumbprint.empty() && thumbprint.back() == ' ')
        thumbprint.pop_back();
    m_fields = {
        {"Version", version > 0 ? "V" + std::to_string(version) : "(unknown)"},
        {"Serial number", OrNone(SpacedHex(certificate.SerialBytes()))},
        {"Signature algorithm", OrNone(certificate.SignatureAlgorithmName())},
        {"Issuer", OrNone(certificate.IssuerText())},
        {"Valid from", from},
        {"Valid to", to},
        {"Subject", OrNone(certificate.SubjectText())},
        {"Public key", publicKey},
        {"E-mail addresses", m_email},
        {"Thumbprint algorithm", "SHA-1"},
        {"Thumbprint", thumbprint},
    };
    // A trusted verdict's message says how the issuer was found. An untrusted one lists its
    // errors, one per line, with no leading line.
    m_chainStatus = chain.trusted ? "This certificate is OK.\n" + chain.message : chain.message;
}

} // namespace krel::pki

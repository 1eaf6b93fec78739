#pragma once

// What the certificate view shows of a certificate key: who the certificate was issued to and
// by, how long it is valid, its addresses, every field of the certificate, and the verdict of
// its chain against the user's stores. Plain texts; the dialog (widgets/) only lays them out.

#include "pkikeyring/CertificateHelpers.h"

#include <cstdint>
#include <string>
#include <vector>

namespace krel::pki {

struct CertificateField {
    std::string name;
    std::string value;
};

class CCertificateView {
public:
    static constexpr const char* kCaption = "Certificate";
    static constexpr const char* kGeneralPage = "General";
    static constexpr const char* kDetailsPage = "Details";
    static constexpr const char* kPathPage = "Certification Path";

    // hasPrivateKey: the user holds the certificate's private key (an own key).
    CCertificateView(const CX509Certificate& certificate, bool hasPrivateKey,
                     const ChainVerdict& chain);

    // The general page.
    const std::string& Headline() const { return m_headline; }
    const std::string& IssuedTo() const { return m_issuedTo; }
    const std::string& IssuedBy() const { return m_issuedBy; }
    const std::string& Validity() const { return m_validity; }
    const std::string& Email() const { return m_email; }
    // Empty unless the user holds the private key.
    const std::string& PrivateKeyNote() const { return m_privateKeyNote; }

    // The details page: every field, in the certificate's order.
    const std::vector<CertificateField>& Fields() const { return m_fields; }

    // The certification path page.
    bool Trusted() const { return m_trusted; }
    const std::string& ChainStatus() const { return m_chainStatus; }

    // A time as "2026-12-12 20:05:01 UTC" (seconds since 1970).
    static std::string TimeText(int64_t seconds);

private:
    std::string m_headline;
    std::string m_issuedTo;
    std::string m_issuedBy;
    std::string m_validity;
    std::string m_email;
    std::string m_privateKeyNote;
    std::vector<CertificateField> m_fields;
    bool m_trusted = false;
    std::string m_chainStatus;
};

} // namespace krel::pki

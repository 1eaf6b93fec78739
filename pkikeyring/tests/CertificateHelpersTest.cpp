#include "pkikeyring/CertificateHelpers.h"

#include "PkiTestSupport.h"
#include "ScopedEnvironment.h"

#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>

namespace krel::pki {
namespace {

using test::Load;
using test::SharedPki;

TEST(CertificateEmail, AddressesComeFromTheRightPlaceLowerCased) {
    struct Case {
        const char* cert;
        const char* email;
    };
    const Case cases[] = {
        // Several alternative names, joined.
        {"ann", "ann@example.com, ann.work@example.com"},
        // No alternative name: the subject's emailAddress attribute, taken by its OID.
        {"bob", "bob.smith@example.com"},
        // Only the old alternative-name extension.
        {"old", "old@example.com"},
        {"none", ""},
        // A subject attribute that holds a list is no address: it cannot make two keys' worth.
        {"eve", ""},
        {"carol", "carol@example.com"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetEmail(*Load(c.cert)), c.email) << c.cert;
}

TEST(CertificateEmail, EachKindReadsOnlyItsOwnPlace) {
    const auto bob = Load("bob");
    EXPECT_TRUE(GetEmailAddresses(*bob, EmailKind::AltName).empty());
    EXPECT_EQ(GetEmailAddresses(*bob, EmailKind::Subject),
              std::vector<std::string>{"bob.smith@example.com"});
    const auto old = Load("old");
    EXPECT_TRUE(GetEmailAddresses(*old, EmailKind::AltName).empty());
    EXPECT_EQ(GetEmailAddresses(*old, EmailKind::OldAltName),
              std::vector<std::string>{"old@example.com"});
}

TEST(CertificateIdentity, ThumbprintTextsAndValidityInUtc) {
    test::COpenSslPki& pki = SharedPki();
    const auto ann = Load("ann");
    // openssl's SHA-1 fingerprint, "SHA1 Fingerprint=AA:BB:...".
    std::string fingerprint = pki.Run("openssl x509 -in ann.pem -noout -fingerprint -sha1");
    fingerprint = fingerprint.substr(fingerprint.find('=') + 1);
    std::string hex;
    for (const char c : fingerprint)
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(IdentityText(*ann), hex);
    ASSERT_EQ(ThumbprintGroups(*ann).size(), 50u);
    EXPECT_EQ(ThumbprintGroups(*ann).substr(0, 10),
              hex.substr(0, 4) + " " + hex.substr(4, 4) + " ");
    EXPECT_EQ(ParseHex64(hex), std::stoull(hex.substr(24), nullptr, 16));
    // The validity end as openssl prints it in GMT, read back as UTC.
    std::string end = pki.Run("openssl x509 -in ann.pem -noout -enddate");
    end = end.substr(end.find('=') + 1);
    std::tm tm{};
    ASSERT_NE(strptime(end.c_str(), "%b %d %H:%M:%S %Y GMT", &tm), nullptr);
    EXPECT_EQ(ann->NotAfter(), static_cast<int64_t>(timegm(&tm)));
}

TEST(CertificateIdentity, HexHelpers) {
    EXPECT_EQ(ParseHex64(""), 0u);
    EXPECT_EQ(ParseHex64("00000000000000ff"), 255u);
    // Earlier digits shift out.
    EXPECT_EQ(ParseHex64("1234567890abcdef01"), 0x34567890abcdef01ull);
    EXPECT_EQ(HexText(std::string("\x00\xab", 2)), "00ab");
}

// Chains against the user's anchors: each case gives the leaf, the intermediates, the roots
// and the time.
TEST(CertificateChain, TheChainTable) {
    const auto root = Load("root");
    const auto inter = Load("inter");
    const int64_t now = std::time(nullptr);
    struct Case {
        const char* what;
        const char* leaf;
        std::vector<CertificatePtr> intermediates;
        std::vector<CertificatePtr> roots;
        int64_t at;
        uint32_t errors;
    };
    const Case cases[] = {
        {"valid", "ann", {inter}, {root}, now, 0},
        {"expired", "brief", {inter}, {root}, now + 3 * 86400, 0x1},
        {"unknown root", "ann", {inter, root}, {}, now, 0x20},
        {"missing intermediate", "ann", {}, {root}, now, 0x10000},
        {"bad signature", "forged", {inter}, {root}, now, 0x8},
        {"self-signed, not trusted", "carol", {}, {root}, now, 0x20},
        {"self-signed and trusted", "carol", {}, {Load("carol")}, now, 0},
    };
    for (const Case& c : cases) {
        const ChainVerdict verdict =
            VerifyCertificateChain(*Load(c.leaf), c.intermediates, c.roots, c.at);
        EXPECT_EQ(verdict.errors, c.errors) << c.what;
        EXPECT_EQ(verdict.trusted, c.errors == 0) << c.what;
        if (c.errors != 0) {
            EXPECT_EQ(verdict.message, ChainErrorText(c.errors)) << c.what;
        }
    }
}

TEST(CertificateChain, CombinedErrorsAreNotTrustedAndNameEachError) {
    // Expired and issued by an unknown root at once: no "Unknown error", two messages.
    const ChainVerdict verdict = VerifyCertificateChain(
        *Load("brief"), {Load("inter"), Load("root")}, {}, std::time(nullptr) + 3 * 86400);
    EXPECT_EQ(verdict.errors, 0x21u);
    EXPECT_FALSE(verdict.trusted);
    EXPECT_EQ(verdict.message, ChainErrorText(0x1) + "\n" + ChainErrorText(0x20));
    EXPECT_EQ(ChainErrorText(0x21), "Unknown error");
}

TEST(CertificateChain, TrustedChainSaysHowTheIssuerWasFound) {
    const auto ann = Load("ann");
    const ChainVerdict verdict =
        VerifyCertificateChain(*ann, {Load("inter")}, {Load("root")}, std::time(nullptr));
    EXPECT_EQ(verdict.message, "An exact match issuer certificate has been found for this "
                               "certificate.");
}

// Chains also end at the system's trusted authorities (GnuTLS's system trust; here a temporary
// list named by KREL_SYSTEM_TRUST): a certificate of a public authority comes in trusted with
// nothing in the user's own "Root" and "CA" folders.
TEST(CertificateChain, TheSystemsAuthoritiesAreTrustedToo) {
    const std::filesystem::path dir = SharedPki().Dir();
    test::RunIn(dir, "cat root.pem > system-root.pem && cat inter.pem > system-inter.pem && "
                     "cat carol.pem > system-other.pem");
    const int64_t now = std::time(nullptr);
    struct Case {
        const char* what;
        const char* list;
        const char* leaf;
        std::vector<CertificatePtr> intermediates;
        uint32_t errors;
    };
    const Case cases[] = {
        {"the root in the system's list", "system-root.pem", "ann", {Load("inter")}, 0},
        {"the root in the system's list, the intermediate missing",
         "system-root.pem",
         "bob",
         {},
         0x10000},
        {"an intermediate as the system's anchor", "system-inter.pem", "ann", {}, 0},
        {"the root itself", "system-root.pem", "root", {}, 0},
        {"neither in the system's list",
         "system-other.pem",
         "ann",
         {Load("inter"), Load("root")},
         0x20},
        {"nor found at all", "system-other.pem", "ann", {}, 0x10000},
    };
    for (const Case& c : cases) {
        const std::string list = (dir / c.list).string();
        const testsupport::ScopedEnvironment system({{"KREL_SYSTEM_TRUST", list.c_str()}});
        const ChainVerdict verdict =
            VerifyCertificateChain(*Load(c.leaf), c.intermediates, {}, now);
        EXPECT_EQ(verdict.errors, c.errors) << c.what;
        EXPECT_EQ(verdict.trusted, c.errors == 0) << c.what;
    }
    // Without the variable, the system's own authorities: one of the distribution's CA
    // certificates is trusted by itself, and the test's root is not.
    const testsupport::ScopedEnvironment system({{"KREL_SYSTEM_TRUST", nullptr}});
    const std::string bundle = test::ReadBytes("/etc/ssl/certs/ca-certificates.crt");
    size_t checked = 0;
    for (size_t at = bundle.find("-----BEGIN CERTIFICATE-----");
         at != std::string::npos && checked == 0;
         at = bundle.find("-----BEGIN CERTIFICATE-----", at + 1)) {
        const auto cert = CX509Certificate::FromFileBytes(
            bundle.substr(at, bundle.find("-----END CERTIFICATE-----", at) + 25 - at));
        ASSERT_TRUE(cert);
        if (now < cert->NotBefore() || now > cert->NotAfter())
            continue;
        EXPECT_TRUE(VerifyCertificateChain(*cert, {}, {}, now).trusted) << cert->DisplayName();
        ++checked;
    }
    EXPECT_EQ(checked, 1u) << "no CA certificate of the system to check";
    EXPECT_EQ(VerifyCertificateChain(*Load("root"), {}, {}, now).errors, 0x20u);
}

} // namespace
} // namespace krel::pki

// The certificate view: its texts against what OpenSSL says of the same certificates, and the
// dialog that lays them out (offscreen; with KREL_SCREENSHOTS set, each page is saved there as a
// PNG by scripts/screenshots.sh).

#include "pkikeyring/CertificateView.h"

#include "FontconfigLeaks.h"
#include "PkiTestSupport.h"
#include "QtTestApp.h"
#include "pkikeyring/widgets/CertificateViewDialog.h"

#include <QDialog>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QTreeWidget>
#include <algorithm>
#include <ctime>
#include <gtest/gtest.h>
#include <map>

namespace krel::pki {
namespace {

using test::Load;
using test::SharedPki;

// Builds the verdict from "inter" as the second argument and "root" as the third, checked at the
// present time. Certificates outside their validity period would therefore change every expected
// value below.
ChainVerdict Chain(const CX509Certificate& cert) {
    return VerifyCertificateChain(cert, {Load("inter")}, {Load("root")}, std::time(nullptr));
}

// Fields are keyed by name, so a repeated name keeps only its last value and the order is lost.
// Checks that depend on order index view.Fields() directly.
std::map<std::string, std::string> FieldsOf(const CCertificateView& view) {
    std::map<std::string, std::string> fields;
    for (const CertificateField& f : view.Fields())
        fields[f.name] = f.value;
    return fields;
}

// "key=value" of an openssl x509 print option, the value only.
std::string OpenSsl(const std::string& name, const std::string& option) {
    // Runs in the shared PKI's folder, so the relative "<name>.pem" resolves there. RFC2253 prints
    // names in the same form the view uses for Subject and Issuer.
    std::string out =
        SharedPki().Run("openssl x509 -in " + name + ".pem -noout -nameopt RFC2253 " + option);
    // Only the first '=' is cut, so "subject=CN=Nobody" gives "CN=Nobody". Output without '=' is
    // kept whole, because npos + 1 wraps to 0.
    out = out.substr(out.find('=') + 1);
    // Strips the trailing line end so the value compares equal to the view's text.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

TEST(CertificateView, TheTextsOfOwnAndPeerCertificates) {
    struct Case {
        const char* cert;
        bool privateKey;
        const char* issuedTo;
        const char* issuedBy;
        const char* email;
        const char* publicKey;
        bool trusted;
    };
    // "carol" is issued by herself and does not chain to the test root, so it is the one untrusted
    // case. "none" has no address and shows "(none)".
    const Case cases[] = {
        {"ann", true, "Ann Example", "Test Intermediate", "ann@example.com, ann.work@example.com",
         "RSA (2048 bits)", true},
        {"carol", false, "Carol", "Carol", "carol@example.com", "EC/ECDSA (256 bits)", false},
        {"none", false, "Nobody", "Test Intermediate", "(none)", "EC/ECDSA (256 bits)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cert);
        const auto cert = Load(c.cert);
        const ChainVerdict chain = Chain(*cert);
        const CCertificateView view(*cert, c.privateKey, chain);
        EXPECT_EQ(view.IssuedTo(), c.issuedTo);
        EXPECT_EQ(view.IssuedBy(), c.issuedBy);
        EXPECT_EQ(view.Email(), c.email);
        // A private-key note appears exactly when the view is built with privateKey set.
        EXPECT_EQ(view.PrivateKeyNote().empty(), !c.privateKey);
        EXPECT_EQ(view.Trusted(), c.trusted);
        // The chain status must embed the verifier's own message rather than replace it.
        EXPECT_NE(view.ChainStatus().find(chain.message), std::string::npos);
        // rfind(…, 0) == 0 tests that the headline starts with the phrase.
        EXPECT_EQ(view.Headline().rfind(c.trusted ? "This certificate is trusted"
                                                  : "This certificate could not be verified",
                                        0),
                  0u);

        auto fields = FieldsOf(view);
        EXPECT_EQ(fields["Version"], "V3");
        EXPECT_EQ(fields["Public key"], c.publicKey);
        // Every issuer of the test's PKI has a P-256 key.
        EXPECT_EQ(fields["Signature algorithm"], "ECDSA-SHA256");
        EXPECT_EQ(fields["Subject"], OpenSsl(c.cert, "-subject"));
        EXPECT_EQ(fields["Issuer"], OpenSsl(c.cert, "-issuer"));
        // Serial and thumbprint as openssl prints them: upper case, without (or with ":")
        // separators.
        std::string serial = fields["Serial number"];
        // Both sides are brought to one form, with no spaces, upper case and no leading zeros. For
        // example, "00 a1" and "A1" both end as "A1". An all-zero serial becomes empty on both
        // sides and still matches.
        std::erase(serial, ' ');
        std::transform(serial.begin(), serial.end(), serial.begin(), ::toupper);
        std::string expected = OpenSsl(c.cert, "-serial");
        expected.erase(0, expected.find_first_not_of('0'));
        serial.erase(0, serial.find_first_not_of('0'));
        EXPECT_EQ(serial, expected);
        std::string thumbprint = fields["Thumbprint"];
        std::erase(thumbprint, ' ');
        std::transform(thumbprint.begin(), thumbprint.end(), thumbprint.begin(), ::toupper);
        // openssl prints the SHA-1 fingerprint as colon-separated upper-case hex, so removing ':'
        // gives the thumbprint's form.
        std::string fingerprint = OpenSsl(c.cert, "-fingerprint -sha1");
        std::erase(fingerprint, ':');
        EXPECT_EQ(thumbprint, fingerprint);
        EXPECT_EQ(fields["Valid to"], CCertificateView::TimeText(cert->NotAfter()));
    }
    // TimeText formats seconds since the epoch in UTC, so zero is the epoch itself.
    EXPECT_EQ(CCertificateView::TimeText(0), "1970-01-01 00:00:00 UTC");
    EXPECT_EQ(CCertificateView::TimeText(1781129101), "2026-06-10 22:05:01 UTC");
}

TEST(CertificateView, NamesAreShownQuotedSoNoAttributeCanPassForAnother) {
    // eve's e-mail attribute holds ", mallory@example.com": shown escaped, it stays one value.
    const auto eve = Load("eve");
    // The comma is escaped in the shown Subject. This keeps the attribute a single value instead
    // of reading as a second one.
    const CCertificateView view(*eve, false, Chain(*eve));
    EXPECT_EQ(FieldsOf(view)["Subject"], "EMAIL=eve@example.com\\, mallory@example.com,CN=Eve");
    // The attribute holding a comma is not offered as an address, so Email falls back to "(none)".
    EXPECT_EQ(view.Email(), "(none)");
}

TEST(CertificateViewDialog, ThePagesShowTheViewsTexts) {
    // A Qt application object must exist before any widget is created.
    test::TestApp();
    const auto ann = Load("ann");
    const CCertificateView view(*ann, true, Chain(*ann));
    const auto dialog = MakeCertificateViewDialog(nullptr, view);
    EXPECT_EQ(dialog->windowTitle(), "Certificate");
    // Widgets are found by object name, so the dialog must keep the names "pages", "fields",
    // "value" and "status".
    auto* pages = dialog->findChild<QTabWidget*>("pages");
    ASSERT_NE(pages, nullptr);
    ASSERT_EQ(pages->count(), 3);
    EXPECT_EQ(pages->tabText(0), "General");
    EXPECT_EQ(pages->tabText(1), "Details");
    EXPECT_EQ(pages->tabText(2), "Certification Path");

    QStringList general;
    for (const QLabel* label : pages->widget(0)->findChildren<QLabel*>())
        general << label->text();
    // Each view text must be the exact text of some label on the General page. Order and layout
    // are not checked.
    for (const std::string& text : {view.Headline(), view.IssuedTo(), view.IssuedBy(),
                                    view.Validity(), view.Email(), view.PrivateKeyNote()})
        EXPECT_TRUE(general.contains(QString::fromStdString(text))) << text;

    auto* fields = dialog->findChild<QTreeWidget*>("fields");
    auto* value = dialog->findChild<QPlainTextEdit*>("value");
    ASSERT_NE(fields, nullptr);
    ASSERT_NE(value, nullptr);
    // The tree must hold one top-level row per field, in the view's order, with the name in column
    // 0 and the value in column 1.
    ASSERT_EQ(fields->topLevelItemCount(), static_cast<int>(view.Fields().size()));
    for (int i = 0; i < fields->topLevelItemCount(); ++i) {
        EXPECT_EQ(fields->topLevelItem(i)->text(0).toStdString(), view.Fields()[i].name);
        EXPECT_EQ(fields->topLevelItem(i)->text(1).toStdString(), view.Fields()[i].value);
    }
    // The selected field's whole value shows below the list.
    EXPECT_EQ(value->toPlainText().toStdString(), view.Fields()[0].value);
    // Selecting another row must update the value box. The view needs at least seven fields for
    // row 6 to exist.
    fields->setCurrentItem(fields->topLevelItem(6));
    EXPECT_EQ(value->toPlainText().toStdString(), view.Fields()[6].value);
    auto* status = dialog->findChild<QLabel*>("status");
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text().toStdString(), view.ChainStatus());

    // Screenshots are taken only when the variable names a folder. Without it, the dialog is never
    // shown.
    if (const char* folder = std::getenv("KREL_SCREENSHOTS"); folder != nullptr) {
        const char* names[] = {"certificate-view-general", "certificate-view-details",
                               "certificate-view-path"};
        dialog->show();
        for (int i = 0; i < pages->count(); ++i) {
            pages->setCurrentIndex(i);
            // Processing events lets the newly selected tab lay out and paint before the grab.
            QCoreApplication::processEvents();
            EXPECT_TRUE(dialog->grab().save(
                QString::fromStdString(std::string(folder) + "/" + names[i] + ".png")));
        }
    }
}

} // namespace
} // namespace krel::pki

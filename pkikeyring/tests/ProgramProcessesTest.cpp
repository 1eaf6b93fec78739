// Two KrelLite-MSN processes, each with its own home, load the signed plug-in from their plug-in
// folder. Each user's certificate with its key is in their "My" store; the other user's joins
// "Krel Trusted" while the program runs, and its key joins the program's keyring. The
// conversation's key is then agreed by the authenticated "Generic" negotiator with the
// certificate keys, and each session key travels signed by its sender's certificate, which
// OpenSSL verifies. (A peer's key that the keyring did not know would be refused by a program
// without a window, and the conversation would fall back to Diffie-Hellman.)

#include "MSNChat.h"
#include "MSNProgram.h"
#include "MSNScript.h"
#include "PkiTestSupport.h"
#include "TempHome.h"
#include "TrustedScratch.h"
#include "foundation/Base64.h"
#include "foundation/HeaderLines.h"
#include "pkikeyring/CertificateHelpers.h"
#include "pkikeyring/PKIStore.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>

namespace krel::pki {
namespace {

using namespace testsupport;
using test::SharedPki;

// The program's plug-in folder, with the signed plug-in, named by "PluginsDirLite-MSN" (in the
// home being prepared): one folder for the test program's life, whose way nobody else can
// change, as the loader demands.
void InstallPlugin() {
    static const ::testsupport::TrustedScratch folder("pki-plugins");
    const std::string plugin = folder.Path() + "/PkiKeyring.so";
    if (!std::filesystem::exists(plugin))
        std::filesystem::copy_file(KREL_PKIKEYRING_PLUGIN, plugin);
    RegistrySetString("Software\\Velmar\\Krel\\Settings", "PluginsDirLite-MSN", folder.Path());
}

// ben's certificate, issued by the shared PKI's intermediate.
void MakeBen() {
    SharedPki().MakeCert(
        "ben", "inter", "/CN=Ben Example",
        "basicConstraints = CA:false\nkeyUsage = digitalSignature,keyEncipherment\n"
        "subjectAltName = email:Ben@Example.com",
        365, "rsa:2048");
}

// ann talks with ben, ann through the first program and ben through the second, each holding
// their own certificate with its key. Each program is given the other's certificate in its
// trusted store while it runs, as a user would put it there; the texts then go encrypted and
// each session key is signed by its sender's certificate, which OpenSSL verifies.
void ExpectSessionKeysSignedByCertificates(MSNProgramUnderTest& first, MSNProgramUnderTest& second,
                                           ScriptedNotificationServer& ns, ScriptedSwitchboard& sb,
                                           const std::filesystem::path& work) {
    ASSERT_TRUE(first.WaitListening()) << first.Log();
    ASSERT_TRUE(second.WaitListening()) << second.Log();
    const auto trust = [](MSNProgramUnderTest& program, const std::string& peer,
                          const std::string& shown) {
        program.InHome([&] {
            test::PutInStore(CPKIStore::FolderFor("Krel Trusted"), peer,
                             SharedPki().DerBytes(peer));
        });
        EXPECT_TRUE(test::WaitFor(
            [&] { return program.Log().find("Key added: " + shown) != std::string::npos; },
            std::chrono::seconds(10)))
            << program.Log();
    };
    trust(first, "ben", "Ben Example <ben@example.com>");
    trust(second, "ann", "Ann Example <ann@example.com, ann.work@example.com>");
    ScriptedMSNClient ann("ann@example.com", 12);
    ScriptedMSNClient ben("ben@example.com", 12, {MSNRoute::Socks4, second.SocksAddress()});
    ASSERT_TRUE(ann.Login(first.DirectAddress())) << ann.Error();
    ASSERT_TRUE(ben.Login(ns.Address())) << ben.Error();
    OpenConversation(ann, ben);

    ASSERT_TRUE(ann.SendText("signed by certificates ✓"));
    EXPECT_EQ(NextText(ben), "signed by certificates ✓") << first.Log() << second.Log();
    ASSERT_TRUE(ben.SendText("and back"));
    EXPECT_EQ(NextText(ann), "and back");
    int encrypted = 0;
    ExpectOnlyProtectedTraffic(sb, &encrypted);
    EXPECT_GE(encrypted, 2);

    // Each side named its certificate key by the certificate's identity, and each session key
    // is signed by the sender's certificate: the signed text is the sealed key and a NUL.
    const std::map<std::string, std::string> certOf = {{"ann@example.com", "ben"},
                                                       {"ben@example.com", "ann"}};
    std::map<std::string, int> announced;
    int verified = 0;
    test::RunIn(work, "cat " + SharedPki().Path("root.pem").string() + " " +
                          SharedPki().Path("inter.pem").string() + " > authorities.pem");
    for (const auto& c : sb.Received()) {
        const std::string type = GetHeaderValue(c.payload, "Generic-MessageType");
        if (type.rfind("PublicKeyExchange", 0) == 0) {
            EXPECT_EQ(GetHeaderValue(c.payload, "Generic-KeyProvider"), "Certificate");
            ++announced[GetHeaderValue(c.payload, "Generic-PubKeyId")];
        }
        if (type != "SessionKey")
            continue;
        // Addressed to one user: signed by the other one's certificate.
        const std::string signer = certOf.at(GetHeaderValue(c.payload, "Rcpt"));
        test::WriteBytes(work / "signed.bin",
                         GetHeaderValue(c.payload, "Generic-SessionKey") + std::string(1, '\0'));
        test::WriteBytes(work / "signature.der",
                         Base64Decode(GetHeaderValue(c.payload, "Generic-SessionKeySign")));
        EXPECT_NO_THROW(test::RunIn(
            work, "openssl cms -verify -binary -inform DER -in signature.der -content signed.bin"
                  " -out /dev/null -CAfile authorities.pem -purpose any -certfile " +
                      SharedPki().Path(signer + ".pem").string()))
            << signer;
        ++verified;
    }
    EXPECT_GE(verified, 2);
    for (const char* user : {"ann", "ben"}) {
        const auto cert = CX509Certificate::FromDer(SharedPki().DerBytes(user));
        ASSERT_TRUE(cert);
        EXPECT_GE(announced[IdentityText(*cert)], 1) << user;
    }
    EXPECT_EQ(first.Stop(), 0) << first.Log();
    EXPECT_EQ(second.Stop(), 0) << second.Log();
}

// Each user's certificate and key are in their "My" store, put there as files.
TEST(ProgramProcesses, CertificateKeysSignTheSessionKeysBetweenTwoPrograms) {
    ::testsupport::FreshHome home;
    MakeBen();
    const auto userHome = [](const std::string& own) {
        return [own] {
            test::PutInStore(CPKIStore::FolderFor("My"), own, SharedPki().DerBytes(own),
                             SharedPki().KeyBytes(own));
            InstallPlugin();
        };
    };
    ScriptedSwitchboard sb{12};
    ScriptedNotificationServer ns{12, &sb};
    MSNProgramUnderTest first(ns.Address(), {}, userHome("ann"));
    MSNProgramUnderTest second(ns.Address(), {}, userHome("ben"));
    ExpectSessionKeysSignedByCertificates(first, second, ns, sb, home.Path());
}

// Each user brings their certificate and key in as a PKCS #12 file made by OpenSSL, with the
// program's own import action (its password typed on standard input); the keys so imported
// sign the session keys.
TEST(ProgramProcesses, KeysImportedFromPKCS12FilesSignTheSessionKeys) {
    ::testsupport::FreshHome home;
    MakeBen();
    const std::filesystem::path work = home.Path();
    const auto userHome = [&work](const std::string& own) {
        return [own, &work] {
            const std::string file = (work / (own + ".p12")).string();
            SharedPki().Run("openssl pkcs12 -export -inkey " + own + ".key -in " + own +
                            ".pem -certfile inter.pem -passout pass:" + own + "-secret -out '" +
                            file + "'");
            const std::string output = test::RunIn(work, "printf '%s\\n' '" + own + "-secret' | '" +
                                                             MSNProgramUnderTest::ProgramPath() +
                                                             "' /ImportPKCS12 '" + file + "'");
            EXPECT_NE(output.find("Imported into the store \"My\""), std::string::npos) << output;
            InstallPlugin();
        };
    };
    ScriptedSwitchboard sb{12};
    ScriptedNotificationServer ns{12, &sb};
    MSNProgramUnderTest first(ns.Address(), {}, userHome("ann"));
    MSNProgramUnderTest second(ns.Address(), {}, userHome("ben"));
    ExpectSessionKeysSignedByCertificates(first, second, ns, sb, work);
}

} // namespace
} // namespace krel::pki

// PKCS #12 files made by OpenSSL (its current defaults: AES-256 with PBKDF2, an HMAC-SHA-256
// check) brought into the private store.

#include "pkikeyring/Pkcs12Import.h"

#include "PkiTestSupport.h"
#include "TempHome.h"
#include "pkikeyring/PKIStore.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace krel::pki {
namespace {

using test::SharedPki;

class Pkcs12ImportTest : public ::testsupport::TempHomeTest {
protected:
    // "<name>.p12" of the shared PKI's certificate and key, with the chain file's certificates.
    std::string MakeFile(const std::string& name, const std::string& password,
                         const std::string& chain, const std::string& extra = {}) {
        // The file is written into the temporary home and quoted in the command, so a path with
        // spaces still works.
        const std::string file = m_home + "/" + name + ".p12";
        // Runs in the shared PKI's folder, where "<name>.key" and "<name>.pem" lie. An empty
        // password gives "pass:" and so a file with an empty password.
        SharedPki().Run("openssl pkcs12 -export -inkey " + name + ".key -in " + name + ".pem " +
                        (chain.empty() ? "" : "-certfile " + chain + " ") + extra +
                        " -passout pass:" + password + " -out '" + file + "'");
        return file;
    }
    // Each call opens and loads a new store, so it reports what is on disk now rather than
    // anything cached. EXPECT is used because ASSERT cannot return a value.
    static std::vector<CertRef> Listed(const std::string& store) {
        const auto s = CPKIStore::Create();
        EXPECT_TRUE(s->OpenSystem(store) && s->Load());
        return s->Certificates();
    }
};

TEST_F(Pkcs12ImportTest, TheCertificateWithItsKeyGoesToThePrivateStoreAndItsIssuersToCA) {
    SharedPki().Run("cat inter.pem root.pem > chain.pem");
    const std::string file = MakeFile("ann", "s3cret", "chain.pem");
    const Pkcs12ImportReport report = ImportPkcs12File(file, "s3cret");
    ASSERT_EQ(report.result, Pkcs12Import::Imported) << report.message;
    EXPECT_NE(report.message.find("Imported into the store \"My\": Ann Example <ann@example.com, "
                                  "ann.work@example.com>"),
              std::string::npos)
        << report.message;

    const auto own = CPKIStore::Create();
    ASSERT_TRUE(own->OpenSystem("My") && own->Load());
    const auto mine = own->Certificates();
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0]->cert->Der(), SharedPki().DerBytes("ann"));
    EXPECT_TRUE(mine[0]->hasPrivateKey);
    // TryPrivateKey checks that the imported key actually works with the certificate, beyond
    // merely being present.
    EXPECT_TRUE(own->TryPrivateKey(*mine[0]->cert)); // the key signs
    struct stat st {};
    const std::string keyFile =
        CPKIStore::FolderFor("My") + "/" + IdentityText(*mine[0]->cert) + ".key";
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    // The mask 07777 keeps the special bits too, so the key file must be exactly owner read and
    // write.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // The intermediate helps to build chains; the root is not made trusted.
    const auto authorities = Listed("CA");
    // Of the chain, only the intermediate goes into "CA". The root is reported as not made trusted
    // and goes nowhere.
    ASSERT_EQ(authorities.size(), 1u);
    EXPECT_EQ(authorities[0]->cert->Der(), SharedPki().DerBytes("inter"));
    EXPECT_TRUE(Listed("Root").empty());
    EXPECT_NE(report.message.find("not made trusted"), std::string::npos) << report.message;

    // Importing the same file again is reported as already there and adds no second entry.
    EXPECT_EQ(ImportPkcs12File(file, "s3cret").result, Pkcs12Import::AlreadyThere);
    EXPECT_EQ(Listed("My").size(), 1u);
    // A file without a password.
    EXPECT_EQ(ImportPkcs12File(MakeFile("dave", "", ""), "").result, Pkcs12Import::Imported);
    EXPECT_EQ(Listed("My").size(), 2u);
}

TEST_F(Pkcs12ImportTest, NothingIsImportedFromAFileThatDoesNotOpen) {
    const std::string ann = MakeFile("ann", "s3cret", "");
    // "-nokeys" leaves out the private key, so the file holds only bob's certificate.
    const std::string noKey = MakeFile("bob", "s3cret", "", "-nokeys");
    struct Case {
        const char* what;
        std::string file;
        const char* password;
        Pkcs12Import result;
    };
    const Case cases[] = {
        {"wrong password", ann, "guess", Pkcs12Import::WrongPassword},
        {"no password given", ann, "", Pkcs12Import::WrongPassword},
        {"a certificate, not a PKCS #12 file", SharedPki().Path("ann.pem").string(), "",
         Pkcs12Import::Unreadable},
        {"no such file", m_home + "/missing.p12", "", Pkcs12Import::Unreadable},
        {"no private key in it", noKey, "s3cret", Pkcs12Import::NoKey},
    };
    for (const Case& c : cases) {
        const Pkcs12ImportReport report = ImportPkcs12File(c.file, c.password);
        EXPECT_EQ(report.result, c.result) << c.what << ": " << report.message;
        // Every failure must come with a message for the user.
        EXPECT_FALSE(report.message.empty()) << c.what;
    }
    // None of the failed imports leaves anything in the private store.
    EXPECT_TRUE(Listed("My").empty());
}

} // namespace
} // namespace krel::pki

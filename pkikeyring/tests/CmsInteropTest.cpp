// Signed and enveloped messages of the certificate stores against OpenSSL's command line, both
// ways.

#include "PkiTestSupport.h"
#include "TempHome.h"
#include "pkikeyring/PKIStore.h"

#include <gtest/gtest.h>

namespace krel::pki {
namespace {

using test::SharedPki;

// Ann and dave each have their certificate and key written into the "My" folder. The store is then
// opened and loaded, and ann's entry is looked up by certificate. Each test runs openssl in a work
// folder inside the fresh home.
class CmsInterop : public ::testing::Test {
protected:
    void SetUp() override {
        test::PutInStore(CPKIStore::FolderFor("My"), "ann", SharedPki().DerBytes("ann"),
                         SharedPki().KeyBytes("ann"));
        test::PutInStore(CPKIStore::FolderFor("My"), "dave", SharedPki().DerBytes("dave"),
                         SharedPki().KeyBytes("dave"));
        ASSERT_TRUE(m_store->OpenSystem("My"));
        ASSERT_TRUE(m_store->Load());
        m_ann = m_store->Find(*CX509Certificate::FromDer(SharedPki().DerBytes("ann")));
        ASSERT_TRUE(m_ann);
        // The signing and decrypting tests need ann's key loaded with her certificate.
        ASSERT_TRUE(m_ann->hasPrivateKey);
        m_work = std::filesystem::path(m_home.Path()) / "work";
        std::filesystem::create_directories(m_work);
        test::WriteBytes(m_work / "data.bin", m_data);
    }

    // A failing command surfaces as std::runtime_error, which the EXPECT_THROW checks rely on.
    std::string Run(const std::string& command) {
        // Paths of the PKI are given whole; the command runs in the test's own folder.
        return test::RunIn(m_work, command);
    }
    std::string Pki(const std::string& file) { return SharedPki().Path(file).string(); }

    // Declaration order constructs m_home before m_store and destroys it after m_store.
    testsupport::FreshHome m_home;
    std::shared_ptr<CPKIStore> m_store = CPKIStore::Create();
    CertRef m_ann;
    std::filesystem::path m_work;
    // The explicit length 33 (16 + 1 + 16 characters) keeps the embedded zero byte and the text
    // after it. Constructing from the literal alone would stop at the zero.
    const std::string m_data = std::string("session key half\0with a zero byte", 33);
};

TEST_F(CmsInterop, OpenSslVerifiesWhatTheStoreSigns) {
    const auto signature = m_store->SignDetached(*m_ann->cert, m_data);
    ASSERT_TRUE(signature);
    test::WriteBytes(m_work / "sig.der", *signature);
    // The signature carries no certificate: the signer's is given, its authorities trusted.
    Run("cat " + Pki("root.pem") + " " + Pki("inter.pem") + " > authorities.pem");
    const std::string chain =
        " -CAfile authorities.pem -certfile " + Pki("ann.pem") + " -purpose any";
    // Both the cms and the smime commands must accept the same detached signature.
    EXPECT_NO_THROW(Run("openssl cms -verify -binary -inform DER -in sig.der -content data.bin"
                        " -out /dev/null" +
                        chain));
    EXPECT_NO_THROW(Run("openssl smime -verify -binary -inform DER -in sig.der -content "
                        "data.bin -out /dev/null" +
                        chain));
    // Other content does not verify.
    test::WriteBytes(m_work / "other.bin", m_data + "!");
    // A changed content makes openssl exit with failure, which Run reports by throwing.
    EXPECT_THROW(Run("openssl cms -verify -binary -inform DER -in sig.der -content other.bin "
                     "-out /dev/null" +
                     chain),
                 std::runtime_error);
}

TEST_F(CmsInterop, TheStoreVerifiesWhatOpenSslSigns) {
    struct Case {
        const char* command;
    };
    // The cases cover several digests and the smime command. With -noattr the signature carries no
    // signed attributes, so the store must verify the digest over the raw content too.
    const Case cases[] = {
        {"openssl cms -sign -binary -outform DER -md sha256"},
        {"openssl cms -sign -binary -outform DER -md sha1 -noattr"},
        {"openssl smime -sign -binary -outform DER -md sha512"},
    };
    for (const Case& c : cases) {
        Run(std::string(c.command) + " -in data.bin -signer " + Pki("ann.pem") + " -inkey " +
            Pki("ann.key") + " -out osig.der");
        const std::string signature = test::ReadBytes(m_work / "osig.der");
        EXPECT_TRUE(m_store->VerifyDetached(*m_ann->cert, m_data, signature)) << c.command;
        // One extra byte of content must fail, as must a certificate other than the signer's.
        EXPECT_FALSE(m_store->VerifyDetached(*m_ann->cert, m_data + "x", signature)) << c.command;
        // Someone else's certificate is not the signer.
        EXPECT_FALSE(m_store->VerifyDetached(
            *CX509Certificate::FromDer(SharedPki().DerBytes("bob")), m_data, signature))
            << c.command;
    }
}

TEST_F(CmsInterop, OpenSslOpensWhatTheStoreEnvelopes) {
    const auto sealed = m_store->EncryptFor(*m_ann->cert, m_data);
    ASSERT_TRUE(sealed);
    test::WriteBytes(m_work / "env.der", *sealed);
    // The store's envelope must open with ann's key under both cms and smime.
    Run("openssl cms -decrypt -binary -inform DER -in env.der -recip " + Pki("ann.pem") +
        " -inkey " + Pki("ann.key") + " -out cms.bin");
    EXPECT_EQ(test::ReadBytes(m_work / "cms.bin"), m_data);
    Run("openssl smime -decrypt -binary -inform DER -in env.der -recip " + Pki("ann.pem") +
        " -inkey " + Pki("ann.key") + " -out smime.bin");
    EXPECT_EQ(test::ReadBytes(m_work / "smime.bin"), m_data);
}

TEST_F(CmsInterop, TheStoreOpensWhatOpenSslEnvelopes) {
    const char* commands[] = {
        "openssl cms -encrypt -binary -outform DER -aes256",
        "openssl cms -encrypt -binary -outform DER -aes128",
        "openssl cms -encrypt -binary -outform DER -des3",
        "openssl cms -encrypt -binary -outform DER -aes192 -stream",
        "openssl smime -encrypt -binary -outform DER -aes256",
        // What older peers sent: RC4 content encryption (OpenSSL keeps it in its legacy module).
        "openssl cms -encrypt -binary -outform DER -rc4 -provider legacy -provider default",
    };
    for (const char* command : commands) {
        Run(std::string(command) + " -in data.bin -out oenv.der " + Pki("ann.pem"));
        EXPECT_EQ(m_store->Decrypt(test::ReadBytes(m_work / "oenv.der")), m_data) << command;
    }
}

TEST_F(CmsInterop, NoKeyNoContent) {
    // Enveloped for bob, whose key the store does not hold.
    Run("openssl cms -encrypt -binary -outform DER -aes256 -in data.bin -out bob.der " +
        Pki("bob.pem"));
    // Bob's envelope names a recipient the store holds no key for, so decryption yields nothing.
    EXPECT_FALSE(m_store->Decrypt(test::ReadBytes(m_work / "bob.der")));
    const auto sealed = m_store->EncryptFor(*m_ann->cert, m_data);
    ASSERT_TRUE(sealed);
    // The intact envelope decrypts first. Any failure below is therefore due to the damage alone.
    ASSERT_EQ(m_store->Decrypt(*sealed), m_data);
    // Cut short anywhere.
    for (std::size_t cut : {std::size_t{1}, sealed->size() / 2, sealed->size() - 1})
        EXPECT_FALSE(m_store->Decrypt(sealed->substr(0, cut))) << cut;
    // A damaged byte of the structure. (Enveloped data carries no check of its content: a
    // damaged byte of the encrypted content may still decrypt to something with valid padding,
    // so that is not what it promises.)
    const std::string envelopedDataOid("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x03", 11);
    const std::string aes256CbcOid("\x06\x09\x60\x86\x48\x01\x65\x03\x04\x01\x2A", 11);
    const std::size_t contentType = sealed->find(envelopedDataOid);
    const std::size_t contentCipher = sealed->find(aes256CbcOid);
    // The recipient is identified by issuer and serial number, so ann's issuer name appears
    // verbatim in the envelope.
    const std::size_t issuer = sealed->find(m_ann->cert->IssuerDer());
    ASSERT_NE(contentType, std::string::npos);
    ASSERT_NE(contentCipher, std::string::npos);
    ASSERT_NE(issuer, std::string::npos);
    // The serial number follows the issuer; the content follows the cipher's 16-byte IV.
    const std::size_t serial = issuer + m_ann->cert->IssuerDer().size();
    // In DER the issuer name is followed directly by the serial's INTEGER, so its tag is expected
    // there.
    ASSERT_EQ((*sealed)[serial], '\x02');
    // The offset skips the tag and length bytes to reach the serial's last content byte. For
    // example, a length byte of 20 gives serial + 21. This assumes the length fits in one byte.
    const std::size_t serialLast = serial + 1 + static_cast<uint8_t>((*sealed)[serial + 1]);
    // After the cipher identifier come two bytes (the IV's tag and length) and the 16-byte IV. The
    // byte after them is the tag of the encrypted content.
    const std::size_t contentTag = contentCipher + aes256CbcOid.size() + 2 + 16;
    ASSERT_EQ(static_cast<uint8_t>((*sealed)[contentTag]), 0x80);
    // Each damage changes a single byte. Offset + 10 is the last byte of an 11-byte identifier,
    // and flipping the serial's low bit makes the recipient no longer ann.
    const struct {
        const char* what;
        std::size_t offset;
        uint8_t value;
    } damages[] = {
        {"the outer sequence's tag", 0, 0x31},
        {"the content type (data instead of enveloped data)", contentType + 10, 0x01},
        {"the content cipher (an unknown one)", contentCipher + 10, 0x7F},
        {"the recipient's serial number", serialLast,
         static_cast<uint8_t>((*sealed)[serialLast] ^ 0x01)},
        {"the encrypted content's tag", contentTag, 0x81},
    };
    for (const auto& d : damages) {
        // Each damage starts from a fresh copy, so no two damages combine.
        std::string damaged = *sealed;
        damaged[d.offset] = static_cast<char>(d.value);
        EXPECT_FALSE(m_store->Decrypt(damaged)) << d.what;
    }
}

TEST_F(CmsInterop, EllipticCurveKeysSignButCannotReceiveEnvelopes) {
    const auto dave = m_store->Find(*CX509Certificate::FromDer(SharedPki().DerBytes("dave")));
    ASSERT_TRUE(dave);
    const auto signature = m_store->SignDetached(*dave->cert, m_data);
    ASSERT_TRUE(signature);
    test::WriteBytes(m_work / "dsig.der", *signature);
    // "-noverify" skips openssl's chain check, so only the signature over data.bin is tested.
    EXPECT_NO_THROW(Run("openssl cms -verify -binary -inform DER -in dsig.der -content data.bin "
                        "-out /dev/null -noverify -certfile " +
                        Pki("dave.pem")));
    EXPECT_TRUE(m_store->VerifyDetached(*dave->cert, m_data, *signature));
    // Dave's elliptic-curve key signs but cannot receive an envelope: EncryptFor yields nothing
    // for his certificate.
    EXPECT_FALSE(m_store->EncryptFor(*dave->cert, m_data));
}

TEST_F(CmsInterop, APrivateKeyOpenToOthersIsNotUsed) {
    const std::string key = CPKIStore::FolderFor("My") + "/ann.key";
    // Adding group read permission makes the key file readable beyond its owner.
    std::filesystem::permissions(key, std::filesystem::perms::group_read,
                                 std::filesystem::perm_options::add);
    // Reloading makes the store inspect the key file again. Without it, the entry found in SetUp
    // would still report a key.
    ASSERT_TRUE(m_store->Load());
    EXPECT_FALSE(m_store->Find(*m_ann->cert)->hasPrivateKey);
    EXPECT_FALSE(m_store->SignDetached(*m_ann->cert, m_data));
    EXPECT_FALSE(m_store->TryPrivateKey(*m_ann->cert));
}

} // namespace
} // namespace krel::pki

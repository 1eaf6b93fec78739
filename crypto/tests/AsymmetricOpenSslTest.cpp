/*
 * Tests that asymmetric keys move between the cipher list and the OpenSSL command line in both
 * directions. Each key either comes from OpenSSL through OpenSslKey or comes from an entry's
 * GenerateKeyPair. Generated keys are written out as DER and turned into PEM with openssl pkey.
 * Two helpers then sign and verify, or encrypt and decrypt, once on each side and compare the
 * results. Both helpers read <name>.pem and <name>.pub.pem from the test directory, so those files
 * must exist before either helper runs with that name.
 */
#include "CryptoTestSupport.h"
#include "crypto/AsymmetricCipherList.h"
#include "crypto/ElGamal_PKCS1.h"
#include "crypto/FixedGroup.h"

#include <cryptopp/dsa.h>
#include <cryptopp/osrng.h>
#include <gtest/gtest.h>

namespace krel {
namespace {

// Positions passed to m_list.GetEntry; only these six indices are used in this file.
enum EntryIndex { kRsa2048 = 0, kRsa1024 = 1, kRsaPkcs1 = 4, kEcp = 6, kElGamalDsa = 8, kEc2n = 9 };

// Keys made by OpenSSL's command line load as key texts and interoperate both ways; keys
// made here are read by OpenSSL.
class AsymmetricOpenSsl : public test::CryptoTest {
protected:
    // An OpenSSL key as key texts (see OpenSslKeyDer).
    void OpenSslKey(const std::string& name, const std::string& genpkeyOptions,
                    std::string& publicText, std::string& privateText) {
        std::string publicDer, privateDer;
        OpenSslKeyDer(name, genpkeyOptions, publicDer, privateDer);
        privateText = EncodePrivateKeyText(privateDer);
        publicText = EncodePublicKeyText(publicDer);
    }

    // Our signature verified by OpenSSL, and OpenSSL's verified by us. DSA-style signatures
    // travel as r||s here and as DER in OpenSSL.
    void CheckSignaturesBothWays(const BaseAsymCipherEntry& entry, const std::string& publicText,
                                 const std::string& privateText, const std::string& name,
                                 bool dsaStyle) {
        const std::string message = "A message signed on one side and checked on the other";
        test::WriteFile(File("msg.bin"), message);
        const auto signer = entry.CreateSigner(privateText);
        const auto verifier = entry.CreateVerifier(publicText);
        ASSERT_TRUE(signer && verifier) << name;
        const auto ours = SignMessage(*signer, message);
        ASSERT_TRUE(ours);
        // OpenSSL's dgst expects a DSA or ECDSA signature as a DER SEQUENCE of r and s, while the
        // entries produce the fixed-length r||s, so the signature is converted before it is
        // written.
        const std::string forOpenSsl = dsaStyle ? test::DsaSignatureToDer(*ours) : *ours;
        test::WriteFile(File("sig.bin"), forOpenSsl);
        const std::string verdict =
            OpenSsl("dgst -sha1 -verify " + Path(name + ".pub.pem") + " -signature " +
                    Path("sig.bin") + " " + Path("msg.bin"));
        // The verdict is found by searching dgst's printed output for its success text, not by
        // checking an exit status.
        EXPECT_NE(verdict.find("Verified OK"), std::string::npos) << name << verdict;

        OpenSsl("dgst -sha1 -sign " + Path(name + ".pem") + " -out " + Path("sig2.bin") + " " +
                Path("msg.bin"));
        std::string theirs = test::ReadFile(File("sig2.bin"));
        // Converting back needs the verifier's SignatureLength so that r and s are left-padded to
        // equal halves of the r||s string.
        if (dsaStyle)
            theirs = test::DsaSignatureFromDer(theirs, verifier->SignatureLength());
        EXPECT_TRUE(VerifyMessage(*verifier, message, theirs)) << name;
        // Appending one byte to the message must make verification fail, which shows the previous
        // check did not accept just any input.
        EXPECT_FALSE(VerifyMessage(*verifier, message + ".", theirs)) << name;
    }

    // Our encryption decrypted by OpenSSL and OpenSSL's decrypted by us.
    void CheckRsaEncryptionBothWays(const BaseAsymCipherEntry& entry, const std::string& publicText,
                                    const std::string& privateText, const std::string& name,
                                    const std::string& padding) {
        const std::string secret = "session key 0123";
        const auto enc = entry.CreateEncryptor(publicText);
        const auto dec = entry.CreateDecryptor(privateText);
        ASSERT_TRUE(enc && dec) << name;
        const auto ours = PublicKeyEncrypt(*enc, secret);
        ASSERT_TRUE(ours);
        test::WriteFile(File("c.bin"), *ours);
        // The padding flags must match the entry's scheme, or OpenSSL fails to decrypt and p.bin
        // will not equal the secret.
        OpenSsl("pkeyutl -decrypt -inkey " + Path(name + ".pem") + " " + padding + " -in " +
                Path("c.bin") + " -out " + Path("p.bin"));
        EXPECT_EQ(test::ReadFile(File("p.bin")), secret) << name;

        test::WriteFile(File("m.bin"), secret);
        OpenSsl("pkeyutl -encrypt -pubin -inkey " + Path(name + ".pub.pem") + " " + padding +
                " -in " + Path("m.bin") + " -out " + Path("c2.bin"));
        EXPECT_EQ(PrivateKeyDecrypt(*dec, test::ReadFile(File("c2.bin"))), secret) << name;
    }

    AsymmetricCipherList m_list;
};

// OAEP with SHA-1 as both the digest and the MGF1 hash, for the kRsa1024 entry; kPkcs1 selects
// PKCS#1 v1.5 padding, for kRsaPkcs1.
const std::string kOaep = "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 "
                          "-pkeyopt rsa_mgf1_md:sha1";
const std::string kPkcs1 = "-pkeyopt rsa_padding_mode:pkcs1";

TEST_F(AsymmetricOpenSsl, RsaKeysFromOpenSsl) {
    std::string pub, priv;
    OpenSslKey("rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:1024", pub, priv);
    const auto& rsa = *m_list.GetEntry(kRsa1024);
    EXPECT_EQ(rsa.GetKeyBits(pub), 1024);
    CheckRsaEncryptionBothWays(rsa, pub, priv, "rsa", kOaep);
    CheckSignaturesBothWays(rsa, pub, priv, "rsa", false);
    // The same OpenSSL key texts are handed to the PKCS#1 entry, so RSA key texts work with both
    // padding entries.
    CheckRsaEncryptionBothWays(*m_list.GetEntry(kRsaPkcs1), pub, priv, "rsa", kPkcs1);
}

TEST_F(AsymmetricOpenSsl, RsaKeysMadeHereReadByOpenSsl) {
    CryptoPP::AutoSeededRandomPool rng;
    const auto& rsa = *m_list.GetEntry(kRsa1024);
    std::string pub, priv;
    ASSERT_TRUE(rsa.GenerateKeyPair(pub, priv, rng));
    // The decoded texts are DER that openssl pkey reads with -inform DER; the PEM copies it writes
    // are the files the helpers open under the name "ours".
    test::WriteFile(File("ours.der"), DecodePrivateKeyText(priv));
    test::WriteFile(File("ours.pub.der"), DecodePublicKeyText(pub));
    OpenSsl("pkey -inform DER -in " + Path("ours.der") + " -out " + Path("ours.pem"));
    OpenSsl("pkey -pubin -inform DER -in " + Path("ours.pub.der") + " -out " +
            Path("ours.pub.pem"));
    const std::string text = OpenSsl("pkey -in " + Path("ours.pem") + " -text -noout");
    // The test expects keys generated here to use public exponent 17, which is read from OpenSSL's
    // own text dump of the key.
    EXPECT_NE(text.find("publicExponent: 17"), std::string::npos) << text;
    EXPECT_NE(text.find("(1024 bit"), std::string::npos) << text;
    CheckRsaEncryptionBothWays(rsa, pub, priv, "ours", kOaep);
    CheckSignaturesBothWays(rsa, pub, priv, "ours", false);
}

// The DSA half of an "ElGamal/DSA" key from OpenSSL: the key texts hold our ElGamal key
// followed by OpenSSL's DSA key.
TEST_F(AsymmetricOpenSsl, DsaKeysFromOpenSsl) {
    // DSA parameters are made first because key generation takes them from -paramfile; the 160-bit
    // q matches the SHA-1 digest that dgst -sha1 signs with.
    OpenSsl("genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -pkeyopt "
            "dsa_paramgen_q_bits:160 -out " +
            Path("dsap.pem"));
    std::string dsaPub, dsaPriv;
    OpenSslKey("dsa", "-paramfile " + Path("dsap.pem"), dsaPub, dsaPriv);

    CryptoPP::AutoSeededRandomPool rng;
    ElGamalOldFormatKeys::PrivateKey elgamal;
    elgamal.Initialize(rng, FixedGroupPrime(), FixedGroupSubgroupOrder(), FixedGroupGenerator());
    ElGamalOldFormatKeys::PublicKey elgamalPublic;
    elgamal.MakePublicKey(elgamalPublic);
    std::string elgamalDer, elgamalPublicDer;
    {
        CryptoPP::StringSink a(elgamalDer), b(elgamalPublicDer);
        elgamal.DEREncode(a);
        elgamalPublic.DEREncode(b);
    }
    // The public text joins the two DER blobs and then encodes the result once, while the private
    // text on the next line joins two texts that were encoded separately.
    const std::string pub = EncodePublicKeyText(elgamalPublicDer + DecodePublicKeyText(dsaPub));
    const std::string priv = EncodePrivateKeyText(elgamalDer) + dsaPriv;

    const auto& entry = *m_list.GetEntry(kElGamalDsa);
    // GetKeyBits reports the ElGamal half built on the fixed group, which is 2048 here;
    // GetSignatureKeyBits reports the 1024-bit DSA half made from dsap.pem.
    EXPECT_EQ(entry.GetKeyBits(pub), 2048);
    EXPECT_EQ(entry.GetSignatureKeyBits(pub), 1024);
    CheckSignaturesBothWays(entry, pub, priv, "dsa", true);
    const auto enc = entry.CreateEncryptor(pub);
    const auto dec = entry.CreateDecryptor(priv);
    ASSERT_TRUE(enc && dec);
    const auto c = PublicKeyEncrypt(*enc, "key");
    ASSERT_TRUE(c);
    EXPECT_EQ(PrivateKeyDecrypt(*dec, *c), "key");
}

TEST_F(AsymmetricOpenSsl, EllipticKeysFromOpenSsl) {
    const struct {
        int entry;
        const char* curve;
    } cases[] = {{kEcp, "P-256"}, {kEc2n, "sect283r1"}, {kEcp, "P-521"}};
    for (const auto& c : cases) {
        std::string pub, priv;
        const std::string name = std::string("ec-") + c.curve;
        OpenSslKey(name,
                   std::string("-algorithm EC -pkeyopt ec_paramgen_curve:") + c.curve +
                       " -pkeyopt ec_param_enc:named_curve",
                   pub, priv);
        const auto& entry = *m_list.GetEntry(c.entry);
        // ECDSA signatures also travel as r||s, so dsaStyle is true here.
        CheckSignaturesBothWays(entry, pub, priv, name, true);
        // OpenSSL has no ECIES: our own both ways with OpenSSL's key.
        const auto enc = entry.CreateEncryptor(pub);
        const auto dec = entry.CreateDecryptor(priv);
        ASSERT_TRUE(enc && dec) << c.curve;
        const auto cipherText = PublicKeyEncrypt(*enc, "session key");
        ASSERT_TRUE(cipherText);
        EXPECT_EQ(PrivateKeyDecrypt(*dec, *cipherText), "session key") << c.curve;
    }
}

// Keys generated here name their curve by object identifier: secp256r1 is
// 1.2.840.10045.3.1.7, sect283r1 is 1.3.132.0.17, secp521r1 1.3.132.0.35, sect571r1
// 1.3.132.0.39; OpenSSL reads them and checks our signatures.
TEST_F(AsymmetricOpenSsl, CurvesOfGeneratedKeys) {
    CryptoPP::AutoSeededRandomPool rng;
    const struct {
        int entry, bits;
        // Hex of a DER object identifier: tag 06, then the length byte, then the encoded arcs.
        const char* oidDer; // the DER of the identifier
        const char* openSslName;
    } cases[] = {
        {kEcp, 0, "06082A8648CE3D030107", "prime256v1"},
        {kEc2n, 0, "06052B81040011", "sect283r1"},
        {kEcp, 521, "06052B81040023", "secp521r1"},
        {kEc2n, 571, "06052B81040027", "sect571r1"},
    };
    for (const auto& c : cases) {
        const auto& entry = *m_list.GetEntry(c.entry);
        std::string pub, priv;
        // A bits value of 0 leaves the curve to the entry's default; the cases expect that default
        // to be P-256 for kEcp and sect283r1 for kEc2n.
        ASSERT_TRUE(entry.GenerateKeyPair(pub, priv, rng, nullptr, c.bits));
        const std::string der = DecodePublicKeyText(pub);
        // The public DER is turned into hex before searching, whereas the private text is searched
        // for the hex string as it stands.
        EXPECT_NE(test::Hex(der).find(c.oidDer), std::string::npos) << c.openSslName;
        EXPECT_NE(priv.find(c.oidDer), std::string::npos) << c.openSslName;
        const std::string name = std::string("gen-") + c.openSslName;
        test::WriteFile(File(name + ".der"), DecodePrivateKeyText(priv));
        test::WriteFile(File(name + ".pub.der"), der);
        // asn1parse prints OpenSSL's short name for the curve identifier, so the first case looks
        // for prime256v1 rather than secp256r1.
        const std::string dump = OpenSsl("asn1parse -inform DER -in " + Path(name + ".pub.der"));
        EXPECT_NE(dump.find(c.openSslName), std::string::npos) << dump;
        OpenSsl("pkey -inform DER -in " + Path(name + ".der") + " -out " + Path(name + ".pem"));
        OpenSsl("pkey -pubin -inform DER -in " + Path(name + ".pub.der") + " -out " +
                Path(name + ".pub.pem"));
        // The PEM files written just above are the ones the helper reads for OpenSSL's side of the
        // signature check.
        CheckSignaturesBothWays(entry, pub, priv, name, true);
    }
}

} // namespace
} // namespace krel

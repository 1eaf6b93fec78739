#include "CryptoTestSupport.h"
#include "crypto/SystemSigningKey.h"
#include "foundation/Base64.h"
#include "foundation/I18N.h"
#include "foundation/XMLParser.h"

#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>
#include <gtest/gtest.h>

namespace krel {
namespace {

using test::CryptoTest;

constexpr const char* kBody = "<krel><StringResources><string id=\"333\">Signed text</string>"
                              "</StringResources></krel>";

CXMLItem Parse(std::string_view text) {
    CXMLReader reader;
    EXPECT_EQ(reader.Parse(text, true, false), kXMLOk);
    return reader.GetRoot();
}

class LanguagePackSignatureTest : public CryptoTest {
protected:
    LanguagePackSignatureTest() {
        // A key made for this test signs the pack; the pack is checked against its public half.
        CryptoPP::AutoSeededRandomPool rng;
        m_signer.AccessKey().GenerateRandomWithKeySize(rng, 2048);
        auto verifier =
            std::make_shared<CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Verifier>(
                m_signer);
        m_verifier = verifier;
    }

    // The Base64 signature of a pack's digest.
    std::string Sign(std::string_view pack) {
        const std::string digest = XMLDocumentDigest(Parse(pack));
        CryptoPP::AutoSeededRandomPool rng;
        std::string signature(m_signer.MaxSignatureLength(), '\0');
        const size_t n = m_signer.SignMessage(
            rng, reinterpret_cast<const CryptoPP::byte*>(digest.data()), digest.size(),
            reinterpret_cast<CryptoPP::byte*>(signature.data()));
        signature.resize(n);
        return Base64Encode(signature);
    }

    // Loads the pack text and returns the warnings it gave.
    int Load(const std::string& text, LanguagePackVerifier verifier, bool* certified = nullptr) {
        int warnings = 0;
        CI18N pack(std::move(verifier),
                   [&](const std::string&, const std::string&) { ++warnings; });
        const std::string path = File("pack.xml").string();
        test::WriteFile(path, text);
        EXPECT_TRUE(pack.LoadLanguagePack(path));
        std::string out;
        EXPECT_TRUE(pack.LoadString(out, 333)) << "the pack loads in every case";
        if (certified != nullptr)
            *certified = pack.PackCertified();
        return warnings;
    }

    CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Signer m_signer;
    std::shared_ptr<const CryptoPP::PK_Verifier> m_verifier;
};

TEST_F(LanguagePackSignatureTest, SignedPacks) {
    const std::string signature = Sign(kBody);
    const std::string signedPack = "<signature>" + signature + "</signature>\r\n" + kBody;
    // The signature's own element is outside the digest, and so is blank text between elements.
    EXPECT_EQ(XMLDocumentDigest(Parse(signedPack)), XMLDocumentDigest(Parse(kBody)));

    std::string changedText = signedPack;
    changedText[changedText.find("Signed text")] = 's';
    std::string changedSignature = signedPack;
    changedSignature[std::string("<signature>").size() + 10] ^= 1;
    std::string changedId = signedPack;
    changedId.replace(changedId.find("333"), 3, "0x14D");

    struct Case {
        const char* name;
        std::string text;
        int warnings;
    };
    const Case cases[] = {
        {"valid", signedPack, 0},
        {"one changed byte of text", changedText, 1},
        {"one changed byte of signature", changedSignature, 1},
        {"the same id written otherwise", changedId, 1},
        {"no signature", kBody, 1},
        {"empty signature", std::string("<signature></signature>") + kBody, 1},
        {"signature inside the pack",
         std::string("<krel><signature>") + signature + "</signature>" + (kBody + 6), 1},
    };
    for (const Case& c : cases) {
        bool certified = false;
        EXPECT_EQ(Load(c.text, MakeLanguagePackVerifier(m_verifier), &certified), c.warnings)
            << c.name;
        EXPECT_EQ(certified, c.warnings == 0) << c.name;
    }
    // The system's key did not sign it.
    EXPECT_EQ(Load(signedPack, SystemLanguagePackVerifier()), 1);
}

// The canonical digest of a small tree, checked against OpenSSL's SHA-1 of its canonical form:
// the top-level "signature" element is left out.
TEST_F(LanguagePackSignatureTest, GoldenDigestOfASmallTree) {
    CXMLParser parser;
    ASSERT_EQ(parser.Parse("<?xml version=\"1.0\"?><krel><StringResources>"
                           "<string id=\"0x14d\">Hello &amp; bye</string></StringResources>"
                           "</krel><signature>AAAA</signature>",
                           true, false),
              kXMLOk);
    const std::string canonical =
        "<ROOT|<PI|xml<AN|version|AN><AV|1.0|AV>|PI><PARENT|krel<PARENT|StringResources"
        "<PARENT|string<AN|id|AN><AV|0x14d|AV><TEXT|Hello & bye|TEXT>|PARENT>|PARENT>"
        "|PARENT>|ROOT>";
    test::WriteFile(File("canonical.txt"), canonical);
    const std::string openssl = OpenSsl("dgst -sha1 -r " + File("canonical.txt").string());
    const std::string digest = XMLDocumentDigest(parser.GetRoot());
    EXPECT_EQ(test::Hex(digest), [&] {
        std::string upper = openssl.substr(0, 40);
        for (char& c : upper)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return upper;
    }());
    EXPECT_EQ(test::Hex(digest), "B060C08358C845FF9A5ACB026276B608861478B1");
}

TEST_F(LanguagePackSignatureTest, TheSystemKeyVerifiesAPackSignedByTheCommandLine) {
    const auto verifier = CreateSystemSignatureVerifier();
    ASSERT_TRUE(verifier) << "the embedded key must load";
    // OpenSSL signs the digest (hashed once more inside the scheme) with the build's own key.
    test::WriteFile(File("digest.bin"), XMLDocumentDigest(Parse(kBody)));
    const std::string key = KREL_BUILD_SIGNING_KEY;
    const std::string signature =
        OpenSsl("dgst -sha1 -sign '" + key + "' -out '" + File("sig.bin").string() + "' '" +
                File("digest.bin").string() + "'");
    (void)signature;
    const std::string base64 = Base64Encode(test::ReadFile(File("sig.bin")));
    bool certified = false;
    EXPECT_EQ(Load("<signature>" + base64 + "</signature>" + kBody, SystemLanguagePackVerifier(),
                   &certified),
              0);
    EXPECT_TRUE(certified);
}

// Every check of the process uses one verifier of the system's key, made when it is first asked
// for: the plug-ins' and the language packs' checks do not decode the key again each.
TEST_F(LanguagePackSignatureTest, TheSystemVerifierIsMadeOnceForTheProcess) {
    const auto first = SystemSignatureVerifier();
    ASSERT_TRUE(first);
    EXPECT_EQ(SystemSignatureVerifier().get(), first.get());
}

TEST_F(LanguagePackSignatureTest, KeysThatAreNoRSAPublicKeysGiveNoVerifier) {
    EXPECT_FALSE(CreateSignatureVerifier(""));
    EXPECT_FALSE(CreateSignatureVerifier("not a key"));
    const std::string der = test::Unhex(kSystemSigningKeyHex);
    EXPECT_TRUE(CreateSignatureVerifier(der));
    EXPECT_FALSE(CreateSignatureVerifier(der + "x")) << "trailing bytes";
    EXPECT_FALSE(CreateSignatureVerifier(der.substr(0, der.size() - 1)));
    EXPECT_FALSE(MakeLanguagePackVerifier(nullptr));
}

} // namespace
} // namespace krel

// The plug-in signature trailer against trailers made by OpenSSL's command line, the system's
// public key against the key pair the build made for itself, and the signing tool.

#include "crypto/PluginSignature.h"

#include "CryptoTestSupport.h"
#include "crypto/SystemSigningKey.h"

#include <cryptopp/rsa.h>
#include <gtest/gtest.h>

namespace krel {
namespace {

// The private half of the build's own signing key (made by the build, outside the sources).
const std::string kBuildKey = KREL_BUILD_SIGNING_KEY;

std::string Pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i)
        data[i] = static_cast<char>((i * 7 + i / 251) & 0xFF);
    return data;
}

class PluginSignatureTest : public test::CryptoTest {
protected:
    // The Base64 signature text OpenSSL makes for the content with the key: the SHA-1 digest
    // of the content, signed with RSASSA-PKCS1-v1_5 SHA-1, then Base64 (on one line, or
    // wrapped at 64 characters).
    std::string OpenSslSignature(std::string_view content, const std::string& key,
                                 bool oneLine = true) {
        test::WriteFile(File("content"), content);
        OpenSsl("dgst -sha1 -binary -out " + File("digest").string() + " " +
                File("content").string());
        OpenSsl("dgst -sha1 -sign " + key + " -out " + File("signature").string() + " " +
                File("digest").string());
        std::string text = OpenSsl(std::string("base64 ") + (oneLine ? "-A " : "") + "-in " +
                                   File("signature").string());
        while (!text.empty() && text.back() == '\n')
            text.pop_back();
        return text;
    }

    static std::string Signed(std::string_view content, std::string_view signature) {
        std::string image(content);
        image += kSignatureStartMarker;
        image += signature;
        image += kSignatureEndMarker;
        return image;
    }
};

TEST_F(PluginSignatureTest, TrailersMadeByOpenSsl) {
    const std::string content = Pattern(5000);
    const std::string good = OpenSslSignature(content, kBuildKey);
    ASSERT_EQ(good.size(), 684u); // 512 bytes, padded Base64 on one line

    // A wrong key of the right size.
    OpenSsl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -pkeyopt rsa_keygen_pubexp:17 "
            "-out " +
            File("other.pem").string());
    const std::string wrongKey = OpenSslSignature(content, File("other.pem").string());

    // Content that makes a signed file of exactly the given size.
    const size_t trailerSize =
        kSignatureStartMarker.size() + good.size() + kSignatureEndMarker.size();
    const std::string short2048 = Pattern(2048 - trailerSize);
    const std::string short2047 = Pattern(2047 - trailerSize);

    std::string flippedContent = Signed(content, good);
    flippedContent[1234] ^= 0x01;
    std::string flippedSignature = Signed(content, good);
    flippedSignature[content.size() + kSignatureStartMarker.size() + 100] ^= 0x01;
    std::string wrapped = OpenSslSignature(content, kBuildKey, false);
    ASSERT_NE(wrapped.find('\n'), std::string::npos);

    struct Case {
        const char* name;
        std::string image;
        std::optional<size_t> contentSize; // nothing: refused
    };
    const Case cases[] = {
        {"valid", Signed(content, good), content.size()},
        {"valid without padding", Signed(content, good.substr(0, good.size() - 1)), content.size()},
        {"2048 bytes", Signed(short2048, OpenSslSignature(short2048, kBuildKey)), short2048.size()},
        {"2047 bytes", Signed(short2047, OpenSslSignature(short2047, kBuildKey)), {}},
        {"line break inside the signature", Signed(content, wrapped), {}},
        {"line break before the end marker", Signed(content, good + "\n"), {}},
        {"one flipped byte in the content", flippedContent, {}},
        {"one flipped byte in the signature", flippedSignature, {}},
        {"wrong key", Signed(content, wrongKey), {}},
        {"bytes after the end marker", Signed(content, good) + "x", {}},
        {"no end marker", content + std::string(kSignatureStartMarker) + good, {}},
        {"no start marker", content + good + std::string(kSignatureEndMarker), {}},
        {"unsigned bytes between signature and end marker", Signed(content, good + "=junk"), {}},
        {"start marker before the last 2048 bytes",
         Signed(content, good + std::string(1400, 'A')),
         {}},
        {"signature one character short", Signed(content, good.substr(0, good.size() - 2)), {}},
        {"empty signature", Signed(content, ""), {}},
    };
    const auto system = SystemSignatureVerifier();
    ASSERT_TRUE(system);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = VerifyPluginSignature(c.image);
        ASSERT_EQ(result.has_value(), c.contentSize.has_value());
        if (result) {
            EXPECT_EQ(result->size(), *c.contentSize);
            EXPECT_EQ(result->data(), c.image.data()); // the checked bytes themselves
        }
        // Read in pieces of any size, the file is judged the same, and exactly its content is
        // handed on, in order.
        for (const size_t pieceSize : {size_t{1}, size_t{7}, size_t{20}, size_t{2047}, size_t{2048},
                                       size_t{2049}, size_t{4096}, c.image.size()}) {
            SCOPED_TRACE(pieceSize);
            std::string handed;
            CSignedFileCheck check([&](std::string_view content) {
                handed.append(content);
                return true;
            });
            for (size_t at = 0; at < c.image.size(); at += pieceSize)
                ASSERT_TRUE(check.Add(std::string_view(c.image).substr(at, pieceSize)));
            const auto signature = check.Finish();
            EXPECT_EQ(signature.has_value(), HasSignatureTrailer(c.image));
            EXPECT_EQ(signature && signature->Verifies(*system), c.contentSize.has_value());
            if (signature) {
                EXPECT_EQ(signature->contentLength, handed.size());
                EXPECT_EQ(handed, StripSignatureTrailer(c.image));
            }
        }
    }

    // A reader that refuses a piece ends the check: nothing is judged signed.
    const std::string image = Signed(content, good);
    size_t pieces = 0;
    CSignedFileCheck refused([&](std::string_view) { return ++pieces < 2; });
    EXPECT_TRUE(refused.Add(std::string_view(image).substr(0, 3000)));
    EXPECT_FALSE(refused.Add(std::string_view(image).substr(3000)));
    EXPECT_FALSE(refused.Finish());
}

TEST_F(PluginSignatureTest, CompiledKeyIsThePublicHalfOfTheBuildsOwnKey) {
    const std::string der = OpenSsl("pkey -in " + kBuildKey + " -pubout -outform DER");
    EXPECT_EQ(der.size(), 548u);
    EXPECT_EQ(test::Hex(der), kSystemSigningKeyHex);
    const std::string text = OpenSsl("pkey -in " + kBuildKey + " -text -noout");
    EXPECT_NE(text.find("Private-Key: (4096 bit"), std::string::npos) << text;
    EXPECT_NE(text.find("publicExponent: 17 (0x11)"), std::string::npos);

    // Not the development key whose private half was published with the sources.
    test::WriteFile(File("compiled.der"), test::Unhex(kSystemSigningKeyHex));
    EXPECT_EQ(OpenSsl("dgst -sha256 -r " + File("compiled.der").string())
                  .find("deed61c0f132f8baef95ae74861d64460312a082269afc356f08205137b78c18"),
              std::string::npos);
    // The private half lives in the build folder, for its owner alone, and never in the sources.
    namespace fs = std::filesystem;
    const std::string key = fs::canonical(kBuildKey).string();
    const bool inSources = key.starts_with(fs::canonical(KREL_SOURCE_DIR).string() + "/");
    const bool inBuild = key.starts_with(fs::canonical(KREL_BINARY_DIR).string() + "/");
    EXPECT_TRUE(inBuild || !inSources) << key;
    EXPECT_EQ(fs::status(key).permissions() & (fs::perms::group_all | fs::perms::others_all),
              fs::perms::none);
}

TEST_F(PluginSignatureTest, OwnTrailerVerifiesAndIsReplacedWhenSigningAgain) {
    const auto signer = CreateSignerFromPem(test::ReadFile(kBuildKey));
    ASSERT_TRUE(signer);
    const std::string content = Pattern(3000);
    const auto trailer = MakeSignatureTrailer(content, *signer);
    ASSERT_TRUE(trailer);
    const std::string image = content + *trailer;
    ASSERT_EQ(VerifyPluginSignature(image), std::string_view(content));
    // OpenSSL verifies our signature, too.
    const size_t textStart = content.size() + kSignatureStartMarker.size();
    const std::string base64 =
        image.substr(textStart, image.size() - kSignatureEndMarker.size() - textStart);
    EXPECT_EQ(base64.find('='), std::string::npos); // written without padding
    test::WriteFile(File("sig.b64"), base64 + "==\n");
    OpenSsl("base64 -d -A -in " + File("sig.b64").string() + " -out " + File("sig").string());
    test::WriteFile(File("content"), content);
    OpenSsl("dgst -sha1 -binary -out " + File("digest").string() + " " + File("content").string());
    OpenSsl("pkey -in " + kBuildKey + " -pubout -out " + File("pub.pem").string());
    EXPECT_NE(OpenSsl("dgst -sha1 -verify " + File("pub.pem").string() + " -signature " +
                      File("sig").string() + " " + File("digest").string())
                  .find("Verified OK"),
              std::string::npos);

    EXPECT_EQ(StripSignatureTrailer(image), content);
    EXPECT_EQ(StripSignatureTrailer(content), content);
    // Content whose end already holds a start marker could never verify: refused.
    const std::string marked = content + std::string(kSignatureStartMarker) + "abc";
    EXPECT_FALSE(MakeSignatureTrailer(marked, *signer));
    // Too short to make a file of 2048 bytes.
    EXPECT_FALSE(MakeSignatureTrailer(Pattern(100), *signer));
    EXPECT_FALSE(CreateSignerFromPem("no key here"));
}

TEST_F(PluginSignatureTest, SigningToolSignsInPlaceOnce) {
    const std::string content = Pattern(4000);
    const auto path = File("plugin.so");
    test::WriteFile(path, content);
    namespace fs = std::filesystem;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    const std::string sign = std::string(KREL_SIGN_TOOL) + " --key " + kBuildKey + " " +
                             path.string() + " 2>" + File("err").string();
    ASSERT_EQ(std::system(sign.c_str()), 0) << test::ReadFile(File("err"));
    const std::string once = test::ReadFile(path);
    EXPECT_EQ(VerifyPluginSignature(once), std::string_view(content));
    // Signing again replaces the trailer instead of adding a second one.
    ASSERT_EQ(std::system(sign.c_str()), 0) << test::ReadFile(File("err"));
    EXPECT_EQ(test::ReadFile(path), once);
    EXPECT_EQ(fs::status(path).permissions(),
              fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);

    // A key file without a key, or a file too short to sign: the tool fails.
    test::WriteFile(File("short.so"), "tiny");
    EXPECT_NE(std::system((std::string(KREL_SIGN_TOOL) + " --key " + kBuildKey + " " +
                           File("short.so").string() + " 2>/dev/null")
                              .c_str()),
              0);
    EXPECT_NE(std::system((std::string(KREL_SIGN_TOOL) + " --key " + path.string() + " " +
                           path.string() + " 2>/dev/null")
                              .c_str()),
              0);
}

} // namespace
} // namespace krel

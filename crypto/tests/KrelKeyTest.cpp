/*
 * Tests for CKrelKey and its private-key password protection, run against outside references: an
 * independent Twofish decryption, OpenSSL digests and command-line signing and encryption, and
 * gpg's key IDs for hand-built OpenPGP packets. The fixtures come from test::CryptoTest and its
 * File, Path and OpenSsl helpers. OpenPGPIdentity writes packets and reads gpg's listing.
 * KeyInterop has OpenSSL generate keys, wraps the DER in a CKrelKey and checks signatures in both
 * directions. The remaining tests cover equality, display text, matchers, completion, cloning,
 * keys read from storage items, and saving to the registry keyrings.
 */
#include "crypto/KrelKey.h"

#include "KeyTestSupport.h"
#include "crypto/AsymmetricCipherList.h"
#include "crypto/ElGamal_PKCS1.h"
#include "crypto/FixedGroup.h"
#include "crypto/XMLKeyReader.h"
#include "foundation/Base64.h"
#include "foundation/ConfigManager.h"
#include "foundation/SettingsKeys.h"
#include "platform/Registry.h"

#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <cryptopp/twofish.h>
#include <gtest/gtest.h>

namespace krel {
namespace {

using test::FixtureKey;
using test::MakePublicKey;
using test::MakeSecretKey;

// The text after a label up to the next character that is not in the set.
std::string After(const std::string& text, const std::string& label, std::string_view set) {
    // Only the first occurrence of the label counts.
    const size_t at = text.find(label);
    // A missing label gives an empty string, which callers check through its size or emptiness.
    if (at == std::string::npos)
        return {};
    const size_t from = at + label.size();
    // If every character to the end is in the set, `to` is npos and the rest of the text is
    // returned. Example: After("keyid: 1A2B\n", "keyid: ", hex digits) gives "1A2B".
    const size_t to = text.find_first_not_of(set, from);
    return text.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

// Twofish ECB decryption with the key made here from the password (its first 32 bytes,
// zero-filled), undoing the in-place layout: the last 16 bytes first, then every whole block.
std::string IndependentDecrypt(std::string bytes, std::string_view password) {
    // The key is always 32 bytes. A password of "secret" fills 6 of them and leaves 26 zeros. The
    // empty password leaves all 32 bytes zero.
    std::string key(32, '\0');
    key.replace(0, std::min<size_t>(password.size(), 32), password.substr(0, 32));
    CryptoPP::ECB_Mode<CryptoPP::Twofish>::Decryption ecb(
        reinterpret_cast<const CryptoPP::byte*>(key.data()), key.size());
    auto* data = reinterpret_cast<CryptoPP::byte*>(bytes.data());
    // For 17 bytes, bytes 1..16 are decrypted first and then block 0..15, so the two steps
    // overlap. For 32 bytes, bytes 16..31 go through decryption twice. Exactly 16 bytes skips this
    // step and is decrypted once.
    if (bytes.size() > 16)
        ecb.ProcessData(data + bytes.size() - 16, data + bytes.size() - 16, 16);
    // Only whole blocks: 17 bytes gives 16 and 33 gives 32. A trailing partial block is covered
    // solely by the tail step above.
    ecb.ProcessData(data, data, bytes.size() / 16 * 16);
    return bytes;
}

TEST(PasswordProtection, Table) {
    const std::string longPassword = "0123456789abcdefghijklmnopqrstuvW"; // 33 bytes
    ASSERT_EQ(longPassword.size(), 33u);
    const std::string hexDigits = "0123456789ABCDEF";
    // The lengths sit on both sides of the one- and two-block boundaries: under a block, exactly
    // one, one over, two blocks, and two plus a byte.
    for (const size_t length : {15, 16, 17, 32, 33}) {
        std::string clear;
        for (size_t i = 0; i < length; ++i)
            clear += hexDigits[(i * 7) % 16];
        // An ordinary password, the empty one, and one a byte over the 32 that count.
        for (const std::string& password : {std::string("secret"), std::string(), longPassword}) {
            const std::string label = std::to_string(length) + " '" + password + "'";
            const std::string stored = ProtectPrivateText(clear, password);
            // The decoded size equals the clear size: the stored form has no header, IV or
            // padding.
            const std::string bytes = Base64Decode(stored);
            ASSERT_EQ(bytes.size(), length) << label;
            // The Base64 text is written without '=' padding.
            EXPECT_EQ(stored.find('='), std::string::npos) << label; // unpadded
            if (length < 16) {
                EXPECT_EQ(bytes, clear) << label; // shorter than a block: stored as it is
            } else {
                // From one block up, the stored bytes differ from the clear text for every
                // password, the empty one included.
                EXPECT_NE(bytes, clear) << label;
                // This checks the exact cipher layout without going through UnprotectPrivateText.
                EXPECT_EQ(IndependentDecrypt(bytes, password), clear) << label;
                // A wrong password gives a different string, not a failure, so callers cannot tell
                // a wrong password from this result alone.
                EXPECT_NE(UnprotectPrivateText(stored, "wrong"), clear) << label;
            }
            // The round trip holds for every length, including the short ones stored as they are.
            EXPECT_EQ(UnprotectPrivateText(stored, password), clear) << label;
        }
        // Only the first 32 bytes of a password count.
        EXPECT_EQ(ProtectPrivateText(clear, longPassword),
                  ProtectPrivateText(clear, longPassword.substr(0, 32)));
    }
    // Twofish's published known answer for the all-zero 256-bit key and block: the empty
    // password keys Twofish with 32 zero bytes.
    EXPECT_EQ(test::Hex(Base64Decode(ProtectPrivateText(std::string(16, '\0'), ""))),
              "57FF739D4DC92C1BD7FC01700CC8216F");
}

using KrelKeyTest = test::CryptoTest;

TEST_F(KrelKeyTest, OpensOnlyWithItsPassword) {
    // The arguments are the fixture name, cipher, account email and password; the key starts
    // closed.
    const auto key = MakeSecretKey("rsa1024", "RSA", "me@example.org", "secret");
    EXPECT_TRUE(key->HasPrivateKey());
    EXPECT_FALSE(key->IsOpen());
    // Sign yields an empty optional while the key is closed.
    EXPECT_FALSE(key->Sign("text"));
    EXPECT_FALSE(key->Open("wrong"));
    // The empty password is refused like any other wrong one.
    EXPECT_FALSE(key->Open(""));
    ASSERT_TRUE(key->Open("secret"));
    // The password state is checked after opening.
    EXPECT_TRUE(key->IsPasswordProtected());
    const auto signature = key->Sign("text");
    ASSERT_TRUE(signature);
    EXPECT_TRUE(key->Verify("text", *signature));
    EXPECT_FALSE(key->Verify("text!", *signature));
    // A signature one byte short is rejected, not truncated or padded.
    EXPECT_FALSE(key->Verify("text", signature->substr(1))); // wrong length

    // A new password; the old one no longer opens it.
    ASSERT_TRUE(key->ChangePassword("secret", ""));
    // After the change, the old password no longer counts for ChangePassword either.
    EXPECT_FALSE(key->ChangePassword("secret", "x"));
    // Close drops the opened private key, so the next Open must check the new password.
    key->Close();
    EXPECT_FALSE(key->IsOpen());
    EXPECT_FALSE(key->Open("secret"));
    ASSERT_TRUE(key->Open(""));
    // With the empty password, the key reports itself as not password-protected.
    EXPECT_FALSE(key->IsPasswordProtected());

    // SetPrivateKey keeps the key open when asked.
    CKrelKey fresh("me@example.org", FixtureKey("rsa1024").publicText, std::nullopt, 0,
                   kKeyStoredPermanently);
    // With no private text (nullopt), even the empty password cannot open it.
    EXPECT_FALSE(fresh.Open(""));
    // The third argument true leaves the key open after storing the private text under "pw".
    ASSERT_TRUE(fresh.SetPrivateKey(FixtureKey("rsa1024").privateText, "pw", true));
    EXPECT_TRUE(fresh.IsOpen());
    // The round trip goes through the public half (Encrypt) and the private half (Decrypt).
    EXPECT_TRUE(fresh.Decrypt(*fresh.Encrypt("session key")) == "session key");
}

// "hash" and "hash512" are SHA-1 and SHA-512 of the public key's DER in upper-case
// hexadecimal; "id" is all ones XOR the two halves of the SHA-1 digest, little-endian.
TEST_F(KrelKeyTest, FingerprintsAndIdentifierMatchOpenSsl) {
    const auto key = MakePublicKey("rsa1024", "RSA", "peer@example.org");
    const std::string hex = EncodePrivateKeyText(DecodePublicKeyText(key->GetPubKey()));
    test::WriteFile(File("hex.txt"), hex);
    auto digestOf = [&](const std::string& algorithm) {
        // With -r, OpenSSL prints the digest first, then a space and the file name; the text up to
        // the first space is the digest.
        const std::string out = OpenSsl("dgst -" + algorithm + " -r " + Path("hex.txt"));
        return out.substr(0, out.find(' '));
    };
    const std::string sha1 = digestOf("sha1");
    const std::string sha512 = digestOf("sha512");
    // The digits are split into groups of four, each followed by a blank, trailing one included:
    // 40 SHA-1 digits give 10 groups and 50 characters.
    auto grouped = [](const std::string& digits) {
        std::string out;
        for (size_t i = 0; i < digits.size(); i += 4)
            out += digits.substr(i, 4) + " ";
        return out;
    };
    EXPECT_EQ(key->GetHash(), grouped(sha1));
    std::string hash512;
    key->Status().GetString(keyattr::kHash512, hash512);
    EXPECT_EQ(hash512, grouped(sha512));

    const std::string bytes = test::Unhex(sha1);
    // Bytes 0..7 and 8..15 of the SHA-1 digest are XORed into the same bit positions, least
    // significant first; bytes 16..19 are unused. For a byte 0 of 0x12 and a byte 8 of 0x34, the
    // low byte is 0xFF^0x12^0x34 = 0xD9.
    uint64_t id = ~uint64_t{0};
    for (size_t i = 0; i < 16; ++i)
        id ^= uint64_t{static_cast<uint8_t>(bytes[i])} << (8 * (i % 8));
    EXPECT_EQ(key->GetId(), id);
    char text[24];
    // The result is 16 lower-case hex digits, zero-padded; the 24-byte buffer holds them and the
    // terminator.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(id));
    EXPECT_EQ(key->GetIdText(), text);
    // A computed identifier means the value is still stored under the old name.
    EXPECT_EQ(key->GetStoredNameForm(), StoredNameForm::Old);
}

// The OpenPGP version 4 public-key packet of a key, built here from its integers, read by gpg:
// gpg's key ID must be ours.
class OpenPGPIdentity : public KrelKeyTest {
protected:
    // An OpenPGP multiprecision integer: a two-byte big-endian bit count, then the minimal
    // big-endian magnitude. For 65537 that is 00 11 then 01 00 01.
    static std::string Mpi(const CryptoPP::Integer& value) {
        std::string out(2, '\0');
        out[0] = static_cast<char>(value.BitCount() >> 8);
        out[1] = static_cast<char>(value.BitCount());
        std::string magnitude(value.MinEncodedSize(), '\0');
        value.Encode(reinterpret_cast<CryptoPP::byte*>(magnitude.data()), magnitude.size());
        return out + magnitude;
    }
    // The body holds version 4, the creation time in four big-endian bytes, the algorithm byte and
    // the integers. The 0x99 header is an old-format public-key packet (tag 6) with a two-byte
    // length, so the body must stay under 65536 bytes.
    static std::string Packet(uint32_t created, int algorithm,
                              const std::vector<CryptoPP::Integer>& integers) {
        std::string body = "\x04";
        for (int shift = 24; shift >= 0; shift -= 8)
            body += static_cast<char>(created >> shift);
        body += static_cast<char>(algorithm);
        for (const auto& value : integers)
            body += Mpi(value);
        return std::string("\x99") + static_cast<char>(body.size() >> 8) +
               static_cast<char>(body.size()) + body;
    }
    // gpg's key ID of the packet, after checking what gpg read from it.
    std::string GpgKeyId(const std::string& packet, int algorithm, uint32_t created,
                         size_t integers) {
        // A home directory of the test's own keeps gpg away from the user's keyring; owner-only
        // permissions keep gpg from rejecting it as shared.
        const std::string home = Path("gnupg");
        std::filesystem::create_directories(home);
        std::filesystem::permissions(home, std::filesystem::perms::owner_all);
        test::WriteFile(File("packet.bin"), packet);
        // Stdout and stderr both go to gpg.out, so a failing run shows gpg's messages in the
        // expectation output.
        const std::string command = "gpg --homedir '" + home + "' --batch --list-packets '" +
                                    Path("packet.bin") + "' >'" + Path("gpg.out") + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << test::ReadFile(File("gpg.out"));
        const std::string out = test::ReadFile(File("gpg.out"));
        // Checking what gpg parsed catches a malformed packet here, rather than as an unexplained
        // ID mismatch.
        EXPECT_NE(out.find("version 4, algo " + std::to_string(algorithm) + ", created " +
                           std::to_string(created)),
                  std::string::npos)
            << out;
        // pkey[n-1] is the index of the last integer, so its presence shows that gpg read all of
        // them.
        EXPECT_NE(out.find("pkey[" + std::to_string(integers - 1) + "]"), std::string::npos) << out;
        // gpg prints the key ID in upper-case hex, and After stops at the first character that is
        // not one.
        std::string id = After(out, "keyid: ", "0123456789ABCDEF");
        EXPECT_EQ(id.size(), 16u) << out;
        // The ID is lower-cased to compare with the key's attributes.
        for (char& c : id)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return id;
    }
    // A missing attribute fails the expectation and returns an empty string.
    static std::string Attribute(const CKrelKey& key, const char* name) {
        CAttributes::e_types type;
        std::string value;
        EXPECT_TRUE(key.Status().Get(name, type, value)) << name;
        return value;
    }
};

TEST_F(OpenPGPIdentity, RsaKeyIdMatchesGpg) {
    // The creation time goes into both the key and the packet: the version 4 fingerprint hashes
    // it, so the IDs agree only if both use the same value.
    const auto key = MakePublicKey("rsa1024", "RSA", "peer@example.org", 1262304000);
    // The integers as OpenSSL reads them from the key's DER.
    test::WriteFile(File("rsa.der"), DecodePublicKeyText(key->GetPubKey()));
    // -modulus prints "Modulus=" followed by hex digits; the digits after '=' get a "0x" prefix
    // below so Integer parses them as hex.
    const std::string modulus =
        OpenSsl("rsa -pubin -inform DER -in " + Path("rsa.der") + " -noout -modulus");
    const std::string text =
        OpenSsl("rsa -pubin -inform DER -in " + Path("rsa.der") + " -noout -text");
    // The text form shows the exponent in decimal first, such as "Exponent: 65537 (0x10001)"; only
    // the leading decimal digits are kept.
    const std::string exponent = After(text, "Exponent: ", "0123456789");
    ASSERT_FALSE(exponent.empty()) << text;
    const CryptoPP::Integer n(("0x" + modulus.substr(modulus.find('=') + 1)).c_str());
    const CryptoPP::Integer e(exponent.c_str());
    // In OpenPGP, algorithm 1 is RSA, with n and e as its two integers.
    const std::string id = GpgKeyId(Packet(1262304000, 1, {n, e}), 1, 1262304000, 2);

    EXPECT_EQ(Attribute(*key, "PGPEncrypterId"), id);
    EXPECT_EQ(Attribute(*key, "PGPSignerId"), id); // one key serves both
    const std::string hash = Attribute(*key, "PGPEncrypterHash");
    EXPECT_EQ(hash.size(), 50u); // 20 bytes in groups of two, each followed by a blank
    std::string digits = hash;
    std::erase(digits, ' ');
    // The last 16 hex digits (8 bytes) of the fingerprint are the version 4 key ID.
    EXPECT_EQ(digits.substr(24), id);
}

TEST_F(OpenPGPIdentity, DsaSignerKeyIdMatchesGpg) {
    const auto key = MakePublicKey("elgamal-dsa1024", "ElGamal/DSA", "peer@example.org");
    // The signer variant uses "signerCreationDate" when the key has one.
    key->Properties().SetTime("signerCreationDate", 1300000000);
    CryptoPP::ByteQueue queue;
    const std::string der = DecodePublicKeyText(key->GetPubKey());
    // The public DER is two BER structures one after the other, ElGamal first and then DSA. The
    // queue is read in order, so the ElGamal key must be decoded before the DSA key.
    queue.Put(reinterpret_cast<const CryptoPP::byte*>(der.data()), der.size());
    ElGamalOldFormatKeys::PublicKey skipped;
    skipped.BERDecode(queue);
    CryptoPP::DSA::PublicKey dsa;
    dsa.BERDecode(queue);
    const auto& group = dsa.GetGroupParameters();
    // In OpenPGP, algorithm 17 is DSA, with integers in the order p, q, g, y.
    const std::string id = GpgKeyId(Packet(1300000000, 17,
                                           {group.GetModulus(), group.GetSubgroupOrder(),
                                            group.GetSubgroupGenerator(), dsa.GetPublicElement()}),
                                    17, 1300000000, 4);
    EXPECT_EQ(Attribute(*key, "PGPSignerId"), id);
    // The encrypter is the ElGamal key (algorithm 16) of the key's own creation time.
    EXPECT_NE(Attribute(*key, "PGPEncrypterId"), id);
    // This is 2048/8, matching the "2048/1024" size text of this fixture in the test below.
    EXPECT_EQ(Attribute(*key, "ElGamalModulusSize"), "256");

    // Schemes without an OpenPGP form copy the key's own hash and identifier.
    const auto ecp = MakePublicKey("ecp256", "ECP", "peer@example.org");
    // The hash and identifier are copied unchanged, in the same text forms as GetHash and
    // GetIdText.
    EXPECT_EQ(Attribute(*ecp, "PGPSignerHash"), ecp->GetHash());
    EXPECT_EQ(Attribute(*ecp, "PGPEncrypterId"), ecp->GetIdText());
}

// Our keys sign, verify, encrypt and decrypt with OpenSSL's command line on the other side.
class KeyInterop : public KrelKeyTest {
protected:
    // OpenSSL makes a key (left as NAME.pem and NAME.pub.pem); we hold it as a CKrelKey.
    std::unique_ptr<CKrelKey> OpenSslKey(const std::string& name, const std::string& options,
                                         const std::string& cipher,
                                         const std::string& privatePrefix = {},
                                         const std::string& publicPrefixDer = {}) {
        std::string publicDer, privateDer;
        // The helper leaves NAME.pem and NAME.pub.pem for the OpenSSL side and returns both halves
        // as DER.
        OpenSslKeyDer(name, options, publicDer, privateDer);
        CKrelKey::Fields fields;
        fields.email = "me@example.org";
        fields.cipher = cipher;
        // A prefix DER is put in front so that a two-structure public key (ElGamal, then DSA) can
        // be built.
        fields.publicKey = EncodePublicKeyText(publicPrefixDer + publicDer);
        auto key = std::make_unique<CKrelKey>(fields);
        EXPECT_TRUE(
            key->SetPrivateKey(privatePrefix + EncodePrivateKeyText(privateDer), "pw", false));
        EXPECT_TRUE(key->Open("pw")) << name;
        return key;
    }

    void CheckSignatures(const CKrelKey& key, const std::string& name, bool dsaStyle) {
        const std::string message = "signed on one side, checked on the other";
        test::WriteFile(File("msg.bin"), message);
        const auto ours = key.Sign(message);
        ASSERT_TRUE(ours) << name;
        // In DSA style, our fixed-width signature is converted to the DER form OpenSSL reads.
        test::WriteFile(File("sig.bin"), dsaStyle ? test::DsaSignatureToDer(*ours) : *ours);
        // OpenSSL hashes with SHA-1 here, so the key's signature scheme must use SHA-1 to agree in
        // both directions.
        EXPECT_NE(OpenSsl("dgst -sha1 -verify " + Path(name + ".pub.pem") + " -signature " +
                          Path("sig.bin") + " " + Path("msg.bin"))
                      .find("Verified OK"),
                  std::string::npos)
            << name;
        OpenSsl("dgst -sha1 -sign " + Path(name + ".pem") + " -out " + Path("sig2.bin") + " " +
                Path("msg.bin"));
        std::string theirs = test::ReadFile(File("sig2.bin"));
        // The DER signature is converted back to our width, taken from our own signature's size.
        if (dsaStyle)
            theirs = test::DsaSignatureFromDer(theirs, ours->size());
        EXPECT_TRUE(key.Verify(message, theirs)) << name;
        EXPECT_FALSE(key.Verify(message + ".", theirs)) << name;
    }
};

TEST_F(KeyInterop, Rsa) {
    const auto key = OpenSslKey("rsa", "-algorithm RSA -pkeyopt rsa_keygen_bits:1024", "RSA");
    CheckSignatures(*key, "rsa", false);
    // RSAES-OAEP with SHA-1 both ways, and PKCS #1 v1.5 through the scheme suffix.
    const struct {
        const char* suffix;
        const char* options;
    } paddings[] = {
        {"", "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 -pkeyopt rsa_mgf1_md:sha1"},
        {"PKCS1", "-pkeyopt rsa_padding_mode:pkcs1"},
    };
    for (const auto& p : paddings) {
        // Our encryption is decrypted by OpenSSL first; then OpenSSL's encryption is decrypted by
        // ours.
        const auto ours = key->Encrypt("session key", p.suffix);
        ASSERT_TRUE(ours) << p.suffix;
        test::WriteFile(File("c.bin"), *ours);
        OpenSsl("pkeyutl -decrypt -inkey " + Path("rsa.pem") + " " + p.options + " -in " +
                Path("c.bin") + " -out " + Path("p.bin"));
        EXPECT_EQ(test::ReadFile(File("p.bin")), "session key") << p.suffix;
        test::WriteFile(File("m.bin"), "other key");
        OpenSsl("pkeyutl -encrypt -pubin -inkey " + Path("rsa.pub.pem") + " " + p.options +
                " -in " + Path("m.bin") + " -out " + Path("c2.bin"));
        EXPECT_EQ(key->Decrypt(test::ReadFile(File("c2.bin")), p.suffix), "other key") << p.suffix;
    }
}

// The DSA half of an "ElGamal/DSA" key comes from OpenSSL; OpenSSL has no ElGamal, so the
// ElGamal half (the fixture's) encrypts and decrypts here.
TEST_F(KeyInterop, ElGamalDsa) {
    // The DSA parameters use a 160-bit q with a 1024-bit p.
    OpenSsl("genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:1024 -pkeyopt "
            "dsa_paramgen_q_bits:160 -out " +
            Path("dsap.pem"));
    // The fixture's ElGamal key is the first DER structure of its texts.
    const test::KeyTexts fixture = FixtureKey("elgamal-dsa1024");
    CryptoPP::ByteQueue queue;
    const std::string privateDer = DecodePrivateKeyText(fixture.privateText);
    queue.Put(reinterpret_cast<const CryptoPP::byte*>(privateDer.data()), privateDer.size());
    ElGamalOldFormatKeys::PrivateKey elGamal;
    // BERDecode reads only the first structure from the queue, the ElGamal private key; the DSA
    // half that follows is ignored.
    elGamal.BERDecode(queue);
    ElGamalOldFormatKeys::PublicKey elGamalPublic;
    elGamal.MakePublicKey(elGamalPublic);
    std::string elGamalDer, elGamalPublicDer;
    // Each sink writes into its own string, so the two DER encodings stay separate.
    CryptoPP::StringSink a(elGamalDer), b(elGamalPublicDer);
    elGamal.DEREncode(a);
    elGamalPublic.DEREncode(b);

    // The prefixes put the ElGamal structures before OpenSSL's DSA ones, the same order that
    // DsaSignerKeyIdMatchesGpg decodes.
    const auto key = OpenSslKey("dsa", "-paramfile " + Path("dsap.pem"), "ElGamal/DSA",
                                EncodePrivateKeyText(elGamalDer), elGamalPublicDer);
    CheckSignatures(*key, "dsa", true);
    const auto cipherText = key->Encrypt("session key");
    ASSERT_TRUE(cipherText);
    EXPECT_EQ(key->Decrypt(*cipherText), "session key");
    // A ciphertext one byte short is refused with an empty optional.
    EXPECT_FALSE(key->Decrypt(cipherText->substr(1)));
}

TEST_F(KeyInterop, Ecdsa) {
    const auto key = OpenSslKey("ec",
                                "-algorithm EC -pkeyopt ec_paramgen_curve:P-256 -pkeyopt "
                                "ec_param_enc:named_curve",
                                "ECP");
    CheckSignatures(*key, "ec", true);
    const auto cipherText = key->Encrypt("session key"); // ECIES: no OpenSSL counterpart
    ASSERT_TRUE(cipherText);
    EXPECT_EQ(key->Decrypt(*cipherText), "session key");
}

// A known key is never reported as changed because its text has another line form.
TEST(KrelKeyEquality, ComparesKeyMaterial) {
    const auto stored = MakePublicKey("rsa1024", "RSA", "peer@example.org");
    // The padded one-line Base64 of the same DER differs from the stored text, as the assertion
    // requires.
    const std::string oneLine = Base64EncodePadded(DecodePublicKeyText(stored->GetPubKey()));
    ASSERT_NE(oneLine, stored->GetPubKey());
    auto received = MakePublicKey("rsa1024", "RSA", "peer@example.org");
    received->Properties().SetString(keyattr::kPubKey, oneLine.c_str());
    // Equal because the decoded key material is compared, not the text.
    EXPECT_TRUE(stored->IsEqual(received.get()));

    const struct {
        const char* what;
        const char* service;
        const char* email;
        // A nonzero value replaces the identifier through kId.
        uint64_t id; // 0: keep
        bool equal;
    } cases[] = {
        {"same", "MSN", "peer@example.org", 0, true},
        {"wildcard service", "*", "peer@example.org", 0, true},
        {"empty service", "", "peer@example.org", 0, true},
        {"other service", "ICQ/AIM", "peer@example.org", 0, false},
        {"other email", "MSN", "other@example.org", 0, false},
        {"other identifier", "MSN", "peer@example.org", 42, false},
    };
    for (const auto& c : cases) {
        auto other = MakePublicKey("rsa1024", "RSA", c.email);
        other->Properties().SetString(keyattr::kService, c.service);
        if (c.id != 0)
            other->Properties().SetInt64(keyattr::kId, c.id);
        EXPECT_EQ(stored->IsEqual(other.get()), c.equal) << c.what;
    }
    // Secret keys compare key material and identifier only; a secret key never equals a
    // public one.
    const auto secret = MakeSecretKey("rsa1024", "RSA", "me@example.org", "pw");
    // Different email and password still compare equal: only the material and identifier count.
    auto secret2 = MakeSecretKey("rsa1024", "RSA", "*", "other");
    EXPECT_TRUE(secret->IsEqual(secret2.get()));
    EXPECT_FALSE(secret->IsEqual(stored.get()));
    EXPECT_FALSE(secret->IsEqual(nullptr));
    // Different key material, so not equal.
    EXPECT_FALSE(secret->IsEqual(MakeSecretKey("ecp256", "ECP", "me@example.org", "pw").get()));
}

TEST(KrelKeyText, DisplayNameSizeAndMatchers) {
    const auto rsa = MakeSecretKey("rsa1024", "RSA", "me@example.org", "");
    rsa->SetName("Me");
    // The display name is the name followed by the email in angle brackets; with the email "*" it
    // is the name alone (see below).
    EXPECT_EQ(rsa->GetDisplayName(), "Me <me@example.org>");
    EXPECT_EQ(rsa->GetSizeText(), "1024");
    EXPECT_EQ(rsa->GetSize(), 1024u);
    const auto elGamal = MakePublicKey("elgamal-dsa1024", "ElGamal/DSA", "*");
    elGamal->SetName("Them");
    EXPECT_EQ(elGamal->GetDisplayName(), "Them");
    // ElGamal/DSA reports two sizes separated by '/'.
    EXPECT_EQ(elGamal->GetSizeText(), "2048/1024");
    const auto unknown = MakePublicKey("rsa1024", "Foo", "peer@example.org");
    // An unknown cipher gives the literal "Size" and a hash of "-".
    EXPECT_EQ(unknown->GetSizeText(), "Size");
    EXPECT_EQ(unknown->GetHash(), "-");

    // In loose mode, "*", an empty service or an absent wanted service matches anything. Strict
    // mode accepts only a case-insensitive equal name, "*" against "*", or empty against absent.
    const struct {
        const char* keyService;
        std::optional<std::string_view> wanted;
        bool loose, strict;
    } services[] = {
        {"MSN", "msn", true, true}, {"MSN", "ICQ/AIM", false, false},   {"*", "MSN", true, false},
        {"", "MSN", true, false},   {"MSN", std::nullopt, true, false}, {"MSN", "*", true, false},
        {"*", "*", true, true},     {"", std::nullopt, true, true},
    };
    for (const auto& s : services) {
        rsa->Properties().SetString(keyattr::kService, s.keyService);
        EXPECT_EQ(rsa->MatchesService(s.wanted, false), s.loose) << s.keyService;
        EXPECT_EQ(rsa->MatchesService(s.wanted, true), s.strict) << s.keyService;
    }

    // The key's email may list several addresses separated by ';' or ','. Blanks are trimmed and
    // case is ignored, and the account may also be a list. "*" never matches, and neither does an
    // absent account.
    const struct {
        const char* keyEmail;
        std::optional<std::string_view> account;
        bool matches;
    } accounts[] = {
        {"Me@Example.org", "me@example.org", true},
        {"a@x.org; me@example.org", "me@example.org", true},
        {"a@x.org,b@x.org", " c@x.org ;B@X.ORG", true},
        {"*", "me@example.org", false},
        {"*;a@x.org", "*", false},
        {"me@example.org", std::nullopt, false},
    };
    for (const auto& a : accounts) {
        rsa->Properties().SetString(keyattr::kEmail, a.keyEmail);
        EXPECT_EQ(rsa->MatchesAccount(a.account), a.matches) << a.keyEmail;
    }

    rsa->Properties().SetString(keyattr::kCipher, "RSA/RSA");
    // The empty pattern matches any cipher.
    EXPECT_TRUE(rsa->MatchesCipher(""));
    // A trailing '*' asks for a prefix compare, which keeps case.
    EXPECT_TRUE(rsa->MatchesCipher("RSA*"));
    EXPECT_FALSE(rsa->MatchesCipher("rsa*")); // a prefix compares with case
    // A whole name compares without case, but must match exactly: "RSA" is not "RSA/RSA".
    EXPECT_TRUE(rsa->MatchesCipher("rsa/rsa"));
    EXPECT_FALSE(rsa->MatchesCipher("RSA"));

    // With no expiration date set, the key never expires.
    EXPECT_FALSE(rsa->IsExpired());
    // The value is seconds since the epoch, and 1000 is long past.
    rsa->Properties().SetTime(keyattr::kExpirationDate, 1000);
    EXPECT_TRUE(rsa->IsExpired());
    rsa->Properties().SetTime(keyattr::kExpirationDate, 4102444800); // 2100
    EXPECT_FALSE(rsa->IsExpired());
}

TEST(KrelKeyCompletion, RefusesAndMarksUnusableKeys) {
    // A public text that no scheme can read is a key of unknown size: unusable.
    const auto garbage = MakePublicKey("rsa1024", "RSA", "peer@example.org");
    // The text is readable Base64, yet no scheme parses it.
    garbage->Properties().SetString(keyattr::kPubKey, "AAAAAAAA");
    // Completion still succeeds, but the key gets "-" for a hash and a size of 0.
    EXPECT_TRUE(garbage->CheckAndComplete());
    EXPECT_EQ(garbage->GetHash(), "-");
    EXPECT_EQ(garbage->GetSize(), 0u);
    // No public key, or a public key without an account: not a key at all.
    CKrelKey empty;
    EXPECT_FALSE(empty.CheckAndComplete());
    // An empty key defaults to MSN, RSA and kUnknownKeyId.
    EXPECT_EQ(empty.GetService(), "MSN");
    EXPECT_EQ(empty.GetCipher(), "RSA");
    EXPECT_EQ(empty.GetId(), kUnknownKeyId);
    const auto anonymous = MakePublicKey("rsa1024", "RSA", "");
    // An empty account fails completion just as a missing public key does.
    EXPECT_FALSE(anonymous->CheckAndComplete());
}

TEST(KrelKeyClone, CopiesEverythingAndComputesForItself) {
    const auto key = MakeSecretKey("elgamal-dsa1024", "ElGamal/DSA", "me@example.org", "pw");
    ASSERT_TRUE(key->Open("pw"));
    key->SetUsageShare(0.25F);
    key->SetStorageState(7);
    // The clone is taken while the original is open.
    const std::unique_ptr<CAbstractAsymKey> clone = key->Clone();
    key->Close();
    // Closing the original leaves the clone open, so each holds its own opened state.
    EXPECT_TRUE(clone->IsOpen());
    EXPECT_EQ(clone->GetUsageShare(), 0.25F);
    EXPECT_EQ(clone->GetStorageState(), 7);
    // IsEqual compares material, so the clone still equals the now-closed original.
    EXPECT_TRUE(clone->IsEqual(key.get()));
    // The computed attributes of the clone read the clone, not the original.
    key->Properties().SetString(keyattr::kCipher, "Foo");
    CAttributes::e_types type;
    std::string size;
    EXPECT_TRUE(clone->Status().Get("ElGamalModulusSize", type, size));
    EXPECT_EQ(size, "256");
}

// Keys made empty and filled in afterwards, as stored items are read, all start as copies of one
// blank key: each reads back to its own item and computes from its own key material.
TEST(KrelKeyBlank, KeysFilledInLaterAreTheirOwn) {
    const auto rsa = MakePublicKey("rsa1024", "RSA", "one@example.org");
    const auto dsa = MakePublicKey("elgamal-dsa1024", "ElGamal/DSA", "two@example.org");
    for (CKrelKey* source : {rsa.get(), dsa.get()}) {
        const std::string item = source->MakeStorageItem(false).text;
        CXMLKeyReader reader;
        // With completion deferred, each read key starts as a copy of the blank key.
        reader.CompleteKeysLater();
        const std::unique_ptr<CAbstractAsymKey> read = reader.ReadItemText(item);
        ASSERT_NE(read, nullptr);
        auto& own = dynamic_cast<CKrelKey&>(*read);
        // Writing the read key back gives the same item text.
        EXPECT_EQ(own.MakeStorageItem(false).text, item);
        // The computed attributes of each read key come from its own material and match those of
        // its source.
        for (const char* name : {"hash", "encrypterSize", "PGPEncrypterId", "PGPSignerHash"}) {
            CAttributes::e_types type;
            std::string expected, got;
            source->Status().Get(name, type, expected);
            read->Status().Get(name, type, got);
            EXPECT_EQ(got, expected) << source->GetCipher() << " " << name;
        }
    }
    // An empty key is dated when it is made; the blank behind it stays empty.
    const auto before = static_cast<uint64_t>(std::time(nullptr));
    CKrelKey fresh;
    // The creation date is taken when the key is made, so it is no earlier than the time read just
    // before.
    EXPECT_GE(fresh.GetCreationDate(), before);
    fresh.Properties().SetString(keyattr::kEmail, "three@example.org");
    // A newly made key still has an empty email, so setting one on `fresh` did not reach the
    // blank.
    EXPECT_EQ(CKrelKey().GetEmail(), "");
}

class KeyStorage : public test::CryptoTest {};

TEST_F(KeyStorage, SavedUnderIdentifierAndEmailAndRenamed) {
    const auto key = MakeSecretKey("rsa1024", "RSA", "me@example.org", "pw");
    ASSERT_EQ(key->GetStoredNameForm(), StoredNameForm::Old); // its identifier was computed
    // While the name form is Old, the stored name uses 0xffffffffffffffff in place of the computed
    // identifier.
    const std::string oldName = "0xffffffffffffffff;me@example.org";
    const std::string newName = "0x" + key->GetIdText() + ";me@example.org";
    // Saving writes only the old name.
    ASSERT_TRUE(key->SaveToStorage());
    EXPECT_EQ(reg::ValueNames(HKEY_CURRENT_USER, kSecretKeyringPath),
              std::vector<std::string>{oldName});
    // Renaming replaces the old value with one under the computed identifier.
    ASSERT_TRUE(key->RenameStoredValue());
    EXPECT_EQ(reg::ValueNames(HKEY_CURRENT_USER, kSecretKeyringPath),
              std::vector<std::string>{newName});
    const auto stored = reg::QueryValue(HKEY_CURRENT_USER, kSecretKeyringPath, newName);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, REG_SZ);
    const std::string text(stored->data.begin(), stored->data.end());
    // The REG_SZ data ends in a terminating NUL after the item text.
    EXPECT_EQ(text, key->MakeStorageItem(false).text + std::string(1, '\0'));
    EXPECT_TRUE(text.starts_with("<item><name>Key rsa1024</name>"));

    const auto peer = MakePublicKey("ecp256", "ECP", "peer@example.org");
    // Renaming alone leaves exactly one value in the public keyring.
    ASSERT_TRUE(peer->RenameStoredValue());
    EXPECT_EQ(reg::ValueNames(HKEY_CURRENT_USER, kPublicKeyringPath).size(), 1u);
    EXPECT_TRUE(peer->RemoveFromStorage());
    EXPECT_TRUE(reg::ValueNames(HKEY_CURRENT_USER, kPublicKeyringPath).empty());
    // A second removal still succeeds.
    EXPECT_TRUE(peer->RemoveFromStorage()); // nothing left to remove is no failure
}

TEST_F(KeyStorage, SecureKeyStorageSealsTheItem) {
    CConfigManager settings;
    SetConfigManager(&settings);
    // Secure storage is turned on through the config manager.
    settings.SetInt(SecureKeyStorage, 1);
    const auto key = MakeSecretKey("rsa1024", "RSA", "me@example.org", "pw");
    const KeyStorageItem item = key->MakeStorageItem(true);
    // The setting is cleared right after the item is made, so later tests do not see it.
    ClearConfigManager();
    EXPECT_TRUE(item.secured);
    EXPECT_TRUE(item.text.starts_with("<securedItem>"));
    // The sealed text shows no "prvkey" element.
    EXPECT_EQ(item.text.find("prvkey"), std::string::npos);
    uint32_t secured = 0;
    // The key records that it was stored securely.
    EXPECT_TRUE(key->Status().GetUInt(keyattr::kSecureStorage, secured));
    EXPECT_EQ(secured, 1u);
    EXPECT_TRUE(key->GetStorageError().empty());
}

} // namespace
} // namespace krel

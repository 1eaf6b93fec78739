// The crypto service table: directly, and from inside a crypto-accessor plug-in against OpenSSL's
// command line (a key built from OpenSSL's RSA numbers decrypts OpenSSL's OAEP data, and
// OpenSSL verifies its signatures and decrypts its data; hashes by name against "openssl dgst";
// integer encodings against "openssl asn1parse").

#include "crypto/KrelCryptoImpl.h"

#include "CryptoTestSupport.h"
#include "PluginTestKey.h"
#include "ScopedEnvironment.h"
#include "TrustedScratch.h"
#include "crypto/AsymmetricCipherList.h"
#include "crypto/CryptoHelpers.h"
#include "crypto/FixedGroup.h"
#include "crypto/KrelKey.h"
#include "crypto/Plugins.h"
#include "foundation/Base64.h"

#include <cryptopp/dsa.h>
#include <cryptopp/rsa.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>

namespace krel {
namespace {

using CryptoPP::Integer;
namespace fs = std::filesystem;

// Records what the table asked of the program.
class FakeHost : public CKrelCryptoHost {
public:
    // Records the request as one text line, with absent optionals written as "-", and finds
    // nothing. Every lookup through the table therefore fails, and the calls can be compared as
    // strings.
    std::unique_ptr<CAbstractAsymKey> FindKey(std::optional<std::string_view> account,
                                              std::optional<std::string_view> service,
                                              std::string_view cipherPattern, uint32_t sizeBits,
                                              std::optional<std::string_view> idText,
                                              bool secret) override {
        std::ostringstream call;
        call << (secret ? "FindSecretKey " : "FindKey ") << account.value_or("-") << " "
             << service.value_or("-") << " " << cipherPattern << " " << sizeBits << " "
             << idText.value_or("-");
        calls.push_back(call.str());
        return nullptr;
    }
    void UpdateKey(const CAbstractAsymKey& key) override {
        calls.push_back("UpdateKey " + key.GetEmail());
    }
    void OfferPublicKey(const CAbstractAsymKey& key) override {
        calls.push_back("OfferPublicKey " + key.GetEmail());
    }
    void RegisterService(std::string_view name) override {
        calls.push_back("RegisterService " + std::string(name));
    }
    std::vector<std::string> calls;
};

// A lower-case form of test::Hex, for comparing with OpenSSL's output and with the lower-case
// digests written here.
std::string Hex(std::string_view bytes) {
    std::string hex = test::Hex(bytes);
    for (char& c : hex)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return hex;
}

// The numbers of an RSA key; MakeRsa fills u with the inverse of q modulo p.
struct RsaNumbers {
    Integer n, e, d, p, q, u;
};

// A new random RSA key of the given size, drawn from a seeded pool.
RsaNumbers MakeRsa(unsigned bits) {
    const auto pool = CreateSeededPool();
    CryptoPP::InvertibleRSAFunction key;
    key.Initialize(*pool, bits);
    return {key.GetModulus(),         key.GetPublicExponent(),
            key.GetPrivateExponent(), key.GetPrime1(),
            key.GetPrime2(),          key.GetMultiplicativeInverseOfPrime2ModPrime1()};
}

class KrelCryptoImplTest : public test::CryptoTest {
protected:
    // The arguments run: signature algorithm, encryption algorithm, encryption public numbers,
    // signature public numbers, signature private numbers, then encryption private numbers. Both
    // halves share n and e here. Either private half can be left empty to build a key with only
    // one half.
    std::unique_ptr<CAbstractAsymKey> BuildRsa(const RsaNumbers& r, bool encryptionPrivate = true,
                                               bool signaturePrivate = true) {
        const std::vector<const Integer*> pub{&r.n, &r.e};
        const std::vector<const Integer*> priv{&r.d, &r.p, &r.q, &r.u};
        const std::vector<const Integer*> none;
        return m_table.BuildKey("Name", "ann@example.com", "MSN", 2, 1700000000, 0x42, "RSA", "rsa",
                                pub, pub, signaturePrivate ? priv : none,
                                encryptionPrivate ? priv : none, "password");
    }

    FakeHost m_host;
    // Bound to the fake host, so every request the table passes on ends up in m_host.calls.
    CKrelCryptoImpl m_table{&m_host};
};

TEST_F(KrelCryptoImplTest, BuildKeyFromRawNumbers) {
    const RsaNumbers rsa = MakeRsa(1024);

    // Both private halves: an open secret key of the list's scheme, offered to the user.
    auto key = BuildRsa(rsa);
    ASSERT_TRUE(key);
    // The algorithm is given as "RSA" and "rsa", yet the cipher comes back in the list's own
    // spelling.
    EXPECT_EQ(key->GetCipher(), "RSA/RSA");
    EXPECT_TRUE(key->HasPrivateKey());
    // A key built with private numbers comes back already open.
    EXPECT_TRUE(key->IsOpen());
    EXPECT_EQ(key->GetSize(), 1024u);
    EXPECT_EQ(key->GetIdText(), "0000000000000042");
    // Building a secret key offers its public half to the host exactly once.
    EXPECT_EQ(m_host.calls, std::vector<std::string>{"OfferPublicKey ann@example.com"});
    const std::string signature = m_table.SignToBase64(key.get(), "text");
    EXPECT_TRUE(m_table.VerifyBase64(key.get(), "text", signature));
    EXPECT_FALSE(m_table.VerifyBase64(key.get(), "texT", signature));
    // The private part is stored under the password.
    key->Close();
    // Once closed, the private part opens only with the password that was passed to BuildKey.
    EXPECT_FALSE(key->Open("wrong"));
    EXPECT_TRUE(key->Open("password"));

    // Public numbers only: a public key.
    const auto publicKey = BuildRsa(rsa, false, false);
    ASSERT_TRUE(publicKey);
    EXPECT_FALSE(publicKey->HasPrivateKey());
    // Same n and e, so the public-only key verifies the signature the secret key made.
    EXPECT_TRUE(m_table.VerifyBase64(publicKey.get(), "text", signature));

    // The primes in either order, with u in either form.
    for (const bool swap : {false, true}) {
        for (const bool openPgpForm : {false, true}) {
            RsaNumbers numbers = rsa;
            if (swap)
                std::swap(numbers.p, numbers.q);
            // u is either q's inverse modulo p, as MakeRsa gives it, or p's inverse modulo q, the
            // form named openPgpForm here. With p and q swapped, this covers all four pairings.
            numbers.u =
                openPgpForm ? numbers.p.InverseMod(numbers.q) : numbers.q.InverseMod(numbers.p);
            EXPECT_TRUE(BuildRsa(numbers)) << swap << openPgpForm;
        }
    }

    struct Refused {
        const char* name;
        std::unique_ptr<CAbstractAsymKey> key;
    };
    // Changing d by 2 or u by 1 leaves numbers that no longer fit together, so the builder must
    // refuse them.
    RsaNumbers wrongD = rsa;
    wrongD.d += 2;
    RsaNumbers wrongU = rsa;
    wrongU.u += 1;
    const std::vector<const Integer*> pub{&rsa.n, &rsa.e};
    // q is null, so one private number is missing from both halves.
    const std::vector<const Integer*> partial{&rsa.d, &rsa.p, nullptr, &rsa.u};
    const std::vector<const Integer*> none;
    Refused refused[] = {
        {"one private half alone", BuildRsa(rsa, true, false)},
        {"inconsistent private exponent", BuildRsa(wrongD)},
        {"inconsistent coefficient", BuildRsa(wrongU)},
        {"a private number missing", m_table.BuildKey("N", "a@b", "MSN", 0, 0, 1, "RSA", "RSA", pub,
                                                      pub, partial, partial, "")},
        {"no signature algorithm", m_table.BuildKey("N", "a@b", "MSN", 0, 0, 1, std::nullopt, "RSA",
                                                    pub, none, none, none, "")},
        {"no email", m_table.BuildKey("N", std::nullopt, "MSN", 0, 0, 1, "RSA", "RSA", pub, pub,
                                      none, none, "")},
        {"a scheme the list does not have",
         m_table.BuildKey("N", "a@b", "MSN", 0, 0, 1, "DSA", "RSA", pub, pub, none, none, "")},
        {"unknown algorithm",
         m_table.BuildKey("N", "a@b", "MSN", 0, 0, 1, "RSA", "ECC", pub, pub, none, none, "")},
        {"a public number missing",
         m_table.BuildKey("N", "a@b", "MSN", 0, 0, 1, "RSA", "RSA", pub,
                          std::vector<const Integer*>{&rsa.n}, none, none, "")},
    };
    // Each case above must return null rather than a partial key.
    for (const Refused& r : refused)
        EXPECT_FALSE(r.key) << r.name;
}

TEST_F(KrelCryptoImplTest, ElGamalKeysCarryTheListsSchemeName) {
    const auto pool = CreateSeededPool();
    const Integer p = FixedGroupPrime();
    const Integer g = FixedGroupGenerator();
    // A random 256-bit private x in the fixed group, with its public y = g^x mod p.
    const Integer x(*pool, 256);
    const Integer y = a_exp_b_mod_c(g, x, p);
    CryptoPP::DSA::PrivateKey dsa;
    dsa.GenerateRandomWithKeySize(*pool, 1024);
    CryptoPP::DSA::PublicKey dsaPublic;
    dsa.MakePublicKey(dsaPublic);
    const auto& group = dsa.GetGroupParameters();
    const Integer dp = group.GetModulus(), dq = group.GetSubgroupOrder(), dg = group.GetGenerator(),
                  dy = dsaPublic.GetPublicElement(), dx = dsa.GetPrivateExponent();
    const std::vector<const Integer*> elgamalPublic{&p, &g, &y}, elgamalPrivate{&x},
        dsaPub{&dp, &dq, &dg, &dy}, dsaPriv{&dx};

    // The encryption algorithm is spelled "Elgamal" here; the key still stores the list's name.
    const auto key = m_table.BuildKey("N", "ann@example.com", "MSN", 0, 0, 7, "DSA", "Elgamal",
                                      elgamalPublic, dsaPub, dsaPriv, elgamalPrivate, "pw");
    ASSERT_TRUE(key);
    // Stored as the list names it, so that a lookup by the list's name finds it.
    EXPECT_EQ(key->GetCipher(), "ElGamal/DSA");
    EXPECT_TRUE(key->MatchesCipher("ElGamal/DSA"));
    // Expected 2048 bits, not the 1024 of the DSA group, so the size does not come from the
    // signature half.
    EXPECT_EQ(key->GetSize(), 2048u);
    const std::string cipherText = m_table.EncryptToBase64(key.get(), "session key");
    // A 64-byte buffer; length receives how many bytes the plaintext really has.
    std::string plain(64, '\0');
    size_t length = 0;
    ASSERT_TRUE(
        m_table.DecryptFromBase64(key.get(), cipherText, plain.data(), plain.size(), &length));
    EXPECT_EQ(plain.substr(0, length), "session key");
    EXPECT_TRUE(m_table.VerifyBase64(key.get(), "m", m_table.SignToBase64(key.get(), "m")));

    // An x that does not belong to y is no key.
    const Integer otherX = x + 1;
    const std::vector<const Integer*> wrongPrivate{&otherX};
    // Wrong x, spelled "ElGamal" this time, so only the mismatch can cause the refusal.
    EXPECT_FALSE(m_table.BuildKey("N", "a@b", "MSN", 0, 0, 7, "DSA", "ElGamal", elgamalPublic,
                                  dsaPub, dsaPriv, wrongPrivate, "pw"));
}

TEST_F(KrelCryptoImplTest, KeyOperationsWithBase64) {
    const auto key = BuildRsa(MakeRsa(1024));
    ASSERT_TRUE(key);
    const std::string cipherText = m_table.EncryptToBase64(key.get(), "0123456789");
    // The Base64 output carries no "=" padding; Padded adds it back for OpenSSL further down.
    EXPECT_EQ(cipherText.find('='), std::string::npos);
    // A short buffer takes what fits; the full length is reported.
    char small[4] = {};
    size_t length = 0;
    // The plaintext has 10 bytes and only 4 fit. The call still succeeds, fills the first 4 and
    // reports 10.
    ASSERT_TRUE(m_table.DecryptFromBase64(key.get(), cipherText, small, sizeof small, &length));
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(std::string(small, 4), "0123");

    // A null key gives an empty string or false. Empty or short ciphertext ("AAAA") fails to
    // decrypt.
    EXPECT_EQ(m_table.SignToBase64(nullptr, "x"), "");
    EXPECT_EQ(m_table.EncryptToBase64(nullptr, "x"), "");
    EXPECT_FALSE(m_table.DecryptFromBase64(nullptr, cipherText, small, 4, &length));
    EXPECT_FALSE(m_table.DecryptFromBase64(key.get(), "", small, 4, &length));
    EXPECT_FALSE(m_table.DecryptFromBase64(key.get(), "AAAA", small, 4, &length));
    EXPECT_FALSE(m_table.VerifyBase64(nullptr, "x", "AAAA"));
    // A closed key cannot sign or decrypt.
    key->Close();
    EXPECT_EQ(m_table.SignToBase64(key.get(), "x"), "");
    EXPECT_FALSE(m_table.DecryptFromBase64(key.get(), cipherText, small, 4, &length));
}

TEST_F(KrelCryptoImplTest, SessionCipherForms) {
    // A 16-byte key, each byte 0x5A.
    std::string key(16, '\x5A');
    // Checks before any work: the name must be a session cipher's, the key of its length.
    std::string buffer = "text";
    // Each call is refused: "AES" names no key size, the AES-128 key is 15 bytes, a 16-byte key is
    // passed for AES-256, and the data pointer is null. The unchanged buffer shows that nothing
    // was touched.
    EXPECT_FALSE(m_table.PackSymmetric("AES", key, buffer, true));
    EXPECT_FALSE(m_table.PackSymmetric("AES-128", key.substr(1), buffer, true));
    EXPECT_FALSE(m_table.EncryptChained("AES-256", key, buffer.data(), buffer.size()));
    EXPECT_FALSE(m_table.EncryptChained("AES-128", key, nullptr, 4));
    EXPECT_EQ(buffer, "text");

    // A chained text shorter than a block is encrypted with the key, as decryption expects it
    // (a plain tail would be readable by anyone: it is the text XOR a known block).
    for (const size_t length : {size_t{3}, size_t{15}, size_t{17}, size_t{40}}) {
        SCOPED_TRACE(length);
        const std::string text(length, 'q');
        std::string data = text;
        // Cipher names match in any case: "aes-128" here, "AES-128" for decryption.
        ASSERT_TRUE(m_table.EncryptChained("aes-128", key, data.data(), data.size()));
        std::string plainTail = text;
        const auto encryptor = CreateBlockCipherByName(
            "AES", true, reinterpret_cast<const uint8_t*>(key.data()), key.size());
        // The reference is the same text run through EncryptBufferChained with false as its last
        // argument. For texts shorter than a block, the table's result must differ from it.
        EncryptBufferChained(encryptor.get(), plainTail.data(), plainTail.size(), false);
        if (length < 16) {
            EXPECT_NE(data, plainTail);
        }
        ASSERT_TRUE(m_table.DecryptChained("AES-128", key, data.data(), data.size()));
        EXPECT_EQ(data, text);
    }

    // A packed text comes back; one that was tampered with, or packed without the CRC, does
    // not unpack.
    const std::string text = "a longer text that spans blocks";
    // The trailing zero lets CutAtZero stop the unpacked text at the original end.
    buffer = text + '\0';
    ASSERT_TRUE(m_table.PackSymmetric("Serpent-128", key, buffer, true));
    // The copy is taken before unpacking, so it holds the packed bytes.
    std::string tampered = buffer;
    ASSERT_TRUE(m_table.UnpackSymmetric("Serpent-128", key, buffer, TextMode::CutAtZero));
    EXPECT_EQ(buffer, text);
    // Flipping one bit of byte 3 must make the check fail.
    tampered[3] ^= 1;
    EXPECT_FALSE(m_table.UnpackSymmetric("Serpent-128", key, tampered, TextMode::CutAtZero));
    buffer = text + '\0';
    ASSERT_TRUE(m_table.PackSymmetric("Serpent-128", key, buffer, false));
    EXPECT_FALSE(m_table.UnpackSymmetric("Serpent-128", key, buffer, TextMode::CutAtZero));
}

TEST_F(KrelCryptoImplTest, HashesBlockCiphersAndKeys) {
    std::string digest;
    // SHA-256 of "abc" against its known digest; "SHA3" is not a name the table accepts.
    ASSERT_TRUE(m_table.HashOnce("SHA256", "abc", &digest));
    EXPECT_EQ(Hex(digest), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_FALSE(m_table.HashOnce("SHA3", "abc", &digest));
    // The hash object goes in every case, also when there is nowhere to put the digest.
    EXPECT_FALSE(m_table.HashFinal(m_table.CreateHash("MD5"), nullptr));
    // A null hash object is refused.
    EXPECT_FALSE(m_table.HashUpdate(nullptr, "x"));

    // FIPS-197's AES-128 example, through the block operations.
    std::string aesKey;
    for (int i = 0; i < 16; ++i)
        aesKey += static_cast<char>(i);
    uint8_t block[16];
    for (int i = 0; i < 16; ++i)
        block[i] = static_cast<uint8_t>(i * 0x11);
    const auto aes = m_table.CreateBlockCipher(true, "AES", aesKey);
    ASSERT_TRUE(aes);
    // With a null output, the block is processed in place, so the ciphertext is read back from
    // block.
    ASSERT_TRUE(m_table.ProcessBlock(aes.get(), block, nullptr));
    EXPECT_EQ(Hex(std::string_view(reinterpret_cast<char*>(block), 16)),
              "69c4e0d86a7b0430d8cdb78070b4c55a");
    EXPECT_EQ(m_table.GetBlockSize(aes.get()), 16);
    EXPECT_EQ(m_table.GetMinKeyLength(aes.get()), 16);
    EXPECT_EQ(m_table.GetMaxKeyLength(aes.get()), 32);
    EXPECT_EQ(m_table.GetValidKeyLength(aes.get(), 24), 24);
    // A 15-byte key and an empty key are refused; 32 bytes, AES's largest key, is accepted.
    EXPECT_FALSE(m_table.SetCipherKey(aes.get(), aesKey.substr(0, 15)));
    EXPECT_FALSE(m_table.SetCipherKey(aes.get(), ""));
    EXPECT_TRUE(m_table.SetCipherKey(aes.get(), aesKey + aesKey));
    // A null cipher reports block size 0 and cannot process a block.
    EXPECT_EQ(m_table.GetBlockSize(nullptr), 0);
    EXPECT_FALSE(m_table.ProcessBlock(nullptr, block, nullptr));
    // An unknown cipher name gives no object.
    EXPECT_FALSE(m_table.CreateBlockCipher(true, "Rot13", ""));
    // The raw pointer is freed through DeleteObject, the table's way of freeing what it hands out.
    m_table.DeleteObject(m_table.CreateBlockCipher(false, "3DES", "").release());

    // Key buffers have the cipher's key length.
    const std::string twofish = m_table.NewKeyBuffer("Twofish", true);
    EXPECT_EQ(twofish.size(), CipherKeyLengthByName("Twofish"));
    // With true, the buffer is filled with random bytes, so it is not all zeros. With false, as
    // for AES256's 32 bytes, it stays zeroed. An unknown cipher gives an empty buffer.
    EXPECT_NE(twofish, std::string(twofish.size(), '\0'));
    EXPECT_EQ(m_table.NewKeyBuffer("AES256", false), std::string(32, '\0'));
    EXPECT_EQ(m_table.NewKeyBuffer("Rot13", true), "");
}

TEST_F(KrelCryptoImplTest, IntegerEncodings) {
    struct Case {
        const char* encoding;
        long value;
        const char* hex;
    };
    // OpenPGP's own examples, and the DER and plain forms.
    const Case cases[] = {
        {"OpenPGP", 1, "000101"}, {"openpgp", 511, "000901ff"}, {"OpenPGP", 0, "0000"},
        {"DER", 511, "020201ff"}, {"BER", 128, "02020080"},     {"DER", 0, "020100"},
        {"default", 511, "01ff"}, {"default", 0, "00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.encoding) + " " + std::to_string(c.value));
        const Integer value(c.value);
        const auto bytes = m_table.IntegerToBytes(&value, c.encoding);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(Hex(*bytes), c.hex);
        // DER is not read back in this loop because BytesToInteger refuses it below.
        if (std::string_view(c.encoding) != "DER") {
            const auto back = m_table.BytesToInteger(*bytes, c.encoding);
            ASSERT_TRUE(back);
            EXPECT_EQ(*back, value);
        }
    }
    const Integer value(5);
    // An unknown encoding ("PEM") or a null value gives no bytes.
    EXPECT_FALSE(m_table.IntegerToBytes(&value, "PEM"));
    EXPECT_FALSE(m_table.IntegerToBytes(nullptr, "DER"));
    // Bytes that do not decode exactly.
    EXPECT_FALSE(m_table.BytesToInteger(test::Unhex("020201ff"), "DER")); // not a decoding
    // A trailing extra byte, and a length with no content, are both refused.
    EXPECT_FALSE(m_table.BytesToInteger(test::Unhex("020201ff00"), "BER"));
    EXPECT_FALSE(m_table.BytesToInteger(test::Unhex("0202"), "BER"));
    // A bit count of 8 does not fit 01ff, which has 9 bits; 000901 lacks its second magnitude
    // byte.
    EXPECT_FALSE(m_table.BytesToInteger(test::Unhex("000801ff"), "OpenPGP")); // bit count
    EXPECT_FALSE(m_table.BytesToInteger(test::Unhex("000901"), "OpenPGP"));   // too short
    EXPECT_FALSE(m_table.BytesToInteger(test::Unhex("00"), "OpenPGP"));
    // A one-byte default decoding, freed through DeleteObject without being checked.
    m_table.DeleteObject(m_table.BytesToInteger("\x07", "default").release());
}

TEST_F(KrelCryptoImplTest, KeyringAndProgramRequestsGoToTheHost) {
    const auto key = BuildRsa(MakeRsa(1024));
    ASSERT_TRUE(key);
    m_host.calls.clear();
    // While the key has private text, the host is asked for a secret key. With kPrvKey emptied, it
    // is asked for a public one. Both requests carry the key's account, service, cipher, size and
    // id text, as the expected calls show.
    EXPECT_FALSE(m_table.FindKeyInKeyring(key.get())); // a secret key among secret keys
    key->Properties().SetString(keyattr::kPrvKey, "");
    EXPECT_FALSE(m_table.FindKeyInKeyring(key.get()));
    // StoreKey reaches the host as UpdateKey. The empty service name never reaches it, since only
    // "ICQ" is recorded.
    m_table.StoreKey(key.get());
    m_table.RegisterService("ICQ");
    m_table.RegisterService("");
    // The optional service and id text are passed on as absent and recorded as "-".
    EXPECT_FALSE(m_table.FindKey("bob@example.com", std::nullopt, "RSA*", 0, std::nullopt));
    EXPECT_EQ(m_host.calls, (std::vector<std::string>{
                                "FindSecretKey ann@example.com MSN RSA/RSA 1024 0000000000000042",
                                "FindKey ann@example.com MSN RSA/RSA 1024 0000000000000042",
                                "UpdateKey ann@example.com",
                                "RegisterService ICQ",
                                "FindKey bob@example.com - RSA* 0 -",
                            }));

    // Without a program behind it the table answers as if each part were missing.
    CKrelCryptoImpl alone;
    EXPECT_FALSE(alone.FindKeyInKeyring(key.get()));
    EXPECT_EQ(alone.CreateKeyView(), nullptr);
    EXPECT_EQ(alone.AskKeyPassword(key.get()), 0);
    EXPECT_FALSE(alone.CheckPasswordPolicy(nullptr, "password"));
}

// ---- through a crypto-accessor plug-in, against OpenSSL ----

// The numbers of an OpenSSL RSA key from "openssl pkey -text": name -> hexadecimal.
std::map<std::string, std::string> ParseOpenSslNumbers(const std::string& text) {
    // A line that does not start with a blank begins a field named by the text before its colon,
    // and a value written inline as "(0x...)" is taken at once. Indented lines add only their hex
    // digits to the current field, so the colons between byte pairs are dropped.
    std::map<std::string, std::string> numbers;
    std::istringstream in(text);
    std::string current;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != ' ') {
            const size_t colon = line.find(':');
            current = line.substr(0, colon);
            const size_t hex = line.find("(0x");
            if (hex != std::string::npos) // "publicExponent: 65537 (0x10001)"
                numbers[current] = line.substr(hex + 3, line.find(')', hex) - hex - 3);
            continue;
        }
        for (const char c : line)
            if (std::isxdigit(static_cast<unsigned char>(c)))
                numbers[current] += c;
    }
    return numbers;
}

// Adds "=" until the length is a multiple of four, as openssl base64 -d expects.
std::string Padded(std::string base64) {
    while (base64.size() % 4 != 0)
        base64 += '=';
    return base64;
}

TEST_F(KrelCryptoImplTest, AccessorPluginAgainstOpenSsl) {
    const fs::path work = File("accessor");
    fs::create_directories(work);
    auto path = [&](const char* name) { return (work / name).string(); };

    // An RSA key made by OpenSSL, its numbers for the plug-in, and data encrypted to it.
    OpenSsl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + path("rsa.pem"));
    OpenSsl("pkey -in " + path("rsa.pem") + " -pubout -out " + path("pub.pem"));
    auto numbers = ParseOpenSslNumbers(OpenSsl("pkey -in " + path("rsa.pem") + " -text -noout"));
    // One line per number, as a letter and its hex value. The plug-in finds this folder through
    // KREL_TEST_ACCESSOR_DIR, set below.
    std::ofstream(path("rsa.txt"))
        << "n " << numbers["modulus"] << "\ne " << numbers["publicExponent"] << "\nd "
        << numbers["privateExponent"] << "\np " << numbers["prime1"] << "\nq " << numbers["prime2"]
        << "\nu " << numbers["coefficient"] << "\n";
    const std::string secret = "the session key of a conversation";
    test::WriteFile(path("secret.bin"), secret);
    // The secret is OAEP-encrypted to the public key, then written as single-line Base64 for the
    // plug-in.
    OpenSsl("pkeyutl -encrypt -pubin -inkey " + path("pub.pem") +
            " -pkeyopt rsa_padding_mode:oaep -in " + path("secret.bin") + " -out " +
            path("oaep.bin"));
    OpenSsl("base64 -A -in " + path("oaep.bin") + " -out " + path("oaep.b64"));
    const std::string message = "signed and encrypted by the plug-in";
    test::WriteFile(path("message.txt"), message);

    const std::vector<std::pair<std::string, std::string>> hashes{
        {"SHA1", "sha1"},     {"SHA256", "sha256"}, {"SHA384", "sha384"},
        {"SHA512", "sha512"}, {"MD5", "md5"},       {"RIPEMD160", "ripemd160"}};
    std::string data;
    // 3000 bytes of varied content for the hash comparisons.
    for (int i = 0; i < 3000; ++i)
        data += static_cast<char>(i * 31 + i / 7);
    test::WriteFile(path("data.bin"), data);
    std::ofstream hashNames(path("hashes.txt"));
    for (const auto& [name, openssl] : hashes)
        hashNames << name << "\n";
    hashNames.close();
    // Zero, values on either side of the 0x80 step where DER needs a leading zero byte, and the
    // full 2048-bit modulus.
    const std::vector<std::string> integers{
        "0", "1", "7f", "80", "1ff", "ffff", numbers["modulus"]};
    std::ofstream integerList(path("integers.txt"));
    for (const std::string& hex : integers)
        integerList << hex << "\n";
    integerList.close();

    // The plug-in does its work when the host hands it the table. Its folder is one whose way
    // nobody else can change, as the loader demands.
    const ::testsupport::TrustedScratch pluginFolder("accessor");
    fs::copy_file(fs::path(KREL_TEST_PLUGIN_DIR) / "accessor.so",
                  fs::path(pluginFolder.Path()) / "accessor.so");
    testsupport::ScopedEnvironment environment{{"KREL_TEST_ACCESSOR_DIR", work.c_str()}};
    {
        CPlugins plugins(::krel::testsupport::TestPluginHost());
        plugins.LoadDirectory(pluginFolder.Path(), "");
        // Exactly one accessor must load; StartAll hands it the table, and the plug-in writes
        // results.txt.
        ASSERT_EQ(plugins.CryptoAccessors().size(), 1u);
        plugins.StartAll(&m_table);
    }
    std::multimap<std::string, std::string> results;
    {
        // Each line is a word followed by its data. A multimap keeps the words that repeat: hash,
        // packed, chained and integer.
        std::istringstream in(test::ReadFile(path("results.txt")));
        for (std::string line; std::getline(in, line);) {
            const size_t blank = line.find(' ');
            results.emplace(line.substr(0, blank), line.substr(blank + 1));
        }
    }
    auto result = [&](const std::string& word) {
        const auto it = results.find(word);
        // A missing word yields "(none)", so a failed expectation shows what was absent.
        return it == results.end() ? std::string("(none)") : it->second;
    };

    EXPECT_EQ(result("cipher"), "RSA/RSA");
    EXPECT_EQ(result("open"), "1");
    EXPECT_EQ(result("decrypted"), Hex(secret));
    // The plug-in's own key offer must reach the host exactly once.
    EXPECT_TRUE(std::count(m_host.calls.begin(), m_host.calls.end(),
                           "OfferPublicKey peer@example.com") == 1);
    // OpenSSL checks the plug-in's signature and reads what it encrypted.
    test::WriteFile(path("signature.b64"), Padded(result("signature")) + "\n");
    OpenSsl("base64 -d -in " + path("signature.b64") + " -out " + path("signature.bin"));
    // OpenSSL checks it as a SHA-1 RSA signature over message.txt, using the public key.
    EXPECT_NE(OpenSsl("dgst -sha1 -verify " + path("pub.pem") + " -signature " +
                      path("signature.bin") + " " + path("message.txt"))
                  .find("Verified OK"),
              std::string::npos);
    test::WriteFile(path("encrypted.b64"), Padded(result("encrypted")) + "\n");
    OpenSsl("base64 -d -in " + path("encrypted.b64") + " -out " + path("encrypted.bin"));
    // OpenSSL's OAEP decryption of what the plug-in encrypted must give back the message.
    EXPECT_EQ(OpenSsl("pkeyutl -decrypt -inkey " + path("rsa.pem") +
                      " -pkeyopt rsa_padding_mode:oaep -in " + path("encrypted.bin")),
              message);

    // Hashes by name.
    std::map<std::string, std::string> digests;
    for (auto [it, end] = results.equal_range("hash"); it != end; ++it) {
        const size_t blank = it->second.find(' ');
        // Each hash line holds the hash name, a blank and the digest.
        digests[it->second.substr(0, blank)] = it->second.substr(blank + 1);
    }
    for (const auto& [name, openssl] : hashes) {
        // With -r, dgst prints the digest first, so the text up to the first blank is compared.
        const std::string line = OpenSsl("dgst -" + openssl + " -r " + path("data.bin"));
        EXPECT_EQ(digests[name], line.substr(0, line.find(' '))) << name;
    }

    // Packed and chained round trips of every session cipher.
    int roundTrips = 0;
    for (const char* word : {"packed", "chained"})
        for (auto [it, end] = results.equal_range(word); it != end; ++it, ++roundTrips)
            EXPECT_EQ(it->second.back(), '1') << word << " " << it->second;
    // The total number of packed and chained lines the plug-in is expected to report.
    EXPECT_EQ(roundTrips, 5 + 5 * 6);

    // Integer encodings: DER as OpenSSL writes it; every form reads back.
    int checked = 0;
    for (auto [it, end] = results.equal_range("integer"); it != end; ++it, ++checked) {
        std::istringstream fields(it->second);
        std::string hex, word, openPgp, der, plain, back;
        // Fields come as the hex value, then label and value pairs; the labels are read into word
        // and ignored.
        fields >> hex >> word >> openPgp >> word >> der >> word >> plain >> word >> back;
        // OpenSSL's DER encoding of the same INTEGER is the reference for the plug-in's DER bytes.
        OpenSsl("asn1parse -genstr INTEGER:0x" + hex + " -noout -out " + path("int.der"));
        EXPECT_EQ(der, Hex(test::ReadFile(path("int.der")))) << hex;
        EXPECT_EQ(back, "1") << hex;
        const Integer value(("0x" + hex).c_str());
        // The first two OpenPGP bytes must be the bit count, high byte first; for 1ff that is
        // 0009.
        EXPECT_EQ(openPgp.substr(0, 4), Hex(std::string{static_cast<char>(value.BitCount() >> 8),
                                                        static_cast<char>(value.BitCount())}))
            << hex;
    }
    // One integer line for each value listed in integers.txt.
    EXPECT_EQ(checked, static_cast<int>(integers.size()));
}

} // namespace
} // namespace krel

#pragma once

#include <atomic>
#include <cryptopp/cryptlib.h>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krel {

// One public-key scheme of the system: a full name such as "RSA" or "ElGamal/DSA/PKCS1" and
// a key size. Keys are stored as texts: the private text is the DER encoding of the private
// key(s) in upper-case hexadecimal, the public text the DER encoding of the public key(s) in
// Base64 with '=' padding, in lines of 72 characters each ending with a line feed. With a
// signature scheme a key holds two keys in sequence, the encryption key first.
//
// Every object handed out is new and owned by the caller; a text that does not decode (or
// holds the wrong kind of key) gives null.
class BaseAsymCipherEntry {
public:
    BaseAsymCipherEntry(std::string padding, std::string algorithm, std::string signatureScheme,
                        int keyBits, int signatureKeyBits);
    virtual ~BaseAsymCipherEntry();
    BaseAsymCipherEntry(const BaseAsymCipherEntry&) = delete;
    BaseAsymCipherEntry& operator=(const BaseAsymCipherEntry&) = delete;

    const std::string& Padding() const { return m_padding; }
    const std::string& Algorithm() const { return m_algorithm; }
    const std::string& SignatureScheme() const { return m_signatureScheme; }
    bool HasSignatureScheme() const { return !m_signatureScheme.empty(); }
    int KeyBits() const { return m_keyBits; }
    int SignatureKeyBits() const { return m_signatureKeyBits; }

    // The algorithm, then "/" and the signature scheme, then "/" and the padding, when set.
    std::string GetFullName() const;
    // "RSA - 2048 bits", "RSA/RSA - 2048/1024 bits", "Elliptic Curve over GF(p) - 256 bits".
    virtual std::string GetDescription() const;

    // Generates a key pair with the entry's sizes (or the given ones when not 0). False when
    // a size the scheme needs is missing or the library fails. The stop flag is not read.
    [[nodiscard]] virtual bool GenerateKeyPair(std::string& publicText, std::string& privateText,
                                               CryptoPP::RandomNumberGenerator& rng,
                                               const std::atomic<bool>* stop = nullptr,
                                               int keyBits = 0, int signatureKeyBits = 0) const = 0;

    [[nodiscard]] virtual std::unique_ptr<CryptoPP::PK_Decryptor>
    CreateDecryptor(std::string_view privateText) const = 0;
    [[nodiscard]] virtual std::unique_ptr<CryptoPP::PK_Encryptor>
    CreateEncryptor(std::string_view publicText) const = 0;
    [[nodiscard]] virtual std::unique_ptr<CryptoPP::PK_Signer>
    CreateSigner(std::string_view privateText) const = 0;
    [[nodiscard]] virtual std::unique_ptr<CryptoPP::PK_Verifier>
    CreateVerifier(std::string_view publicText) const = 0;

    // The sizes in bits of the keys in a public text, read in one pass: the encryption key's
    // (its modulus, or its subgroup order when it has none) and the signature key's (0 for an
    // entry without a signature scheme); nothing when the text gives no encryptor
    // (CreateEncryptor would fail).
    struct PublicKeyBits {
        int encryption = 0;
        int signature = 0;
    };
    [[nodiscard]] std::optional<PublicKeyBits> ReadPublicKeyBits(std::string_view publicText) const;
    // The same from the key bytes of a public text (DecodePublicKeyText).
    [[nodiscard]] virtual std::optional<PublicKeyBits>
    ReadPublicKeyBitsOfDer(std::string_view der) const = 0;
    // The encryption key's size; the entry's key bits when the text gives no encryptor.
    int GetKeyBits(std::string_view publicText) const;
    // The signature key's size; 0 when the text gives no encryptor.
    int GetSignatureKeyBits(std::string_view publicText) const;

    // What a public text received from elsewhere holds. valid: every key of the text decodes
    // and passes the library's full validation of its group and values (an elliptic key's
    // point lies on its named curve and in its subgroup). modulusBits: the smallest modulus
    // among its keys (RSA, DSA and ElGamal), 0 when none has one (elliptic keys).
    struct PublicKeyCheck {
        bool valid = false;
        int modulusBits = 0;
    };
    [[nodiscard]] virtual PublicKeyCheck CheckPublicKey(std::string_view publicText) const = 0;

private:
    std::string m_padding;
    std::string m_algorithm;
    std::string m_signatureScheme;
    int m_keyBits;
    int m_signatureKeyBits;
};

// The ten schemes, in this order (index = position):
//  0 "RSA" 2048, 1 "RSA" 1024, 2 "RSA/RSA", 3 "RSA/RSA/PKCS1", 4 "RSA/PKCS1", 5 "ECP/PKCS1",
//  6 "ECP", 7 "ElGamal/DSA/PKCS1", 8 "ElGamal/DSA", 9 "EC2N".
// Built once; the entries never change, so they may be used from any thread.
class AsymmetricCipherList {
public:
    AsymmetricCipherList();
    virtual ~AsymmetricCipherList();
    AsymmetricCipherList(const AsymmetricCipherList&) = delete;
    AsymmetricCipherList& operator=(const AsymmetricCipherList&) = delete;

    int GetCount() const { return static_cast<int>(m_entries.size()); }
    // The entry at the index; the first entry when the index is out of range.
    const BaseAsymCipherEntry* GetEntry(int index) const;
    // The first entry with that full name (case ignored) and, when bits is not 0, those key
    // bits; null when none.
    const BaseAsymCipherEntry* Find(std::string_view fullName, int bits) const;

private:
    std::vector<std::unique_ptr<BaseAsymCipherEntry>> m_entries;
};

// The library builds the stateless helpers of a scheme (message encodings, the key agreement,
// derivation and symmetric parts, the signature algorithms) on first use, each in its own
// lazily made singleton; two threads using a scheme for the first time at once would race on
// it. This builds all of them, for every scheme of the list and the system's signatures, once
// for the whole program; every function here that makes a scheme object calls it first, and
// so must any code that makes a scheme object of its own.
void PrepareSchemeHelpers();

// The program's one list, built on first use. Its entries never change, so it may be used from
// any thread.
const AsymmetricCipherList& GetAsymmetricCipherList();

// The text of one or two key objects (each DER-encoded, the first before the second):
// "HEX" (case ignored) gives upper-case hexadecimal, "Base64" or "Base32" (or no format)
// the public-key text form; any other format, or no key, gives an empty text.
[[nodiscard]] std::string EncodeKeyMaterial(const CryptoPP::ASN1Object* first,
                                            const CryptoPP::ASN1Object* second,
                                            std::optional<std::string_view> format = std::nullopt);

// The two text forms of DER bytes, and their decoders. The decoders skip characters outside
// their alphabet (line breaks, blanks); the Base64 decoder stops at '='.
[[nodiscard]] std::string EncodePrivateKeyText(std::string_view der);
[[nodiscard]] std::string EncodePublicKeyText(std::string_view der);
[[nodiscard]] std::string DecodePrivateKeyText(std::string_view text);
[[nodiscard]] std::string DecodePublicKeyText(std::string_view text);

// Operations with the scheme objects that turn every library exception into an empty
// result. Random values come from a pool seeded by the operating system.
[[nodiscard]] std::optional<std::string> PublicKeyEncrypt(const CryptoPP::PK_Encryptor& encryptor,
                                                          std::string_view plainText);
[[nodiscard]] std::optional<std::string> PrivateKeyDecrypt(const CryptoPP::PK_Decryptor& decryptor,
                                                           std::string_view cipherText);
[[nodiscard]] std::optional<std::string> SignMessage(const CryptoPP::PK_Signer& signer,
                                                     std::string_view message);
[[nodiscard]] bool VerifyMessage(const CryptoPP::PK_Verifier& verifier, std::string_view message,
                                 std::string_view signature);

} // namespace krel

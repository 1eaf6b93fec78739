/*
 * Builds the table of asymmetric cipher entries (RSA with OAEP or PKCS #1 encryption, elliptic
 * curves over GF(p) and GF(2^n), and ElGamal paired with DSA). Each entry turns key texts into
 * Crypto++ encryptors, decryptors, signers and verifiers, reads key sizes, checks public keys and
 * generates key pairs. Key material travels as DER: private keys as hexadecimal text and public
 * keys as wrapped Base64, with a two-key scheme storing the encryption key first and the signature
 * key after it. Creators and readers first call PrepareSchemeHelpers, so the library's shared
 * helpers are built once under one flag. The free functions at the end wrap encryption,
 * decryption, signing and verification, turning library exceptions into empty results.
 */
#include "crypto/AsymmetricCipherList.h"

#include "crypto/CryptoHelpers.h"
#include "crypto/CryptoListManager.h"
#include "crypto/ElGamal_PKCS1.h"
#include "crypto/FixedGroup.h"
#include "foundation/Base64.h"
#include "foundation/Utilities.h"

#include <algorithm>
#include <cryptopp/asn.h>
#include <cryptopp/dsa.h>
#include <cryptopp/ec2n.h>
#include <cryptopp/eccrypto.h>
#include <cryptopp/ecp.h>
#include <cryptopp/misc.h>
#include <cryptopp/oids.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pssr.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>
#include <cstdio>
#include <map>
#include <mutex>
#include <type_traits>

namespace krel {
namespace {

using CryptoPP::Integer;

// Bytes that are wiped when they go (decoded key material).
struct WipedBytes {
    // Decoded DER of a key; the destructor wipes its size bytes, so a private key read into it
    // leaves no readable copy once it goes out of scope.
    std::string bytes;
    ~WipedBytes() {
        CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(bytes.data()), bytes.size());
    }
};

// Appends the key's DER encoding to out. The encoding is made in a byte queue, whose pages
// are wiped secure blocks, and out grows only into a new buffer of the final size with the old
// one wiped: a private key leaves no copy behind in freed memory.
void AppendDer(const CryptoPP::ASN1Object& key, std::string& out) {
    CryptoPP::ByteQueue queue;
    key.DEREncode(queue);
    // The queue holds exactly the one encoding just written, so the bytes it can give are the
    // encoded length.
    const auto length = static_cast<size_t>(queue.MaxRetrievable());
    // When the capacity is already large enough, the resize below works in place and no
    // reallocation can leave an unwiped copy of earlier key bytes.
    if (out.capacity() < out.size() + length) {
        std::string grown;
        grown.reserve(out.size() + length);
        grown.append(out);
        // The old buffer is wiped before the swap; after the swap it belongs to grown, which frees
        // it at the end of this block.
        CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(out.data()), out.size());
        out.swap(grown);
    }
    const size_t at = out.size();
    out.resize(at + length);
    // resize has filled the new tail with zeros; Get then copies the encoding over them from the
    // queue.
    queue.Get(reinterpret_cast<CryptoPP::byte*>(out.data() + at), length);
}

// The key's DER as a new string, for callers that do not append.
std::string Der(const CryptoPP::ASN1Object& key) {
    std::string out;
    AppendDer(key, out);
    return out;
}

// These typed wrappers make a caller pick the PKCS #8 private or X.509 public encoding explicitly
// instead of passing any ASN.1 object.
std::string DerPrivate(const CryptoPP::PKCS8PrivateKey& key) {
    return Der(key);
}

void AppendDerPrivate(const CryptoPP::PKCS8PrivateKey& key, std::string& out) {
    AppendDer(key, out);
}

std::string DerPublic(const CryptoPP::X509PublicKey& key) {
    return Der(key);
}

// MessageEnd marks the input as complete, so a BER decoder reading past the last key sees the end
// of the message instead of waiting for more.
void Queue(CryptoPP::ByteQueue& queue, std::string_view bytes) {
    queue.Put(reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
    queue.MessageEnd();
}

// Builds an object of type T from the key bytes; with skip set, a key read as type Skip is
// decoded and dropped first (the encryption key before the signature key).
template <class T, class Skip>
std::unique_ptr<T> LoadKeyObject(const std::string& bytes, bool skip) {
    // Any decoding failure (malformed DER, a key of another algorithm, a missing second key) is
    // caught and gives nullptr.
    try {
        CryptoPP::ByteQueue queue;
        Queue(queue, bytes);
        // The dropped object reads the first key from the queue, leaving the queue at the start of
        // the second key for T.
        if (skip)
            Skip dropped(queue);
        return std::make_unique<T>(queue);
    } catch (const CryptoPP::Exception&) {
        return nullptr;
    }
}

// RSA and ElGamal keys report "Modulus", discrete-log and elliptic keys "SubgroupOrder"; -1 means
// neither is known. A 2048-bit RSA key gives 2048, a secp256r1 key gives 256.
int BitsOf(const CryptoPP::PublicKeyAlgorithm& object) {
    Integer value;
    const CryptoPP::CryptoMaterial& material = object.GetMaterial();
    if (material.GetValue("Modulus", value) || material.GetValue("SubgroupOrder", value))
        return static_cast<int>(value.BitCount());
    return -1;
}

// Enc and Dec double as the types to skip: a private text starts with the encryption private key
// and a public text with the encryption public key, so the signature objects of a two-key scheme
// are read after dropping that first key.
template <class Enc, class Dec, class Sig, class Ver>
class AsymCipherEntry : public BaseAsymCipherEntry {
public:
    using BaseAsymCipherEntry::BaseAsymCipherEntry;

    std::unique_ptr<CryptoPP::PK_Decryptor>
    CreateDecryptor(std::string_view privateText) const override {
        // Called before any library object is built, so the scheme helpers those objects fetch
        // from singletons already exist.
        PrepareSchemeHelpers();
        // The decoded private DER is wiped when the function returns, after the decryptor has been
        // built from it.
        const WipedBytes der{DecodePrivateKeyText(privateText)};
        return LoadKeyObject<Dec, Dec>(der.bytes, false);
    }
    std::unique_ptr<CryptoPP::PK_Encryptor>
    CreateEncryptor(std::string_view publicText) const override {
        PrepareSchemeHelpers();
        return LoadKeyObject<Enc, Enc>(DecodePublicKeyText(publicText), false);
    }
    std::unique_ptr<CryptoPP::PK_Signer> CreateSigner(std::string_view privateText) const override {
        PrepareSchemeHelpers();
        const WipedBytes der{DecodePrivateKeyText(privateText)};
        // With a signature scheme the first key (read as Dec) is dropped and the signer is built
        // from the second; without one the signer reads the same single key.
        return LoadKeyObject<Sig, Dec>(der.bytes, HasSignatureScheme());
    }
    std::unique_ptr<CryptoPP::PK_Verifier>
    CreateVerifier(std::string_view publicText) const override {
        PrepareSchemeHelpers();
        return LoadKeyObject<Ver, Enc>(DecodePublicKeyText(publicText), HasSignatureScheme());
    }

    // One decoding of the text: the encryption key, then (for a two-key scheme) the signature
    // key that follows it.
    std::optional<PublicKeyBits> ReadPublicKeyBitsOfDer(std::string_view der) const override {
        PrepareSchemeHelpers();
        CryptoPP::ByteQueue queue;
        std::unique_ptr<Enc> encryptor;
        try {
            Queue(queue, der);
            // Reading the encryptor consumes the first key, so the queue is left at the signature
            // key read further down.
            encryptor = std::make_unique<Enc>(queue);
        } catch (const CryptoPP::Exception&) {
            return std::nullopt;
        }
        // Lets a derived entry reject a key that decodes but is unusable, such as an ElGamal key
        // with too short a modulus.
        if (!AcceptsEncryptor(*encryptor))
            return std::nullopt;
        PublicKeyBits bits;
        const int encryption = BitsOf(*encryptor);
        // A key that reports neither a modulus nor a subgroup order falls back to the entry's
        // configured size.
        bits.encryption = encryption >= 0 ? encryption : KeyBits();
        if (HasSignatureScheme()) {
            try {
                const Ver verifier(queue);
                // max turns the -1 of an unknown size into 0.
                bits.signature = std::max(BitsOf(verifier), 0);
            } catch (const CryptoPP::Exception&) {
                // A missing or unreadable signature key reports 0 bits instead of failing the
                // whole read.
                bits.signature = 0;
            }
        }
        return bits;
    }

protected:
    // Whether an encryptor read from a text may be used (CreateEncryptor gives it).
    virtual bool AcceptsEncryptor(const CryptoPP::PK_Encryptor& encryptor) const {
        (void)encryptor;
        // The base accepts every encryptor that decoded.
        return true;
    }

    // A key that fails to load in the expected structure gives a value-initialized check, not a
    // validated one.
    PublicKeyCheck CheckPublicKey(std::string_view publicText) const override {
        PrepareSchemeHelpers();
        const std::string der = DecodePublicKeyText(publicText);
        const auto encryptor = LoadKeyObject<Enc, Enc>(der, false);
        // With a signature scheme the text holds a second key; without one the same key signs.
        const auto verifier =
            HasSignatureScheme() ? LoadKeyObject<Ver, Enc>(der, true) : std::unique_ptr<Ver>();
        if (!encryptor || (HasSignatureScheme() && !verifier))
            return {};
        // Starts valid with no modulus seen; each key's validation result is ANDed in.
        PublicKeyCheck check{true, 0};
        CryptoPP::AutoSeededRandomPool rng;
        // The verifier pointer is null without a signature scheme and is skipped in the loop.
        for (const CryptoPP::PublicKeyAlgorithm* key :
             {static_cast<const CryptoPP::PublicKeyAlgorithm*>(encryptor.get()),
              static_cast<const CryptoPP::PublicKeyAlgorithm*>(verifier.get())}) {
            if (key == nullptr)
                continue;
            try {
                // Level 3 is the library's most thorough validation; a throw counts as invalid.
                check.valid = check.valid && key->GetMaterial().Validate(rng, 3);
            } catch (const CryptoPP::Exception&) {
                check.valid = false;
            }
            Integer modulus;
            // The reported modulus is the smaller of the keys that have one; elliptic keys have
            // none and leave it at 0. An encryptor of 2048 bits and a verifier of 1024 bits give
            // 1024.
            if (key->GetMaterial().GetValue("Modulus", modulus)) {
                const int bits = static_cast<int>(modulus.BitCount());
                check.modulusBits =
                    check.modulusBits == 0 ? bits : std::min(check.modulusBits, bits);
            }
        }
        return check;
    }
};

using RsaOaepEncryptor = CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>::Encryptor;
using RsaOaepDecryptor = CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>::Decryptor;
using RsaPkcsEncryptor = CryptoPP::RSAES<CryptoPP::PKCS1v15>::Encryptor;
using RsaPkcsDecryptor = CryptoPP::RSAES<CryptoPP::PKCS1v15>::Decryptor;
using RsaSigner = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Signer;
using RsaVerifier = CryptoPP::RSASS<CryptoPP::PKCS1v15, CryptoPP::SHA1>::Verifier;

template <class Enc, class Dec>
class AsymRSACipherEntry final : public AsymCipherEntry<Enc, Dec, RsaSigner, RsaVerifier> {
public:
    using AsymCipherEntry<Enc, Dec, RsaSigner, RsaVerifier>::AsymCipherEntry;

    bool GenerateKeyPair(std::string& publicText, std::string& privateText,
                         CryptoPP::RandomNumberGenerator& rng, const std::atomic<bool>*,
                         int keyBits, int signatureKeyBits) const override {
        // A keyBits of 0 uses the entry's size; entries configured with size 0 therefore fail
        // unless the caller names a size.
        const int bits = keyBits ? keyBits : this->KeyBits();
        if (bits <= 0)
            return false;
        try {
            WipedBytes privateDer;
            std::string publicDer;
            auto add = [&](int size) {
                CryptoPP::InvertibleRSAFunction key;
                key.Initialize(rng, static_cast<unsigned>(size)); // public exponent 17
                // Each private key is appended into the one wiped buffer, and the public
                // counterpart is built from the same key, so both texts hold the keys in the same
                // order.
                AppendDerPrivate(key, privateDer.bytes);
                publicDer += DerPublic(CryptoPP::RSAFunction(key));
            };
            add(bits);
            // A two-key scheme signs with a second key: generate it too, or the key pair
            // could never sign.
            if (this->HasSignatureScheme()) {
                // The signature key size is the argument, else the entry's signature size, else
                // the encryption size: an "RSA/RSA" entry (sizes 0) called with keyBits 2048 and
                // signatureKeyBits 0 makes two 2048-bit keys.
                const int sigBits = signatureKeyBits           ? signatureKeyBits
                                    : this->SignatureKeyBits() ? this->SignatureKeyBits()
                                                               : bits;
                add(sigBits);
            }
            // Private DER becomes hexadecimal text, public DER wrapped Base64.
            privateText = EncodePrivateKeyText(privateDer.bytes);
            publicText = EncodePublicKeyText(publicDer);
            return true;
        } catch (const CryptoPP::Exception&) {
            return false;
        }
    }
};

// ECIES over SHA-1 without cofactor multiplication, and ECDSA over SHA-1; the same elliptic key
// serves both.
template <class EC>
using EllipticEncryptor =
    typename CryptoPP::ECIES<EC, CryptoPP::SHA1, CryptoPP::NoCofactorMultiplication,
                             false>::Encryptor;
template <class EC>
using EllipticDecryptor =
    typename CryptoPP::ECIES<EC, CryptoPP::SHA1, CryptoPP::NoCofactorMultiplication,
                             false>::Decryptor;
template <class EC>
using EllipticSigner = typename CryptoPP::ECDSA<EC, CryptoPP::SHA1>::Signer;
template <class EC>
using EllipticVerifier = typename CryptoPP::ECDSA<EC, CryptoPP::SHA1>::Verifier;

// Elliptic entries have no signature scheme, so one key both encrypts and signs, and their
// configured key size is 0.
template <class EC>
class AsymEllipticCipherEntry final
    : public AsymCipherEntry<EllipticEncryptor<EC>, EllipticDecryptor<EC>, EllipticSigner<EC>,
                             EllipticVerifier<EC>> {
public:
    // Chooses between binary-field and prime-field curves in descriptions and key generation.
    static constexpr bool kBinaryField = std::is_same_v<EC, CryptoPP::EC2N>;

    AsymEllipticCipherEntry(std::string padding, std::string algorithm)
        : AsymEllipticCipherEntry::AsymCipherEntry(std::move(padding), std::move(algorithm), "", 0,
                                                   0) {}

    std::string GetDescription() const override {
        char text[96];
        std::snprintf(text, sizeof text, "Elliptic Curve over %s - %d bits",
                      kBinaryField ? "GF(2^n)" : "GF(p)", this->KeyBits());
        return text;
    }

    // A key on a named curve (the form keys are written in) is read against the curve's
    // parameters, built once per curve and thread: building them from the curve's name is
    // most of the work of decoding such a key. The same structure, algorithm, curve and point
    // are required as by the full decoding, which reads every other form.
    std::optional<BaseAsymCipherEntry::PublicKeyBits>
    ReadPublicKeyBitsOfDer(std::string_view der) const override {
        PrepareSchemeHelpers();
        try {
            CryptoPP::ByteQueue queue;
            Queue(queue, der);
            CryptoPP::BERSequenceDecoder info(queue);
            CryptoPP::BERSequenceDecoder algorithm(info);
            const CryptoPP::OID id(algorithm);
            CryptoPP::byte next = 0;
            // Peek returns 0 when nothing follows the algorithm identifier; a key of another
            // algorithm, or with explicit curve parameters instead of a curve identifier, goes to
            // the full decoding.
            if (id != CryptoPP::ASN1::id_ecPublicKey() || algorithm.Peek(next) == 0 ||
                next != CryptoPP::OBJECT_IDENTIFIER)
                return AsymEllipticCipherEntry::AsymCipherEntry::ReadPublicKeyBitsOfDer(der);
            const CryptoPP::OID curve(algorithm);
            // Throws when the algorithm sequence holds more than the curve identifier, so such
            // keys are rejected as by the full decoding.
            algorithm.MessageEnd();
            // An unknown curve throws inside GroupOf and ends in the catch below as nullopt.
            const CryptoPP::DL_GroupParameters_EC<EC>& group = GroupOf(curve);
            CryptoPP::BERGeneralDecoder subjectPublicKey(info, CryptoPP::BIT_STRING);
            // Throws unless the bit string's first byte, its unused-bit count, is 0.
            subjectPublicKey.CheckByte(0); // no unused bits
            typename EC::Point point;
            if (!group.GetCurve().DecodePoint(
                    point, subjectPublicKey,
                    static_cast<size_t>(subjectPublicKey.RemainingLength())))
                return std::nullopt;
            subjectPublicKey.MessageEnd();
            info.MessageEnd();
            Integer order;
            if (!group.GetValue("SubgroupOrder", order))
                return std::nullopt;
            // The size is the bit count of the curve's subgroup order (256 for secp256r1); the
            // signature size is 0 because the same key signs.
            return BaseAsymCipherEntry::PublicKeyBits{static_cast<int>(order.BitCount()), 0};
        } catch (const CryptoPP::Exception&) {
            return std::nullopt;
        }
    }

private:
    // The parameters of a named curve, built on first use in each thread (the library's
    // parameter objects are not shared between threads).
    static const CryptoPP::DL_GroupParameters_EC<EC>& GroupOf(const CryptoPP::OID& curve) {
        // Entries are never removed and std::map nodes do not move, so the returned reference
        // stays valid for the life of the thread.
        thread_local std::map<CryptoPP::OID, CryptoPP::DL_GroupParameters_EC<EC>> groups;
        auto it = groups.find(curve);
        if (it == groups.end()) {
            CryptoPP::DL_GroupParameters_EC<EC> group;
            group.Initialize(curve); // an unknown curve throws
            it = groups.emplace(curve, std::move(group)).first;
        }
        return it->second;
    }

public:
    bool GenerateKeyPair(std::string& publicText, std::string& privateText,
                         CryptoPP::RandomNumberGenerator& rng, const std::atomic<bool>*,
                         int keyBits, int) const override {
        // Only 571 (binary field) or 521 (prime field) pick the large curve; any other value, 0
        // and 384 included, gives sect283r1 or secp256r1.
        const int bits = keyBits ? keyBits : this->KeyBits();
        CryptoPP::OID curve;
        if constexpr (kBinaryField)
            curve = bits == 571 ? CryptoPP::ASN1::sect571r1() : CryptoPP::ASN1::sect283r1();
        else
            curve = bits == 521 ? CryptoPP::ASN1::secp521r1() : CryptoPP::ASN1::secp256r1();
        try {
            CryptoPP::DL_PrivateKey_EC<EC> key;
            // Draws a random private exponent for the named curve; the public point is derived
            // from it next.
            key.Initialize(rng, curve);
            CryptoPP::DL_PublicKey_EC<EC> publicKey;
            key.MakePublicKey(publicKey);
            const WipedBytes privateDer{DerPrivate(key)};
            privateText = EncodePrivateKeyText(privateDer.bytes);
            publicText = EncodePublicKeyText(DerPublic(publicKey));
            return true;
        } catch (const CryptoPP::Exception&) {
            return false;
        }
    }
};

// The shortest ElGamal modulus accepted from a key text. The message encodings need room in
// the modulus (PKCS #1 padding 11 bytes, the library's own at least 3, or it writes outside
// its block), and no genuine key comes anywhere near this size.
constexpr size_t kMinElGamalModulusBytes = 12;

// False also when the object has no modulus at all.
bool HasUsableModulus(const CryptoPP::AsymmetricAlgorithm& object) {
    Integer modulus;
    return object.GetMaterial().GetValue("Modulus", modulus) &&
           modulus.ByteCount() >= kMinElGamalModulusBytes;
}

template <class Object>
std::unique_ptr<Object> WithUsableModulus(std::unique_ptr<Object> object) {
    // A null object stays null; an object with too short a modulus is dropped.
    if (object && HasUsableModulus(*object))
        return object;
    return nullptr;
}

// ElGamal encrypts with the scheme's encoding; DSA, stored as the second key, signs.
template <class Scheme>
class AsymElGamalCipherEntry final
    : public AsymCipherEntry<typename Scheme::Encryptor, typename Scheme::Decryptor,
                             CryptoPP::DSA::Signer, CryptoPP::DSA::Verifier> {
public:
    using AsymElGamalCipherEntry::AsymCipherEntry::AsymCipherEntry;

    std::unique_ptr<CryptoPP::PK_Decryptor>
    CreateDecryptor(std::string_view privateText) const override {
        // Decryptors and encryptors with a short modulus are refused here, after the base has
        // decoded them.
        return WithUsableModulus(
            AsymElGamalCipherEntry::AsymCipherEntry::CreateDecryptor(privateText));
    }
    std::unique_ptr<CryptoPP::PK_Encryptor>
    CreateEncryptor(std::string_view publicText) const override {
        return WithUsableModulus(
            AsymElGamalCipherEntry::AsymCipherEntry::CreateEncryptor(publicText));
    }

protected:
    // Makes ReadPublicKeyBitsOfDer refuse short moduli as well.
    bool AcceptsEncryptor(const CryptoPP::PK_Encryptor& encryptor) const override {
        return HasUsableModulus(encryptor);
    }

public:
    bool GenerateKeyPair(std::string& publicText, std::string& privateText,
                         CryptoPP::RandomNumberGenerator& rng, const std::atomic<bool>*, int,
                         int signatureKeyBits) const override {
        // The keyBits argument is ignored because the ElGamal key uses the fixed group; only the
        // DSA size can vary, and with neither an argument nor an entry size the call fails.
        const int sigBits = signatureKeyBits ? signatureKeyBits : this->SignatureKeyBits();
        if (sigBits <= 0)
            return false;
        try {
            // The ElGamal key lives in the fixed group.
            typename ElGamalOldFormatKeys::PrivateKey elgamal;
            // Draws a random private exponent in the fixed group given by its prime, subgroup
            // order and generator.
            elgamal.Initialize(rng, FixedGroupPrime(), FixedGroupSubgroupOrder(),
                               FixedGroupGenerator());
            typename ElGamalOldFormatKeys::PublicKey elgamalPublic;
            elgamal.MakePublicKey(elgamalPublic);
            CryptoPP::DSA::PrivateKey dsa;
            dsa.GenerateRandomWithKeySize(rng, static_cast<unsigned>(sigBits));
            CryptoPP::DSA::PublicKey dsaPublic;
            dsa.MakePublicKey(dsaPublic);
            WipedBytes privateDer;
            // ElGamal first, DSA second: the order CreateSigner and CreateVerifier rely on when
            // they skip the first key.
            AppendDerPrivate(elgamal, privateDer.bytes);
            AppendDerPrivate(dsa, privateDer.bytes);
            privateText = EncodePrivateKeyText(privateDer.bytes);
            publicText = EncodePublicKeyText(DerPublic(elgamalPublic) + DerPublic(dsaPublic));
            return true;
        } catch (const CryptoPP::Exception&) {
            return false;
        }
    }
};

// One scheme helper of the library, built through the same singleton the scheme objects use.
// Schemes that carry their own helpers name int in their place.
template <class Helper>
void BuildSchemeHelper() {
    // Placeholder int helpers are skipped; Ref builds the singleton object on its first call.
    if constexpr (std::is_class_v<Helper>)
        static_cast<void>(CryptoPP::Singleton<Helper>().Ref());
}

// Every helper a scheme object of this type may ask the library's singletons for.
template <class Object>
void BuildSchemeHelpersOf() {
    using Options = typename Object::SchemeOptions;
    // Each helper type the scheme options name is built; an options type without that name skips
    // it at compile time.
    if constexpr (requires { typename Options::MessageEncodingMethod; })
        BuildSchemeHelper<typename Options::MessageEncodingMethod>();
    if constexpr (requires { typename Options::SignatureAlgorithm; })
        BuildSchemeHelper<typename Options::SignatureAlgorithm>();
    // Options with a key agreement algorithm (ECIES here) also name a key derivation and a
    // symmetric encryption helper, built together.
    if constexpr (requires { typename Options::KeyAgreementAlgorithm; }) {
        BuildSchemeHelper<typename Options::KeyAgreementAlgorithm>();
        BuildSchemeHelper<typename Options::KeyDerivationAlgorithm>();
        BuildSchemeHelper<typename Options::SymmetricEncryptionAlgorithm>();
    }
}

// Builds the helpers of each listed type in order.
template <class... Objects>
void BuildSchemeHelpersOfAll() {
    (BuildSchemeHelpersOf<Objects>(), ...);
}

} // namespace

// Every scheme type the entries build must be in this list, or its helpers would be built lazily
// outside the shared flag.
void PrepareSchemeHelpers() {
    // The flag is one for all schemes: helpers are shared between schemes (an encryptor and
    // its decryptor use the same encoding), and a thread must have passed the same flag as
    // the thread that built a helper to read it safely.
    static std::once_flag once;
    std::call_once(once, [] {
        using CryptoPP::EC2N;
        using CryptoPP::ECP;
        BuildSchemeHelpersOfAll<
            RsaOaepEncryptor, RsaOaepDecryptor, RsaPkcsEncryptor, RsaPkcsDecryptor, RsaSigner,
            RsaVerifier, EllipticEncryptor<ECP>, EllipticDecryptor<ECP>, EllipticSigner<ECP>,
            EllipticVerifier<ECP>, EllipticEncryptor<EC2N>, EllipticDecryptor<EC2N>,
            EllipticSigner<EC2N>, EllipticVerifier<EC2N>, ElGamal_PKCS1::Encryptor,
            ElGamal_PKCS1::Decryptor, ElGamalOldFormat::Encryptor, ElGamalOldFormat::Decryptor,
            CryptoPP::DSA::Signer, CryptoPP::DSA::Verifier>();
    });
}

// Stores the names and default sizes; a non-empty signature scheme marks a two-key entry.
BaseAsymCipherEntry::BaseAsymCipherEntry(std::string padding, std::string algorithm,
                                         std::string signatureScheme, int keyBits,
                                         int signatureKeyBits)
    : m_padding(std::move(padding)), m_algorithm(std::move(algorithm)),
      m_signatureScheme(std::move(signatureScheme)), m_keyBits(keyBits),
      m_signatureKeyBits(signatureKeyBits) {}

BaseAsymCipherEntry::~BaseAsymCipherEntry() = default;

// Algorithm, then signature scheme, then padding, each after a "/": "RSA/RSA/PKCS1",
// "ElGamal/DSA", or just "RSA".
std::string BaseAsymCipherEntry::GetFullName() const {
    std::string name = m_algorithm;
    if (!m_signatureScheme.empty())
        name += "/" + m_signatureScheme;
    if (!m_padding.empty())
        name += "/" + m_padding;
    return name;
}

// The text is Base64-decoded before the DER is read.
std::optional<BaseAsymCipherEntry::PublicKeyBits>
BaseAsymCipherEntry::ReadPublicKeyBits(std::string_view publicText) const {
    return ReadPublicKeyBitsOfDer(DecodePublicKeyText(publicText));
}

// An unreadable text gives the entry's configured size.
int BaseAsymCipherEntry::GetKeyBits(std::string_view publicText) const {
    const std::optional<PublicKeyBits> bits = ReadPublicKeyBits(publicText);
    return bits ? bits->encryption : KeyBits();
}

// An unreadable text, or a one-key scheme, gives 0.
int BaseAsymCipherEntry::GetSignatureKeyBits(std::string_view publicText) const {
    const std::optional<PublicKeyBits> bits = ReadPublicKeyBits(publicText);
    return bits ? bits->signature : 0;
}

// For example "RSA - 2048 bits" or "ElGamal/DSA/PKCS1 - 0/0 bits"; snprintf cuts a text longer
// than the buffer.
std::string BaseAsymCipherEntry::GetDescription() const {
    const std::string name = GetFullName();
    char text[160];
    if (HasSignatureScheme())
        std::snprintf(text, sizeof text, "%s - %d/%d bits", name.c_str(), m_keyBits,
                      m_signatureKeyBits);
    else
        std::snprintf(text, sizeof text, "%s - %d bits", name.c_str(), m_keyBits);
    return text;
}

// Each entry's position is its index for GetEntry, and Find returns the first match, so the order
// decides which of the two "RSA" entries a search without a size gets.
AsymmetricCipherList::AsymmetricCipherList() {
    using CryptoPP::EC2N;
    using CryptoPP::ECP;
    auto& e = m_entries;
    e.push_back(std::make_unique<AsymRSACipherEntry<RsaOaepEncryptor, RsaOaepDecryptor>>(
        "", "RSA", "", 2048, 0));
    e.push_back(std::make_unique<AsymRSACipherEntry<RsaOaepEncryptor, RsaOaepDecryptor>>(
        "", "RSA", "", 1024, 0));
    e.push_back(std::make_unique<AsymRSACipherEntry<RsaOaepEncryptor, RsaOaepDecryptor>>(
        "", "RSA", "RSA", 0, 0));
    e.push_back(std::make_unique<AsymRSACipherEntry<RsaPkcsEncryptor, RsaPkcsDecryptor>>(
        "PKCS1", "RSA", "RSA", 0, 0));
    e.push_back(std::make_unique<AsymRSACipherEntry<RsaPkcsEncryptor, RsaPkcsDecryptor>>(
        "PKCS1", "RSA", "", 0, 0));
    e.push_back(std::make_unique<AsymEllipticCipherEntry<ECP>>("PKCS1", "ECP"));
    e.push_back(std::make_unique<AsymEllipticCipherEntry<ECP>>("", "ECP"));
    e.push_back(
        std::make_unique<AsymElGamalCipherEntry<ElGamal_PKCS1>>("PKCS1", "ElGamal", "DSA", 0, 0));
    e.push_back(
        std::make_unique<AsymElGamalCipherEntry<ElGamalOldFormat>>("", "ElGamal", "DSA", 0, 0));
    e.push_back(std::make_unique<AsymEllipticCipherEntry<EC2N>>("", "EC2N"));
}

AsymmetricCipherList::~AsymmetricCipherList() = default;

const AsymmetricCipherList& GetAsymmetricCipherList() {
    // Built once on first call; the initialization of a function-local static is thread-safe.
    static const AsymmetricCipherList list;
    return list;
}

// An empty list gives null; any index out of range falls back to the first entry, so GetEntry(-1)
// and GetEntry(99) both return the 2048-bit RSA OAEP entry.
const BaseAsymCipherEntry* AsymmetricCipherList::GetEntry(int index) const {
    if (m_entries.empty())
        return nullptr;
    if (index < 0 || index >= GetCount())
        index = 0;
    return m_entries[static_cast<size_t>(index)].get();
}

// bits 0 accepts any size: Find("RSA", 0) returns the 2048-bit entry, Find("RSA", 1024) the second
// one.
const BaseAsymCipherEntry* AsymmetricCipherList::Find(std::string_view fullName, int bits) const {
    for (const auto& entry : m_entries)
        if (NamesEqual(entry->GetFullName(), fullName) && (bits == 0 || entry->KeyBits() == bits))
            return entry.get();
    return nullptr;
}

// Two upper-case hexadecimal digits per byte, high nibble first: the byte 0x3F gives "3F".
std::string EncodePrivateKeyText(std::string_view der) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(der.size() * 2);
    for (const unsigned char c : der) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// The padded Base64 is cut into lines of 72 characters, each ended by a newline; empty input gives
// an empty text.
std::string EncodePublicKeyText(std::string_view der) {
    const std::string base64 = Base64EncodePadded(der);
    std::string out;
    out.reserve(base64.size() + base64.size() / 72 + 1);
    for (size_t at = 0; at < base64.size(); at += 72) {
        out.append(base64, at, 72);
        out += '\n';
    }
    return out;
}

// Half the text length is an upper bound on the bytes either path can write.
std::string DecodePrivateKeyText(std::string_view text) {
    std::string out(text.size() / 2, '\0');
    // Most texts are digits only, read two at a time; any other character sends the text the
    // long way, which skips it.
    if (text.size() % 2 == 0) {
        bool digitsOnly = true;
        for (size_t i = 0; i < out.size() && digitsOnly; ++i) {
            const int high = HexDigitValue(text[2 * i]);
            const int low = HexDigitValue(text[2 * i + 1]);
            digitsOnly = high >= 0 && low >= 0;
            out[i] = static_cast<char>(digitsOnly ? high << 4 | low : 0);
        }
        if (digitsOnly)
            return out;
    }
    // The slow path skips every non-hexadecimal character and drops an unpaired last digit: "3F
    // 0a\n7" gives the bytes 0x3F, 0x0A.
    size_t length = 0;
    int high = -1;
    for (const char c : text) {
        const int digit = HexDigitValue(c);
        if (digit < 0)
            continue;
        if (high < 0) {
            high = digit;
        } else {
            out[length++] = static_cast<char>(high << 4 | digit);
            high = -1;
        }
    }
    out.resize(length);
    return out;
}

// Reading stops at the first "=" (padding) and drops every other character outside the Base64
// alphabet, such as the newlines EncodePublicKeyText adds.
std::string DecodePublicKeyText(std::string_view text) {
    std::string letters;
    letters.reserve(text.size());
    for (const char c : text) {
        if (c == '=')
            break;
        const bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                              (c >= '0' && c <= '9') || c == '+' || c == '/';
        if (alphabet)
            letters += c;
    }
    return Base64Decode(letters);
}

// Both null gives empty; so does an unknown format or an encoding failure. A present first key is
// written before the second, as in key texts.
std::string EncodeKeyMaterial(const CryptoPP::ASN1Object* first, const CryptoPP::ASN1Object* second,
                              std::optional<std::string_view> format) {
    if (first == nullptr && second == nullptr)
        return {};
    const std::string_view f = format.value_or("Base64");
    const bool hex = NamesEqual(f, "HEX");
    if (!hex && f != "Base64" && f != "Base32")
        return {};
    WipedBytes der;
    try {
        if (first)
            AppendDer(*first, der.bytes);
        if (second)
            AppendDer(*second, der.bytes);
    } catch (const CryptoPP::Exception&) {
        return {};
    }
    return hex ? EncodePrivateKeyText(der.bytes) : EncodePublicKeyText(der.bytes);
}

namespace {

const CryptoPP::byte* Bytes(std::string_view s) {
    return reinterpret_cast<const CryptoPP::byte*>(s.data());
}

} // namespace

// A fresh random pool per call; a ciphertext length of 0 means the plaintext is too long for the
// key and gives nullopt.
std::optional<std::string> PublicKeyEncrypt(const CryptoPP::PK_Encryptor& encryptor,
                                            std::string_view plainText) {
    try {
        const auto rng = CreateSeededPool();
        std::string out(encryptor.CiphertextLength(plainText.size()), '\0');
        if (out.empty())
            return std::nullopt;
        encryptor.Encrypt(*rng, Bytes(plainText), plainText.size(),
                          reinterpret_cast<CryptoPP::byte*>(out.data()));
        return out;
    } catch (const CryptoPP::Exception&) {
        return std::nullopt;
    }
}

// A room of 0 means the ciphertext has the wrong length for the key; on bad padding the whole
// buffer is wiped before nullopt, and on success it is trimmed to the message length.
std::optional<std::string> PrivateKeyDecrypt(const CryptoPP::PK_Decryptor& decryptor,
                                             std::string_view cipherText) {
    try {
        const auto rng = CreateSeededPool();
        const size_t room = decryptor.MaxPlaintextLength(cipherText.size());
        if (room == 0)
            return std::nullopt;
        std::string out(room, '\0');
        const CryptoPP::DecodingResult result =
            decryptor.Decrypt(*rng, Bytes(cipherText), cipherText.size(),
                              reinterpret_cast<CryptoPP::byte*>(out.data()));
        if (!result.isValidCoding) {
            CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(out.data()), out.size());
            return std::nullopt;
        }
        out.resize(result.messageLength);
        return out;
    } catch (const CryptoPP::Exception&) {
        return std::nullopt;
    }
}

// The buffer is sized for the longest signature and then cut to the length the signer wrote.
std::optional<std::string> SignMessage(const CryptoPP::PK_Signer& signer,
                                       std::string_view message) {
    try {
        const auto rng = CreateSeededPool();
        std::string signature(signer.MaxSignatureLength(), '\0');
        const size_t length =
            signer.SignMessage(*rng, Bytes(message), message.size(),
                               reinterpret_cast<CryptoPP::byte*>(signature.data()));
        signature.resize(length);
        return signature;
    } catch (const CryptoPP::Exception&) {
        return std::nullopt;
    }
}

// A signature that does not match and a library exception both give false.
bool VerifyMessage(const CryptoPP::PK_Verifier& verifier, std::string_view message,
                   std::string_view signature) {
    try {
        return verifier.VerifyMessage(Bytes(message), message.size(), Bytes(signature),
                                      signature.size());
    } catch (const CryptoPP::Exception&) {
        return false;
    }
}

} // namespace krel

#pragma once

#include <cryptopp/asn.h>
#include <cryptopp/elgamal.h>
#include <cryptopp/gfpcrypt.h>
#include <cryptopp/pubkey.h>
#include <initializer_list>
#include <vector>

namespace krel {

// ElGamal keys in the old DER form that stored keys and peers use: a public key is one
// SEQUENCE of the modulus p, the generator g and the public element y; a private key the
// SEQUENCE of p, g, y and the private exponent x. For a group whose subgroup order is not
// (p - 1) / 2, the order q follows p.

// The numbers that follow g in an old-format key (y; or y and x), and whether it held q.
struct OldFormatKeyNumbers {
    std::vector<CryptoPP::Integer> key;
    bool orderGiven = false;
};
// Reads an old-format key's whole SEQUENCE of keyNumbers numbers after g: its group goes into
// the group parameters, the rest is returned.
[[nodiscard]] OldFormatKeyNumbers DecodeOldFormatKey(CryptoPP::BufferedTransformation& bt,
                                                     CryptoPP::DL_GroupParameters_GFP& group,
                                                     size_t keyNumbers);
// Writes an old-format key's whole SEQUENCE: p, q unless it is (p - 1) / 2, g, then the key's
// numbers.
void EncodeOldFormatKey(CryptoPP::BufferedTransformation& bt,
                        const CryptoPP::DL_GroupParameters_GFP& group,
                        std::initializer_list<CryptoPP::Integer> keyNumbers);

template <class BASE>
class DL_PublicKey_GFP_OldFormat : public BASE {
public:
    void BERDecode(CryptoPP::BufferedTransformation& bt) override {
        this->SetPublicElement(DecodeOldFormatKey(bt, this->AccessGroupParameters(), 1).key[0]);
    }

    void DEREncode(CryptoPP::BufferedTransformation& bt) const override {
        EncodeOldFormatKey(bt, this->GetGroupParameters(), {this->GetPublicElement()});
    }
};

template <class BASE>
class DL_PrivateKey_GFP_OldFormat : public BASE {
public:
    void BERDecode(CryptoPP::BufferedTransformation& bt) override {
        const OldFormatKeyNumbers read = DecodeOldFormatKey(bt, this->AccessGroupParameters(), 2);
        // Old keys of the default group may hold x >= q.
        const CryptoPP::Integer& x = read.key[1];
        this->SetPrivateExponent(
            read.orderGiven ? x : x % this->GetGroupParameters().GetSubgroupOrder());
    }

    void DEREncode(CryptoPP::BufferedTransformation& bt) const override {
        const auto& group = this->GetGroupParameters();
        const CryptoPP::Integer& x = this->GetPrivateExponent();
        EncodeOldFormatKey(bt, group, {group.ExponentiateBase(x), x});
    }
};

// Key types of both ElGamal schemes of the system.
struct ElGamalOldFormatKeys {
    using GroupParameters = CryptoPP::DL_CryptoKeys_ElGamal::GroupParameters;
    using PrivateKey = DL_PrivateKey_GFP_OldFormat<CryptoPP::DL_CryptoKeys_ElGamal::PrivateKey>;
    using PublicKey = DL_PublicKey_GFP_OldFormat<CryptoPP::DL_CryptoKeys_ElGamal::PublicKey>;
};
using ElGamal_PKCS1Keys = ElGamalOldFormatKeys;

// An ElGamal encryption scheme of the library's framework: SCHEME names it
// (StaticAlgorithmName), KEYS are its key types and OBJECT_IMPL its encryptor's and decryptor's
// object, which sets how a message becomes a number.
template <class SCHEME, class KEYS, template <class, class, class> class OBJECT_IMPL>
struct ElGamalScheme {
    using SchemeOptions = CryptoPP::DL_CryptoSchemeOptions<SCHEME, KEYS, int, int, int>;
    using PrivateKey = typename SchemeOptions::PrivateKey;
    using PublicKey = typename SchemeOptions::PublicKey;
    using GroupParameters = typename SchemeOptions::GroupParameters;
    using Encryptor = CryptoPP::PK_FinalTemplate<
        OBJECT_IMPL<CryptoPP::DL_EncryptorBase<CryptoPP::Integer>, SchemeOptions, PublicKey>>;
    using Decryptor = CryptoPP::PK_FinalTemplate<
        OBJECT_IMPL<CryptoPP::DL_DecryptorBase<CryptoPP::Integer>, SchemeOptions, PrivateKey>>;
};

// The library's ElGamal (its own random-prefix-and-length-byte encoding) over keys in the
// old format.
struct ElGamalOldFormat
    : ElGamalScheme<ElGamalOldFormat, ElGamalOldFormatKeys, CryptoPP::ElGamalObjectImpl> {
    static constexpr const char* StaticAlgorithmName() { return "ElgamalEnc/Crypto++Padding"; }
};

// ElGamal whose message block is encoded with EME-PKCS1-v1_5 (block type 2) in b - 1 bytes,
// b being the byte length of p: a Diffie-Hellman agreement with a fresh exponent k gives
// u = g^k and z = y^k; the ciphertext is u and c = z * m mod p, each b bytes big-endian.
class ElGamal_PKCS1Base
    : public CryptoPP::DL_KeyAgreementAlgorithm_DH<CryptoPP::Integer,
                                                   CryptoPP::NoCofactorMultiplication>,
      public CryptoPP::DL_KeyDerivationAlgorithm<CryptoPP::Integer>,
      public CryptoPP::DL_SymmetricEncryptionAlgorithm {
public:
    ~ElGamal_PKCS1Base() override = default;

    void Derive(const CryptoPP::DL_GroupParameters<CryptoPP::Integer>& groupParams,
                CryptoPP::byte* derivedKey, size_t derivedLength,
                const CryptoPP::Integer& agreedElement, const CryptoPP::Integer& ephemeralPublicKey,
                const CryptoPP::NameValuePairs& derivationParams) const override;

    size_t GetSymmetricKeyLength(size_t plainTextLength) const override;
    // b for every message length; messages longer than b - 11 bytes are refused when
    // encrypting.
    size_t GetSymmetricCiphertextLength(size_t plainTextLength) const override;
    // b for a masked part of b bytes (decryption writes the whole block before unpadding),
    // else 0.
    size_t GetMaxSymmetricPlaintextLength(size_t cipherTextLength) const override;
    // Throws CryptoPP::InvalidArgument for a message longer than b - 11 bytes.
    void SymmetricEncrypt(CryptoPP::RandomNumberGenerator& rng, const CryptoPP::byte* key,
                          const CryptoPP::byte* plainText, size_t plainTextLength,
                          CryptoPP::byte* cipherText,
                          const CryptoPP::NameValuePairs& parameters) const override;
    CryptoPP::DecodingResult
    SymmetricDecrypt(const CryptoPP::byte* key, const CryptoPP::byte* cipherText,
                     size_t cipherTextLength, CryptoPP::byte* plainText,
                     const CryptoPP::NameValuePairs& parameters) const override;

    virtual const CryptoPP::DL_GroupParameters_GFP& GetGroupParameters() const = 0;

    // The longest message for a modulus of b bytes.
    static size_t MaxMessageLength(size_t modulusBytes) {
        return modulusBytes > 11 ? modulusBytes - 11 : 0;
    }
};

template <class BASE, class SCHEME_OPTIONS, class KEY>
class ElGamal_PKCS1ObjectImpl : public CryptoPP::DL_ObjectImplBase<BASE, SCHEME_OPTIONS, KEY>,
                                public ElGamal_PKCS1Base {
public:
    ~ElGamal_PKCS1ObjectImpl() override = default;

    size_t FixedMaxPlaintextLength() const override {
        return this->MaxPlaintextLength(FixedCiphertextLength());
    }
    size_t FixedCiphertextLength() const override { return this->CiphertextLength(0); }

    const CryptoPP::DL_GroupParameters_GFP& GetGroupParameters() const override {
        return this->GetKey().GetGroupParameters();
    }

protected:
    const CryptoPP::DL_KeyAgreementAlgorithm<CryptoPP::Integer>&
    GetKeyAgreementAlgorithm() const override {
        return *this;
    }
    const CryptoPP::DL_KeyDerivationAlgorithm<CryptoPP::Integer>&
    GetKeyDerivationAlgorithm() const override {
        return *this;
    }
    const CryptoPP::DL_SymmetricEncryptionAlgorithm&
    GetSymmetricEncryptionAlgorithm() const override {
        return *this;
    }
};

struct ElGamal_PKCS1 : ElGamalScheme<ElGamal_PKCS1, ElGamal_PKCS1Keys, ElGamal_PKCS1ObjectImpl> {
    static constexpr const char* StaticAlgorithmName() { return "ElgamalEnc/PKCS1 Padding"; }
};

} // namespace krel

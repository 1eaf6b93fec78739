#pragma once

#include <cryptopp/asn.h>
#include <cryptopp/elgamal.h>
#include <cryptopp/gfpcrypt.h>
#include <cryptopp/pubkey.h>

namespace krel {

// ElGamal keys in the old DER form that stored keys and peers use: a public key is one
// SEQUENCE of the modulus p, the generator g and the public element y; a private key the
// SEQUENCE of p, g, y and the private exponent x. For a group whose subgroup order is not
// (p - 1) / 2, the order q follows p.
template <class BASE>
class DL_PublicKey_GFP_OldFormat : public BASE {
public:
    void BERDecode(CryptoPP::BufferedTransformation& bt) override {
        CryptoPP::BERSequenceDecoder seq(bt);
        const CryptoPP::Integer v1(seq);
        const CryptoPP::Integer v2(seq);
        const CryptoPP::Integer v3(seq);
        if (seq.EndReached()) {
            this->AccessGroupParameters().Initialize(v1, v1 / 2, v2);
            this->SetPublicElement(v3);
        } else {
            const CryptoPP::Integer v4(seq);
            this->AccessGroupParameters().Initialize(v1, v2, v3);
            this->SetPublicElement(v4);
        }
        seq.MessageEnd();
    }

    void DEREncode(CryptoPP::BufferedTransformation& bt) const override {
        CryptoPP::DERSequenceEncoder seq(bt);
        const auto& group = this->GetGroupParameters();
        group.GetModulus().DEREncode(seq);
        if (group.GetCofactor() != 2)
            group.GetSubgroupOrder().DEREncode(seq);
        group.GetGenerator().DEREncode(seq);
        this->GetPublicElement().DEREncode(seq);
        seq.MessageEnd();
    }
};

template <class BASE>
class DL_PrivateKey_GFP_OldFormat : public BASE {
public:
    void BERDecode(CryptoPP::BufferedTransformation& bt) override {
        CryptoPP::BERSequenceDecoder seq(bt);
        const CryptoPP::Integer v1(seq);
        const CryptoPP::Integer v2(seq);
        const CryptoPP::Integer v3(seq);
        const CryptoPP::Integer v4(seq);
        if (seq.EndReached()) {
            const CryptoPP::Integer q = v1 / 2;
            this->AccessGroupParameters().Initialize(v1, q, v2);
            this->SetPrivateExponent(v4 % q); // old keys may hold x >= q
        } else {
            const CryptoPP::Integer v5(seq);
            this->AccessGroupParameters().Initialize(v1, v2, v3);
            this->SetPrivateExponent(v5);
        }
        seq.MessageEnd();
    }

    void DEREncode(CryptoPP::BufferedTransformation& bt) const override {
        CryptoPP::DERSequenceEncoder seq(bt);
        const auto& group = this->GetGroupParameters();
        group.GetModulus().DEREncode(seq);
        if (group.GetCofactor() != 2)
            group.GetSubgroupOrder().DEREncode(seq);
        group.GetGenerator().DEREncode(seq);
        group.ExponentiateBase(this->GetPrivateExponent()).DEREncode(seq);
        this->GetPrivateExponent().DEREncode(seq);
        seq.MessageEnd();
    }
};

// Key types of both ElGamal schemes of the system.
struct ElGamalOldFormatKeys {
    using GroupParameters = CryptoPP::DL_CryptoKeys_ElGamal::GroupParameters;
    using PrivateKey = DL_PrivateKey_GFP_OldFormat<CryptoPP::DL_CryptoKeys_ElGamal::PrivateKey>;
    using PublicKey = DL_PublicKey_GFP_OldFormat<CryptoPP::DL_CryptoKeys_ElGamal::PublicKey>;
};
using ElGamal_PKCS1Keys = ElGamalOldFormatKeys;

// The library's ElGamal (its own random-prefix-and-length-byte encoding) over keys in the
// old format.
struct ElGamalOldFormat {
    using SchemeOptions =
        CryptoPP::DL_CryptoSchemeOptions<ElGamalOldFormat, ElGamalOldFormatKeys, int, int, int>;
    using PrivateKey = SchemeOptions::PrivateKey;
    using PublicKey = SchemeOptions::PublicKey;
    using GroupParameters = SchemeOptions::GroupParameters;
    static constexpr const char* StaticAlgorithmName() { return "ElgamalEnc/Crypto++Padding"; }
    using Encryptor = CryptoPP::PK_FinalTemplate<CryptoPP::ElGamalObjectImpl<
        CryptoPP::DL_EncryptorBase<CryptoPP::Integer>, SchemeOptions, PublicKey>>;
    using Decryptor = CryptoPP::PK_FinalTemplate<CryptoPP::ElGamalObjectImpl<
        CryptoPP::DL_DecryptorBase<CryptoPP::Integer>, SchemeOptions, PrivateKey>>;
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

struct ElGamal_PKCS1 {
    using SchemeOptions =
        CryptoPP::DL_CryptoSchemeOptions<ElGamal_PKCS1, ElGamal_PKCS1Keys, int, int, int>;
    using PrivateKey = SchemeOptions::PrivateKey;
    using PublicKey = SchemeOptions::PublicKey;
    using GroupParameters = SchemeOptions::GroupParameters;
    static constexpr const char* StaticAlgorithmName() { return "ElgamalEnc/PKCS1 Padding"; }
    using Encryptor = CryptoPP::PK_FinalTemplate<ElGamal_PKCS1ObjectImpl<
        CryptoPP::DL_EncryptorBase<CryptoPP::Integer>, SchemeOptions, PublicKey>>;
    using Decryptor = CryptoPP::PK_FinalTemplate<ElGamal_PKCS1ObjectImpl<
        CryptoPP::DL_DecryptorBase<CryptoPP::Integer>, SchemeOptions, PrivateKey>>;
};

} // namespace krel

/*
 * Reads and writes ElGamal keys in the old DER SEQUENCE layout, and supplies the symmetric half of
 * an ElGamal scheme with PKCS#1 v1.5 type-2 padding. The agreed element z = y^k is itself the key:
 * Derive copies it out, SymmetricEncrypt pads the message into b - 1 bytes and multiplies it by z
 * mod p, and SymmetricDecrypt multiplies by z's inverse and strips the padding.
 */
#include "crypto/ElGamal_PKCS1.h"

#include <cryptopp/misc.h>
#include <cryptopp/secblock.h>
#include <cstddef>
#include <cstring>
#include <iterator>

namespace krel {

using CryptoPP::byte;
using CryptoPP::Integer;

OldFormatKeyNumbers DecodeOldFormatKey(CryptoPP::BufferedTransformation& bt,
                                       CryptoPP::DL_GroupParameters_GFP& group, size_t keyNumbers) {
    // p, then either g and the key's numbers, or q, g and the key's numbers.
    CryptoPP::BERSequenceDecoder seq(bt);
    std::vector<Integer> numbers;
    numbers.reserve(keyNumbers + 3);
    // Reads p, g and the key numbers, or, when q is present, p, q, g and all but the last key
    // number; an element still left means q was given. For a public key with q, three reads take
    // p, q and g and y remains.
    for (size_t i = 0; i < keyNumbers + 2; ++i)
        numbers.emplace_back(seq);
    OldFormatKeyNumbers out;
    out.orderGiven = !seq.EndReached();
    if (out.orderGiven)
        numbers.emplace_back(seq);
    const size_t g = out.orderGiven ? 2 : 1;
    // Without q, numbers[0] / 2 is (p - 1) / 2 for an odd p: p = 23 gives 11.
    group.Initialize(numbers[0], out.orderGiven ? numbers[1] : numbers[0] / 2, numbers[g]);
    // The key numbers start right after g, at index 2 without q and 3 with it.
    out.key.assign(std::make_move_iterator(numbers.begin() + static_cast<std::ptrdiff_t>(g) + 1),
                   std::make_move_iterator(numbers.end()));
    seq.MessageEnd();
    return out;
}

void EncodeOldFormatKey(CryptoPP::BufferedTransformation& bt,
                        const CryptoPP::DL_GroupParameters_GFP& group,
                        std::initializer_list<Integer> keyNumbers) {
    CryptoPP::DERSequenceEncoder seq(bt);
    group.GetModulus().DEREncode(seq);
    // A cofactor of 2 means q = (p - 1) / 2, which the reader derives itself, so q is written only
    // otherwise.
    if (group.GetCofactor() != 2)
        group.GetSubgroupOrder().DEREncode(seq);
    group.GetGenerator().DEREncode(seq);
    for (const Integer& number : keyNumbers)
        number.DEREncode(seq);
    seq.MessageEnd();
}

void ElGamal_PKCS1Base::Derive(const CryptoPP::DL_GroupParameters<Integer>&, byte* derivedKey,
                               size_t derivedLength, const Integer& agreedElement, const Integer&,
                               const CryptoPP::NameValuePairs&) const {
    // No hashing: z is encoded big-endian into the b bytes that GetSymmetricKeyLength asks for.
    agreedElement.Encode(derivedKey, derivedLength);
}

size_t ElGamal_PKCS1Base::GetSymmetricKeyLength(size_t) const {
    return GetGroupParameters().GetModulus().ByteCount();
}

size_t ElGamal_PKCS1Base::GetSymmetricCiphertextLength(size_t) const {
    return GetGroupParameters().GetModulus().ByteCount();
}

size_t ElGamal_PKCS1Base::GetMaxSymmetricPlaintextLength(size_t cipherTextLength) const {
    const size_t b = GetGroupParameters().GetModulus().ByteCount();
    // Only a masked part of exactly b bytes can be decrypted.
    return cipherTextLength == b ? b : 0;
}

void ElGamal_PKCS1Base::SymmetricEncrypt(CryptoPP::RandomNumberGenerator& rng, const byte* key,
                                         const byte* plainText, size_t plainTextLength,
                                         byte* cipherText, const CryptoPP::NameValuePairs&) const {
    const Integer& p = GetGroupParameters().GetModulus();
    const size_t b = p.ByteCount();
    // b < 12 leaves no room for the three fixed bytes and eight padding bytes plus a message.
    if (b < 12 || plainTextLength > MaxMessageLength(b))
        throw CryptoPP::InvalidArgument("ElgamalEnc/PKCS1 Padding: message too long");

    // 0x02, at least eight random non-zero bytes, 0x00, the message: b - 1 bytes in all.
    CryptoPP::SecByteBlock block(b - 1);
    // Example: b = 256 and a 100-byte message give 153 padding bytes, so 1 + 153 + 1 + 100 = 255 =
    // b - 1; the length check keeps this at least 8.
    const size_t padLength = b - 3 - plainTextLength;
    block[0] = 2;
    rng.GenerateBlock(block + 1, padLength);
    // A zero inside the padding would be read as the separator, so zero bytes are drawn again.
    for (size_t i = 1; i <= padLength; ++i)
        while (block[i] == 0)
            block[i] = rng.GenerateByte();
    block[padLength + 1] = 0;
    std::memcpy(block + padLength + 2, plainText, plainTextLength);

    // The block has b - 1 bytes, so m < p and multiplying by z stays invertible.
    const Integer m(block, block.size());
    a_times_b_mod_c(Integer(key, b), m, p).Encode(cipherText, b);
    // SecByteBlock wipes the block when it goes.
}

CryptoPP::DecodingResult
ElGamal_PKCS1Base::SymmetricDecrypt(const byte* key, const byte* cipherText,
                                    size_t cipherTextLength, byte* plainText,
                                    const CryptoPP::NameValuePairs&) const {
    const Integer& p = GetGroupParameters().GetModulus();
    const size_t b = p.ByteCount();
    if (cipherTextLength != b || b < 12)
        return CryptoPP::DecodingResult();

    // Undoes the masking: m = c * z^-1 mod p.
    const Integer m = a_times_b_mod_c(Integer(cipherText, b), Integer(key, b).InverseMod(p), p);
    m.Encode(plainText, b);

    // plainText[0] is the zero above the (b - 1)-byte block; then 0x02, the non-zero
    // padding, the zero separator and the message.
    bool valid = plainText[0] == 0 && plainText[1] == 2;
    // Finds the first zero after the padding; in the example above it is at index 155.
    size_t separator = 2;
    while (separator < b && plainText[separator] != 0)
        ++separator;
    // No zero at all, or fewer than eight padding bytes, rejects the block.
    valid = valid && separator < b && separator - 2 >= 8;
    if (!valid) {
        // Nothing of a rejected block is left in the output.
        CryptoPP::SecureWipeBuffer(plainText, b);
        return CryptoPP::DecodingResult();
    }
    // Example: 256 - 155 - 1 = 100 bytes of message.
    const size_t length = b - separator - 1;
    std::memmove(plainText, plainText + separator + 1, length);
    // Clears the bytes behind the moved message.
    CryptoPP::SecureWipeBuffer(plainText + length, b - length);
    return CryptoPP::DecodingResult(length);
}

} // namespace krel

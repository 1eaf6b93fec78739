#pragma once

#include <cryptopp/cryptlib.h>
#include <cryptopp/randpool.h>
#include <cryptopp/secblock.h>
#include <cryptopp/seckey.h>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace krel {

// Block cipher and hash objects chosen by name, in-place block encryption, the password
// record, the OpenPGP string-to-key, random numbers, key numbers in hexadecimal, and the
// two message-body formats of the session ciphers. Every helper builds its own objects, so
// all of them may be called from any thread.

using BlockCipherPtr = std::unique_ptr<CryptoPP::BlockCipher>;
using HashPtr = std::unique_ptr<CryptoPP::HashTransformation>;

inline constexpr std::string_view kDefaultBlockCipherName = "AES128";
inline constexpr std::string_view kDefaultHashName = "SHA";

// A keyed block cipher by name ("IDEA", "3DES", "DES_EDE3", "CAST", "CAST5", "BLOWFISH",
// "Twofish", "Twofish128", "AES", "AES128", "AES192", "AES256", "SAFER"; '-' ignored, case
// ignored). A null key means an all-zero key of the chosen length; a length of 0 means the
// name's default length. Null for an unknown name or an unacceptable length.
[[nodiscard]] BlockCipherPtr CreateBlockCipherByName(std::string_view name, bool encrypt,
                                                     const uint8_t* key, size_t keyLength);
// Default key length in bytes of a cipher name, 0 when the name is unknown.
[[nodiscard]] size_t CipherKeyLengthByName(std::string_view name = kDefaultBlockCipherName);

// A new cipher object of a Crypto++ block cipher (its Encryption class when encrypt is set, else
// its Decryption class) keyed with the key; null when the cipher refuses the key.
template <class Cipher>
[[nodiscard]] BlockCipherPtr NewKeyedBlockCipher(bool encrypt, const uint8_t* key,
                                                 size_t keyLength) {
    try {
        BlockCipherPtr cipher;
        if (encrypt)
            cipher = std::make_unique<typename Cipher::Encryption>();
        else
            cipher = std::make_unique<typename Cipher::Decryption>();
        cipher->SetKey(key, keyLength);
        return cipher;
    } catch (const CryptoPP::Exception&) {
        return nullptr;
    }
}

// A hash object by name ("MD5", "CRC32", "SHA", "SHA1", "SHA256", "SHA384", "SHA512",
// "RIPEMD160", "MD2", "TIGER", "TIGER192", "HAVAL5", "HAVAL-5-160"; case ignored). Both
// HAVAL names give five passes and a 32-byte digest. Null for any other name.
[[nodiscard]] HashPtr CreateHashByName(std::string_view name = kDefaultHashName);

// The iterated and salted string-to-key of OpenPGP with the byte count given directly.
// Refuses (false) an unknown hash name, a missing salt with a non-zero salt length, and a
// salt and passphrase that are both empty (nothing to repeat).
[[nodiscard]] bool DeriveKeyFromPassphrase(uint8_t* output, size_t outputLength,
                                           std::string_view hashName, std::string_view passphrase,
                                           const uint8_t* salt, size_t saltLength,
                                           size_t byteCount);

// In-place block encryption without chaining: every whole block, then, when the data is
// longer than one block, its last block-sized window once more. Data shorter than a block
// stays as it is. DecryptBufferBlocks undoes it.
void EncryptBufferBlocks(const CryptoPP::BlockCipher* cipher, void* data, size_t length);
void DecryptBufferBlocks(const CryptoPP::BlockCipher* cipher, void* data, size_t length);

// Thrown when the operating system's random generator cannot be read: without it nothing
// random (keys, nonces, padding) may be produced at all.
class RandomSourceError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A new random pool seeded with 32 bytes from the operating system's generator. Its state
// lives in Crypto++ secure blocks, which are wiped when the pool is freed. Throws
// RandomSourceError when the operating system gives no random bytes. Non-secret randomness
// (salts, padding) comes from such a pool too: a pool seeded from the clock could be predicted.
[[nodiscard]] std::unique_ptr<CryptoPP::RandomPool> CreateSeededPool();

// A generator for the many small random values of message bodies and file transfers (the
// random bytes of packed blocks): AES-256 in counter mode, keyed once with 48 bytes from the
// operating system and producing 4 KiB at a time. The first 48 bytes of every 4 KiB rekey it and
// are never handed out, so that its state never reveals earlier output; bytes handed out are
// wiped from the buffer. After every mebibyte of output, 48 fresh bytes of the operating system
// are mixed into the next key, so that a state that leaked stops predicting the output from
// there on. Not shared between threads: each session and each transfer holds its own.
class BufferedRandomPool final : public CryptoPP::RandomNumberGenerator {
public:
    // Where the seed and the reseeds come from: fills the buffer or throws.
    using EntropySource = void (*)(uint8_t* buffer, size_t length);
    static constexpr size_t kReseedBytes = 1024 * 1024;

    // source: null for the operating system's generator (tests give their own). Throws
    // RandomSourceError when the first seed cannot be had; a reseed that fails leaves the key as
    // it is (still unpredictable) and is tried again at the next refill.
    explicit BufferedRandomPool(EntropySource source = nullptr);
    ~BufferedRandomPool() override;

    void GenerateBlock(CryptoPP::byte* output, size_t size) override;
    // Mixes the input (mouse movements, for instance) into the key.
    void IncorporateEntropy(const CryptoPP::byte* input, size_t length) override;
    bool CanIncorporateEntropy() const override { return true; }
    std::string AlgorithmName() const override { return "BufferedRandomPool"; }

private:
    static constexpr size_t kBufferSize = 4096;
    static constexpr size_t kKeyMaterial = 48; // AES-256 key and counter block
    static constexpr size_t kRefillsPerReseed = kReseedBytes / kBufferSize;
    void Refill();

    EntropySource m_source;
    std::unique_ptr<CryptoPP::SymmetricCipher> m_stream;
    CryptoPP::SecByteBlock m_buffer;
    size_t m_used;
    size_t m_refills = 0; // since the last seed
};

// A random 64-bit number other than 0.
[[nodiscard]] uint64_t RandomNonZero64();
// Fills the buffer with random bytes from the operating system's generator.
void FillRandomBytes(void* buffer, size_t length);

// Every character is a hexadecimal digit (any other character counts as 0), the last one
// the units; digits more than 16 places from the end fall out.
[[nodiscard]] uint64_t HexToUInt64(std::string_view text);

// True when the unpadded Base64 signature has the verifier's signature length and is valid
// for the message.
[[nodiscard]] bool VerifyBase64Signature(const void* message, size_t length,
                                         std::string_view base64Signature,
                                         const CryptoPP::PK_Verifier& verifier);

// The 25-byte password record (4 random bytes of salt, SHA-1 of the salt, the text and a
// zero byte, one zero byte), packed without the CRC under the encryptor and written as
// unpadded Base64. Empty without an encryptor.
[[nodiscard]] std::string MakePasswordRecord(const CryptoPP::BlockCipher* encryptor,
                                             std::string_view text);
// True when the transport text is a record of that text made under the matching key.
[[nodiscard]] bool CheckPasswordRecord(const CryptoPP::BlockCipher* decryptor,
                                       std::string_view transport, std::string_view text);

// ---- Packed-block format (text bodies, password records and tokens) ----
//
// Every block of B bytes carries two random bytes and B - 2 bytes of payload; with the CRC,
// the last four bytes of the last block hold the CRC-32 of everything before them except
// the byte just before the CRC, least significant byte first. Every block is encrypted on
// its own, and when there is more than one block the last one is encrypted a second time.

// Text checks of UnpackCipherBlocks.
enum class TextMode : int {
    None = 0,              // no check
    RequireZero = 1,       // a zero byte must be present
    CutAtZero = 2,         // ... and the text ends at the first one
    RequireDoubleZero = 3, // two consecutive zero bytes must be present
    CutAtDoubleZero = 4,   // ... and the text ends at the first pair (UTF-16 text)
};

// Replaces the buffer by its packed and encrypted form. False (buffer unchanged) without a
// cipher or with an empty buffer.
[[nodiscard]] bool PackCipherBlocks(const CryptoPP::BlockCipher* cipher,
                                    CryptoPP::RandomNumberGenerator& rng, std::string& buffer,
                                    bool withCrc);
// Bytes that length bytes (at least one) take once packed under a cipher of that block size.
[[nodiscard]] size_t PackedLength(size_t blockSize, size_t length, bool withCrc);
// Packs and encrypts length bytes (at least one) into out, which has room for PackedLength
// bytes; the input is left as it is. The caller's copy for bulk data that is in clear elsewhere
// anyway (a file on its way through), where PackCipherBlocks would copy and wipe it.
void PackCipherBlocksTo(const CryptoPP::BlockCipher& cipher, CryptoPP::RandomNumberGenerator& rng,
                        const void* in, size_t length, bool withCrc, void* out);
// Decrypts and unpacks the buffer in place. On tampering (missing terminator, body shorter
// than one block or too short for its CRC, CRC mismatch) the buffer is replaced by the warning text
// to show in place of the message and the result is false. Without a cipher: false, buffer
// unchanged.
[[nodiscard]] bool UnpackCipherBlocks(const CryptoPP::BlockCipher* cipher, std::string& buffer,
                                      bool withCrc, TextMode mode);
// Decrypts and unpacks length bytes in place, without text checks: the payload's length (the
// payload now at the start, what follows it wiped), or nothing when the body was tampered with
// (shorter than one block or than its CRC, or a CRC that does not match).
[[nodiscard]] std::optional<size_t> UnpackCipherBlocksInPlace(const CryptoPP::BlockCipher& cipher,
                                                              void* data, size_t length,
                                                              bool withCrc);

// ---- Chained format (binary bodies), in place; the length never changes ----
//
// Whole blocks are chained from a zero initial vector. A tail shorter than a block is
// handled by encrypting the last block-sized window once more when the data is longer than
// a block; data shorter than a block is XORed with the encryption of a block of bytes equal
// to its length (or with that plain block when keyedTail is false).
void EncryptBufferChained(const CryptoPP::BlockCipher* encryptor, void* data, size_t length,
                          bool keyedTail);
// The encryptor keys the tail of data shorter than a block; null for a plain tail.
void DecryptBufferChained(const CryptoPP::BlockCipher* decryptor, void* data, size_t length,
                          const CryptoPP::BlockCipher* encryptor);

} // namespace krel

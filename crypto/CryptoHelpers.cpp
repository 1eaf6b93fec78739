#include "crypto/CryptoHelpers.h"

#include "crypto/Crc32.h"
#include "crypto/Haval.h"
#include "foundation/Base64.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "foundation/Utilities.h"
#include "platform/AsciiCase.h"

#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <algorithm>
#include <cryptopp/aes.h>
#include <cryptopp/blowfish.h>
#include <cryptopp/cast.h>
#include <cryptopp/crc.h>
#include <cryptopp/des.h>
#include <cryptopp/idea.h>
#include <cryptopp/md2.h>
#include <cryptopp/md5.h>
#include <cryptopp/misc.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rijndael.h>
#include <cryptopp/ripemd.h>
#include <cryptopp/safer.h>
#include <cryptopp/sha.h>
#include <cryptopp/tiger.h>
#include <cryptopp/twofish.h>
#include <cstring>
#include <vector>

namespace krel {
namespace {

using CryptoPP::byte;

// A block cipher's name as the table below holds it: '-' left out, ASCII upper case.
std::string CipherNameKey(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (const char c : name)
        if (c != '-')
            out += AsciiUpper(c);
    return out;
}

// A keyed cipher object; a null key is an all-zero key of the length.
template <class Cipher>
BlockCipherPtr MakeCipher(bool encrypt, const uint8_t* key, size_t length) {
    CryptoPP::SecByteBlock zero;
    if (key == nullptr) {
        zero.CleanNew(length);
        key = zero.data();
    }
    return NewKeyedBlockCipher<Cipher>(encrypt, key, length);
}

// A block cipher by its names (a second one or none): the key lengths it takes (shortest to
// longest in steps), the length that a key length of 0 stands for, and the default length that
// CipherKeyLengthByName gives.
struct NamedCipher {
    std::string_view name;
    std::string_view alias;
    BlockCipherPtr (*make)(bool encrypt, const uint8_t* key, size_t length);
    size_t shortest;
    size_t longest;
    size_t step;
    size_t lengthForZero;
    size_t defaultLength;

    bool Takes(size_t length) const {
        return length >= shortest && length <= longest && (length - shortest) % step == 0;
    }
};

// Twofish: a length of 0 would leave the cipher unkeyed, so it means the default 16 bytes.
constexpr NamedCipher kNamedCiphers[] = {
    {"IDEA", "", &MakeCipher<CryptoPP::IDEA>, 16, 16, 1, 16, 16},
    {"3DES", "DES_EDE3", &MakeCipher<CryptoPP::DES_EDE3>, 24, 24, 1, 24, 24},
    {"CAST", "CAST5", &MakeCipher<CryptoPP::CAST128>, 5, 16, 1, 5, 16},
    {"BLOWFISH", "", &MakeCipher<CryptoPP::Blowfish>, 1, 56, 1, 1, 16},
    {"TWOFISH", "TWOFISH128", &MakeCipher<CryptoPP::Twofish>, 1, 32, 1, 16, 16},
    {"AES", "AES128", &MakeCipher<CryptoPP::Rijndael>, 16, 32, 8, 16, 16},
    {"AES192", "", &MakeCipher<CryptoPP::Rijndael>, 16, 32, 8, 24, 24},
    {"AES256", "", &MakeCipher<CryptoPP::Rijndael>, 16, 32, 8, 32, 32},
    {"SAFER", "", &MakeCipher<CryptoPP::SAFER_SK>, 8, 16, 8, 8, 16},
};

const NamedCipher* FindNamedCipher(std::string_view name) {
    const std::string key = CipherNameKey(name);
    if (key.empty())
        return nullptr;
    for (const NamedCipher& cipher : kNamedCiphers)
        if (cipher.name == key || cipher.alias == key)
            return &cipher;
    return nullptr;
}

void OsRandom(void* buffer, size_t length) {
    if (length == 0)
        return;
    try {
        CryptoPP::OS_GenerateRandomBlock(false, static_cast<byte*>(buffer), length);
    } catch (const CryptoPP::Exception& e) {
        throw RandomSourceError(std::string("no random generator of the operating system: ") +
                                e.what());
    }
}

void OsEntropy(uint8_t* buffer, size_t length) {
    OsRandom(buffer, length);
}

// Position of the first pair of zero bytes: at an even offset first (UTF-16 text, where a
// character may end in a zero byte and the next start with one), then at any offset, as
// older peers wrote it.
size_t FindDoubleZero(std::string_view s) {
    for (size_t i = 0; i + 1 < s.size(); i += 2)
        if (s[i] == 0 && s[i + 1] == 0)
            return i;
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0)
            return i;
    return std::string_view::npos;
}

void ComputeRecordDigest(const byte salt[4], std::string_view text, byte out[20]) {
    CryptoPP::SHA1 sha;
    sha.Update(salt, 4);
    sha.Update(reinterpret_cast<const byte*>(text.data()), text.size());
    const byte zero = 0;
    sha.Update(&zero, 1);
    sha.Final(out);
}

constexpr size_t kRecordSize = 25;

} // namespace

BlockCipherPtr CreateBlockCipherByName(std::string_view name, bool encrypt, const uint8_t* key,
                                       size_t keyLength) {
    const NamedCipher* cipher = FindNamedCipher(name);
    if (cipher == nullptr)
        return nullptr;
    if (keyLength == 0)
        keyLength = cipher->lengthForZero;
    return cipher->Takes(keyLength) ? cipher->make(encrypt, key, keyLength) : nullptr;
}

size_t CipherKeyLengthByName(std::string_view name) {
    const NamedCipher* cipher = FindNamedCipher(name);
    return cipher != nullptr ? cipher->defaultLength : 0;
}

HashPtr CreateHashByName(std::string_view name) {
    const std::string n = AsciiUppered(name);
    if (n == "MD5")
        return std::make_unique<CryptoPP::Weak::MD5>();
    if (n == "CRC32")
        return std::make_unique<CryptoPP::CRC32>();
    if (n == "SHA" || n == "SHA1")
        return std::make_unique<CryptoPP::SHA1>();
    if (n == "SHA256")
        return std::make_unique<CryptoPP::SHA256>();
    if (n == "SHA384")
        return std::make_unique<CryptoPP::SHA384>();
    if (n == "SHA512")
        return std::make_unique<CryptoPP::SHA512>();
    if (n == "RIPEMD160")
        return std::make_unique<CryptoPP::RIPEMD160>();
    if (n == "MD2")
        return std::make_unique<CryptoPP::Weak::MD2>();
    if (n == "TIGER192" || n == "TIGER")
        return std::make_unique<CryptoPP::Tiger>();
    if (n == "HAVAL-5-160" || n == "HAVAL5")
        return std::make_unique<Haval>(5, 256);
    return nullptr;
}

bool DeriveKeyFromPassphrase(uint8_t* output, size_t outputLength, std::string_view hashName,
                             std::string_view passphrase, const uint8_t* salt, size_t saltLength,
                             size_t byteCount) {
    if (output == nullptr || (salt == nullptr && saltLength != 0))
        return false;
    HashPtr hash = CreateHashByName(hashName);
    if (!hash)
        return false;
    const size_t unit = saltLength + passphrase.size();
    if (unit == 0)
        return false; // nothing to repeat: the count could never be reached
    byteCount = std::max(byteCount, unit);
    const size_t wholeTimes = byteCount / unit;
    const size_t rest = byteCount % unit;
    const auto* pass = reinterpret_cast<const byte*>(passphrase.data());

    CryptoPP::SecByteBlock digest(hash->DigestSize());
    const byte zero = 0;
    for (size_t chunk = 0, done = 0; done < outputLength; ++chunk) {
        hash->Restart();
        for (size_t i = 0; i < chunk; ++i)
            hash->Update(&zero, 1);
        for (size_t i = 0; i < wholeTimes; ++i) {
            hash->Update(salt, saltLength);
            hash->Update(pass, passphrase.size());
        }
        const size_t fromSalt = std::min(rest, saltLength);
        hash->Update(salt, fromSalt);
        hash->Update(pass, rest - fromSalt);
        hash->Final(digest.data());
        const size_t take = std::min(outputLength - done, digest.size());
        std::memcpy(output + done, digest.data(), take);
        done += take;
    }
    return true;
}

namespace {

// Every whole block and, when the data is longer than a block, the last block-sized window once
// more: after the blocks when encrypting, before them when decrypting.
void ProcessBufferBlocks(const CryptoPP::BlockCipher* cipher, void* data, size_t length,
                         bool windowFirst) {
    if (cipher == nullptr)
        return;
    const size_t b = cipher->BlockSize();
    if (length < b)
        return;
    auto* p = static_cast<byte*>(data);
    const bool window = length > b;
    if (window && windowFirst)
        cipher->ProcessBlock(p + length - b);
    cipher->AdvancedProcessBlocks(p, nullptr, p, length / b * b, 0);
    if (window && !windowFirst)
        cipher->ProcessBlock(p + length - b);
}

} // namespace

void EncryptBufferBlocks(const CryptoPP::BlockCipher* cipher, void* data, size_t length) {
    ProcessBufferBlocks(cipher, data, length, false);
}

void DecryptBufferBlocks(const CryptoPP::BlockCipher* cipher, void* data, size_t length) {
    ProcessBufferBlocks(cipher, data, length, true);
}

std::unique_ptr<CryptoPP::RandomPool> CreateSeededPool() {
    auto pool = std::make_unique<CryptoPP::RandomPool>();
    CryptoPP::FixedSizeSecBlock<byte, 32> seed;
    OsRandom(seed.data(), seed.size());
    pool->IncorporateEntropy(seed.data(), seed.size());
    return pool;
}

BufferedRandomPool::BufferedRandomPool(EntropySource source)
    : m_source(source != nullptr ? source : OsEntropy),
      m_stream(std::make_unique<CryptoPP::CTR_Mode<CryptoPP::AES>::Encryption>()),
      m_buffer(kBufferSize), m_used(kBufferSize) {
    CryptoPP::FixedSizeSecBlock<byte, kKeyMaterial> seed;
    m_source(seed.data(), seed.size());
    m_stream->SetKeyWithIV(seed.data(), 32, seed.data() + 32, 16);
}

BufferedRandomPool::~BufferedRandomPool() = default;

void BufferedRandomPool::Refill() {
    std::memset(m_buffer.data(), 0, m_buffer.size());
    m_stream->ProcessString(m_buffer.data(), m_buffer.size());
    // Now and then fresh bytes of the system go into the next key (XORed into what the stream
    // gave for it: the key stays as unpredictable as the better of the two). Without them the
    // stream's own key goes on, and the next refill asks again.
    if (++m_refills >= kRefillsPerReseed) {
        CryptoPP::FixedSizeSecBlock<byte, kKeyMaterial> fresh;
        try {
            m_source(fresh.data(), fresh.size());
            CryptoPP::xorbuf(m_buffer.data(), fresh.data(), kKeyMaterial);
            m_refills = 0;
        } catch (const std::exception&) {
            m_refills = kRefillsPerReseed;
        }
    }
    // Fast key erasure: the start of the block keys the next one and is never handed out.
    m_stream->SetKeyWithIV(m_buffer.data(), 32, m_buffer.data() + 32, 16);
    std::memset(m_buffer.data(), 0, kKeyMaterial);
    m_used = kKeyMaterial;
}

void BufferedRandomPool::GenerateBlock(byte* output, size_t size) {
    while (size > 0) {
        if (m_used == m_buffer.size())
            Refill();
        const size_t take = std::min(size, m_buffer.size() - m_used);
        std::memcpy(output, m_buffer.data() + m_used, take);
        std::memset(m_buffer.data() + m_used, 0, take);
        m_used += take;
        output += take;
        size -= take;
    }
}

void BufferedRandomPool::IncorporateEntropy(const byte* input, size_t length) {
    // New key = SHA-512 of fresh output and the input; what is still buffered is dropped.
    CryptoPP::FixedSizeSecBlock<byte, 64> current;
    GenerateBlock(current.data(), current.size());
    CryptoPP::SHA512 hash;
    hash.Update(current.data(), current.size());
    hash.Update(input, length);
    CryptoPP::FixedSizeSecBlock<byte, 64> next;
    hash.Final(next.data());
    m_stream->SetKeyWithIV(next.data(), 32, next.data() + 32, 16);
    CryptoPP::SecureWipeBuffer(m_buffer.data(), m_buffer.size());
    m_used = m_buffer.size();
}

uint64_t RandomNonZero64() {
    uint64_t value = 0;
    while (value == 0) {
        byte bytes[8];
        OsRandom(bytes, sizeof bytes);
        for (int i = 7; i >= 0; --i)
            value = value << 8 | bytes[i];
    }
    return value;
}

void FillRandomBytes(void* buffer, size_t length) {
    OsRandom(buffer, length);
}

uint64_t HexToUInt64(std::string_view text) {
    uint64_t value = 0;
    for (const char c : text) {
        // Any other character counts as the digit 0.
        const int digit = HexDigitValue(c);
        value = value << 4 | static_cast<unsigned>(digit < 0 ? 0 : digit);
    }
    return value;
}

bool VerifyBase64Signature(const void* message, size_t length, std::string_view base64Signature,
                           const CryptoPP::PK_Verifier& verifier) {
    const std::string signature = Base64Decode(base64Signature);
    if (signature.size() != verifier.SignatureLength())
        return false;
    try {
        return verifier.VerifyMessage(static_cast<const byte*>(message), length,
                                      reinterpret_cast<const byte*>(signature.data()),
                                      signature.size());
    } catch (const CryptoPP::Exception&) {
        return false;
    }
}

std::string MakePasswordRecord(const CryptoPP::BlockCipher* encryptor, std::string_view text) {
    if (encryptor == nullptr)
        return {};
    std::string record(kRecordSize, '\0');
    auto* r = reinterpret_cast<byte*>(record.data());
    FillRandomBytes(r, 4);
    ComputeRecordDigest(r, text, r + 4);
    const auto pool = CreateSeededPool();
    if (!PackCipherBlocks(encryptor, *pool, record, false))
        return {};
    return Base64Encode(record);
}

bool CheckPasswordRecord(const CryptoPP::BlockCipher* decryptor, std::string_view transport,
                         std::string_view text) {
    if (decryptor == nullptr)
        return false;
    std::string record = Base64Decode(transport);
    if (record.empty() || !UnpackCipherBlocks(decryptor, record, false, TextMode::RequireZero) ||
        record.size() < kRecordSize)
        return false;
    const auto* r = reinterpret_cast<const byte*>(record.data());
    byte expected[kRecordSize];
    std::memcpy(expected, r, 4);
    ComputeRecordDigest(r, text, expected + 4);
    expected[24] = 0;
    return CryptoPP::VerifyBufsEqual(expected, r, kRecordSize);
}

size_t PackedLength(size_t blockSize, size_t length, bool withCrc) {
    const size_t payload = blockSize - 2;
    const size_t crcSize = withCrc ? 4 : 0;
    return ((length + crcSize - 1) / payload + 1) * blockSize;
}

bool PackCipherBlocks(const CryptoPP::BlockCipher* cipher, CryptoPP::RandomNumberGenerator& rng,
                      std::string& buffer, bool withCrc) {
    if (cipher == nullptr || buffer.empty())
        return false;
    std::string out(PackedLength(cipher->BlockSize(), buffer.size(), withCrc), '\0');
    PackCipherBlocksTo(*cipher, rng, buffer.data(), buffer.size(), withCrc, out.data());
    CryptoPP::SecureWipeBuffer(reinterpret_cast<byte*>(buffer.data()), buffer.size());
    buffer.swap(out);
    return true;
}

namespace {

// Lays out the payload blocks: per block two random bytes, then B - 2 payload bytes. The block
// size is a constant for the common ciphers (8 and 16 bytes), so that each block's copy is a
// few moves instead of a call.
template <size_t kFixed>
void SpreadPayload(size_t b, const byte* in, size_t length, const byte* prefixes, size_t dataBlocks,
                   byte* o) {
    const size_t block = kFixed != 0 ? kFixed : b;
    const size_t payload = block - 2;
    const size_t whole = length / payload;
    for (size_t k = 0; k < whole; ++k) {
        std::memcpy(o + k * block, prefixes + 2 * k, 2);
        std::memcpy(o + k * block + 2, in + k * payload, payload);
    }
    if (whole < dataBlocks) {
        std::memcpy(o + whole * block, prefixes + 2 * whole, 2);
        std::memcpy(o + whole * block + 2, in + whole * payload, length - whole * payload);
    }
}

// Drops the two random bytes at the start of every block: m bytes at p become the returned
// count at p.
template <size_t kFixed>
size_t GatherPayload(size_t b, byte* p, size_t m) {
    const size_t block = kFixed != 0 ? kFixed : b;
    const size_t payload = block - 2;
    size_t kept = 0;
    size_t start = 0;
    for (; start + block <= m; start += block, kept += payload) {
        if constexpr (kFixed != 0) {
            // The regions overlap: both words are loaded before either is stored (two
            // overlapping words cover the B - 2 bytes).
            constexpr size_t kWord = kFixed / 2;
            uint64_t first = 0;
            uint64_t second = 0;
            static_assert(kWord <= sizeof first);
            std::memcpy(&first, p + start + 2, kWord);
            std::memcpy(&second, p + start + kFixed - kWord, kWord);
            std::memcpy(p + kept, &first, kWord);
            std::memcpy(p + kept + payload - kWord, &second, kWord);
        } else {
            std::memmove(p + kept, p + start + 2, payload);
        }
    }
    if (start + 2 < m) {
        std::memmove(p + kept, p + start + 2, m - start - 2);
        kept += m - start - 2;
    }
    return kept;
}

} // namespace

void PackCipherBlocksTo(const CryptoPP::BlockCipher& cipher, CryptoPP::RandomNumberGenerator& rng,
                        const void* input, size_t length, bool withCrc, void* output) {
    const size_t b = cipher.BlockSize();
    const size_t payload = b - 2;
    const size_t total = PackedLength(b, length, withCrc);
    const size_t dataBlocks = (length + payload - 1) / payload;
    auto* o = static_cast<byte*>(output);
    const auto* in = static_cast<const byte*>(input);

    // Random bytes: two at the start of every block that carries payload (drawn for up to 256
    // blocks at a time), and everything after the payload's last byte.
    constexpr size_t kPrefixBlocks = 256;
    byte prefixes[2 * kPrefixBlocks];
    for (size_t k = 0; k < dataBlocks; k += kPrefixBlocks) {
        const size_t count = std::min(kPrefixBlocks, dataBlocks - k);
        const size_t bytes = std::min(length - k * payload, count * payload);
        rng.GenerateBlock(prefixes, 2 * count);
        byte* at = o + k * b;
        if (b == 16)
            SpreadPayload<16>(b, in + k * payload, bytes, prefixes, count, at);
        else if (b == 8)
            SpreadPayload<8>(b, in + k * payload, bytes, prefixes, count, at);
        else
            SpreadPayload<0>(b, in + k * payload, bytes, prefixes, count, at);
    }
    const size_t payloadEnd = (dataBlocks - 1) * b + 2 + (length - (dataBlocks - 1) * payload);
    rng.GenerateBlock(o + payloadEnd, total - payloadEnd);
    CryptoPP::SecureWipeBuffer(prefixes, 2 * std::min(kPrefixBlocks, dataBlocks));

    if (withCrc) {
        const uint32_t crc = Crc32(o, total - 5);
        for (int i = 0; i < 4; ++i)
            o[total - 4 + i] = static_cast<byte>(crc >> (8 * i));
    }

    // Whole blocks only: every one, then the last once more when there is more than one.
    EncryptBufferBlocks(&cipher, o, total);
}

namespace {

struct Unpacked {
    size_t kept = 0; // payload bytes, now at the start
    bool tooShort = false;
    bool crcMismatch = false;
};

// Decrypts the m bytes at p in place, checks the CRC and drops the random bytes. What is left
// after the payload is wiped.
Unpacked UnpackInPlace(const CryptoPP::BlockCipher& cipher, byte* p, size_t m, bool withCrc) {
    const size_t b = cipher.BlockSize();
    DecryptBufferBlocks(&cipher, p, m);

    // Packing always gives whole blocks: a body shorter than one block was never encrypted, and
    // taking its bytes as decrypted would let anyone write a "secure" text without the key.
    Unpacked out;
    out.tooShort = m < b;
    if (withCrc && !out.tooShort) {
        if (m < 5) {
            out.tooShort = true;
        } else {
            const uint32_t stored = uint32_t{p[m - 4]} | uint32_t{p[m - 3]} << 8 |
                                    uint32_t{p[m - 2]} << 16 | uint32_t{p[m - 1]} << 24;
            out.crcMismatch = Crc32(p, m - 5) != stored;
        }
    }

    // Drop the two random bytes at the start of every block.
    out.kept = b == 16  ? GatherPayload<16>(b, p, m)
               : b == 8 ? GatherPayload<8>(b, p, m)
                        : GatherPayload<0>(b, p, m);
    CryptoPP::SecureWipeBuffer(p + out.kept, m - out.kept);
    return out;
}

} // namespace

std::optional<size_t> UnpackCipherBlocksInPlace(const CryptoPP::BlockCipher& cipher, void* data,
                                                size_t length, bool withCrc) {
    const Unpacked unpacked = UnpackInPlace(cipher, static_cast<byte*>(data), length, withCrc);
    if (unpacked.tooShort || unpacked.crcMismatch)
        return std::nullopt;
    return unpacked.kept;
}

bool UnpackCipherBlocks(const CryptoPP::BlockCipher* cipher, std::string& buffer, bool withCrc,
                        TextMode mode) {
    if (cipher == nullptr)
        return false;
    const Unpacked unpacked =
        UnpackInPlace(*cipher, reinterpret_cast<byte*>(buffer.data()), buffer.size(), withCrc);
    const bool tooShort = unpacked.tooShort;
    const bool crcMismatch = unpacked.crcMismatch;
    buffer.resize(unpacked.kept);

    bool terminated = true;
    switch (mode) {
    case TextMode::None:
        break;
    case TextMode::RequireZero:
    case TextMode::CutAtZero: {
        const size_t zero = buffer.find('\0');
        terminated = zero != std::string::npos;
        if (terminated && mode == TextMode::CutAtZero)
            buffer.resize(zero);
        break;
    }
    case TextMode::RequireDoubleZero:
    case TextMode::CutAtDoubleZero: {
        const size_t pair = FindDoubleZero(buffer);
        terminated = pair != std::string_view::npos;
        if (terminated && mode == TextMode::CutAtDoubleZero)
            buffer.resize(pair);
        break;
    }
    }

    if (!terminated || tooShort) {
        CryptoPP::SecureWipeBuffer(reinterpret_cast<byte*>(buffer.data()), buffer.size());
        buffer = Text(kTextMessageNotValid);
        return false;
    }
    if (crcMismatch) {
        // Quote the decrypted text up to its first zero byte, never past its end.
        const std::string_view decrypted(buffer.data(), std::min(buffer.size(), buffer.find('\0')));
        std::string warning = Text(kTextIgnoreFollowingMessage);
        warning += "\r\n\t\"";
        warning.append(decrypted);
        warning += '"';
        CryptoPP::SecureWipeBuffer(reinterpret_cast<byte*>(buffer.data()), buffer.size());
        buffer.swap(warning);
        return false;
    }
    return true;
}

void EncryptBufferChained(const CryptoPP::BlockCipher* encryptor, void* data, size_t length,
                          bool keyedTail) {
    if (encryptor == nullptr || length == 0)
        return;
    const size_t b = encryptor->BlockSize();
    auto* p = static_cast<byte*>(data);
    const size_t whole = length / b;
    for (size_t k = 0; k < whole; ++k) {
        byte* block = p + k * b;
        if (k == 0)
            encryptor->ProcessBlock(block);
        else
            encryptor->AdvancedProcessBlocks(block, block - b, block, b,
                                             CryptoPP::BlockTransformation::BT_XorInput);
    }
    if (length % b == 0)
        return;
    if (length > b) {
        encryptor->ProcessBlock(p + length - b);
        return;
    }
    byte tail[32];
    std::memset(tail, static_cast<int>(length), b);
    if (keyedTail)
        encryptor->ProcessBlock(tail);
    CryptoPP::xorbuf(p, tail, length);
    CryptoPP::SecureWipeBuffer(tail, sizeof tail);
}

void DecryptBufferChained(const CryptoPP::BlockCipher* decryptor, void* data, size_t length,
                          const CryptoPP::BlockCipher* encryptor) {
    if (decryptor == nullptr || length == 0)
        return;
    const size_t b = decryptor->BlockSize();
    auto* p = static_cast<byte*>(data);
    if (length % b != 0) {
        if (length > b) {
            decryptor->ProcessBlock(p + length - b);
        } else {
            byte tail[32];
            std::memset(tail, static_cast<int>(length), b);
            if (encryptor != nullptr)
                encryptor->ProcessBlock(tail);
            CryptoPP::xorbuf(p, tail, length);
            CryptoPP::SecureWipeBuffer(tail, sizeof tail);
            return;
        }
    }
    const size_t wholeBytes = length / b * b;
    // Decrypt all blocks at once from a copy of the ciphertext, XORing each with the
    // previous ciphertext block.
    CryptoPP::SecByteBlock cipherText(p, wholeBytes);
    decryptor->ProcessAndXorBlock(cipherText.data(), nullptr, p);
    if (wholeBytes > b)
        decryptor->AdvancedProcessBlocks(cipherText.data() + b, cipherText.data(), p + b,
                                         wholeBytes - b, 0);
}

} // namespace krel

/*
 * Implements the crypto service table over Crypto++ and the host. Keyring, window and service
 * calls are forwarded to the host when one is set; with a null host or null arguments they return
 * null, 0, false or nothing. Key operations run through the key objects and use Base64 for the
 * outside text. Each session-cipher call builds a fresh encryptor and decryptor from the session
 * cipher list. Hash, block-cipher and big-integer helpers hand Crypto++ objects to plug-ins, which
 * give them back through DeleteObject. BuildKey assembles a keyring key from raw numbers after
 * validating each half and checking that the private numbers match the public ones.
 */
#include "crypto/KrelCryptoImpl.h"

#include "crypto/AsymmetricCipherList.h"
#include "crypto/CryptoHelpers.h"
#include "crypto/ElGamal_PKCS1.h"
#include "crypto/KrelKey.h"
#include "foundation/Base64.h"
#include "foundation/Utilities.h"
#include "platform/SecureWipe.h"

#include <algorithm>
#include <cryptopp/dsa.h>
#include <cryptopp/filters.h>
#include <cryptopp/rsa.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace krel {
namespace {

using CryptoPP::Integer;

// A view of the same bytes, not a copy: the pointer is valid only while the text's storage lives.
const CryptoPP::byte* Bytes(std::string_view text) {
    return reinterpret_cast<const CryptoPP::byte*>(text.data());
}

// Random bytes the program hands out as random must be random: without the operating
// system's generator nothing may go on.
void FillRandomOrStop(void* buffer, std::size_t length) {
    // Only RandomSourceError is caught, and it ends the process. Any other exception propagates to
    // the caller.
    try {
        FillRandomBytes(buffer, length);
    } catch (const RandomSourceError& error) {
        std::fprintf(stderr, "KrelLite-MSN: %s\n", error.what());
        std::abort();
    }
}

// True when there are at least count entries and the first count are all non-null; later entries
// are ignored. Example: {n, e, nullptr} with count 2 gives true.
bool Has(CKrelCryptoInterface::Integers integers, std::size_t count) {
    if (integers.size() < count)
        return false;
    return std::all_of(integers.begin(), integers.begin() + static_cast<std::ptrdiff_t>(count),
                       [](const Integer* value) { return value != nullptr; });
}

// Tells private numbers that were not supplied at all apart from ones that were supplied but are
// incomplete; BuildKey rejects the latter.
bool AnyGiven(CKrelCryptoInterface::Integers integers) {
    return std::any_of(integers.begin(), integers.end(),
                       [](const Integer* value) { return value != nullptr; });
}

// One half (encryption or signature) of a key built from raw numbers: its public key object,
// and its private key object when the private numbers were all given.
struct KeyHalf {
    // Handed to EncodeKeyMaterial to make the key's public text.
    std::unique_ptr<CryptoPP::X509PublicKey> publicKey;
    std::unique_ptr<CryptoPP::PKCS8PrivateKey> privateKey; // null: public half only
};

// RSA from n, e and d, p, q, u. p is made the larger prime; the private key must be consistent
// with the public one.
std::optional<KeyHalf> RsaHalf(CKrelCryptoInterface::Integers publicNumbers,
                               CKrelCryptoInterface::Integers privateNumbers,
                               CryptoPP::RandomNumberGenerator& rng) {
    // Public numbers come in the order n, e.
    if (!Has(publicNumbers, 2))
        return std::nullopt;
    const Integer& n = *publicNumbers[0];
    const Integer& e = *publicNumbers[1];
    KeyHalf half;
    auto publicKey = std::make_unique<CryptoPP::RSAFunction>();
    publicKey->Initialize(n, e);
    if (!publicKey->Validate(rng, 1))
        return std::nullopt;
    half.publicKey = std::move(publicKey);
    // Private numbers come in the order d, p, q, u. With fewer than four non-null, the half stays
    // public-only, and BuildKey then decides with AnyGiven.
    if (Has(privateNumbers, 4)) {
        const Integer& d = *privateNumbers[0];
        Integer p = *privateNumbers[1];
        Integer q = *privateNumbers[2];
        const Integer& u = *privateNumbers[3];
        // The primes are ordered so p > q: given p=3, q=11, they become p=11, q=3.
        if (p < q)
            std::swap(p, q);
        // q of 1 or less is rejected: it would make q-1 zero in d % (q - 1) below.
        if (q <= Integer::One())
            return std::nullopt;
        // u may come in either of the two usual forms (q^-1 mod p, or p^-1 mod q as OpenPGP
        // writes it for p < q); the key needs the first.
        const Integer coefficient = q.InverseMod(p);
        // Example with p=11, q=3: coefficient = 3^-1 mod 11 = 4, and p^-1 mod q = 11^-1 mod 3 = 2.
        // So u is accepted as 4 or 2, and anything else rejects the key.
        if (u != coefficient && u != p.InverseMod(q))
            return std::nullopt;
        auto privateKey = std::make_unique<CryptoPP::InvertibleRSAFunction>();
        // The CRT exponents are d mod (p-1) and d mod (q-1), so d=7 gives 7 and 1. The computed
        // coefficient is stored rather than u, so a u in the other form still gives the right
        // value.
        privateKey->Initialize(n, e, d, p, q, d % (p - 1), d % (q - 1), coefficient);
        if (!privateKey->Validate(rng, 1))
            return std::nullopt;
        half.privateKey = std::move(privateKey);
    }
    // Public-only when the private numbers were incomplete.
    return half;
}

// A discrete-logarithm key: the public key from its numbers, the private key from x, which
// must give the same public element.
template <class PublicKey, class PrivateKey, class MakePublic, class MakePrivate>
std::optional<KeyHalf>
DiscreteLogHalf(CKrelCryptoInterface::Integers privateNumbers, CryptoPP::RandomNumberGenerator& rng,
                const MakePublic& makePublic, const MakePrivate& makePrivate) {
    KeyHalf half;
    auto publicKey = std::make_unique<PublicKey>();
    makePublic(*publicKey);
    if (!publicKey->Validate(rng, 1))
        return std::nullopt;
    if (Has(privateNumbers, 1)) {
        auto privateKey = std::make_unique<PrivateKey>();
        // Only the first private number, x, is used; extra entries are ignored.
        makePrivate(*privateKey, *privateNumbers[0]);
        if (!privateKey->Validate(rng, 1))
            return std::nullopt;
        // The public element is derived again from x. An x that validates on its own but belongs
        // to another y is rejected.
        PublicKey derived;
        privateKey->MakePublicKey(derived);
        if (derived.GetPublicElement() != publicKey->GetPublicElement())
            return std::nullopt;
        half.privateKey = std::move(privateKey);
    }
    // Moved only now, because the comparison above still reads publicKey.
    half.publicKey = std::move(publicKey);
    return half;
}

std::optional<KeyHalf> ElGamalHalf(CKrelCryptoInterface::Integers publicNumbers,
                                   CKrelCryptoInterface::Integers privateNumbers,
                                   CryptoPP::RandomNumberGenerator& rng) {
    // Public numbers are p, g, y; the private number is x. The keys use the ElGamalOldFormatKeys
    // types.
    if (!Has(publicNumbers, 3))
        return std::nullopt;
    const Integer& p = *publicNumbers[0];
    const Integer& g = *publicNumbers[1];
    const Integer& y = *publicNumbers[2];
    using Keys = ElGamalOldFormatKeys;
    return DiscreteLogHalf<Keys::PublicKey, Keys::PrivateKey>(
        privateNumbers, rng, [&](Keys::PublicKey& key) { key.Initialize(p, g, y); },
        [&](Keys::PrivateKey& key, const Integer& x) { key.Initialize(p, g, x); });
}

std::optional<KeyHalf> DsaHalf(CKrelCryptoInterface::Integers publicNumbers,
                               CKrelCryptoInterface::Integers privateNumbers,
                               CryptoPP::RandomNumberGenerator& rng) {
    // Public numbers are p, q, g, y; the private number is x.
    if (!Has(publicNumbers, 4))
        return std::nullopt;
    const Integer& p = *publicNumbers[0];
    const Integer& q = *publicNumbers[1];
    const Integer& g = *publicNumbers[2];
    const Integer& y = *publicNumbers[3];
    return DiscreteLogHalf<CryptoPP::DSA::PublicKey, CryptoPP::DSA::PrivateKey>(
        privateNumbers, rng, [&](CryptoPP::DSA::PublicKey& key) { key.Initialize(p, q, g, y); },
        [&](CryptoPP::DSA::PrivateKey& key, const Integer& x) { key.Initialize(p, q, g, x); });
}

} // namespace

// host may be null; every forwarding method below checks it.
CKrelCryptoImpl::CKrelCryptoImpl(CKrelCryptoHost* host) : m_host(host) {}

CKrelCryptoImpl::~CKrelCryptoImpl() = default;

// ---- keyring, main window, services: the host's ----

std::unique_ptr<CAbstractAsymKey>
CKrelCryptoImpl::SelectOwnKey(std::optional<std::string_view> account,
                              std::optional<std::string_view> service,
                              std::string_view cipherPattern, uint32_t sizeBits,
                              std::optional<std::string_view> keyProviders) {
    return m_host ? m_host->SelectOwnKey(account, service, cipherPattern, sizeBits, keyProviders)
                  : nullptr;
}

std::unique_ptr<CAbstractAsymKey> CKrelCryptoImpl::FindKey(std::optional<std::string_view> account,
                                                           std::optional<std::string_view> service,
                                                           std::string_view cipherPattern,
                                                           uint32_t sizeBits,
                                                           std::optional<std::string_view> idText) {
    // FindSecretKey differs only in the last argument, true, which asks the host for secret keys.
    return m_host ? m_host->FindKey(account, service, cipherPattern, sizeBits, idText, false)
                  : nullptr;
}

std::unique_ptr<CAbstractAsymKey> CKrelCryptoImpl::FindSecretKey(
    std::optional<std::string_view> account, std::optional<std::string_view> service,
    std::string_view cipherPattern, uint32_t sizeBits, std::optional<std::string_view> idText) {
    return m_host ? m_host->FindKey(account, service, cipherPattern, sizeBits, idText, true)
                  : nullptr;
}

void CKrelCryptoImpl::EnumKeysByAttributes(const KeyVisitor& visit, bool matchAny,
                                           const CAttributes* properties,
                                           const CAttributes* status) {
    // A null visitor is skipped along with a null host.
    if (m_host && visit)
        m_host->EnumKeysByAttributes(visit, matchAny, properties, status);
}

void CKrelCryptoImpl::EnumKeys(const KeyVisitor& visit, std::optional<std::string_view> service,
                               std::string_view cipherName, bool includePublic,
                               bool includeSecret) {
    if (m_host && visit)
        m_host->EnumKeys(visit, service, cipherName, includePublic, includeSecret);
}

int CKrelCryptoImpl::AskKeyPassword(const CAbstractAsymKey* key) {
    // 0 without a host or a key.
    return m_host && key ? m_host->AskKeyPassword(*key) : 0;
}

CKrelView* CKrelCryptoImpl::CreateKeyView() {
    return m_host ? m_host->CreateKeyView() : nullptr;
}

void CKrelCryptoImpl::RemoveKeyView(CKrelView* view) {
    if (m_host && view)
        m_host->RemoveKeyView(view);
}

void CKrelCryptoImpl::AddKeyView(CKrelView* view) {
    if (m_host && view)
        m_host->AddKeyView(view);
}

void CKrelCryptoImpl::RegisterService(std::string_view serviceName) {
    if (m_host && !serviceName.empty())
        m_host->RegisterService(serviceName);
}

void CKrelCryptoImpl::UnregisterService(std::string_view serviceName) {
    if (m_host && !serviceName.empty())
        m_host->UnregisterService(serviceName);
}

void CKrelCryptoImpl::StoreKey(const CAbstractAsymKey* key) {
    if (m_host && key)
        m_host->UpdateKey(*key);
}

// Looks up the keyring's own copy by the key's email, service, scheme, size and identifier. A key
// that has a private part is searched among secret keys.
std::unique_ptr<CAbstractAsymKey> CKrelCryptoImpl::FindKeyInKeyring(const CAbstractAsymKey* key) {
    if (!m_host || !key)
        return nullptr;
    const std::string email = key->GetEmail();
    const std::string service = key->GetService();
    const std::string id = key->GetIdText();
    return m_host->FindKey(email, service, key->GetCipher(), key->GetSize(), id,
                           key->HasPrivateKey());
}

bool CKrelCryptoImpl::CheckPasswordPolicy(QWidget* window, std::string_view password) {
    // false without a host.
    return m_host && m_host->CheckPasswordPolicy(window, password);
}

// ---- key operations ----

std::string CKrelCryptoImpl::SignToBase64(const CAbstractAsymKey* key, std::string_view message) {
    // The empty string stands both for a missing key and for a failed signature.
    if (!key)
        return {};
    const auto signature = key->Sign(message);
    return signature ? Base64Encode(*signature) : std::string();
}

std::string CKrelCryptoImpl::EncryptToBase64(const CAbstractAsymKey* key,
                                             std::string_view message) {
    if (!key)
        return {};
    const auto cipherText = key->Encrypt(message);
    return cipherText ? Base64Encode(*cipherText) : std::string();
}

bool CKrelCryptoImpl::DecryptFromBase64(const CAbstractAsymKey* key, std::string_view base64,
                                        void* buffer, std::size_t bufferSize,
                                        std::size_t* fullLength) {
    if (!key || base64.empty())
        return false;
    auto plainText = key->Decrypt(Base64Decode(base64));
    if (!plainText)
        return false;
    if (buffer != nullptr)
        std::memcpy(buffer, plainText->data(), std::min(bufferSize, plainText->size()));
    if (fullLength != nullptr)
        *fullLength = plainText->size();
    // The plaintext is wiped once it has been copied out.
    SecureWipeText(*plainText);
    return true;
}

bool CKrelCryptoImpl::VerifyBase64(const CAbstractAsymKey* key, std::string_view message,
                                   std::string_view base64Signature) {
    if (!key || base64Signature.empty())
        return false;
    return key->Verify(message, Base64Decode(base64Signature));
}

// ---- session ciphers ----

std::optional<CKrelCryptoImpl::SessionCipher>
CKrelCryptoImpl::MakeSessionCipher(std::string_view cipherName, std::string_view key) const {
    // The name must be in the session cipher list, and the key must be exactly that cipher's key
    // length; a shorter or longer key is refused rather than padded or cut.
    if (!m_sessionCiphers.HasName(cipherName))
        return std::nullopt;
    const int id = m_sessionCiphers.GetIdByName(cipherName);
    if (key.size() != m_sessionCiphers.GetKeyLength(id))
        return std::nullopt;
    // Both directions come from the same key. Chained decryption is handed the encryptor as well.
    SessionCipher cipher{m_sessionCiphers.CreateCipher(id, true, Bytes(key), key.size()),
                         m_sessionCiphers.CreateCipher(id, false, Bytes(key), key.size())};
    if (!cipher.encryptor || !cipher.decryptor)
        return std::nullopt;
    return cipher;
}

bool CKrelCryptoImpl::UnpackSymmetric(std::string_view cipherName, std::string_view key,
                                      std::string& buffer, TextMode mode) {
    const auto cipher = MakeSessionCipher(cipherName, key);
    return cipher && UnpackCipherBlocks(cipher->decryptor.get(), buffer, true, mode);
}

bool CKrelCryptoImpl::PackSymmetric(std::string_view cipherName, std::string_view key,
                                    std::string& buffer, bool withCrc) {
    const auto cipher = MakeSessionCipher(cipherName, key);
    if (!cipher)
        return false;
    try {
        // A fresh seeded pool for each call. Here a failing random source gives false rather than
        // ending the process as FillRandomOrStop does.
        const auto pool = CreateSeededPool();
        return PackCipherBlocks(cipher->encryptor.get(), *pool, buffer, withCrc);
    } catch (const RandomSourceError&) {
        return false;
    }
}

bool CKrelCryptoImpl::DecryptChained(std::string_view cipherName, std::string_view key, void* data,
                                     std::size_t length) {
    const auto cipher = MakeSessionCipher(cipherName, key);
    // Null data is allowed only with length 0.
    if (!cipher || (data == nullptr && length != 0))
        return false;
    DecryptBufferChained(cipher->decryptor.get(), data, length, cipher->encryptor.get());
    return true;
}

bool CKrelCryptoImpl::EncryptChained(std::string_view cipherName, std::string_view key, void* data,
                                     std::size_t length) {
    const auto cipher = MakeSessionCipher(cipherName, key);
    if (!cipher || (data == nullptr && length != 0))
        return false;
    // A tail shorter than a block is always encrypted with the key, as the decryption expects.
    EncryptBufferChained(cipher->encryptor.get(), data, length, true);
    return true;
}

// ---- random numbers, keys, hashes, block ciphers ----

void CKrelCryptoImpl::RandomBytes(void* buffer, std::size_t length, bool /*strong*/) {
    // The strong flag is ignored: every request uses the same source. A null buffer does nothing.
    if (buffer != nullptr)
        FillRandomOrStop(buffer, length);
}

std::string CKrelCryptoImpl::NewKeyBuffer(std::string_view cipherName, bool random) {
    // The length comes from the cipher's name. With length 0 the string is empty and nothing is
    // filled.
    std::string key(CipherKeyLengthByName(cipherName), '\0');
    // With random false the key buffer stays all zero bytes.
    if (random && !key.empty())
        FillRandomOrStop(key.data(), key.size());
    return key;
}

bool CKrelCryptoImpl::DeriveKeyFromPassphrase(uint8_t* output, std::size_t outputLength,
                                              std::string_view hashName,
                                              std::string_view passphrase, const uint8_t* salt,
                                              std::size_t saltLength, std::size_t byteCount) {
    if (output == nullptr)
        return false;
    // The qualified name calls the free function, not this member again.
    return krel::DeriveKeyFromPassphrase(output, outputLength, hashName, passphrase, salt,
                                         saltLength, byteCount);
}

std::unique_ptr<CryptoPP::HashTransformation> CKrelCryptoImpl::CreateHash(std::string_view name) {
    return CreateHashByName(name);
}

bool CKrelCryptoImpl::HashUpdate(CryptoPP::HashTransformation* hash, std::string_view data) {
    if (hash == nullptr)
        return false;
    hash->Update(Bytes(data), data.size());
    return true;
}

bool CKrelCryptoImpl::HashFinal(std::unique_ptr<CryptoPP::HashTransformation> hash,
                                std::string* digest) {
    if (!hash || digest == nullptr)
        return false;
    // The digest is sized to the hash's output before Final writes into it. The hash, taken by
    // unique_ptr, is destroyed on return.
    digest->assign(hash->DigestSize(), '\0');
    hash->Final(reinterpret_cast<CryptoPP::byte*>(digest->data()));
    return true;
}

std::unique_ptr<CryptoPP::BlockCipher>
CKrelCryptoImpl::CreateBlockCipher(bool encrypt, std::string_view name, std::string_view key) {
    // An empty key is passed as a null pointer with length 0.
    return CreateBlockCipherByName(name, encrypt, key.empty() ? nullptr : Bytes(key), key.size());
}

void CKrelCryptoImpl::DeleteObject(CryptoPP::Clonable* object) {
    delete object; // handed back by the plug-in that owned it
}

bool CKrelCryptoImpl::SetCipherKey(CryptoPP::BlockCipher* cipher, std::string_view key) {
    // GetValidKeyLength returns the nearest length the cipher accepts. When that differs from the
    // given size, the key is refused instead of being adjusted: for a cipher taking 16, 24 or 32
    // bytes, a 20-byte key gives false.
    if (cipher == nullptr || key.empty() || cipher->GetValidKeyLength(key.size()) != key.size())
        return false;
    try {
        cipher->SetKey(Bytes(key), key.size());
        return true;
    } catch (const CryptoPP::Exception&) {
        return false;
    }
}

int CKrelCryptoImpl::GetBlockSize(const CryptoPP::BlockCipher* cipher) {
    return cipher ? static_cast<int>(cipher->BlockSize()) : 0;
}

int CKrelCryptoImpl::GetValidKeyLength(const CryptoPP::BlockCipher* cipher, int length) {
    if (cipher == nullptr)
        return 0;
    // A negative length is clamped to 0 before the unsigned conversion.
    return static_cast<int>(
        cipher->GetValidKeyLength(static_cast<std::size_t>(std::max(0, length))));
}

int CKrelCryptoImpl::GetDefaultKeyLength(const CryptoPP::BlockCipher* cipher) {
    return cipher ? static_cast<int>(cipher->DefaultKeyLength()) : 0;
}

int CKrelCryptoImpl::GetMinKeyLength(const CryptoPP::BlockCipher* cipher) {
    return cipher ? static_cast<int>(cipher->MinKeyLength()) : 0;
}

int CKrelCryptoImpl::GetMaxKeyLength(const CryptoPP::BlockCipher* cipher) {
    return cipher ? static_cast<int>(cipher->MaxKeyLength()) : 0;
}

bool CKrelCryptoImpl::ProcessBlock(const CryptoPP::BlockCipher* cipher, uint8_t* input,
                                   uint8_t* output) {
    if (cipher == nullptr || input == nullptr)
        return false;
    // A null output processes the block in place.
    cipher->ProcessBlock(input, output != nullptr ? output : input);
    return true;
}

// ---- big integers ----

std::optional<std::string> CKrelCryptoImpl::IntegerToBytes(const Integer* integer,
                                                           std::string_view encoding) {
    if (integer == nullptr)
        return std::nullopt;
    // The OpenPGP and default encodings write the magnitude, so the sign is dropped. DER encodes
    // the integer itself.
    const Integer magnitude = integer->AbsoluteValue();
    auto encodeMagnitude = [&](std::size_t size) {
        std::string bytes(size, '\0');
        magnitude.Encode(reinterpret_cast<CryptoPP::byte*>(bytes.data()), size);
        return bytes;
    };
    if (NamesEqual(encoding, "OpenPGP")) {
        const unsigned bits = magnitude.BitCount();
        // The bit count must fit the two-byte prefix.
        if (bits > 0xFFFF)
            return std::nullopt;
        // Big-endian bit count, then the magnitude: 258 (9 bits) becomes 00 09 01 02.
        std::string bytes{static_cast<char>(bits >> 8), static_cast<char>(bits & 0xFF)};
        return bytes + encodeMagnitude(magnitude.ByteCount());
    }
    // Both names produce the DER encoding.
    if (NamesEqual(encoding, "BER") || NamesEqual(encoding, "DER")) {
        std::string bytes;
        CryptoPP::StringSink sink(bytes);
        integer->DEREncode(sink);
        return bytes;
    }
    if (NamesEqual(encoding, "default"))
        return encodeMagnitude(magnitude.MinEncodedSize());
    return std::nullopt;
}

std::unique_ptr<Integer> CKrelCryptoImpl::BytesToInteger(std::string_view data,
                                                         std::string_view encoding) {
    if (NamesEqual(encoding, "OpenPGP")) {
        if (data.size() < 2)
            return nullptr;
        const unsigned bits = static_cast<unsigned>(static_cast<unsigned char>(data[0])) << 8 |
                              static_cast<unsigned char>(data[1]);
        const std::string_view magnitude = data.substr(2);
        // The byte count must match the prefix: 9 bits need (9+7)/8 = 2 bytes.
        if (magnitude.size() != (bits + 7) / 8)
            return nullptr;
        auto value = std::make_unique<Integer>(Bytes(magnitude), magnitude.size());
        // The value's real bit count must equal the prefix. A prefix of 10 on 01 02, which is 9
        // bits, gives null, so leading zero bytes are rejected too.
        return value->BitCount() == bits ? std::move(value) : nullptr;
    }
    if (NamesEqual(encoding, "BER")) {
        try {
            CryptoPP::StringSource source(Bytes(data), data.size(), true);
            auto value = std::make_unique<Integer>();
            value->BERDecode(source);
            // Bytes left over after the integer make the input invalid.
            return source.MaxRetrievable() == 0 ? std::move(value) : nullptr;
        } catch (const CryptoPP::Exception&) {
            return nullptr;
        }
    }
    if (NamesEqual(encoding, "default"))
        return std::make_unique<Integer>(Bytes(data), data.size());
    return nullptr;
}

void CKrelCryptoImpl::DeleteObject(Integer* integer) {
    delete integer; // handed back by the plug-in that owned it
}

// ---- keys from raw numbers ----

std::unique_ptr<CAbstractAsymKey> CKrelCryptoImpl::BuildKey(
    std::optional<std::string_view> name, std::optional<std::string_view> email,
    std::optional<std::string_view> service, uint32_t trust, uint64_t creationTime, uint64_t id,
    std::optional<std::string_view> signatureAlgorithm,
    std::optional<std::string_view> encryptionAlgorithm, Integers encryptionPublic,
    Integers signaturePublic, Integers signaturePrivate, Integers encryptionPrivate,
    std::string_view password) {
    // All five optional strings are required.
    if (!name || !email || !service || !signatureAlgorithm || !encryptionAlgorithm)
        return nullptr;
    std::optional<KeyHalf> encryption;
    std::optional<KeyHalf> signature;
    std::string schemeName;
    try {
        // One pool serves the validation of both halves.
        const auto pool = CreateSeededPool();
        // An unknown algorithm name leaves its half unset, and the key is refused below. The
        // scheme name comes out as, for example, "ElGamal/DSA".
        if (NamesEqual(*encryptionAlgorithm, "RSA")) {
            encryption = RsaHalf(encryptionPublic, encryptionPrivate, *pool);
            schemeName = "RSA";
        } else if (NamesEqual(*encryptionAlgorithm, "ElGamal")) {
            encryption = ElGamalHalf(encryptionPublic, encryptionPrivate, *pool);
            schemeName = "ElGamal";
        }
        if (NamesEqual(*signatureAlgorithm, "RSA")) {
            signature = RsaHalf(signaturePublic, signaturePrivate, *pool);
            schemeName += "/RSA";
        } else if (NamesEqual(*signatureAlgorithm, "DSA")) {
            signature = DsaHalf(signaturePublic, signaturePrivate, *pool);
            schemeName += "/DSA";
        }
    } catch (const CryptoPP::Exception&) {
        return nullptr;
    } catch (const RandomSourceError&) {
        return nullptr;
    }
    if (!encryption || !signature)
        return nullptr;
    // Private numbers given but not usable (some missing) make no key either.
    if ((!encryption->privateKey && AnyGiven(encryptionPrivate)) ||
        (!signature->privateKey && AnyGiven(signaturePrivate)))
        return nullptr;
    // The key names the scheme exactly as the scheme list does, so that lookups find it.
    const BaseAsymCipherEntry* scheme = GetAsymmetricCipherList().Find(schemeName, 0);
    if (scheme == nullptr)
        return nullptr;
    const bool encryptionSecret = encryption->privateKey != nullptr;
    // Both halves must be secret, or both public.
    if (encryptionSecret != (signature->privateKey != nullptr))
        return nullptr;

    CKrelKey::Fields fields;
    fields.email = std::string(*email);
    fields.publicKey = EncodeKeyMaterial(encryption->publicKey.get(), signature->publicKey.get());
    fields.creationTime = creationTime;
    fields.storageState = kKeyStoredPermanently;
    fields.name = std::string(*name);
    fields.cipher = scheme->GetFullName();
    fields.size = 0;
    fields.id = id;
    fields.trust = trust;
    fields.count = 0;
    fields.service = std::string(*service);
    // A public text that failed to encode gives no key.
    if (fields.publicKey.empty())
        return nullptr;
    auto key = std::make_unique<CKrelKey>(fields);
    if (encryptionSecret) {
        // The private material is encoded as "HEX". It is wiped whether or not SetPrivateKey
        // succeeds.
        std::string privateText =
            EncodeKeyMaterial(encryption->privateKey.get(), signature->privateKey.get(), "HEX");
        const bool stored = !privateText.empty() && key->SetPrivateKey(privateText, password, true);
        SecureWipeText(privateText);
        if (!stored)
            return nullptr;
    }
    // With a host, the public key is offered to it before the key is returned; without one it is
    // only returned.
    if (m_host)
        m_host->OfferPublicKey(*key);
    return key;
}

} // namespace krel

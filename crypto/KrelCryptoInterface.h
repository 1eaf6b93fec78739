#pragma once

#include "crypto/AbstractAsymKey.h"
#include "crypto/CryptoHelpers.h"
#include "foundation/Attributes.h"

#include <cryptopp/cryptlib.h>
#include <cryptopp/integer.h>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

class QWidget;

namespace krel {

class CKrelView;

// The crypto service table: what the program offers every KrelCryptoAccessor plug-in (handed
// over right after the plug-in's start, valid until it is stopped). Keyring lookups, key
// operations with Base64 results, symmetric ciphers and hashes by name, big-integer encodings,
// building a key from raw numbers, and a few requests to the main window. The program itself
// never calls it. The order of the operations is part of the plug-in interface and never
// changes; CKrelCryptoImpl implements it.
//
// Rules that hold for every operation:
// - Nothing throws. Missing arguments, unknown names, wrong key lengths and failed decodings
//   give null, false, 0 or an empty text.
// - What the table makes (keys, hash and cipher objects, integers) belongs to the caller.
//   Hash and cipher objects may also be handed back to DeleteObject, integers to the other
//   DeleteObject; keys are deleted through their virtual destructor.
// - Base64 is written without padding; decoding stops at the first character outside the
//   alphabet.
// - Symmetric cipher names are those of the session ciphers ("AES-128", "Twofish-128",
//   "CAST-128", "Serpent-128", "3DES-128"; case ignored) for operations 16 to 19, and the block
//   cipher names of the crypto helpers ("AES", "AES256", "Twofish", "CAST", "3DES", "IDEA",
//   "BLOWFISH", "SAFER", ...) for operations 21 and 27. Hash names: "SHA1" (or "SHA"),
//   "SHA256", "SHA384", "SHA512", "MD5", "MD2", "RIPEMD160", "TIGER", "HAVAL5", "CRC32".
// - Keyring operations take the keyring's lock; the main-window requests (6 to 9, 40) wait
//   until the interface's thread has handled them. Callbacks run while the keyring is locked
//   and must not wait for another thread that needs it.
class CKrelCryptoInterface {
public:
    // A key visitor: false ends the walk.
    using KeyVisitor = std::function<bool(const CAbstractAsymKey& key)>;
    // Absent integers of a group (a public key's n and e, a private key's d, p, q and u...)
    // are null.
    using Integers = std::span<const CryptoPP::Integer* const>;

    // 0
    virtual ~CKrelCryptoInterface() = default;

    // ---- keyring (the returned keys are copies) ----

    // 1: the user's preferred own secret key for the account and service, of a scheme matching
    // the pattern ("RSA*": a prefix; otherwise the exact name, case ignored), of that size in
    // bits (0: any), from the system or from one of the key providers listed ("A; B").
    virtual std::unique_ptr<CAbstractAsymKey>
    SelectOwnKey(std::optional<std::string_view> account, std::optional<std::string_view> service,
                 std::string_view cipherPattern, uint32_t sizeBits,
                 std::optional<std::string_view> keyProviders) = 0;
    // 2: the last key in the keyring that matches every given criterion (the identifier as 16
    // hexadecimal digits); 3: the same among keys with a private key.
    virtual std::unique_ptr<CAbstractAsymKey> FindKey(std::optional<std::string_view> account,
                                                      std::optional<std::string_view> service,
                                                      std::string_view cipherPattern,
                                                      uint32_t sizeBits,
                                                      std::optional<std::string_view> idText) = 0;
    virtual std::unique_ptr<CAbstractAsymKey>
    FindSecretKey(std::optional<std::string_view> account, std::optional<std::string_view> service,
                  std::string_view cipherPattern, uint32_t sizeBits,
                  std::optional<std::string_view> idText) = 0;
    // 4: visits the keys whose attributes equal the given ones (each given attribute with
    // matchAny false, at least one with matchAny true; every key when none is given).
    virtual void EnumKeysByAttributes(const KeyVisitor& visit, bool matchAny,
                                      const CAttributes* properties, const CAttributes* status) = 0;
    // 5: visits the keys of the service (or every service) and scheme name (empty or "*": any),
    // public ones, secret ones or both.
    virtual void EnumKeys(const KeyVisitor& visit, std::optional<std::string_view> service,
                          std::string_view cipherName, bool includePublic, bool includeSecret) = 0;

    // ---- main window ----

    // 6: asks the user for the key's password and opens it; the answer of the password prompt.
    virtual int AskKeyPassword(const CAbstractAsymKey* key) = 0;
    // 7: a new key list view without a window, for a GUI add-on to show; null when there is
    // no keyring. 8 and 9: detaches it from the keyring, or attaches it and fills it.
    virtual CKrelView* CreateKeyView() = 0;
    virtual void RemoveKeyView(CKrelView* view) = 0;
    virtual void AddKeyView(CKrelView* view) = 0;

    // ---- services ----

    // 10 and 11: adds the name to the service list, or removes it.
    virtual void RegisterService(std::string_view serviceName) = 0;
    virtual void UnregisterService(std::string_view serviceName) = 0;

    // ---- key operations ----

    // 12: the key's signature of the message (the key must be open); empty on failure.
    virtual std::string SignToBase64(const CAbstractAsymKey* key, std::string_view message) = 0;
    // 13: the message encrypted to the key; empty on failure.
    virtual std::string EncryptToBase64(const CAbstractAsymKey* key, std::string_view message) = 0;
    // 14: decrypts the Base64 text with the key (which must be open). At most bufferSize bytes
    // are copied to the buffer; fullLength receives the whole plaintext's length. False for a
    // missing key or text, or a failed decryption.
    virtual bool DecryptFromBase64(const CAbstractAsymKey* key, std::string_view base64,
                                   void* buffer, std::size_t bufferSize,
                                   std::size_t* fullLength) = 0;
    // 15: whether the Base64 signature is the key's signature of the message.
    virtual bool VerifyBase64(const CAbstractAsymKey* key, std::string_view message,
                              std::string_view base64Signature) = 0;

    // ---- session ciphers: the key must have the cipher's key length ----

    // 16: decrypts and unpacks the packed-block form in place: the random bytes are removed and
    // the CRC-32 is checked; the text mode asks for a terminating zero byte (or pair) and may
    // cut the text there. False when it does not unpack; the buffer then holds the warning text
    // a conversation shows instead. A text packed with its terminating zero and the CRC comes
    // back with TextMode::CutAtZero.
    virtual bool UnpackSymmetric(std::string_view cipherName, std::string_view key,
                                 std::string& buffer, TextMode mode) = 0;
    // 17: replaces the buffer by its packed and encrypted form, with fresh random bytes and,
    // when withCrc, the CRC-32.
    virtual bool PackSymmetric(std::string_view cipherName, std::string_view key,
                               std::string& buffer, bool withCrc) = 0;
    // 18 and 19: the chained form in place (CBC from a zero vector; a short tail is encrypted
    // with the key, so the length never changes).
    virtual bool DecryptChained(std::string_view cipherName, std::string_view key, void* data,
                                std::size_t length) = 0;
    virtual bool EncryptChained(std::string_view cipherName, std::string_view key, void* data,
                                std::size_t length) = 0;

    // ---- random numbers, keys, hashes, block ciphers ----

    // 20: random bytes from the operating system's generator (the flag is kept for the
    // interface; every byte is strong).
    virtual void RandomBytes(void* buffer, std::size_t length, bool strong) = 0;
    // 21: a key for the block cipher: its default key length, random bytes when random is set,
    // else zeros. Empty for an unknown cipher.
    virtual std::string NewKeyBuffer(std::string_view cipherName, bool random) = 0;
    // 22: the iterated and salted string-to-key of OpenPGP (the byte count given directly).
    virtual bool DeriveKeyFromPassphrase(uint8_t* output, std::size_t outputLength,
                                         std::string_view hashName, std::string_view passphrase,
                                         const uint8_t* salt, std::size_t saltLength,
                                         std::size_t byteCount) = 0;
    // 23: a hash object; null for an unknown name.
    virtual std::unique_ptr<CryptoPP::HashTransformation> CreateHash(std::string_view name) = 0;
    // 24: feeds data; false for a missing hash.
    virtual bool HashUpdate(CryptoPP::HashTransformation* hash, std::string_view data) = 0;
    // 25: the digest into *digest; the hash object is deleted in every case. False (and
    // nothing written) for a missing hash or digest.
    virtual bool HashFinal(std::unique_ptr<CryptoPP::HashTransformation> hash,
                           std::string* digest) = 0;
    // 26: operations 23 to 25 in a row.
    virtual bool HashOnce(std::string_view name, std::string_view data, std::string* digest) {
        auto hash = CreateHash(name);
        if (!hash || !HashUpdate(hash.get(), data))
            return false;
        return HashFinal(std::move(hash), digest);
    }
    // 27: a keyed block cipher (encryption or decryption); an empty key means an all-zero key
    // of the cipher's default length. Null for an unknown name or an unacceptable key length.
    virtual std::unique_ptr<CryptoPP::BlockCipher>
    CreateBlockCipher(bool encrypt, std::string_view name, std::string_view key) = 0;
    // 28: deletes a hash or cipher object the table made; null is ignored.
    virtual void DeleteObject(CryptoPP::Clonable* object) = 0;
    // 29: keys the cipher; false for a missing cipher or key, or a length the cipher does not
    // take exactly.
    virtual bool SetCipherKey(CryptoPP::BlockCipher* cipher, std::string_view key) = 0;
    // 30 to 34: the cipher's block size, the valid key length nearest to the length, and its
    // default, shortest and longest key length, in bytes; 0 for a missing cipher.
    virtual int GetBlockSize(const CryptoPP::BlockCipher* cipher) = 0;
    virtual int GetValidKeyLength(const CryptoPP::BlockCipher* cipher, int length) = 0;
    virtual int GetDefaultKeyLength(const CryptoPP::BlockCipher* cipher) = 0;
    virtual int GetMinKeyLength(const CryptoPP::BlockCipher* cipher) = 0;
    virtual int GetMaxKeyLength(const CryptoPP::BlockCipher* cipher) = 0;
    // 35: one block through the cipher, into output, or in place when output is null. The
    // buffers hold a whole block. False for a missing cipher or input.
    virtual bool ProcessBlock(const CryptoPP::BlockCipher* cipher, uint8_t* input,
                              uint8_t* output) = 0;

    // ---- big integers; encodings (case ignored): "OpenPGP" (a 2-byte bit count, then the
    // magnitude), "BER", "DER", "default" (the unsigned big-endian magnitude of minimal
    // length) ----

    // 36: the integer's encoding; nothing for a missing integer or an unknown encoding.
    virtual std::optional<std::string> IntegerToBytes(const CryptoPP::Integer* integer,
                                                      std::string_view encoding) = 0;
    // 37: an integer from "OpenPGP", "BER" or "default" bytes; null for another encoding or
    // bytes that do not decode exactly.
    virtual std::unique_ptr<CryptoPP::Integer> BytesToInteger(std::string_view data,
                                                              std::string_view encoding) = 0;
    // 38: deletes an integer the table made; null is ignored.
    virtual void DeleteObject(CryptoPP::Integer* integer) = 0;

    // ---- keys from raw numbers ----

    // 39: a key of the system from raw numbers. The encryption algorithm "RSA" takes n, e and,
    // for the private half, d, p, q, u (the primes in either order; u = q^-1 mod p, or
    // p^-1 mod q as OpenPGP gives it); "ElGamal" takes p, g, y and x. The signature algorithm
    // "RSA" takes the same as RSA; "DSA" takes p, q, g, y and x. The two make one scheme of the
    // scheme list ("RSA/RSA", "ElGamal/DSA"). With both private halves the key's private part
    // is stored under the password and the key is open; with one private half alone, or none
    // of the names, or numbers that do not make a consistent key, null. The key is offered to
    // the user as a received public key, then returned.
    virtual std::unique_ptr<CAbstractAsymKey>
    BuildKey(std::optional<std::string_view> name, std::optional<std::string_view> email,
             std::optional<std::string_view> service, uint32_t trust, uint64_t creationTime,
             uint64_t id, std::optional<std::string_view> signatureAlgorithm,
             std::optional<std::string_view> encryptionAlgorithm, Integers encryptionPublic,
             Integers signaturePublic, Integers signaturePrivate, Integers encryptionPrivate,
             std::string_view password) = 0;
    // 40: a copy of the key replaces the keyring's copy and is saved.
    virtual void StoreKey(const CAbstractAsymKey* key) = 0;
    // 41: the keyring's copy of the key (a secret key is looked for among secret keys).
    virtual std::unique_ptr<CAbstractAsymKey> FindKeyInKeyring(const CAbstractAsymKey* key) = 0;
    // 42: whether the password meets the password policy; the failed rules are shown to the
    // user over the window.
    virtual bool CheckPasswordPolicy(QWidget* window, std::string_view password) = 0;

protected:
    CKrelCryptoInterface() = default;
    CKrelCryptoInterface(const CKrelCryptoInterface&) = default;
    CKrelCryptoInterface& operator=(const CKrelCryptoInterface&) = default;
};

} // namespace krel

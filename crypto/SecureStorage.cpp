/*
 * Seals and opens byte strings with AES-256-GCM under a 32-byte key kept either in the Secret
 * Service or in a private key file. Protect and Unprotect each start with LoadKeys, which finds
 * the keys, moves a file key into the service when it can, and makes a key only when asked to
 * create. Protect seals under the first key loaded, while Unprotect uses the loaded key whose id
 * matches the blob's header. Each failed operation records its error text through Fail, and each
 * success clears it. Secret and KeySet wipe key material when they go out of scope.
 */
#include "crypto/SecureStorage.h"

#include "foundation/Base64.h"
#include "platform/FileLock.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/SecretService.h"
#include "platform/SecureWipe.h"

#include <cerrno>
#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>
#include <cstdio>
#include <utility>

namespace krel {
namespace {

constexpr std::string_view kMagic = "KSS1";
constexpr size_t kKeySize = 32;
constexpr size_t kKeyIdSize = 8;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
// The header is 4 + 8 + 12 = 24 bytes, so a blob is 24 + data size + 16 bytes; an empty text gives
// 40.
constexpr size_t kHeaderSize = kMagic.size() + kKeyIdSize + kNonceSize;
// Authenticated with every blob, so that a blob made for another purpose does not open here.
constexpr std::string_view kDescription = "Krel protected data";

const CryptoPP::byte* Bytes(std::string_view s) {
    return reinterpret_cast<const CryptoPP::byte*>(s.data());
}

CryptoPP::byte* Bytes(std::string& s) {
    return reinterpret_cast<CryptoPP::byte*>(s.data());
}

// Names the key without revealing it: the first bytes of SHA-256 over a label and the key.
std::string KeyId(const std::string& key) {
    CryptoPP::SHA256 hash;
    hash.Update(reinterpret_cast<const CryptoPP::byte*>("KrelSealingKey"), 14);
    hash.Update(Bytes(key), key.size());
    std::string digest(CryptoPP::SHA256::DIGESTSIZE, '\0');
    hash.Final(Bytes(digest));
    // Eight of the digest's 32 bytes. Unprotect compares a blob's stored id with this to choose a
    // key before it tries any decryption.
    return digest.substr(0, kKeyIdSize);
}

// A text that is wiped when it goes.
struct Secret {
    std::string text;
    ~Secret() { SecureWipeText(text); }
};

// The sealing key in the Secret Service: an item of this schema whose attribute names the key
// file it stands for (so that each data folder has its own key).
constexpr const char* kSecretSchema = "org.krel.SecureStorage";
constexpr const char* kSecretKeyAttribute = "key-file";
constexpr const char* kSecretLabel = "KrelLite-MSN sealing key";

} // namespace

// Wipes both slots whether they were used or not; count is not consulted.
CSecureStorage::KeySet::~KeySet() {
    for (std::string& key : keys)
        SecureWipeText(key);
}

// The Secret Service is used as well, since m_useSecretService defaults to true.
CSecureStorage::CSecureStorage() : m_keyFile(DefaultKeyFilePath()) {}

CSecureStorage::CSecureStorage(std::string keyFilePath, bool useSecretService)
    : m_keyFile(std::move(keyFilePath)), m_useSecretService(useSecretService) {}

CSecureStorage::~CSecureStorage() {
    SecureWipeText(m_lastError);
}

std::string CSecureStorage::DefaultKeyFilePath() {
    return DataFolder() + "/SecureStorage.key";
}

// Always returns false, so callers can return its result directly; kSealTampered in Unprotect
// reads "Decryption error 0x00010005".
bool CSecureStorage::Fail(const char* operation, uint32_t code) {
    char text[64];
    std::snprintf(text, sizeof text, "%s error 0x%08x", operation, code);
    m_lastError = text;
    return false;
}

// The item is found by the key file's path, so each key file has its own item. The stored text is
// Base64 and must decode to exactly 32 bytes, or the result is Damaged. Only on Found is the old
// content of key wiped and replaced; otherwise key is left untouched.
CSecureStorage::KeyLookup CSecureStorage::ServiceKey(std::string& key) const {
    Secret text;
    const SecretAttributes attributes{{kSecretKeyAttribute, m_keyFile}};
    switch (LookupSecret(kSecretSchema, attributes, text.text)) {
    case SecretLookup::Found:
        break;
    case SecretLookup::Missing:
        return KeyLookup::Missing;
    case SecretLookup::Unavailable:
        return KeyLookup::Unavailable;
    }
    Secret decoded;
    decoded.text = Base64Decode(text.text);
    if (decoded.text.size() != kKeySize)
        return KeyLookup::Damaged;
    SecureWipeText(key);
    key.swap(decoded.text);
    return KeyLookup::Found;
}

bool CSecureStorage::StoreServiceKey(const std::string& key) const {
    Secret text;
    text.text = Base64Encode(key);
    const SecretAttributes attributes{{kSecretKeyAttribute, m_keyFile}};
    if (!StoreSecret(kSecretSchema, attributes, kSecretLabel, text.text))
        return false;
    // Only a key that reads back as stored counts: anything else would seal what cannot open.
    Secret check;
    return ServiceKey(check.text) == KeyLookup::Found && check.text == key;
}

// On failure the partly filled key is wiped and the failure is recorded as kSealNoRandom under the
// given operation.
bool CSecureStorage::NewKey(std::string& key, const char* operation) {
    key.assign(kKeySize, '\0');
    try {
        CryptoPP::OS_GenerateRandomBlock(false, Bytes(key), kKeySize);
    } catch (const CryptoPP::Exception&) {
        SecureWipeText(key);
        return Fail(operation, kSealNoRandom);
    }
    return true;
}

// Fills keys with at most two keys: the service's key first when one is found, then the file's key
// when it differs. The file is read up front, and its status decides both whether a key can be
// moved and which error is reported at the end.
bool CSecureStorage::LoadKeys(KeySet& keys, bool create, const char* operation) {
    int error = 0;
    Secret fileKey;
    FileStatus status = ReadPrivateFile(m_keyFile, kKeySize, fileKey.text, &error);
    // The file must be read successfully and hold exactly 32 bytes. A 16-byte file counts as no
    // key and ends as kSealKeyFileDamaged unless the service supplies a key.
    const auto fileHoldsKey = [&] {
        return status == FileStatus::Ok && fileKey.text.size() == kKeySize;
    };

    if (m_useSecretService && SecretServiceReachable()) {
        Secret serviceKey;
        KeyLookup found = ServiceKey(serviceKey.text);
        // The lock is taken only when there is something to move into the service: a file key, or
        // permission to create while no file exists.
        if (found == KeyLookup::Missing &&
            (fileHoldsKey() || (create && status == FileStatus::Missing))) {
            // Another process may be moving or making the key at the same moment: one at a
            // time, and whoever comes second finds what the first one stored.
            const CFileLock lock(m_keyFile + ".lock");
            // The lookup is repeated under the lock, because the first one may be out of date.
            found = ServiceKey(serviceKey.text);
            if (found == KeyLookup::Missing) {
                // The file is read again, since another process may have made or removed it in the
                // meantime.
                status = ReadPrivateFile(m_keyFile, kKeySize, fileKey.text, &error);
                Secret moving;
                // What gets stored is the file's key, or a fresh key only when creating with no
                // file; in any other case nothing is moved.
                if (fileHoldsKey())
                    moving.text = fileKey.text;
                else if (!create || status != FileStatus::Missing ||
                         !NewKey(moving.text, operation))
                    moving.text.clear();
                if (!moving.text.empty() && StoreServiceKey(moving.text)) {
                    serviceKey.text.swap(moving.text);
                    found = KeyLookup::Found;
                    // The key has moved over: the file goes.
                    if (fileHoldsKey() && fileKey.text == serviceKey.text &&
                        std::remove(m_keyFile.c_str()) == 0) {
                        // The file key is wiped and treated as gone only after the removal
                        // succeeds, so it is not added a second time below.
                        SecureWipeText(fileKey.text);
                        status = FileStatus::Missing;
                    }
                }
            }
        }
        // A service item that does not decode to 32 bytes stops the operation, even if a usable
        // key file exists.
        if (found == KeyLookup::Damaged)
            return Fail(operation, kSealKeyFileDamaged);
        if (found == KeyLookup::Found) {
            // count is still 0 here, so the service key takes slot 0.
            keys.keys[keys.count++].swap(serviceKey.text);
            m_keyLocation = KeyLocation::SecretService;
        }
    }
    // A key file beside a key of the service (made while the service could not be reached)
    // still opens what it sealed.
    if (fileHoldsKey() && (keys.count == 0 || fileKey.text != keys.keys[0])) {
        // The file key becomes the sealing key only when it is the sole key; a file equal to the
        // service key is not added twice.
        if (keys.count == 0)
            m_keyLocation = KeyLocation::File;
        keys.keys[keys.count++].swap(fileKey.text);
    }
    if (keys.count > 0)
        return true;

    // Reached with no key at all; a key is made here only when creating and no file exists.
    if (status == FileStatus::Missing && create) {
        Secret fresh;
        if (!NewKey(fresh.text, operation))
            return false;
        // The file is created only if it is absent. Whichever process won, the key is then read
        // back from the file.
        status = CreatePrivateFileOnce(m_keyFile, fresh.text, &error);
        // Another process may have made the key at the same moment: use the one that won.
        if (status == FileStatus::Ok || status == FileStatus::Exists)
            status = ReadPrivateFile(m_keyFile, kKeySize, fileKey.text, &error);
        if (fileHoldsKey()) {
            m_keyLocation = KeyLocation::File;
            keys.keys[keys.count++].swap(fileKey.text);
            return true;
        }
    }
    // With no key, the file's status names the failure. A file that was read but does not hold 32
    // bytes is damaged, a wrong mode or owner is refused, and any other status gives the system's
    // error number, or EIO when none was set.
    switch (status) {
    case FileStatus::Ok:
        return Fail(operation, kSealKeyFileDamaged);
    case FileStatus::BadMode:
    case FileStatus::NotOwned:
        return Fail(operation, kSealKeyFileRefused);
    case FileStatus::TooLarge:
        return Fail(operation, kSealKeyFileDamaged);
    default:
        return Fail(operation, static_cast<uint32_t>(error != 0 ? error : EIO));
    }
}

// Seals under keys[0], which is the service key when one exists, so a file key left beside it
// never seals new blobs.
bool CSecureStorage::Protect(std::string_view data, std::string& blob) {
    static constexpr const char* kOperation = "Encryption";
    KeySet keys;
    if (!LoadKeys(keys, true, kOperation))
        return false;
    const std::string& key = keys.keys[0];
    // The blob is laid out as magic, key id, nonce, ciphertext and tag; 10 bytes of data give 24 +
    // 10 + 16 = 50 bytes.
    std::string out(kHeaderSize + data.size() + kTagSize, '\0');
    out.replace(0, kMagic.size(), kMagic);
    out.replace(kMagic.size(), kKeyIdSize, KeyId(key));
    CryptoPP::byte* nonce = Bytes(out) + kMagic.size() + kKeyIdSize;
    try {
        // The nonce is written straight into the header, so each blob carries its own random
        // nonce.
        CryptoPP::OS_GenerateRandomBlock(false, nonce, kNonceSize);
        CryptoPP::GCM<CryptoPP::AES>::Encryption gcm;
        gcm.SetKeyWithIV(Bytes(key), kKeySize, nonce, kNonceSize);
        // The ciphertext fills the bytes after the header and the tag follows it; kDescription is
        // authenticated but not stored.
        gcm.EncryptAndAuthenticate(Bytes(out) + kHeaderSize, Bytes(out) + kHeaderSize + data.size(),
                                   kTagSize, nonce, kNonceSize, Bytes(kDescription),
                                   kDescription.size(), Bytes(data), data.size());
    } catch (const CryptoPP::Exception&) {
        return Fail(kOperation, kSealNoRandom);
    }
    // blob is replaced only on success.
    blob = std::move(out);
    m_lastError.clear();
    return true;
}

bool CSecureStorage::Unprotect(std::string_view blob, std::string& data) {
    static constexpr const char* kOperation = "Decryption";
    // The format is checked before any key is loaded: anything shorter than 40 bytes, or not
    // starting with the magic, is malformed.
    if (blob.size() < kHeaderSize + kTagSize || blob.substr(0, kMagic.size()) != kMagic)
        return Fail(kOperation, kSealMalformed);
    KeySet keys;
    // Opening never creates a key; with neither a service key nor a key file, it fails with the
    // file's error code.
    if (!LoadKeys(keys, false, kOperation))
        return false;
    const std::string* match = nullptr;
    // The blob's key id chooses among the loaded keys, so a blob sealed under a file key left
    // beside the service key still opens.
    for (size_t i = 0; i < keys.count && match == nullptr; ++i)
        if (blob.substr(kMagic.size(), kKeyIdSize) == KeyId(keys.keys[i]))
            match = &keys.keys[i];
    if (match == nullptr)
        return Fail(kOperation, kSealOtherKey);
    const std::string& key = *match;
    const CryptoPP::byte* nonce = Bytes(blob) + kMagic.size() + kKeyIdSize;
    // The size check above keeps this from going below 0; a 40-byte blob holds an empty text.
    const size_t length = blob.size() - kHeaderSize - kTagSize;
    Secret clear;
    clear.text.assign(length, '\0');
    bool valid = false;
    try {
        CryptoPP::GCM<CryptoPP::AES>::Decryption gcm;
        gcm.SetKeyWithIV(Bytes(key), kKeySize, nonce, kNonceSize);
        // The tag sits right after the ciphertext. A changed byte, tag or description makes the
        // verification fail.
        valid = gcm.DecryptAndVerify(Bytes(clear.text), Bytes(blob) + kHeaderSize + length,
                                     kTagSize, nonce, kNonceSize, Bytes(kDescription),
                                     kDescription.size(), Bytes(blob) + kHeaderSize, length);
    } catch (const CryptoPP::Exception&) {
        valid = false;
    }
    if (!valid)
        return Fail(kOperation, kSealTampered);
    // data is replaced only after verification, and its old content is wiped first.
    SecureWipeText(data);
    data.swap(clear.text);
    m_lastError.clear();
    return true;
}

// Appends the zero byte that UnprotectString requires and drops; "ab" seals 3 bytes into a 43-byte
// blob, which is then Base64-encoded.
bool CSecureStorage::ProtectString(std::string& text) {
    Secret withZero;
    withZero.text.reserve(text.size() + 1);
    withZero.text.append(text).push_back('\0');
    std::string blob;
    if (!Protect(withZero.text, blob))
        return false;
    // text is replaced only after sealing has succeeded.
    SecureWipeText(text);
    text = Base64Encode(blob);
    return true;
}

bool CSecureStorage::UnprotectString(std::string& text) {
    Secret clear;
    if (!Unprotect(Base64Decode(text), clear.text))
        return false;
    // A blob that verifies but lacks the trailing zero, such as one that Protect sealed from a
    // text without it, is rejected as malformed.
    if (clear.text.empty() || clear.text.back() != '\0')
        return Fail("Decryption", kSealMalformed);
    clear.text.pop_back();
    SecureWipeText(text);
    text.swap(clear.text);
    return true;
}

} // namespace krel

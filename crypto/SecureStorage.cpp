#include "crypto/SecureStorage.h"

#include "foundation/Base64.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/SecurityContext.h"

#include <cerrno>
#include <cryptopp/aes.h>
#include <cryptopp/gcm.h>
#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>
#include <cstdio>

namespace krel {
namespace {

constexpr std::string_view kMagic = "KSS1";
constexpr size_t kKeySize = 32;
constexpr size_t kKeyIdSize = 8;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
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
    return digest.substr(0, kKeyIdSize);
}

// A text that is wiped when it goes.
struct Secret {
    std::string text;
    ~Secret() { SecureWipeText(text); }
};

} // namespace

CSecureStorage::CSecureStorage() : m_keyFile(DefaultKeyFilePath()) {}

CSecureStorage::CSecureStorage(std::string keyFilePath) : m_keyFile(std::move(keyFilePath)) {}

CSecureStorage::~CSecureStorage() {
    SecureWipeText(m_lastError);
}

std::string CSecureStorage::DefaultKeyFilePath() {
    return DataFolder() + "/SecureStorage.key";
}

bool CSecureStorage::Fail(const char* operation, uint32_t code) {
    char text[64];
    std::snprintf(text, sizeof text, "%s error 0x%08x", operation, code);
    m_lastError = text;
    return false;
}

bool CSecureStorage::LoadKey(std::string& key, bool create, const char* operation) {
    int error = 0;
    FileStatus status = ReadPrivateFile(m_keyFile, kKeySize, key, &error);
    if (status == FileStatus::Missing && create) {
        Secret fresh;
        fresh.text.assign(kKeySize, '\0');
        try {
            CryptoPP::OS_GenerateRandomBlock(false, Bytes(fresh.text), kKeySize);
        } catch (const CryptoPP::Exception&) {
            return Fail(operation, kSealNoRandom);
        }
        status = CreatePrivateFileOnce(m_keyFile, fresh.text, &error);
        // Another process may have made the key at the same moment: use the one that won.
        if (status == FileStatus::Ok || status == FileStatus::Exists)
            status = ReadPrivateFile(m_keyFile, kKeySize, key, &error);
    }
    switch (status) {
    case FileStatus::Ok:
        if (key.size() != kKeySize) {
            SecureWipeText(key);
            return Fail(operation, kSealKeyFileDamaged);
        }
        return true;
    case FileStatus::BadMode:
    case FileStatus::NotOwned:
        return Fail(operation, kSealKeyFileRefused);
    case FileStatus::TooLarge:
        return Fail(operation, kSealKeyFileDamaged);
    default:
        return Fail(operation, static_cast<uint32_t>(error != 0 ? error : EIO));
    }
}

bool CSecureStorage::Protect(std::string_view data, std::string& blob) {
    static constexpr const char* kOperation = "Encryption";
    Secret key;
    if (!LoadKey(key.text, true, kOperation))
        return false;
    std::string out(kHeaderSize + data.size() + kTagSize, '\0');
    out.replace(0, kMagic.size(), kMagic);
    out.replace(kMagic.size(), kKeyIdSize, KeyId(key.text));
    CryptoPP::byte* nonce = Bytes(out) + kMagic.size() + kKeyIdSize;
    try {
        CryptoPP::OS_GenerateRandomBlock(false, nonce, kNonceSize);
        CryptoPP::GCM<CryptoPP::AES>::Encryption gcm;
        gcm.SetKeyWithIV(Bytes(key.text), kKeySize, nonce, kNonceSize);
        gcm.EncryptAndAuthenticate(Bytes(out) + kHeaderSize, Bytes(out) + kHeaderSize + data.size(),
                                   kTagSize, nonce, kNonceSize, Bytes(kDescription),
                                   kDescription.size(), Bytes(data), data.size());
    } catch (const CryptoPP::Exception&) {
        return Fail(kOperation, kSealNoRandom);
    }
    blob = std::move(out);
    m_lastError.clear();
    return true;
}

bool CSecureStorage::Unprotect(std::string_view blob, std::string& data) {
    static constexpr const char* kOperation = "Decryption";
    if (blob.size() < kHeaderSize + kTagSize || blob.substr(0, kMagic.size()) != kMagic)
        return Fail(kOperation, kSealMalformed);
    Secret key;
    if (!LoadKey(key.text, false, kOperation))
        return false;
    if (blob.substr(kMagic.size(), kKeyIdSize) != KeyId(key.text))
        return Fail(kOperation, kSealOtherKey);
    const CryptoPP::byte* nonce = Bytes(blob) + kMagic.size() + kKeyIdSize;
    const size_t length = blob.size() - kHeaderSize - kTagSize;
    Secret clear;
    clear.text.assign(length, '\0');
    bool valid = false;
    try {
        CryptoPP::GCM<CryptoPP::AES>::Decryption gcm;
        gcm.SetKeyWithIV(Bytes(key.text), kKeySize, nonce, kNonceSize);
        valid = gcm.DecryptAndVerify(Bytes(clear.text), Bytes(blob) + kHeaderSize + length,
                                     kTagSize, nonce, kNonceSize, Bytes(kDescription),
                                     kDescription.size(), Bytes(blob) + kHeaderSize, length);
    } catch (const CryptoPP::Exception&) {
        valid = false;
    }
    if (!valid)
        return Fail(kOperation, kSealTampered);
    SecureWipeText(data);
    data.swap(clear.text);
    m_lastError.clear();
    return true;
}

bool CSecureStorage::ProtectString(std::string& text) {
    Secret withZero;
    withZero.text.reserve(text.size() + 1);
    withZero.text.append(text).push_back('\0');
    std::string blob;
    if (!Protect(withZero.text, blob))
        return false;
    SecureWipeText(text);
    text = Base64Encode(blob);
    return true;
}

bool CSecureStorage::UnprotectString(std::string& text) {
    Secret clear;
    if (!Unprotect(Base64Decode(text), clear.text))
        return false;
    if (clear.text.empty() || clear.text.back() != '\0')
        return Fail("Decryption", kSealMalformed);
    clear.text.pop_back();
    SecureWipeText(text);
    text.swap(clear.text);
    return true;
}

} // namespace krel

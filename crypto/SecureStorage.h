#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace krel {

// Seals texts so that only the same user (the owner of the sealing key) can read them back:
// key items kept in the keyring when SecureKeyStorage is on, and key items written to key
// files when SecureKeyExportation is on.
//
// The sealing key is 32 random bytes, made on first use. When the user's Secret Service runs
// (the login keyring, platform/SecretService.h), the key lives there, as an item named by the
// key file's path, and opens with the user's log-in; a copy of the data folder alone opens
// nothing. Without a service the key is a file of mode 0600 under the user's data folder. A
// key file made before the service was there moves into the service on first use (stored, read
// back, then the file removed); a key file that differs from the service's key (made while the
// service could not be reached) stays, and still opens what it sealed. A sealed blob is "KSS1", 8
// bytes naming the sealing key, a 12-byte nonce, the AES-256-GCM ciphertext and its 16-byte tag;
// the description "Krel protected data" is authenticated with it. The sealed text is the unpadded
// Base64 of the blob of the clear text's bytes followed by one zero byte.
//
// Failures never throw: the operation returns false, leaves its output alone and keeps an
// error text ("Encryption error 0x%08x" or "Decryption error 0x%08x") for the caller. Codes
// below 0x10000 are the system's error numbers (a missing or unreadable key file); the others
// are the SealError values.
class CSecureStorage {
public:
    enum SealError : uint32_t {
        kSealKeyFileRefused = 0x00010001, // the key file is not the user's own with mode 0600
        kSealKeyFileDamaged = 0x00010002, // the key file does not hold a key
        kSealMalformed = 0x00010003,      // not a sealed blob
        kSealOtherKey = 0x00010004,       // sealed under another user's (or machine's) key
        kSealTampered = 0x00010005,       // the blob does not authenticate
        kSealNoRandom = 0x00010006,       // the operating system gave no random bytes
    };

    // The user's key file (DefaultKeyFilePath()), and the Secret Service when one runs.
    CSecureStorage();
    // The key of that file; without useSecretService only the file is used.
    explicit CSecureStorage(std::string keyFilePath, bool useSecretService = true);
    virtual ~CSecureStorage();

    // "SecureStorage.key" in the user's data folder.
    static std::string DefaultKeyFilePath();

    // Sealing works wherever the data folder does; callers do not seal when this is false.
    bool IsAvailable() const { return true; }

    [[nodiscard]] bool Protect(std::string_view data, std::string& blob);
    [[nodiscard]] bool Unprotect(std::string_view blob, std::string& data);
    // Seals the text's bytes and a terminating zero and replaces the text by the unpadded
    // Base64 of the blob.
    [[nodiscard]] bool ProtectString(std::string& text);
    // The reverse; the opened bytes must end with a zero byte, which is dropped.
    [[nodiscard]] bool UnprotectString(std::string& text);

    // The error text of the last call; empty after a success.
    const std::string& GetLastErrorText() const { return m_lastError; }

    // Where the sealing key of the last call came from (None before one found a key).
    enum class KeyLocation { None, SecretService, File };
    KeyLocation LastKeyLocation() const { return m_keyLocation; }

private:
    enum class KeyLookup { Found, Missing, Unavailable, Damaged };
    // The keys that may open a blob: the sealing key first, then a key file left beside the
    // service's key. Wiped when it goes.
    struct KeySet {
        std::string keys[2];
        size_t count = 0;
        KeySet() = default;
        KeySet(const KeySet&) = delete;
        KeySet& operator=(const KeySet&) = delete;
        ~KeySet();
    };
    // Finds the keys; with create, makes the sealing key when there is none (in the service
    // when one runs, else in the file).
    bool LoadKeys(KeySet& keys, bool create, const char* operation);
    KeyLookup ServiceKey(std::string& key) const;
    bool StoreServiceKey(const std::string& key) const;
    bool NewKey(std::string& key, const char* operation);
    bool Fail(const char* operation, uint32_t code);

    std::string m_keyFile;
    bool m_useSecretService = true;
    KeyLocation m_keyLocation = KeyLocation::None;
    std::string m_lastError;
};

} // namespace krel

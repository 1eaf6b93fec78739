#pragma once

#include "crypto/KrelCryptoInterface.h"
#include "crypto/SymmetricCipherList.h"

namespace krel {

// What the crypto service table needs from the rest of the program: the keyring, the main
// window (through the core-to-interface glue) and the service list. The program's owner of the
// program-wide objects implements it; each operation that is not overridden answers as if
// that part were missing (null, nothing, false, 0).
class CKrelCryptoHost {
public:
    using KeyVisitor = CKrelCryptoInterface::KeyVisitor;

    virtual ~CKrelCryptoHost() = default;

    // The keyring's lookups (copies) and walks.
    virtual std::unique_ptr<CAbstractAsymKey>
    SelectOwnKey(std::optional<std::string_view> /*account*/,
                 std::optional<std::string_view> /*service*/, std::string_view /*cipherPattern*/,
                 uint32_t /*sizeBits*/, std::optional<std::string_view> /*keyProviders*/) {
        return nullptr;
    }
    virtual std::unique_ptr<CAbstractAsymKey>
    FindKey(std::optional<std::string_view> /*account*/,
            std::optional<std::string_view> /*service*/, std::string_view /*cipherPattern*/,
            uint32_t /*sizeBits*/, std::optional<std::string_view> /*idText*/, bool /*secret*/) {
        return nullptr;
    }
    virtual void EnumKeysByAttributes(const KeyVisitor& /*visit*/, bool /*matchAny*/,
                                      const CAttributes* /*properties*/,
                                      const CAttributes* /*status*/) {}
    virtual void EnumKeys(const KeyVisitor& /*visit*/, std::optional<std::string_view> /*service*/,
                          std::string_view /*cipherName*/, bool /*includePublic*/,
                          bool /*includeSecret*/) {}
    // The keyring replaces its copy of the key by this one and saves it.
    virtual void UpdateKey(const CAbstractAsymKey& /*key*/) {}

    // Requests to the main window.
    virtual int AskKeyPassword(const CAbstractAsymKey& /*key*/) { return 0; }
    virtual CKrelView* CreateKeyView() { return nullptr; }
    virtual void RemoveKeyView(CKrelView* /*view*/) {}
    virtual void AddKeyView(CKrelView* /*view*/) {}
    // The question whether to accept a received public key; the host works on its own copy.
    virtual void OfferPublicKey(const CAbstractAsymKey& /*key*/) {}
    virtual bool CheckPasswordPolicy(QWidget* /*window*/, std::string_view /*password*/) {
        return false;
    }

    // The service list.
    virtual void RegisterService(std::string_view /*serviceName*/) {}
    virtual void UnregisterService(std::string_view /*serviceName*/) {}
};

// The program's crypto service table (one instance, made at start-up before the plug-ins). The
// key, cipher, hash and integer operations are its own; the keyring, main-window and service
// operations go to the host. Every operation may be called from any thread.
class CKrelCryptoImpl final : public CKrelCryptoInterface {
public:
    // The host must outlive the table; null: every host operation answers as missing.
    explicit CKrelCryptoImpl(CKrelCryptoHost* host = nullptr);
    ~CKrelCryptoImpl() override;
    CKrelCryptoImpl(const CKrelCryptoImpl&) = delete;
    CKrelCryptoImpl& operator=(const CKrelCryptoImpl&) = delete;

    void SetHost(CKrelCryptoHost* host) { m_host = host; }

    std::unique_ptr<CAbstractAsymKey>
    SelectOwnKey(std::optional<std::string_view> account, std::optional<std::string_view> service,
                 std::string_view cipherPattern, uint32_t sizeBits,
                 std::optional<std::string_view> keyProviders) override;
    std::unique_ptr<CAbstractAsymKey> FindKey(std::optional<std::string_view> account,
                                              std::optional<std::string_view> service,
                                              std::string_view cipherPattern, uint32_t sizeBits,
                                              std::optional<std::string_view> idText) override;
    std::unique_ptr<CAbstractAsymKey>
    FindSecretKey(std::optional<std::string_view> account, std::optional<std::string_view> service,
                  std::string_view cipherPattern, uint32_t sizeBits,
                  std::optional<std::string_view> idText) override;
    void EnumKeysByAttributes(const KeyVisitor& visit, bool matchAny, const CAttributes* properties,
                              const CAttributes* status) override;
    void EnumKeys(const KeyVisitor& visit, std::optional<std::string_view> service,
                  std::string_view cipherName, bool includePublic, bool includeSecret) override;
    int AskKeyPassword(const CAbstractAsymKey* key) override;
    CKrelView* CreateKeyView() override;
    void RemoveKeyView(CKrelView* view) override;
    void AddKeyView(CKrelView* view) override;
    void RegisterService(std::string_view serviceName) override;
    void UnregisterService(std::string_view serviceName) override;
    std::string SignToBase64(const CAbstractAsymKey* key, std::string_view message) override;
    std::string EncryptToBase64(const CAbstractAsymKey* key, std::string_view message) override;
    bool DecryptFromBase64(const CAbstractAsymKey* key, std::string_view base64, void* buffer,
                           std::size_t bufferSize, std::size_t* fullLength) override;
    bool VerifyBase64(const CAbstractAsymKey* key, std::string_view message,
                      std::string_view base64Signature) override;
    bool UnpackSymmetric(std::string_view cipherName, std::string_view key, std::string& buffer,
                         TextMode mode) override;
    bool PackSymmetric(std::string_view cipherName, std::string_view key, std::string& buffer,
                       bool withCrc) override;
    bool DecryptChained(std::string_view cipherName, std::string_view key, void* data,
                        std::size_t length) override;
    bool EncryptChained(std::string_view cipherName, std::string_view key, void* data,
                        std::size_t length) override;
    void RandomBytes(void* buffer, std::size_t length, bool strong) override;
    std::string NewKeyBuffer(std::string_view cipherName, bool random) override;
    bool DeriveKeyFromPassphrase(uint8_t* output, std::size_t outputLength,
                                 std::string_view hashName, std::string_view passphrase,
                                 const uint8_t* salt, std::size_t saltLength,
                                 std::size_t byteCount) override;
    std::unique_ptr<CryptoPP::HashTransformation> CreateHash(std::string_view name) override;
    bool HashUpdate(CryptoPP::HashTransformation* hash, std::string_view data) override;
    bool HashFinal(std::unique_ptr<CryptoPP::HashTransformation> hash,
                   std::string* digest) override;
    std::unique_ptr<CryptoPP::BlockCipher> CreateBlockCipher(bool encrypt, std::string_view name,
                                                             std::string_view key) override;
    void DeleteObject(CryptoPP::Clonable* object) override;
    bool SetCipherKey(CryptoPP::BlockCipher* cipher, std::string_view key) override;
    int GetBlockSize(const CryptoPP::BlockCipher* cipher) override;
    int GetValidKeyLength(const CryptoPP::BlockCipher* cipher, int length) override;
    int GetDefaultKeyLength(const CryptoPP::BlockCipher* cipher) override;
    int GetMinKeyLength(const CryptoPP::BlockCipher* cipher) override;
    int GetMaxKeyLength(const CryptoPP::BlockCipher* cipher) override;
    bool ProcessBlock(const CryptoPP::BlockCipher* cipher, uint8_t* input,
                      uint8_t* output) override;
    std::optional<std::string> IntegerToBytes(const CryptoPP::Integer* integer,
                                              std::string_view encoding) override;
    std::unique_ptr<CryptoPP::Integer> BytesToInteger(std::string_view data,
                                                      std::string_view encoding) override;
    void DeleteObject(CryptoPP::Integer* integer) override;
    std::unique_ptr<CAbstractAsymKey>
    BuildKey(std::optional<std::string_view> name, std::optional<std::string_view> email,
             std::optional<std::string_view> service, uint32_t trust, uint64_t creationTime,
             uint64_t id, std::optional<std::string_view> signatureAlgorithm,
             std::optional<std::string_view> encryptionAlgorithm, Integers encryptionPublic,
             Integers signaturePublic, Integers signaturePrivate, Integers encryptionPrivate,
             std::string_view password) override;
    void StoreKey(const CAbstractAsymKey* key) override;
    std::unique_ptr<CAbstractAsymKey> FindKeyInKeyring(const CAbstractAsymKey* key) override;
    bool CheckPasswordPolicy(QWidget* window, std::string_view password) override;

private:
    // An encryption and a decryption object of the session cipher with that name, keyed with
    // the key; nothing when the name is unknown or the key has not the cipher's length.
    struct SessionCipher {
        std::unique_ptr<CryptoPP::BlockCipher> encryptor;
        std::unique_ptr<CryptoPP::BlockCipher> decryptor;
    };
    std::optional<SessionCipher> MakeSessionCipher(std::string_view cipherName,
                                                   std::string_view key) const;

    CKrelCryptoHost* m_host;
    const SymmetricCipherList m_sessionCiphers;
};

} // namespace krel

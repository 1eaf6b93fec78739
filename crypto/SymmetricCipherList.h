#pragma once

#include "crypto/CryptoHelpers.h"
#include "crypto/CryptoListManager.h"

#include <cryptopp/cryptlib.h>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace krel {

// One session cipher: its name and its id (the cipher's number on the wire and in the
// settings) and how to make keyed cipher objects of it.
class BaseSymCipherEntry {
public:
    BaseSymCipherEntry(std::string name, int id, int keyBits)
        : m_name(std::move(name)), m_id(id), m_keyLength(static_cast<size_t>(keyBits) >> 3) {}
    virtual ~BaseSymCipherEntry() = default;
    BaseSymCipherEntry(const BaseSymCipherEntry&) = delete;
    BaseSymCipherEntry& operator=(const BaseSymCipherEntry&) = delete;

    const std::string& Name() const { return m_name; }
    int Id() const { return m_id; }
    size_t KeyLength() const { return m_keyLength; }

    // A copy of a cipher object of this entry's type (encryption class when encrypt is set);
    // null when the source is of another type.
    [[nodiscard]] virtual std::unique_ptr<CryptoPP::BlockCipher>
    Clone(bool encrypt, const CryptoPP::BlockCipher& source) const = 0;
    // A new keyed cipher object; a key length of 0 means the entry's key length. Null when
    // the cipher refuses the key.
    [[nodiscard]] virtual std::unique_ptr<CryptoPP::BlockCipher>
    Create(bool encrypt, const uint8_t* key, size_t keyLength) const = 0;

private:
    std::string m_name;
    int m_id;
    size_t m_keyLength;
};

// An entry over one Crypto++ block cipher (with its Encryption and Decryption classes).
template <class Cipher>
class SymCipherEntry final : public BaseSymCipherEntry {
public:
    using BaseSymCipherEntry::BaseSymCipherEntry;

    std::unique_ptr<CryptoPP::BlockCipher>
    Clone(bool encrypt, const CryptoPP::BlockCipher& source) const override {
        try {
            if (encrypt)
                return CloneAs<typename Cipher::Encryption>(source);
            return CloneAs<typename Cipher::Decryption>(source);
        } catch (const CryptoPP::Exception&) {
            return nullptr;
        }
    }

    std::unique_ptr<CryptoPP::BlockCipher> Create(bool encrypt, const uint8_t* key,
                                                  size_t keyLength) const override {
        if (key == nullptr)
            return nullptr;
        return NewKeyedBlockCipher<Cipher>(encrypt, key, keyLength == 0 ? KeyLength() : keyLength);
    }

private:
    template <class T>
    static std::unique_ptr<CryptoPP::BlockCipher> CloneAs(const CryptoPP::BlockCipher& source) {
        const auto* typed = dynamic_cast<const T*>(&source);
        return typed ? std::make_unique<T>(*typed) : nullptr;
    }
};

// Wire ids of the session ciphers.
enum SymmetricCipherId : int {
    kCipherTwofish128 = 700,
    kCipherCast128 = 800,
    kCipherSerpent128 = 900,
    kCipher3Des128 = 950,
    kCipherAes128 = 1300,
};

// The registry of the five session ciphers. Entry order: Twofish-128 (the default for an
// unknown id), AES-128, CAST-128, Serpent-128, 3DES-128 (two-key triple DES). The initial
// preference order is by descending id: AES-128, 3DES-128, Serpent-128, CAST-128,
// Twofish-128.
class SymmetricCipherList : public CryptoListManager<BaseSymCipherEntry> {
public:
    SymmetricCipherList();
    virtual ~SymmetricCipherList();

    // A new keyed cipher object of the entry FindById gives (an unknown id gives Twofish).
    [[nodiscard]] std::unique_ptr<CryptoPP::BlockCipher>
    CreateCipher(int id, bool encrypt, const uint8_t* key, size_t keyLength) const;
    [[nodiscard]] std::unique_ptr<CryptoPP::BlockCipher>
    CloneCipher(int id, bool encrypt, const CryptoPP::BlockCipher* other) const;
    size_t GetKeyLength(int id) const;
};

// The order's persistence under kSymmetricCipherOrderPath (crypto/StoredOrder.h). Loading
// applies the stored values (ciphers without one fill the free positions); without the key the
// order stays as it is. Saving writes every cipher's value in one transaction; false when
// nothing was written.
void LoadSymmetricCipherOrder(SymmetricCipherList& list);
[[nodiscard]] bool SaveSymmetricCipherOrder(const SymmetricCipherList& list);

// The program's one list, set up at start-up; null until then (and in tests that use lists of
// their own).
SymmetricCipherList* GetSymmetricCipherList();
void SetSymmetricCipherList(SymmetricCipherList* list);

} // namespace krel

/*
 * Builds the five session-cipher entries, each a template wrapper over a Crypto++ block cipher,
 * and hands them to the list manager. Every lookup here goes through FindById. Cipher objects are
 * made keyed or cloned by id, and the preference order is loaded and saved through the
 * stored-order helpers. The program shares one list through an atomic pointer that its owner sets.
 */
#include "crypto/SymmetricCipherList.h"

#include "crypto/StoredOrder.h"
#include "foundation/SettingsKeys.h"

#include <atomic>
#include <cryptopp/cast.h>
#include <cryptopp/des.h>
#include <cryptopp/rijndael.h>
#include <cryptopp/serpent.h>
#include <cryptopp/twofish.h>

namespace krel {
namespace {

// The push order is the entry order the list keeps; the preference order is set separately.
std::vector<std::unique_ptr<BaseSymCipherEntry>> MakeEntries() {
    std::vector<std::unique_ptr<BaseSymCipherEntry>> entries;
    entries.push_back(
        std::make_unique<SymCipherEntry<CryptoPP::Twofish>>("Twofish-128", kCipherTwofish128, 128));
    entries.push_back(
        std::make_unique<SymCipherEntry<CryptoPP::Rijndael>>("AES-128", kCipherAes128, 128));
    entries.push_back(
        std::make_unique<SymCipherEntry<CryptoPP::CAST128>>("CAST-128", kCipherCast128, 128));
    entries.push_back(
        std::make_unique<SymCipherEntry<CryptoPP::Serpent>>("Serpent-128", kCipherSerpent128, 128));
    entries.push_back(
        std::make_unique<SymCipherEntry<CryptoPP::DES_EDE2>>("3DES-128", kCipher3Des128, 128));
    return entries;
}

} // namespace

SymmetricCipherList::SymmetricCipherList()
    : CryptoListManager<BaseSymCipherEntry>(MakeEntries(), 0, kCipherTwofish128) {}

SymmetricCipherList::~SymmetricCipherList() = default;

std::unique_ptr<CryptoPP::BlockCipher> SymmetricCipherList::CreateCipher(int id, bool encrypt,
                                                                         const uint8_t* key,
                                                                         size_t keyLength) const {
    const BaseSymCipherEntry* entry = FindById(id);
    // A null entry gives null, as does a cipher that refuses the key inside Create.
    return entry ? entry->Create(encrypt, key, keyLength) : nullptr;
}

std::unique_ptr<CryptoPP::BlockCipher>
SymmetricCipherList::CloneCipher(int id, bool encrypt, const CryptoPP::BlockCipher* other) const {
    const BaseSymCipherEntry* entry = FindById(id);
    // A null source object gives null before any type check.
    return entry && other ? entry->Clone(encrypt, *other) : nullptr;
}

size_t SymmetricCipherList::GetKeyLength(int id) const {
    const BaseSymCipherEntry* entry = FindById(id);
    // Each entry holds 128 bits, so a found id gives 128 >> 3 = 16 bytes; a null entry gives 0.
    return entry ? entry->KeyLength() : 0;
}

void LoadSymmetricCipherOrder(SymmetricCipherList& list) {
    // Without the registry key the lookup is empty and the current order stays untouched.
    if (const std::optional<StoredOrderLookup> stored = ReadStoredOrder(kSymmetricCipherOrderPath))
        list.ApplyStoredOrder(*stored);
}

bool SaveSymmetricCipherOrder(const SymmetricCipherList& list) {
    std::vector<reg::RegistryEdit> edits;
    AppendStoredOrderEdits(edits, kSymmetricCipherOrderPath, list.GetStoredOrder());
    // Every entry's value is written in one call, so a failed transaction leaves the stored order
    // as it was.
    return WriteStoredOrders(edits);
}

namespace {
// Holds a pointer but never deletes it; whoever calls SetSymmetricCipherList keeps it alive.
std::atomic<SymmetricCipherList*> g_cipherList{nullptr};
} // namespace

SymmetricCipherList* GetSymmetricCipherList() {
    return g_cipherList.load();
}

void SetSymmetricCipherList(SymmetricCipherList* list) {
    g_cipherList.store(list);
}

} // namespace krel

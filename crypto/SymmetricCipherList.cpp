#include "crypto/SymmetricCipherList.h"

#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"

#include <atomic>
#include <cryptopp/cast.h>
#include <cryptopp/des.h>
#include <cryptopp/rijndael.h>
#include <cryptopp/serpent.h>
#include <cryptopp/twofish.h>

namespace krel {
namespace {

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
    return entry ? entry->Create(encrypt, key, keyLength) : nullptr;
}

std::unique_ptr<CryptoPP::BlockCipher>
SymmetricCipherList::CloneCipher(int id, bool encrypt, const CryptoPP::BlockCipher* other) const {
    const BaseSymCipherEntry* entry = FindById(id);
    return entry && other ? entry->Clone(encrypt, *other) : nullptr;
}

size_t SymmetricCipherList::GetKeyLength(int id) const {
    const BaseSymCipherEntry* entry = FindById(id);
    return entry ? entry->KeyLength() : 0;
}

std::vector<std::pair<std::string, int>> SymmetricCipherList::GetStoredOrder() const {
    const std::vector<int> order = GetOrder();
    std::vector<std::pair<std::string, int>> stored;
    for (int pos = 0; pos < static_cast<int>(order.size()); ++pos) {
        const int v = order[pos];
        const int index = v >= 0 ? v : ~v;
        if (const BaseSymCipherEntry* e = GetAt(index))
            stored.emplace_back(e->Name(), v >= 0 ? pos : ~pos);
    }
    return stored;
}

void SymmetricCipherList::ApplyStoredOrder(
    const std::function<std::optional<int>(std::string_view)>& lookup) {
    const int count = GetCount();
    std::vector<int> order(static_cast<size_t>(count), 0);
    std::vector<bool> taken(static_cast<size_t>(count), false);
    std::vector<bool> placed(static_cast<size_t>(count), false);
    for (int index = 0; index < count; ++index) {
        const std::optional<int> value = lookup(GetAt(index)->Name());
        if (!value)
            continue;
        const bool enabled = *value >= 0;
        const int pos = enabled ? *value : ~*value;
        if (pos >= count || taken[pos])
            continue;
        order[pos] = enabled ? index : ~index;
        taken[pos] = true;
        placed[index] = true;
    }
    // The rest, enabled, in their current order.
    const std::vector<int> initial = GetOrder();
    int free = 0;
    for (const int v : initial) {
        const int index = v >= 0 ? v : ~v;
        if (placed[index])
            continue;
        while (taken[free])
            ++free;
        order[free] = index;
        taken[free] = true;
    }
    ReplaceOrder(std::move(order));
}

void LoadSymmetricCipherOrder(SymmetricCipherList& list) {
    const std::string path = kSymmetricCipherOrderPath;
    if (!RegistryKeyExists(path))
        return;
    list.ApplyStoredOrder([&](std::string_view name) -> std::optional<int> {
        const std::optional<RegistryValue> value = RegistryReadValue(name, path);
        if (!value || value->data.size() != 4)
            return std::nullopt;
        return DwordFromBytes(value->data);
    });
}

bool SaveSymmetricCipherOrder(const SymmetricCipherList& list) {
    const std::string path = kSymmetricCipherOrderPath;
    bool ok = true;
    for (const auto& [name, value] : list.GetStoredOrder())
        ok = RegistrySetInt(path, name, static_cast<uint32_t>(value)) == 0 && ok;
    return ok;
}

namespace {
std::atomic<SymmetricCipherList*> g_cipherList{nullptr};
} // namespace

SymmetricCipherList* GetSymmetricCipherList() {
    return g_cipherList.load();
}

void SetSymmetricCipherList(SymmetricCipherList* list) {
    g_cipherList.store(list);
}

} // namespace krel

/*
 * Builds the registry of key negotiators and its persistence. The list holds a built-in entry that
 * always creates a CNoneNegotiator, then three hooked entries that stay unusable until a factory
 * is wired in, then any non-null plug-in entries, all handed to CryptoListManager with
 * kNegotiatorNone as the default. The lookup methods filter the shared name list and offer
 * selection through each entry's IsUsable check for one identity and service. Create falls back to
 * the default id when the chosen entry yields no negotiator. Free functions load and save the
 * preference order, and an atomic pointer holds the program's one list.
 */
#include "session/AsymmetricNegotiatorList.h"

#include "crypto/StoredOrder.h"
#include "crypto/SymmetricCipherList.h"
#include "foundation/SettingsKeys.h"
#include "session/InbandHeaders.h"
#include "session/NoneNegotiator.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <strings.h>

namespace krel {

std::unique_ptr<CAbstractAsymNegotiator>
HookedNegotiatorEntry::Create(const NegotiatorParams& params) const {
    // Without a factory the entry has no implementation in this build, so it returns null and
    // AsymmetricNegotiatorList::Create retries with the default entry.
    if (!m_factory)
        return nullptr;
    return m_factory(Name(), Level(), params);
}

bool HookedNegotiatorEntry::IsUsable(const std::string& identity,
                                     const std::string& service) const {
    // Usable only when a factory and a probe are both set and the probe accepts this identity and
    // service; a probe without a factory still reports unusable.
    return m_factory && m_usable && m_usable(identity, service);
}

namespace {

std::vector<std::unique_ptr<BaseAsymNegotiatorEntry>>
BuiltinEntries(std::vector<std::unique_ptr<BaseAsymNegotiatorEntry>> plugins) {
    std::vector<std::unique_ptr<BaseAsymNegotiatorEntry>> entries;
    entries.push_back(
        std::make_unique<AsymNegotiatorEntry<CNoneNegotiator>>("None", 1, kNegotiatorNone));
    // The key-agreement negotiators receive their implementations through SetFactory; until
    // then they are known by name and id but never usable.
    entries.push_back(
        std::make_unique<HookedNegotiatorEntry>("Diffie-Hellman", 2, kNegotiatorDiffieHellman));
    entries.push_back(std::make_unique<HookedNegotiatorEntry>("RSA", 3, kNegotiatorRsa));
    entries.push_back(std::make_unique<HookedNegotiatorEntry>("Generic", 3, kNegotiatorGeneric));
    // Null plug-ins are dropped; the built-ins always come first, so "None" keeps index 0 whatever
    // plug-ins are given.
    for (auto& plugin : plugins)
        if (plugin)
            entries.push_back(std::move(plugin));
    return entries;
}

} // namespace

AsymmetricNegotiatorList::AsymmetricNegotiatorList(
    std::vector<std::unique_ptr<BaseAsymNegotiatorEntry>> pluginEntries)
    : CryptoListManager(BuiltinEntries(std::move(pluginEntries)), 0, kNegotiatorNone) {}

BaseAsymNegotiatorEntry* AsymmetricNegotiatorList::FindEntryById(int id) {
    // A linear scan over every entry, enabled or not; const_cast lets the caller wire a factory
    // into an entry that GetAt hands out as const.
    for (int i = 0; i < GetCount(); ++i)
        if (GetAt(i)->Id() == id)
            return const_cast<BaseAsymNegotiatorEntry*>(GetAt(i));
    return nullptr;
}

std::string AsymmetricNegotiatorList::GetUsableNameList(const std::string& identity,
                                                        const std::string& service) const {
    return GetNameList(
        [&](const BaseAsymNegotiatorEntry& entry) { return entry.IsUsable(identity, service); });
}

int AsymmetricNegotiatorList::SelectUsableFromOffer(std::string_view offer,
                                                    const std::string& identity,
                                                    const std::string& service) const {
    return SelectFromOffer(offer, [&](const BaseAsymNegotiatorEntry& entry) {
        return entry.IsUsable(identity, service);
    });
}

bool AsymmetricNegotiatorList::HasUsableLevel(int level, const std::string& identity,
                                              const std::string& service) const {
    // Each position of the preference order is looked up as stored; an entry qualifies when it
    // reaches the level and passes IsUsable.
    for (const int index : GetOrder()) {
        const BaseAsymNegotiatorEntry* entry = GetAt(index);
        if (entry != nullptr && entry->Level() >= level && entry->IsUsable(identity, service))
            return true;
    }
    return false;
}

int AsymmetricNegotiatorList::FindUsableIdByName(std::string_view name, const std::string& identity,
                                                 const std::string& service) const {
    const BaseAsymNegotiatorEntry* entry = FindByName(name);
    return entry != nullptr && entry->IsUsable(identity, service) ? entry->Id() : -1;
}

void AsymmetricNegotiatorList::SetEnabled(int id, bool enabled) {
    const std::vector<int> order = GetOrder();
    for (size_t pos = 0; pos < order.size(); ++pos) {
        // A disabled position holds the bitwise complement of its entry index, so a negative value
        // is complemented back before lookup. Disabling index 2 stores -3 at the same position,
        // and enabling turns it back into 2, so the order itself never moves.
        const int index = order[pos] < 0 ? ~order[pos] : order[pos];
        const BaseAsymNegotiatorEntry* entry = GetAt(index);
        if (entry != nullptr && entry->Id() == id)
            SetOrder(static_cast<int>(pos), enabled ? index : ~index);
    }
}

std::unique_ptr<CAbstractAsymNegotiator>
AsymmetricNegotiatorList::Create(int id, const NegotiatorParams& params) const {
    auto negotiator = FindById(id)->Create(params);
    // A null result, for example from a hooked entry without a factory, triggers a second attempt
    // with the default id's entry.
    if (!negotiator)
        negotiator = FindById(DefaultId())->Create(params);
    return negotiator;
}

void LoadAsymmetricNegotiatorOrder(AsymmetricNegotiatorList& list) {
    // Without a stored order the list stays as it is; entries that have no stored value are placed
    // after the stored ones.
    if (const std::optional<StoredOrderLookup> stored =
            ReadStoredOrder(kAsymmetricNegotiatorOrderPath))
        list.ApplyStoredOrder(*stored, AsymmetricNegotiatorList::UnstoredPlacement::Last);
}

bool SaveAsymmetricNegotiatorOrder(const AsymmetricNegotiatorList& list) {
    std::vector<reg::RegistryEdit> edits;
    AppendStoredOrderEdits(edits, kAsymmetricNegotiatorOrderPath, list.GetStoredOrder());
    return WriteStoredOrders(edits);
}

bool SaveCipherOrder(const SymmetricCipherList& ciphers,
                     const AsymmetricNegotiatorList& negotiators) {
    std::vector<reg::RegistryEdit> edits;
    AppendStoredOrderEdits(edits, kSymmetricCipherOrderPath, ciphers.GetStoredOrder());
    // Both orders go into one edit list so that WriteStoredOrders applies them together.
    AppendStoredOrderEdits(edits, kAsymmetricNegotiatorOrderPath, negotiators.GetStoredOrder());
    return WriteStoredOrders(edits);
}

bool SaveCipherOrder() {
    const SymmetricCipherList* ciphers = GetSymmetricCipherList();
    const AsymmetricNegotiatorList* negotiators = GetAsymmetricNegotiatorList();
    // False when either registry has not been set.
    return ciphers != nullptr && negotiators != nullptr && SaveCipherOrder(*ciphers, *negotiators);
}

namespace {
// Only a pointer is kept here; the setter does not take ownership, so the caller must keep the
// list alive while it is registered.
std::atomic<AsymmetricNegotiatorList*> g_negotiatorList{nullptr};
} // namespace

AsymmetricNegotiatorList* GetAsymmetricNegotiatorList() {
    return g_negotiatorList.load();
}
void SetAsymmetricNegotiatorList(AsymmetricNegotiatorList* list) {
    g_negotiatorList.store(list);
}

} // namespace krel

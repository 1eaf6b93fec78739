/*
 * Persists a preference order as one DWORD per entry name under a registry key. Reading returns a
 * lookup that queries the registry lazily per name. Writing adds set-value edits that the caller
 * applies in one transaction.
 */
#include "crypto/StoredOrder.h"

#include "foundation/RegistryKey.h"

namespace krel {

std::optional<StoredOrderLookup> ReadStoredOrder(const std::string& path) {
    if (!RegistryKeyExists(path))
        return std::nullopt;
    // The path is captured by value so the lookup outlives the caller's string; each call reads
    // the registry afresh.
    return StoredOrderLookup([path](std::string_view name) -> std::optional<int> {
        const std::optional<RegistryValue> value = RegistryReadValue(name, path);
        if (!value || value->data.size() != 4)
            return std::nullopt;
        return DwordFromBytes(value->data);
    });
}

void AppendStoredOrderEdits(std::vector<reg::RegistryEdit>& edits, const std::string& path,
                            const std::vector<std::pair<std::string, int>>& stored) {
    for (const auto& [name, value] : stored) {
        reg::RegistryEdit edit;
        edit.kind = reg::RegistryEdit::Kind::SetValue;
        edit.path = path;
        edit.name = name;
        // A negative stored value keeps its bits: a disabled entry at position 2 stores ~2 = -3,
        // written as 0xFFFFFFFD.
        edit.value = RegistryValue{REG_DWORD, DwordBytes(static_cast<uint32_t>(value))};
        edits.push_back(std::move(edit));
    }
}

bool WriteStoredOrders(const std::vector<reg::RegistryEdit>& edits) {
    return reg::ApplyEdits(HKEY_CURRENT_USER, edits) == RegStatus::Ok;
}

} // namespace krel

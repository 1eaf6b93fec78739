#pragma once

// The registry form of a preference order (the symmetric ciphers' and the negotiators'): under
// one key, one 32-bit value per entry name holding the entry's position, or the complement of
// its position when the entry is disabled.

#include "platform/Registry.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace krel {

using StoredOrderLookup = std::function<std::optional<int>(std::string_view name)>;

// The stored values under the key (a value that is not 4 bytes counts as absent); nothing when
// the key does not exist, so that an order never saved stays as it is.
[[nodiscard]] std::optional<StoredOrderLookup> ReadStoredOrder(const std::string& path);

// Adds the edits that write a stored order (entry name, stored value) under the key.
void AppendStoredOrderEdits(std::vector<reg::RegistryEdit>& edits, const std::string& path,
                            const std::vector<std::pair<std::string, int>>& stored);

// Applies edits to the user's settings in one transaction; false when nothing was written.
[[nodiscard]] bool WriteStoredOrders(const std::vector<reg::RegistryEdit>& edits);

} // namespace krel

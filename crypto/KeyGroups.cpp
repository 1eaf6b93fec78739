#include "crypto/KeyGroups.h"

#include "crypto/AbstractAsymKey.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace krel {
namespace {

bool IsWildcard(std::string_view text) {
    return text.empty() || text == "*";
}

} // namespace

bool SameKeyGroup(const CAbstractAsymKey& first, const CAbstractAsymKey& second) {
    const bool accounts = (IsWildcard(first.GetEmail()) && IsWildcard(second.GetEmail())) ||
                          first.MatchesAccount(second.GetEmail());
    return accounts && first.MatchesService(second.GetService(), true);
}

std::vector<bool> NormalizedDefaults(const std::vector<const CAbstractAsymKey*>& keys) {
    // The default keys so far, under the names their groups are found by: the key's service
    // name with each of its account's names, and with a mark of its own for a wildcard account.
    // Two secret keys are in one group (SameKeyGroup) exactly when they share one of these
    // names.
    std::unordered_map<std::string, std::vector<const CAbstractAsymKey*>> defaults;
    const auto groupNames = [](const CAbstractAsymKey& key) {
        const std::string prefix = ServiceName(key.GetService()) + '\0';
        const std::string email = key.GetEmail();
        std::vector<std::string> names;
        for (const std::string& account : AccountNames(email)) {
            std::string name = prefix;
            name.append(1, '\1').append(account);
            names.push_back(std::move(name));
        }
        if (IsWildcard(email))
            names.push_back(prefix + '\2');
        return names;
    };
    const auto hasDefault = [&](const CAbstractAsymKey& key,
                                const std::vector<std::string>& names) {
        for (const std::string& name : names) {
            const auto found = defaults.find(name);
            if (found != defaults.end() &&
                std::any_of(found->second.begin(), found->second.end(),
                            [&](const CAbstractAsymKey* d) { return SameKeyGroup(*d, key); }))
                return true;
        }
        return false;
    };
    const auto remember = [&](const CAbstractAsymKey* key, const std::vector<std::string>& names) {
        for (const std::string& name : names)
            defaults[name].push_back(key);
    };
    std::vector<std::vector<std::string>> names;
    names.reserve(keys.size());
    for (const CAbstractAsymKey* key : keys)
        names.push_back(groupNames(*key));
    std::vector<bool> flags(keys.size(), false);
    for (size_t i = 0; i < keys.size(); ++i) {
        if (keys[i]->IsDefault() && !hasDefault(*keys[i], names[i])) {
            flags[i] = true;
            remember(keys[i], names[i]);
        }
    }
    for (size_t i = 0; i < keys.size(); ++i) {
        if (flags[i] || hasDefault(*keys[i], names[i]))
            continue;
        flags[i] = true;
        remember(keys[i], names[i]);
    }
    return flags;
}

// Each member's share of its group's uses (0 when nobody used any).
void ShareUses(const std::vector<CAbstractAsymKey*>& group) {
    // Each count read once: a whole keyring's shares are worked out after loading it.
    std::vector<uint32_t> uses;
    uses.reserve(group.size());
    uint64_t sum = 0;
    for (const CAbstractAsymKey* member : group)
        sum += uses.emplace_back(member->GetUsageCount());
    for (size_t i = 0; i < group.size(); ++i)
        group[i]->SetUsageShare(
            sum == 0 ? 0.0F
                     : static_cast<float>(static_cast<double>(uses[i]) / static_cast<double>(sum)));
}

void ShareUsesByEmail(std::vector<std::pair<std::string_view, CAbstractAsymKey*>> keys) {
    // Sorted so that each group is one run: no map and no list per account.
    std::sort(keys.begin(), keys.end());
    std::vector<CAbstractAsymKey*> group;
    for (size_t first = 0; first < keys.size();) {
        group.clear();
        size_t next = first;
        for (; next < keys.size() && keys[next].first == keys[first].first; ++next)
            group.push_back(keys[next].second);
        ShareUses(group);
        first = next;
    }
}

} // namespace krel

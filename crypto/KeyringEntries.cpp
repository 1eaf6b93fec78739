/*
 * Keeps the keyring's entries, owned in one vector, together with secondary indexes that point
 * into them by identifier, account name, public e-mail text, secret keys and keys of other kinds.
 * Each entry gets an order number when it is appended, and every ordered index sorts by that
 * number. Index and Unindex must always run in pairs around any change: Append, Take and Replace
 * do so, and Clear empties everything at once. An entry's Info in m_info is what Unindex reads to
 * find the entry in every other index.
 */
#include "crypto/KeyringEntries.h"

#include "crypto/AbstractAsymKey.h"
#include "crypto/CryptoHelpers.h"
#include "crypto/KrelKey.h"

#include <algorithm>
#include <utility>

namespace krel {

CKeyringEntries::Info CKeyringEntries::InfoOf(const CAbstractAsymKey& key) {
    Info info;
    info.id = key.GetId();
    // A key counts as the system's own only when it is a CKrelKey or derives from it; every other
    // kind also goes into m_foreign.
    info.own = dynamic_cast<const CKrelKey*>(&key) != nullptr;
    info.secret = key.HasPrivateKey();
    info.email = key.GetEmail();
    info.accounts = AccountNames(info.email);
    return info;
}

CAbstractAsymKey& CKeyringEntries::Append(std::unique_ptr<CAbstractAsymKey> key, Info info) {
    // The reference is taken before the pointer is moved into the vector, because the moved-from
    // pointer is null afterwards.
    CAbstractAsymKey& entry = *key;
    m_keys.push_back(std::move(key));
    info.order = m_nextOrder++;
    Index(&entry, std::move(info));
    return entry;
}

std::unique_ptr<CAbstractAsymKey> CKeyringEntries::Take(const CAbstractAsymKey* entry) {
    const auto it = std::find_if(m_keys.begin(), m_keys.end(),
                                 [&](const auto& key) { return key.get() == entry; });
    if (it == m_keys.end())
        return nullptr;
    // Unindex runs while the entry is still stored, so its Info can be read.
    Unindex(entry);
    std::unique_ptr<CAbstractAsymKey> taken = std::move(*it);
    m_keys.erase(it);
    return taken;
}

CAbstractAsymKey* CKeyringEntries::Replace(const CAbstractAsymKey* entry,
                                           std::unique_ptr<CAbstractAsymKey> key) {
    const auto it =
        std::find_if(m_keys.begin(), m_keys.end(), [&](const auto& k) { return k.get() == entry; });
    if (it == m_keys.end())
        return nullptr;
    Info info = InfoOf(*key);
    // The new key takes over the old entry's order, so it keeps its place in keyring order.
    info.order = Of(entry).order;
    // The old entry is unindexed under its own Info, because the new key's identifier or e-mail
    // may differ.
    Unindex(entry);
    *it = std::move(key);
    Index(it->get(), std::move(info));
    return it->get();
}

void CKeyringEntries::Reserve(size_t more) {
    // Each index grows once rather than step by step (rehashing all it holds at every step).
    const size_t total = m_keys.size() + more;
    m_keys.reserve(total);
    m_info.reserve(total);
    m_byId.reserve(total);
    m_byAccount.reserve(total);
}

void CKeyringEntries::Clear() {
    // m_nextOrder is not reset here, so orders handed out after a Clear still grow.
    m_keys.clear();
    m_info.clear();
    m_byId.clear();
    m_byAccount.clear();
    m_publicByEmail.clear();
    m_secret.clear();
    m_foreign.clear();
}

bool CKeyringEntries::Holds(const CAbstractAsymKey* entry) const {
    return m_info.count(entry) != 0;
}

const CKeyringEntries::Info& CKeyringEntries::Of(const CAbstractAsymKey* entry) const {
    return m_info.at(entry);
}

void CKeyringEntries::Index(CAbstractAsymKey* entry, Info info) {
    m_byId.emplace(info.id, entry);
    // The account names are moved out, so the stored Info keeps an empty list. Unindex therefore
    // works the names out again from the e-mail.
    for (std::string& name : std::exchange(info.accounts, {}))
        m_byAccount[std::move(name)].emplace(info.order, entry);
    if (!info.secret)
        m_publicByEmail[info.email].emplace(info.order, entry);
    if (info.secret)
        m_secret.emplace(info.order, entry);
    if (!info.own)
        m_foreign.emplace(info.order, entry);
    m_info.insert_or_assign(entry, std::move(info));
}

void CKeyringEntries::Unindex(const CAbstractAsymKey* entry) {
    const auto found = m_info.find(entry);
    if (found == m_info.end())
        return;
    const Info& info = found->second;
    // Several entries may share an identifier, so only the pair that points at this entry is
    // erased.
    auto [first, last] = m_byId.equal_range(info.id);
    for (auto it = first; it != last; ++it)
        if (it->second == entry) {
            m_byId.erase(it);
            break;
        }
    const auto erase = [&](std::unordered_map<std::string, Ordered>& index,
                           const std::string& name) {
        const auto entries = index.find(name);
        if (entries == index.end())
            return;
        entries->second.erase(info.order);
        // Empty groups are dropped; FirstPublicOfEmail depends on this when it reads begin() of
        // any group it finds.
        if (entries->second.empty())
            index.erase(entries);
    };
    for (const std::string& name : AccountNames(info.email))
        erase(m_byAccount, name);
    if (!info.secret)
        erase(m_publicByEmail, info.email);
    m_secret.erase(info.order);
    m_foreign.erase(info.order);
    m_info.erase(found);
}

void CKeyringEntries::WithId(uint64_t id, std::vector<CAbstractAsymKey*>& out) const {
    auto [first, last] = m_byId.equal_range(id);
    for (auto it = first; it != last; ++it)
        out.push_back(it->second);
}

void CKeyringEntries::WithIdText(std::string_view idText,
                                 std::vector<CAbstractAsymKey*>& out) const {
    // Only exactly 16 lower-case hexadecimal digits are read as an identifier. Text in upper case,
    // or of any other length, matches only the foreign entries added below.
    const bool written =
        idText.size() == 16 && std::all_of(idText.begin(), idText.end(), [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        });
    if (written)
        WithId(HexToUInt64(idText), out);
    for (const auto& [order, entry] : m_foreign)
        out.push_back(entry);
}

void CKeyringEntries::WithAccount(std::string_view account,
                                  std::vector<CAbstractAsymKey*>& out) const {
    for (const std::string& name : AccountNames(account)) {
        const auto entries = m_byAccount.find(name);
        if (entries != m_byAccount.end())
            for (const auto& [order, entry] : entries->second)
                out.push_back(entry);
    }
}

CAbstractAsymKey*
CKeyringEntries::LastOfAccount(std::string_view account,
                               const std::function<bool(const CAbstractAsymKey&)>& passes) const {
    // From the end of each of the account's names back to the first entry that passes: an
    // account of thousands of keys is not walked for its last key.
    CAbstractAsymKey* last = nullptr;
    for (const std::string& name : AccountNames(account)) {
        const auto entries = m_byAccount.find(name);
        if (entries == m_byAccount.end())
            continue;
        for (auto it = entries->second.rbegin(); it != entries->second.rend(); ++it) {
            // No entry at or below the best order found so far can win, so this name's walk stops
            // there. Example: name A yields order 40; under name B, 55 fails and 50 passes, so 50
            // is returned. If B held only 30 and below, its walk would stop at once.
            if (last != nullptr && it->first <= Of(last).order)
                break;
            if (passes(*it->second)) {
                last = it->second;
                break;
            }
        }
    }
    return last;
}

std::vector<CAbstractAsymKey*> CKeyringEntries::PublicOfEmail(const std::string& email) const {
    std::vector<CAbstractAsymKey*> keys;
    const auto entries = m_publicByEmail.find(email);
    if (entries != m_publicByEmail.end()) {
        keys.reserve(entries->second.size());
        for (const auto& [order, entry] : entries->second)
            keys.push_back(entry);
    }
    return keys;
}

CAbstractAsymKey* CKeyringEntries::FirstPublicOfEmail(const std::string& email) const {
    const auto entries = m_publicByEmail.find(email);
    // A group that is found is never empty, so begin() is always valid.
    return entries != m_publicByEmail.end() ? entries->second.begin()->second : nullptr;
}

} // namespace krel

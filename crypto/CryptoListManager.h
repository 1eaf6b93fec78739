#pragma once

#include "foundation/Utilities.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace krel {

// The preference list shared by the symmetric cipher list and the negotiator list. It owns
// its entries (each has Name() and Id()) and an order: one value per preference position, a
// value v >= 0 being the index of an enabled entry and a negative value the bitwise
// complement of the index of a disabled entry, which keeps its position (-1 also stands for
// "nothing"). The order is guarded by the list's lock; the entries never change.
template <class Entry>
class CryptoListManager {
public:
    CryptoListManager(std::vector<std::unique_ptr<Entry>> entries, int defaultIndex, int defaultId)
        : m_entries(std::move(entries)), m_defaultIndex(defaultIndex), m_defaultId(defaultId) {
        // Initial preference: larger ids first, entry order among equal ids.
        m_order.resize(m_entries.size());
        for (size_t i = 0; i < m_order.size(); ++i)
            m_order[i] = static_cast<int>(i);
        std::stable_sort(m_order.begin(), m_order.end(),
                         [this](int a, int b) { return m_entries[a]->Id() > m_entries[b]->Id(); });
    }
    CryptoListManager(const CryptoListManager&) = delete;
    CryptoListManager& operator=(const CryptoListManager&) = delete;

    int GetCount() const { return static_cast<int>(m_entries.size()); }

    const Entry* GetAt(int index) const {
        return index < 0 || index >= GetCount() ? nullptr : m_entries[index].get();
    }

    // The first entry with that id; the default entry when none has it.
    const Entry* FindById(int id) const {
        for (const auto& e : m_entries)
            if (e->Id() == id)
                return e.get();
        return GetAt(m_defaultIndex);
    }

    std::string GetNameById(int id) const {
        const Entry* e = FindById(id);
        return e ? std::string(e->Name()) : std::string();
    }

    int GetIdByName(std::string_view name) const {
        const Entry* e = FindByName(name);
        return e ? e->Id() : m_defaultId;
    }

    bool HasName(std::string_view name) const { return FindByName(name) != nullptr; }

    int DefaultId() const { return m_defaultId; }

    // The names of the enabled entries in preference order, each followed by "; " except
    // that the entry at the last position is followed by ";" alone.
    std::string GetNameList() const { return GetNameList(AcceptAll); }
    // The same for the enabled entries that accept(entry) admits (the filter runs outside the
    // list's lock, on a copy of the order).
    template <class Accept>
    std::string GetNameList(const Accept& accept) const {
        const std::vector<int> order = GetOrder();
        std::string out;
        for (size_t pos = 0; pos < order.size(); ++pos) {
            const Entry* e = GetAt(order[pos]);
            if (e == nullptr || !accept(*e))
                continue;
            out += e->Name();
            out += pos + 1 == order.size() ? ";" : "; ";
        }
        return out;
    }

    // The first position holding that order value; the count when none does.
    int FindOrderPosition(int value) const {
        std::lock_guard lock(m_lock);
        const auto it = std::find(m_order.begin(), m_order.end(), value);
        return static_cast<int>(it - m_order.begin());
    }

    // Sets one position's value (an index, its complement, or -1); values at or beyond the
    // count become -1.
    void SetOrder(int position, int value) {
        std::lock_guard lock(m_lock);
        if (position < 0 || position >= GetCount())
            return;
        m_order[position] = value < GetCount() ? value : -1;
    }

    std::vector<int> GetOrder() const {
        std::lock_guard lock(m_lock);
        return m_order;
    }

    // Replaces the whole order at once; refused (false, nothing changed) unless it names every
    // entry exactly once, as its index or its complement.
    [[nodiscard]] bool SetWholeOrder(const std::vector<int>& order) {
        if (order.size() != m_entries.size())
            return false;
        std::vector<bool> seen(order.size(), false);
        for (const int v : order) {
            const int index = v >= 0 ? v : ~v;
            if (index >= GetCount() || seen[static_cast<size_t>(index)])
                return false;
            seen[static_cast<size_t>(index)] = true;
        }
        ReplaceOrder(order);
        return true;
    }

    // The id chosen from a peer's offer (names separated by ';'): every own position whose
    // enabled entry the offer names scores i*i + p*p + 1 (i its own position, p the item's
    // position in the offer, the first mention counting); the smallest score wins, the
    // higher id on equal scores. The default id when nothing matches.
    int SelectFromOffer(std::string_view offer) const { return SelectFromOffer(offer, AcceptAll); }
    // The same among the enabled entries that accept(entry) admits (outside the list's lock).
    template <class Accept>
    int SelectFromOffer(std::string_view offer, const Accept& accept) const {
        offer = TrimBlanks(offer);
        if (offer.empty())
            return m_defaultId;
        const std::vector<int> order = GetOrder();
        // 64-bit scores: a long offer must not wrap a score round to a small one.
        std::vector<uint64_t> score(order.size(), 0);
        uint64_t p = 0;
        for (size_t start = 0; start < offer.size(); ++p) {
            size_t end = offer.find(';', start);
            if (end == std::string_view::npos)
                end = offer.size();
            const std::string_view item = TrimBlanks(offer.substr(start, end - start));
            start = end + 1;
            for (size_t i = 0; i < order.size(); ++i) {
                const Entry* e = GetAt(order[i]);
                if (e == nullptr || !NamesEqual(e->Name(), item) || !accept(*e))
                    continue;
                if (score[i] == 0)
                    score[i] = uint64_t{i} * i + p * p + 1;
                break;
            }
        }
        const Entry* best = nullptr;
        uint64_t bestScore = 0;
        for (size_t i = 0; i < order.size(); ++i) {
            if (score[i] == 0)
                continue;
            const Entry* e = GetAt(order[i]);
            if (best == nullptr || score[i] < bestScore ||
                (score[i] == bestScore && e->Id() > best->Id())) {
                best = e;
                bestScore = score[i];
            }
        }
        return best ? best->Id() : m_defaultId;
    }

    // Where ApplyStoredOrder puts an entry that has no usable stored value.
    enum class UnstoredPlacement {
        FreePositions, // stored entries keep their exact positions; the rest fill the gaps
        Last,          // stored entries keep their relative order; the rest follow them
    };

    // The stored form of the order: per entry name its position, or the complement of its
    // position when it is disabled.
    std::vector<std::pair<std::string, int>> GetStoredOrder() const {
        const std::vector<int> order = GetOrder();
        std::vector<std::pair<std::string, int>> stored;
        for (int pos = 0; pos < static_cast<int>(order.size()); ++pos) {
            const int v = order[pos];
            if (const Entry* e = GetAt(v >= 0 ? v : ~v))
                stored.emplace_back(e->Name(), v >= 0 ? pos : ~pos);
        }
        return stored;
    }

    // Applies stored values (lookup gives the value stored for a name, or nothing). A value
    // is usable when its position is inside the list and not taken by an earlier entry;
    // entries without a usable value are placed as asked, enabled, in the current order.
    void ApplyStoredOrder(const std::function<std::optional<int>(std::string_view)>& lookup,
                          UnstoredPlacement placement = UnstoredPlacement::FreePositions) {
        const int count = GetCount();
        // Position -> stored value (index or its complement), -1 meaning "free".
        std::vector<std::optional<int>> at(static_cast<size_t>(count));
        std::vector<bool> placed(static_cast<size_t>(count), false);
        for (int index = 0; index < count; ++index) {
            const std::optional<int> value = lookup(GetAt(index)->Name());
            if (!value)
                continue;
            const bool enabled = *value >= 0;
            const int pos = enabled ? *value : ~*value;
            if (pos >= count || at[pos])
                continue;
            at[pos] = enabled ? index : ~index;
            placed[index] = true;
        }
        std::vector<int> rest;
        for (const int v : GetOrder()) {
            const int index = v >= 0 ? v : ~v;
            if (!placed[index])
                rest.push_back(index);
        }
        std::vector<int> order;
        order.reserve(static_cast<size_t>(count));
        if (placement == UnstoredPlacement::Last) {
            for (const auto& v : at)
                if (v)
                    order.push_back(*v);
            order.insert(order.end(), rest.begin(), rest.end());
        } else {
            size_t next = 0;
            for (const auto& v : at)
                order.push_back(v ? *v : rest[next++]);
        }
        ReplaceOrder(std::move(order));
    }

protected:
    const Entry* FindByName(std::string_view name) const {
        name = NormalizeName(name);
        for (const auto& e : m_entries)
            if (NamesEqual(e->Name(), name))
                return e.get();
        return nullptr;
    }

    // Replaces the whole order (used when a stored order is applied).
    void ReplaceOrder(std::vector<int> order) {
        std::lock_guard lock(m_lock);
        if (order.size() == m_order.size())
            m_order = std::move(order);
    }

private:
    static bool AcceptAll(const Entry&) { return true; }

    std::vector<std::unique_ptr<Entry>> m_entries;
    std::vector<int> m_order;
    int m_defaultIndex;
    int m_defaultId;
    mutable std::mutex m_lock;
};

} // namespace krel

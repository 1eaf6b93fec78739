#pragma once

// The keyring's entries (CKrelDoc) in keyring order, with the indexes that let a lookup look at
// a few candidates only: by identifier, by the names of their accounts (AccountNames), by the
// exact e-mail text of the public entries (the group whose usage shares they share, and whose
// first key names the others), and the secret entries and the entries of other kinds than the
// system's own, each in keyring order. An entry's identifier, account and kind never change in
// place: a changed key replaces its entry (Replace). Not thread-safe: the keyring's lock guards
// it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace krel {

class CAbstractAsymKey;

class CKeyringEntries {
public:
    // What the indexes keep of an entry.
    struct Info {
        uint64_t order = 0; // grows with keyring order
        uint64_t id = 0;
        bool own = false;    // a CKrelKey (the system's own kind of key)
        bool secret = false; // holds a private key
        std::string email;
        // The names the account is indexed under, worked out with the rest (on any thread: the
        // thread that read the key, when the keyring loads) and moved into the index.
        std::vector<std::string> accounts;
    };
    // Entries by their place in keyring order.
    using Ordered = std::map<uint64_t, CAbstractAsymKey*>;
    using List = std::vector<std::unique_ptr<CAbstractAsymKey>>;

    // What the indexes keep of a key (its order left at 0), read from it at once.
    [[nodiscard]] static Info InfoOf(const CAbstractAsymKey& key);

    // Adds the key at the end, with its InfoOf.
    CAbstractAsymKey& Append(std::unique_ptr<CAbstractAsymKey> key, Info info);
    // Takes the entry out; null when it is not one of them.
    std::unique_ptr<CAbstractAsymKey> Take(const CAbstractAsymKey* entry);
    // Puts the key in the entry's place (the entry goes); null when it is not one of them.
    CAbstractAsymKey* Replace(const CAbstractAsymKey* entry, std::unique_ptr<CAbstractAsymKey> key);
    void Clear();
    // Room for this many more entries: each index grows once rather than step by step.
    void Reserve(size_t more);

    // Every entry in keyring order.
    [[nodiscard]] const List& All() const { return m_keys; }
    [[nodiscard]] size_t Count() const { return m_keys.size(); }
    [[nodiscard]] bool Holds(const CAbstractAsymKey* entry) const;
    // What the indexes keep of one of the entries.
    [[nodiscard]] const Info& Of(const CAbstractAsymKey* entry) const;

    // Adds the entries with the identifier, or with a name of the account, in no particular
    // order (an entry may come once per name it shares).
    void WithId(uint64_t id, std::vector<CAbstractAsymKey*>& out) const;
    void WithAccount(std::string_view account, std::vector<CAbstractAsymKey*>& out) const;
    // Adds the entries that may have the identifier text: those of the system's own kind with the
    // identifier it writes in 16 lower-case hexadecimal digits, and every entry of another kind
    // (a plug-in's key may write its own, a certificate's identity, say).
    void WithIdText(std::string_view idText, std::vector<CAbstractAsymKey*>& out) const;
    // The last entry (in keyring order) under a name of the account that passes; each name is
    // walked back from its end only until an entry passes.
    [[nodiscard]] CAbstractAsymKey*
    LastOfAccount(std::string_view account,
                  const std::function<bool(const CAbstractAsymKey&)>& passes) const;
    // The public entries of exactly this e-mail text, in keyring order; the first of them.
    [[nodiscard]] std::vector<CAbstractAsymKey*> PublicOfEmail(const std::string& email) const;
    [[nodiscard]] CAbstractAsymKey* FirstPublicOfEmail(const std::string& email) const;
    // The secret entries, and those of other kinds than the system's own, in keyring order.
    [[nodiscard]] const Ordered& Secret() const { return m_secret; }
    [[nodiscard]] const Ordered& Foreign() const { return m_foreign; }

private:
    void Index(CAbstractAsymKey* entry, Info info);
    void Unindex(const CAbstractAsymKey* entry);

    List m_keys;
    std::unordered_map<const CAbstractAsymKey*, Info> m_info;
    std::unordered_multimap<uint64_t, CAbstractAsymKey*> m_byId;
    std::unordered_map<std::string, Ordered> m_byAccount;
    std::unordered_map<std::string, Ordered> m_publicByEmail;
    Ordered m_secret;
    Ordered m_foreign;
    uint64_t m_nextOrder = 0;
};

} // namespace krel

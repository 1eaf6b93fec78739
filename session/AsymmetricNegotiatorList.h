#pragma once

#include "crypto/CryptoListManager.h"
#include "session/AbstractAsymNegotiator.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace krel {

class SymmetricCipherList;

// Ids of the built-in negotiators.
enum NegotiatorId : int {
    kNegotiatorNone = 0,
    kNegotiatorDiffieHellman = 100,
    kNegotiatorRsa = 200,
    kNegotiatorGeneric = 600,
};

// One negotiator the registry can create.
class BaseAsymNegotiatorEntry {
public:
    BaseAsymNegotiatorEntry(std::string name, int level, int id)
        : m_name(std::move(name)), m_level(level), m_id(id) {}
    virtual ~BaseAsymNegotiatorEntry() = default;

    const std::string& Name() const { return m_name; }
    int Level() const { return m_level; }
    int Id() const { return m_id; }

    // A new negotiator, or null when this entry has no implementation in this build.
    [[nodiscard]] virtual std::unique_ptr<CAbstractAsymNegotiator>
    Create(const NegotiatorParams& params) const = 0;
    // Whether the negotiator can run between this identity and service.
    [[nodiscard]] virtual bool IsUsable(const std::string& identity,
                                        const std::string& service) const = 0;
    // Whether this run can create the negotiator at all (the settings sheet greys the others).
    [[nodiscard]] virtual bool HasImplementation() const { return true; }

private:
    std::string m_name;
    int m_level;
    int m_id;
};

// An entry whose negotiator class is known here; always usable.
template <typename Negotiator>
class AsymNegotiatorEntry : public BaseAsymNegotiatorEntry {
public:
    using BaseAsymNegotiatorEntry::BaseAsymNegotiatorEntry;
    std::unique_ptr<CAbstractAsymNegotiator> Create(const NegotiatorParams& params) const override {
        return std::make_unique<Negotiator>(Name(), Level(), params);
    }
    bool IsUsable(const std::string&, const std::string&) const override { return true; }
};

// An entry whose implementation is supplied from outside: the authenticated negotiators over
// the user's long-term keys and plug-ins, and any negotiator a build adds later.
class HookedNegotiatorEntry : public BaseAsymNegotiatorEntry {
public:
    using Factory = std::function<std::unique_ptr<CAbstractAsymNegotiator>(
        const std::string& name, int level, const NegotiatorParams& params)>;
    using UsableProbe =
        std::function<bool(const std::string& identity, const std::string& service)>;

    HookedNegotiatorEntry(std::string name, int level, int id, Factory factory = {},
                          UsableProbe usable = {})
        : BaseAsymNegotiatorEntry(std::move(name), level, id), m_factory(std::move(factory)),
          m_usable(std::move(usable)) {}

    std::unique_ptr<CAbstractAsymNegotiator> Create(const NegotiatorParams& params) const override;
    bool IsUsable(const std::string& identity, const std::string& service) const override;
    bool HasImplementation() const override { return static_cast<bool>(m_factory); }

    void SetFactory(Factory factory) { m_factory = std::move(factory); }
    void SetUsableProbe(UsableProbe usable) { m_usable = std::move(usable); }

private:
    Factory m_factory;
    UsableProbe m_usable;
};

// The registry of negotiators by name and id, with the user's preference order (the shared
// preference list: names compare without regard to case after cutting at the first ';').
class AsymmetricNegotiatorList : public CryptoListManager<BaseAsymNegotiatorEntry> {
public:
    // "None" (0, the default), "Diffie-Hellman" (100), "RSA" (200), "Generic" (600) and the
    // given plug-in entries, preferred by descending id.
    explicit AsymmetricNegotiatorList(
        std::vector<std::unique_ptr<BaseAsymNegotiatorEntry>> pluginEntries = {});

    // The entry of an id for wiring an implementation in; null when unknown.
    BaseAsymNegotiatorEntry* FindEntryById(int id);

    // The name list of the entries usable between identity and service; the entry at the last
    // position is followed by ";", every other one by "; ".
    std::string GetUsableNameList(const std::string& identity, const std::string& service) const;
    // The id chosen from a peer's offer among the usable entries (lowest i*i + p*p + 1 over own
    // position i and offer position p, ties to the higher id); the default id when none.
    int SelectUsableFromOffer(std::string_view offer, const std::string& identity,
                              const std::string& service) const;
    // Whether an enabled entry of at least that level is usable between identity and service
    // (kLevelAuthenticated: this side can authenticate).
    [[nodiscard]] bool HasUsableLevel(int level, const std::string& identity,
                                      const std::string& service) const;
    // The id of a usable entry of that name, or -1.
    int FindUsableIdByName(std::string_view name, const std::string& identity,
                           const std::string& service) const;
    // Enables or disables an entry in place.
    void SetEnabled(int id, bool enabled);

    // A new negotiator of the id; the default ("None") for an unknown id or an entry without
    // an implementation in this build.
    [[nodiscard]] std::unique_ptr<CAbstractAsymNegotiator>
    Create(int id, const NegotiatorParams& params) const;
};

// The negotiator order's persistence under kAsymmetricNegotiatorOrderPath, in the form of the
// symmetric order (crypto/StoredOrder.h). Loading applies the stored values; a negotiator
// without one (a plug-in installed since) is listed after the stored ones, enabled; without the
// key the order stays as it is.
void LoadAsymmetricNegotiatorOrder(AsymmetricNegotiatorList& list);
[[nodiscard]] bool SaveAsymmetricNegotiatorOrder(const AsymmetricNegotiatorList& list);

// Writes both preference orders, the symmetric ciphers' and the negotiators', in one
// transaction (all or nothing); false when nothing was written. The second form writes the
// program's own lists (nothing to write without them: false).
[[nodiscard]] bool SaveCipherOrder(const SymmetricCipherList& ciphers,
                                   const AsymmetricNegotiatorList& negotiators);
[[nodiscard]] bool SaveCipherOrder();

// The program's one registry, set up at start-up; null until then.
AsymmetricNegotiatorList* GetAsymmetricNegotiatorList();
void SetAsymmetricNegotiatorList(AsymmetricNegotiatorList* list);

} // namespace krel

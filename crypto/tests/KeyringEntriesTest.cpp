// The keyring's entries on their own: after any series of additions, removals and
// replacements, every index gives what a scan of the entries in keyring order gives.

#include "crypto/KeyringEntries.h"

#include "KeyTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <set>

namespace krel {
namespace {

// Runs 250 random steps over one CKeyringEntries and, after each step, compares every lookup with
// a plain filter over All(). An index that Append, Take or Replace left out of date therefore
// fails at the step that broke it, and the fixed seed makes that step repeatable.
TEST(KeyringEntries, EveryIndexAgreesWithAScanInKeyringOrder) {
    const std::vector<std::string>& accounts = test::SampleAccounts();
    const std::vector<uint64_t> ids = {1, 2, 0xABCDEF0123456789};
    std::mt19937 random(20251213);
    // Returns a random element by reference; the list must not be empty, which holds for both
    // lists used here.
    const auto pick = [&](const auto& list) -> const auto& {
        return list[random() % list.size()];
    };
    CKeyringEntries entries;
    int made = 0;
    // About one key in four is secret. The fixture e-mail is "x" when the sampled account is
    // empty, but kEmail is then overwritten with the sampled text, so empty, wildcard and
    // blank-padded accounts reach the entries unchanged. The counter gives each key a unique name,
    // which is what the comparisons go by.
    const auto make = [&]() -> std::unique_ptr<CAbstractAsymKey> {
        const bool secret = random() % 4 == 0;
        const std::string& email = pick(accounts);
        auto key = secret ? test::MakeSecretKey("ecp256", "ECP", email.empty() ? "x" : email, "")
                          : test::MakePublicKey("ecp256", "ECP", email.empty() ? "x" : email);
        key->Properties().SetString(keyattr::kEmail, email.c_str());
        // With only three ids, several live keys often share one, so WithId must return all of
        // them.
        key->Properties().SetInt64(keyattr::kId, static_cast<int64_t>(pick(ids)));
        key->SetName("key " + std::to_string(made++));
        return key;
    };
    // Compares result sets by name without regard to order, keeping duplicates.
    const auto names = [](const std::vector<CAbstractAsymKey*>& keys) {
        std::multiset<std::string> out;
        for (const CAbstractAsymKey* key : keys)
            out.insert(key->GetName());
        return out;
    };
    for (int step = 0; step < 250; ++step) {
        const int action = static_cast<int>(random() % 10);
        // An empty list always gets an addition, so Take and Replace below always have a key to
        // pick; otherwise about six steps in ten add.
        if (action < 6 || entries.Count() == 0) {
            auto key = make();
            CKeyringEntries::Info info = CKeyringEntries::InfoOf(*key);
            entries.Append(std::move(key), std::move(info));
        } else if (action < 8) {
            const CAbstractAsymKey* gone = entries.All()[random() % entries.Count()].get();
            // Take must hand back the owned key, and Holds must stop reporting it.
            EXPECT_NE(entries.Take(gone), nullptr);
            EXPECT_FALSE(entries.Holds(gone));
        } else {
            const CAbstractAsymKey* old = entries.All()[random() % entries.Count()].get();
            // The order is read before Replace so it can be checked that the new key takes over
            // the old key's place in keyring order.
            const uint64_t order = entries.Of(old).order;
            CAbstractAsymKey* replacement = entries.Replace(old, make());
            ASSERT_NE(replacement, nullptr);
            EXPECT_EQ(entries.Of(replacement).order, order); // the same place
        }
        SCOPED_TRACE(::testing::Message() << "step " << step);
        // Keyring order grows along the list.
        std::vector<CAbstractAsymKey*> all;
        // A snapshot in list order; every scan below filters it and so keeps keyring order.
        for (const auto& key : entries.All())
            all.push_back(key.get());
        for (size_t i = 1; i < all.size(); ++i)
            ASSERT_LT(entries.Of(all[i - 1]).order, entries.Of(all[i]).order);
        const auto scan = [&](const auto& passes) {
            std::vector<CAbstractAsymKey*> out;
            std::copy_if(all.begin(), all.end(), std::back_inserter(out),
                         [&](CAbstractAsymKey* key) { return passes(*key); });
            return out;
        };
        for (const uint64_t id : ids) {
            std::vector<CAbstractAsymKey*> found;
            entries.WithId(id, found);
            ASSERT_EQ(names(found),
                      names(scan([&](const CAbstractAsymKey& k) { return k.GetId() == id; })));
        }
        for (const std::string& account : accounts) {
            std::vector<CAbstractAsymKey*> found;
            entries.WithAccount(account, found);
            // Sorting by pointer and dropping repeats leaves each found key once, as in the scan,
            // before the names are compared.
            std::sort(found.begin(), found.end());
            found.erase(std::unique(found.begin(), found.end()), found.end());
            const auto matching =
                scan([&](const CAbstractAsymKey& k) { return k.MatchesAccount(account); });
            ASSERT_EQ(names(found), names(matching)) << account;
            // The last that passes: here, the last secret key of the account.
            const auto secret = scan([&](const CAbstractAsymKey& k) {
                return k.MatchesAccount(account) && k.HasPrivateKey();
            });
            // Must be the last key in keyring order that matches the account and passes the
            // predicate, or null when none does.
            const CAbstractAsymKey* last = entries.LastOfAccount(
                account, [](const CAbstractAsymKey& k) { return k.HasPrivateKey(); });
            ASSERT_EQ(last, secret.empty() ? nullptr : secret.back()) << account;
            // The public keys of exactly this e-mail text, in order.
            const auto publicKeys = scan([&](const CAbstractAsymKey& k) {
                return !k.HasPrivateKey() && k.GetEmail() == account;
            });
            ASSERT_EQ(entries.PublicOfEmail(account), publicKeys) << account;
            ASSERT_EQ(entries.FirstPublicOfEmail(account),
                      publicKeys.empty() ? nullptr : publicKeys.front());
        }
        std::vector<CAbstractAsymKey*> secret;
        // Secret() yields order and key pairs; only the keys are kept, and they must come in
        // keyring order.
        for (const auto& [order, key] : entries.Secret())
            secret.push_back(key);
        ASSERT_EQ(secret, scan([](const CAbstractAsymKey& k) { return k.HasPrivateKey(); }));
        ASSERT_TRUE(entries.Foreign().empty()); // only keys of the system's own kind here
        std::vector<CAbstractAsymKey*> byText;
        // The sixteen-digit, zero-padded form finds the keys with id 2, while "0X2" must find
        // nothing.
        entries.WithIdText("0000000000000002", byText);
        ASSERT_EQ(names(byText),
                  names(scan([](const CAbstractAsymKey& k) { return k.GetId() == 2; })));
        byText.clear();
        entries.WithIdText("0X2", byText);
        ASSERT_TRUE(byText.empty());
    }
    // After Clear, the indexes must be empty as well as the count.
    entries.Clear();
    EXPECT_EQ(entries.Count(), 0u);
    EXPECT_TRUE(entries.Secret().empty());
    std::vector<CAbstractAsymKey*> none;
    entries.WithAccount("bob@example.org", none);
    EXPECT_TRUE(none.empty());
}

} // namespace
} // namespace krel

// The groups of keys on their own: the names accounts and services are known by agree with
// MatchesAccount and MatchesService, the default flags agree with the rule applied to every pair
// of keys, and the usage shares.

#include "crypto/KeyGroups.h"

#include "KeyTestSupport.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace krel {
namespace {

// Account strings that differ only by case, list separator (";" or ","), wildcard, emptiness or
// surrounding blanks; the test pairs each one with every entry, itself included, so 81 ordered
// pairs are checked.
const std::vector<std::string> kAccounts = {"me@example.org",
                                            "ME@example.org",
                                            "me@example.org; work@example.org",
                                            "work@example.org,home@example.org",
                                            "home@example.org",
                                            "*",
                                            "",
                                            " me@example.org ",
                                            "*; home@example.org"};
// Services that differ by case, wildcard and emptiness; all 25 ordered pairs are checked.
const std::vector<std::string> kServices = {"MSN", "msn", "*", "", "Jabber"};

// Builds a public ECP key whose e-mail, service and default flag are set afterwards as properties;
// an empty e-mail is passed to MakePublicKey as "x", but the e-mail property still receives the
// given string, empty included.
std::unique_ptr<CKrelKey> Key(const std::string& name, const std::string& email,
                              const std::string& service, bool isDefault) {
    auto key = test::MakePublicKey("ecp256", "ECP", email.empty() ? "x" : email);
    key->Properties().SetString(keyattr::kEmail, email.c_str());
    key->Properties().SetString(keyattr::kService, service.c_str());
    key->Properties().SetUInt(keyattr::kDefault, isDefault ? 1 : 0);
    key->SetName(name);
    return key;
}

// Two accounts match exactly when they share a name; a key's service matches another strictly
// exactly when their names are equal.
TEST(KeyGroups, NamesAgreeWithTheMatches) {
    for (const std::string& a : kAccounts)
        for (const std::string& b : kAccounts) {
            // The service stays "MSN" so that only the account string can change the outcome of
            // MatchesAccount.
            const auto key = Key("a", a, "MSN", false);
            const auto namesA = AccountNames(a);
            const auto namesB = AccountNames(b);
            // The expected answer is computed from AccountNames itself: true when any name of the
            // first account also occurs among the names of the second.
            const bool share = std::any_of(namesA.begin(), namesA.end(), [&](const auto& n) {
                return std::find(namesB.begin(), namesB.end(), n) != namesB.end();
            });
            EXPECT_EQ(share, key->MatchesAccount(b)) << "'" << a << "' '" << b << "'";
        }
    // The expectation for services is plain equality of ServiceName results, with MatchesService
    // called with its second argument true.
    for (const std::string& a : kServices)
        for (const std::string& b : kServices)
            EXPECT_EQ(ServiceName(a) == ServiceName(b),
                      Key("a", "me@example.org", a, false)->MatchesService(b, true))
                << "'" << a << "' '" << b << "'";
}

// The flags agree with the rule applied pair by pair: in keyring order, a default key in the
// group of an earlier default loses its flag, then every key whose group has no default becomes
// one.
TEST(KeyGroups, DefaultFlagsFollowTheRuleForEveryPair) {
    // A fixed seed draws the same 200 random keyrings on every run, so a failing round can be
    // reproduced.
    std::mt19937 random(20250101);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        std::vector<std::unique_ptr<CKrelKey>> made;
        std::vector<const CAbstractAsymKey*> keys;
        for (int i = 0; i < 12; ++i) {
            // Each key takes a random account and service, and roughly one key in three starts
            // with its default flag set.
            made.push_back(Key("key " + std::to_string(i), kAccounts[random() % kAccounts.size()],
                               kServices[random() % kServices.size()], random() % 3 == 0));
            keys.push_back(made.back().get());
        }
        std::vector<const CAbstractAsymKey*> defaults;
        // A key counts as covered when some key already in defaults is in its group by
        // SameKeyGroup.
        const auto hasDefault = [&](const CAbstractAsymKey& key) {
            return std::any_of(defaults.begin(), defaults.end(),
                               [&](const CAbstractAsymKey* d) { return SameKeyGroup(*d, key); });
        };
        std::vector<bool> expected(keys.size(), false);
        // First pass, in keyring order: if keys 0 and 3 share a group and both are flagged, key 0
        // enters defaults and key 3 is not marked, so it loses its flag.
        for (size_t i = 0; i < keys.size(); ++i)
            if (keys[i]->IsDefault() && !hasDefault(*keys[i])) {
                defaults.push_back(keys[i]);
                expected[i] = true;
            }
        // Second pass: the first key of a group still without a default is marked, and later keys
        // of that group then find it through hasDefault and stay unmarked.
        for (size_t i = 0; i < keys.size(); ++i)
            if (!hasDefault(*keys[i])) {
                defaults.push_back(keys[i]);
                expected[i] = true;
            }
        // NormalizedDefaults must return one flag per key, in the same order as keys.
        EXPECT_EQ(NormalizedDefaults(keys), expected);
    }
}

// Each row names two accounts with their services and whether SameKeyGroup must put the two keys
// in one group, in either case-differing or shared-name form.
TEST(KeyGroups, GroupsOfSecretKeys) {
    const struct {
        const char* first;
        const char* firstService;
        const char* second;
        const char* secondService;
        bool same;
    } rows[] = {
        {"me@example.org", "MSN", "ME@example.org", "msn", true},
        {"me@example.org; work@example.org", "MSN", "work@example.org", "MSN", true},
        {"me@example.org", "MSN", "me@example.org", "*", false},
        {"*", "*", "", "", true},
        {"*", "MSN", "me@example.org", "MSN", false},
        {"me@example.org", "MSN", "you@example.org", "MSN", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SameKeyGroup(*Key("1", row.first, row.firstService, false),
                               *Key("2", row.second, row.secondService, false)),
                  row.same)
            << row.first << " / " << row.second;
}

// Usage counts 1, 3 and 0 sum to 4, so the expected shares are 1/4 = 0.25, 3/4 = 0.75 and 0.
TEST(KeyGroups, UsageShares) {
    std::vector<std::unique_ptr<CKrelKey>> made;
    std::vector<CAbstractAsymKey*> group;
    for (const uint32_t uses : {1u, 3u, 0u}) {
        made.push_back(Key("k", "peer@example.org", "MSN", false));
        made.back()->Properties().SetULong(keyattr::kUsageCount, uses);
        group.push_back(made.back().get());
    }
    ShareUses(group);
    EXPECT_FLOAT_EQ(group[0]->GetUsageShare(), 0.25F);
    EXPECT_FLOAT_EQ(group[1]->GetUsageShare(), 0.75F);
    EXPECT_FLOAT_EQ(group[2]->GetUsageShare(), 0.0F);
    // With every count reset to zero the total is zero, and each share must then come out as 0.0.
    for (CAbstractAsymKey* member : group)
        member->Properties().SetULong(keyattr::kUsageCount, 0);
    ShareUses(group);
    for (const CAbstractAsymKey* member : group)
        EXPECT_FLOAT_EQ(member->GetUsageShare(), 0.0F);
}

} // namespace
} // namespace krel

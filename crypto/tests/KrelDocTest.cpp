#include "crypto/KrelDoc.h"

#include "KeyringTestSupport.h"
#include "crypto/AsymmetricCipherList.h"
#include "crypto/KeyPolicy.h"
#include "crypto/KeyringLogin.h"
#include "crypto/KrelKey.h"
#include "crypto/XMLKeyReader.h"
#include "foundation/Base64.h"
#include "foundation/RegistryKey.h"
#include "foundation/SettingsKeys.h"
#include "platform/Registry.h"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <stop_token>
#include <thread>

namespace krel {
namespace {

using test::MakePublicKey;
using test::MakeSecretKey;
using test::ScriptedPrompt;
using Answer = CKeyringPrompt::PasswordAnswer;

std::string Golden(const std::string& name) {
    return std::string(KREL_SOURCE_DIR) + "/crypto/tests/golden/" + name;
}

// A secret key of a fixture under a name, made distinct by its identifier.
std::unique_ptr<CKrelKey> Secret(const std::string& name, const std::string& email,
                                 const std::string& service, const std::string& password = "",
                                 const std::string& fixture = "rsa1024") {
    const std::string cipher = fixture == "ecp256" ? "ECP" : "RSA";
    auto key = MakeSecretKey(fixture, cipher, email, password);
    key->SetName(name);
    key->Properties().SetString(keyattr::kService, service.c_str());
    uint64_t id = 0;
    for (const char c : name)
        id = id * 131 + static_cast<unsigned char>(c);
    key->Properties().SetInt64(keyattr::kId, id);
    return key;
}

using KeyringTest = test::KeyringTest;

// Imports a key file as the program does; true when the file was handled.
bool Import(CKrelDoc& keyring, const std::string& path) {
    return CKeyPolicy(keyring).ImportKeyFile(path).outcome == KeyImportResult::Outcome::Done;
}

// The names of the keyring's keys in keyring order: its public keys, and its secret ones when
// asked.
std::vector<std::string> NamesInOrder(CKrelDoc& keyring, bool withSecret) {
    std::vector<std::string> names;
    keyring.EnumKeys(
        [&](const CAbstractAsymKey& key) {
            names.push_back(key.GetName());
            return true;
        },
        std::nullopt, {}, true, withSecret);
    return names;
}

// ---- Login ----

struct KeySpec {
    const char* name;
    const char* email;
    const char* password;
    const char* fixture;
};

TEST_F(KeyringTest, LoginTable) {
    const KeySpec mine{"mine", "me@example.org", "pw", "rsa1024"};
    const KeySpec open{"open", "me@example.org", "", "rsa1024"};
    const KeySpec other{"other", "you@example.org", "pw", "ecp256"};
    using Reply = ScriptedPrompt::PasswordReply;
    const struct {
        const char* what;
        std::vector<KeySpec> keys;
        int wizardAtStartup; // -1: not in the registry
        int loginAtStartup;
        bool fromMenu;
        bool checkAll;
        std::vector<Reply> replies;
        LoginOutcome expected;
        size_t wrongPasswordMessages;
        size_t prompts;
    } cases[] = {
        {"no keys, wizard off", {}, 0, 1, false, false, {}, LoginOutcome::Done, 0, 0},
        {"no keys, wizard unset", {}, -1, 1, false, false, {}, LoginOutcome::WizardWanted, 0, 0},
        {"no keys, from the menu", {}, 1, 1, true, false, {}, LoginOutcome::Done, 0, 0},
        {"no password needed", {open}, 1, 1, false, false, {}, LoginOutcome::Opened, 0, 0},
        {"right password",
         {mine},
         1,
         1,
         false,
         false,
         {{Answer::Ok, "pw"}},
         LoginOutcome::Opened,
         0,
         1},
        {"wrong, then right",
         {mine},
         1,
         1,
         false,
         false,
         {{Answer::Ok, "x"}, {Answer::Ok, "pw"}},
         LoginOutcome::Opened,
         1,
         2},
        {"three wrong passwords",
         {mine},
         1,
         1,
         false,
         false,
         {{Answer::Ok, "a"}, {Answer::Ok, "b"}, {Answer::Ok, "c"}, {Answer::Ok, "pw"}},
         LoginOutcome::GaveUp,
         3,
         3},
        {"the chosen key",
         {mine, other},
         1,
         1,
         true,
         false,
         {{Answer::Ok, "pw", 1}},
         LoginOutcome::Opened,
         0,
         1},
        {"cancel", {mine}, 1, 1, false, false, {{Answer::Cancel, ""}}, LoginOutcome::Done, 0, 1},
        {"quit", {mine}, 1, 1, false, false, {{Answer::Quit, ""}}, LoginOutcome::GaveUp, 0, 1},
        {"no prompt at start-up", {mine}, 1, 0, false, false, {}, LoginOutcome::Done, 0, 0},
        {"asked from the menu",
         {mine},
         1,
         0,
         true,
         false,
         {{Answer::Ok, "pw"}},
         LoginOutcome::Opened,
         0,
         1},
        {"one opened, one left", {open, other}, 1, 1, false, false, {}, LoginOutcome::Opened, 0, 0},
        {"every key wanted",
         {open, other},
         1,
         1,
         true,
         true,
         {{Answer::Ok, "pw"}},
         LoginOutcome::Opened,
         0,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reg::DeleteTree(HKEY_CURRENT_USER, kKeyringPath);
        if (c.wizardAtStartup < 0)
            reg::DeleteValue(HKEY_CURRENT_USER, kSettingsPath, "WizardAtStartup");
        else
            ASSERT_EQ(RegistrySetInt(kSettingsPath, "WizardAtStartup", c.wizardAtStartup), 0);
        m_settings->SetInt(LoginAtStartup, c.loginAtStartup);
        for (const auto& spec : c.keys) {
            auto key = Secret(spec.name, spec.email, "MSN", spec.password, spec.fixture);
            Store(*key);
        }
        ScriptedPrompt prompt;
        prompt.passwords.assign(c.replies.begin(), c.replies.end());
        auto keyring = MakeKeyring(prompt);
        ASSERT_TRUE(keyring->LoadKeyring());
        EXPECT_EQ(RunKeyringLogin(*keyring, prompt, c.fromMenu, c.checkAll), c.expected);
        EXPECT_EQ(prompt.errors.size(), c.wrongPasswordMessages);
        for (const auto& error : prompt.errors)
            EXPECT_EQ(error, "KrelLite-MSN - private instant messaging: Wrong password");
        EXPECT_EQ(prompt.offered.size(), c.prompts);
        if (!prompt.offered.empty() && c.keys.size() == 1) {
            EXPECT_EQ(prompt.offered[0], std::vector<std::string>{c.keys[0].name});
        }
    }
}

TEST_F(KeyringTest, LoginResults) {
    auto a = Secret("a", "me@example.org", "MSN", "pw");
    auto b = Secret("b", "me@example.org", "*", "pw", "ecp256");
    Store(*a);
    Store(*b);
    ASSERT_EQ(RegistrySetInt(kSettingsPath, "WizardAtStartup", 0), 0);
    auto keyring = MakeKeyring();
    ASSERT_TRUE(keyring->LoadKeyring());
    EXPECT_EQ(keyring->Login("wrong", nullptr, true), kLoginWrongPassword);
    // A selected key that is not in the keyring is no candidate: no key, not a wrong password.
    const auto absent = Secret("absent", "me@example.org", "MSN", "pw", "ecp256");
    EXPECT_EQ(keyring->Login("pw", absent.get(), true), kLoginNoKeys);
    reg::DeleteValue(HKEY_CURRENT_USER, kSettingsPath, "WizardAtStartup");
    EXPECT_EQ(keyring->Login("pw", absent.get(), true), kLoginWantsWizard);
    // The selected key opens, and with retry so does every key of that password.
    EXPECT_FALSE(keyring->AreSecretKeysOpen());
    EXPECT_EQ(keyring->Login("pw", a.get(), true), kLoginOpened);
    EXPECT_TRUE(keyring->AreSecretKeysOpen());
    EXPECT_GE(m_view.Count(KeyringHint::Changed), 2u);

    // Closing (the key list's Unload) closes that entry alone and tells the views.
    const size_t changes = m_view.Count(KeyringHint::Changed);
    EXPECT_TRUE(keyring->CloseKey(*a));
    EXPECT_EQ(m_view.Count(KeyringHint::Changed), changes + 1);
    EXPECT_FALSE(keyring->AreSecretKeysOpen());
    int position = 0;
    for (auto key = keyring->GetFirstSecretKey(position); key;
         key = keyring->GetNextSecretKey(position))
        EXPECT_EQ(key->IsOpen(), key->GetName() == "b") << key->GetName();
    EXPECT_FALSE(keyring->CloseKey(*absent));
}

// ---- Lookups ----

TEST_F(KeyringTest, SelectSecretKeyTable) {
    const auto now = static_cast<uint64_t>(std::time(nullptr));
    const struct {
        const char* name;
        const char* email;
        const char* service;
    } specs[] = {{"acct-msn", "a@x.org", "MSN"}, {"any-msn", "*", "MSN"},
                 {"acct-any", "a@x.org", "*"},   {"other-msn", "b@x.org", "MSN"},
                 {"any-any", "", "*"},           {"acct-msn-2", "a@x.org", "MSN"}};
    const struct {
        const char* what;
        std::vector<const char*> keys; // in keyring order
        std::optional<std::string_view> account;
        std::optional<std::string_view> service;
        bool preferAccount;
        const char* expected;         // nullptr: none
        const char* change = nullptr; // "disabled", "expired", "closed", "plugin"
        std::optional<std::string_view> plugins = std::nullopt;
        uint32_t size = 0;
        const char* cipher = "";
    } cases[] = {
        {"service first", {"any-msn", "acct-any"}, "a@x.org", "MSN", false, "any-msn"},
        {"account first", {"any-msn", "acct-any"}, "a@x.org", "MSN", true, "acct-any"},
        {"account first, other order", {"acct-any", "any-msn"}, "a@x.org", "MSN", true, "acct-any"},
        {"both marks win", {"any-any", "acct-msn", "any-msn"}, "a@x.org", "MSN", false, "acct-msn"},
        {"a tie keeps the default",
         {"acct-msn", "acct-msn-2"},
         "a@x.org",
         "MSN",
         false,
         "acct-msn"},
        {"the first of a group is its default",
         {"acct-msn-2", "acct-msn"},
         "a@x.org",
         "MSN",
         false,
         "acct-msn-2"},
        {"another account", {"other-msn"}, "a@x.org", "MSN", false, nullptr},
        {"any account", {"other-msn"}, std::nullopt, "MSN", false, "other-msn"},
        {"wildcard key", {"any-any"}, "a@x.org", "MSN", false, "any-any"},
        {"another service", {"acct-msn"}, "a@x.org", "ICQ/AIM", false, nullptr},
        {"any service", {"acct-any"}, "a@x.org", "ICQ/AIM", false, "acct-any"},
        {"disabled", {"acct-msn"}, "a@x.org", "MSN", false, nullptr, "disabled"},
        {"expired", {"acct-msn"}, "a@x.org", "MSN", false, nullptr, "expired"},
        {"closed, open ones only", {"acct-msn"}, "a@x.org", "MSN", false, nullptr, "closed"},
        {"plug-in listed",
         {"acct-msn"},
         "a@x.org",
         "MSN",
         false,
         "acct-msn",
         "plugin",
         " Other ; certs "},
        {"plug-in not listed", {"acct-msn"}, "a@x.org", "MSN", false, nullptr, "plugin", "Other"},
        {"own key, list given",
         {"acct-msn"},
         "a@x.org",
         "MSN",
         false,
         "acct-msn",
         nullptr,
         "Other"},
        {"size", {"acct-msn"}, "a@x.org", "MSN", false, "acct-msn", nullptr, std::nullopt, 1024},
        {"other size", {"acct-msn"}, "a@x.org", "MSN", false, nullptr, nullptr, std::nullopt, 2048},
        {"scheme prefix",
         {"acct-msn"},
         "a@x.org",
         "MSN",
         false,
         "acct-msn",
         nullptr,
         std::nullopt,
         0,
         "RS*"},
        {"other scheme",
         {"acct-msn"},
         "a@x.org",
         "MSN",
         false,
         nullptr,
         nullptr,
         std::nullopt,
         0,
         "ECP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reg::DeleteTree(HKEY_CURRENT_USER, kKeyringPath);
        std::vector<std::unique_ptr<CKrelKey>> pluginKeys;
        for (const char* name : c.keys)
            for (const auto& spec : specs)
                if (std::string_view(spec.name) == name) {
                    const bool closed = c.change && std::string_view(c.change) == "closed";
                    auto key = Secret(spec.name, spec.email, spec.service, closed ? "pw" : "");
                    if (c.change && std::string_view(c.change) == "disabled")
                        key->Properties().SetUInt(keyattr::kDisabled, 1);
                    if (c.change && std::string_view(c.change) == "expired")
                        key->Properties().SetTime(keyattr::kExpirationDate, now - 60);
                    if (c.change && std::string_view(c.change) == "plugin") {
                        // A plug-in's key is not stored by the keyring: it comes from its
                        // plug-in in each run.
                        key->Properties().SetString(keyattr::kPluginName, "Certs");
                        pluginKeys.push_back(std::move(key));
                        continue;
                    }
                    Store(*key);
                }
        auto keyring = MakeKeyring();
        ASSERT_TRUE(keyring->LoadKeyring());
        for (const auto& key : pluginKeys)
            ASSERT_TRUE(keyring->AddKeyCopy(*key));
        ASSERT_EQ(keyring->GetCount(), c.keys.size());
        (void)keyring->Login("", nullptr, false);
        const auto chosen = keyring->SelectSecretKey(c.account, c.service, c.cipher, c.size, true,
                                                     c.plugins, c.preferAccount);
        EXPECT_EQ(chosen ? chosen->GetName() : "(none)", c.expected ? c.expected : "(none)");
    }
}

TEST_F(KeyringTest, FindAndClassify) {
    auto keyring = MakeKeyring();
    auto peer = MakePublicKey("rsa1024", "RSA", "peer@example.org");
    ASSERT_TRUE(keyring->AddKeyCopy(*peer));
    ASSERT_TRUE(keyring->AddKeyCopy(*MakePublicKey("ecp256", "ECP", "other@example.org")));
    KeyQuery query;
    query.account = "PEER@example.org";
    EXPECT_EQ(keyring->FindKey(query)->GetEmail(), "peer@example.org");
    query.idText = peer->GetIdText();
    EXPECT_TRUE(keyring->FindKey(query));
    query.idText = "0000000000000000";
    EXPECT_FALSE(keyring->FindKey(query));
    EXPECT_FALSE(keyring->FindSecretKey({}));

    // The same key in its other text form is known and the same.
    auto received = MakePublicKey("rsa1024", "RSA", "peer@example.org");
    received->Properties().SetString(
        keyattr::kPubKey, Base64EncodePadded(PublicKeyMaterial(received->GetPubKey())).c_str());
    EXPECT_EQ(keyring->ClassifyPublicKey(received.get()), 0);
    EXPECT_EQ(keyring->ClassifyPublicKey(nullptr), -1);
    // Other key material under the known identifier: changed.
    auto changed = MakePublicKey("elgamal-dsa1024", "RSA", "peer@example.org");
    changed->Properties().SetInt64(keyattr::kId, peer->GetId());
    changed->CheckAndComplete();
    EXPECT_EQ(keyring->ClassifyPublicKey(changed.get()), 1);
    // Another key of that account, scheme and size; of that account only; a new account.
    auto another = MakePublicKey("rsa1024", "RSA", "peer@example.org");
    another->Properties().SetInt64(keyattr::kId, 7);
    EXPECT_EQ(keyring->ClassifyPublicKey(another.get()), 3);
    EXPECT_EQ(keyring->ClassifyPublicKey(MakePublicKey("ecp256", "ECP", "peer@example.org").get()),
              4);
    EXPECT_EQ(keyring->ClassifyPublicKey(MakePublicKey("ecp256", "ECP", "new@example.org").get()),
              2);
    // A service the service list does not know makes a key unusable.
    auto foreign = MakePublicKey("ecp256", "ECP", "far@example.org");
    foreign->Properties().SetString(keyattr::kService, "Jabber");
    EXPECT_FALSE(keyring->IsUsableKey(*foreign));
}

// The lookups use indexes by identifier and by account; after any series of changes they find
// what a scan of every key in keyring order finds: the last usable key that matches.
TEST_F(KeyringTest, LookupsAgreeWithAScanOfEveryKey) {
    auto keyring = MakeKeyring();
    const std::vector<std::string>& accounts = test::SampleAccounts();
    const std::vector<uint64_t> ids = {1, 2, 3, 0xABCDEF0123456789};
    std::mt19937 random(20240613);
    const auto pick = [&](const auto& list) -> const auto& {
        return list[random() % list.size()];
    };
    std::vector<std::unique_ptr<CKrelKey>> made;
    const auto make = [&] {
        const bool secret = random() % 4 == 0;
        const char* fixture = random() % 2 == 0 ? "rsa1024" : "ecp256";
        const char* cipher = fixture[0] == 'r' ? "RSA" : "ECP";
        auto key = secret ? MakeSecretKey(fixture, cipher, pick(accounts), "")
                          : MakePublicKey(fixture, cipher, pick(accounts));
        key->SetName("key " + std::to_string(made.size()));
        key->Properties().SetInt64(keyattr::kId, static_cast<int64_t>(pick(ids)));
        key->Properties().SetString(keyattr::kService,
                                    random() % 5 == 0 ? "Jabber" : (random() % 2 ? "MSN" : "*"));
        made.push_back(std::move(key));
        return made.back().get();
    };
    // Every key in keyring order, and the last one a query matches.
    const auto scan = [&](const KeyQuery& query, bool secretOnly) -> std::string {
        std::string found;
        keyring->EnumKeys(
            [&](const CAbstractAsymKey& key) {
                const bool matches = (!secretOnly || key.HasPrivateKey()) &&
                                     (!query.account || key.MatchesAccount(*query.account)) &&
                                     (!query.idText || key.GetIdText() == *query.idText) &&
                                     keyring->IsUsableKey(key);
                if (matches)
                    found = key.GetName();
                return true;
            },
            std::nullopt, "", true, true);
        return found;
    };
    const auto nameOf = [](const std::unique_ptr<CAbstractAsymKey>& key) {
        return key != nullptr ? key->GetName() : std::string();
    };
    for (int step = 0; step < 300; ++step) {
        const int action = static_cast<int>(random() % 10);
        if (action < 6 || made.empty()) {
            (void)keyring->AddKeyCopy(*make());
        } else if (action < 8) {
            (void)keyring->RemoveKey(*pick(made), false);
        } else {
            // A changed key takes the place of its entry: another name and, for a secret key,
            // another account.
            auto changed = pick(made)->Clone();
            changed->SetName("changed " + std::to_string(step));
            if (changed->HasPrivateKey())
                changed->Properties().SetString(keyattr::kEmail, pick(accounts).c_str());
            (void)keyring->UpdateKey(*changed, false);
        }
        for (int q = 0; q < 8; ++q) {
            KeyQuery query;
            if (random() % 3 != 0)
                query.account = pick(accounts);
            if (random() % 3 == 0) {
                char text[24];
                std::snprintf(text, sizeof text, "%016llx",
                              static_cast<unsigned long long>(pick(ids)));
                query.idText = random() % 8 == 0 ? std::string("0X1") : std::string(text);
            }
            SCOPED_TRACE(::testing::Message()
                         << "step " << step << " account " << query.account.value_or("-") << " id "
                         << query.idText.value_or("-"));
            ASSERT_EQ(nameOf(keyring->FindKey(query)), scan(query, false));
            ASSERT_EQ(nameOf(keyring->FindSecretKey(query)), scan(query, true));
        }
    }
}

// A stored key is read without decoding its key material; its sizes and fingerprints are worked
// out when first read (or when it is copied), the same as a key completed at once, and a key
// whose material does not decode is as unusable as ever.
TEST_F(KeyringTest, StoredKeysAreCompletedWhenFirstNeeded) {
    auto rsa = MakePublicKey("rsa1024", "RSA", "rsa@example.org");
    auto ecp = MakePublicKey("ecp256", "ECP", "ecp@example.org");
    auto twoKeys = MakeSecretKey("elgamal-dsa1024", "ElGamal/DSA", "me@example.org", "");
    auto damaged = MakePublicKey("rsa1024", "RSA", "damaged@example.org");
    damaged->Properties().SetInt64(keyattr::kId, 77);
    damaged->Properties().SetString(keyattr::kPubKey, "AAAA");
    for (CKrelKey* key : {rsa.get(), ecp.get(), twoKeys.get(), damaged.get()})
        Store(*key);
    auto keyring = MakeKeyring();
    ASSERT_TRUE(keyring->LoadKeyring());
    EXPECT_EQ(keyring->GetCount(), 4u);
    const auto computed = [](const CAbstractAsymKey& key) {
        std::string all;
        for (const char* name :
             {keyattr::kHash, keyattr::kHash512, keyattr::kEncrypterSize, keyattr::kSignerSize}) {
            CAttributes::e_types type;
            std::string text;
            (void)key.Status().Get(name, type, text);
            all += text + "|" + std::to_string(type) + ";";
        }
        return all + key.GetSizeText() + ";" + std::to_string(key.GetSize());
    };
    for (const CKrelKey* key : {rsa.get(), ecp.get(), twoKeys.get()}) {
        KeyQuery query;
        query.account = key->GetEmail();
        const auto found = keyring->FindKey(query);
        ASSERT_NE(found, nullptr) << key->GetEmail();
        EXPECT_EQ(computed(*found), computed(*key)) << key->GetEmail();
    }
    KeyQuery query;
    query.account = "damaged@example.org";
    EXPECT_EQ(keyring->FindKey(query), nullptr);
    bool seen = false;
    keyring->EnumKeys(
        [&](const CAbstractAsymKey& key) {
            if (key.GetEmail() == "damaged@example.org") {
                seen = true;
                EXPECT_EQ(key.GetHash(), "-");
                EXPECT_EQ(key.GetSize(), 0u);
            }
            return true;
        },
        std::nullopt, "", true, true);
    EXPECT_TRUE(seen);
    EXPECT_EQ(keyring->Login("", nullptr, false), kLoginOpened);
}

// ---- Default flags and usage shares ----

TEST_F(KeyringTest, DefaultFlagsAfterLoad) {
    // Two default keys for one account and service: the first loaded keeps the flag. A group
    // without a default key gets its first key.
    auto first = Secret("first", "me@example.org", "MSN");
    auto second = Secret("second", "me@example.org", "MSN");
    auto lone = Secret("lone", "you@example.org", "MSN");
    first->Properties().SetUInt(keyattr::kDefault, 1);
    second->Properties().SetUInt(keyattr::kDefault, 1);
    for (auto* key : {first.get(), second.get(), lone.get()})
        Store(*key);
    auto keyring = MakeKeyring();
    ASSERT_TRUE(keyring->LoadKeyring());
    std::map<std::string, bool> defaults;
    keyring->EnumKeys(
        [&](const CAbstractAsymKey& key) {
            defaults[key.GetName()] = key.IsDefault();
            return true;
        },
        std::nullopt, {}, false, true);
    EXPECT_EQ(defaults,
              (std::map<std::string, bool>{{"first", true}, {"second", false}, {"lone", true}}));

    // Choosing another default clears the others of its group, and is saved.
    ASSERT_TRUE(keyring->SetDefaultKey(*second));
    auto reloaded = MakeKeyring();
    ASSERT_TRUE(reloaded->LoadKeyring());
    KeyQuery query;
    query.idText = second->GetIdText();
    EXPECT_TRUE(reloaded->FindSecretKey(query)->IsDefault());
    query.idText = first->GetIdText();
    EXPECT_FALSE(reloaded->FindSecretKey(query)->IsDefault());
}

TEST_F(KeyringTest, UsageShares) {
    auto keyring = MakeKeyring();
    auto a = MakePublicKey("rsa1024", "RSA", "peer@example.org");
    auto b = MakePublicKey("ecp256", "ECP", "peer@example.org");
    auto c = MakePublicKey("elgamal-dsa1024", "ElGamal/DSA", "other@example.org");
    a->Properties().SetULong(keyattr::kUsageCount, 1);
    b->Properties().SetULong(keyattr::kUsageCount, 3);
    c->Properties().SetULong(keyattr::kUsageCount, 5);
    for (auto* key : {a.get(), b.get(), c.get()})
        ASSERT_TRUE(keyring->AddKeyCopy(*key));
    auto share = [&](const CKrelKey& key) {
        KeyQuery query;
        query.idText = key.GetIdText();
        return keyring->FindKey(query)->GetUsageShare();
    };
    // Public keys share within their account.
    EXPECT_FLOAT_EQ(share(*a), 0.25F);
    EXPECT_FLOAT_EQ(share(*b), 0.75F);
    EXPECT_FLOAT_EQ(share(*c), 1.0F);
    ASSERT_TRUE(keyring->StoreKey(*a));
    ASSERT_TRUE(keyring->IncrementKeyUsage(*a));
    EXPECT_FLOAT_EQ(share(*a), 0.4F);
    EXPECT_FLOAT_EQ(share(*b), 0.6F);
    // The count was saved.
    auto reloaded = MakeKeyring();
    ASSERT_TRUE(reloaded->LoadKeyring());
    KeyQuery query;
    query.idText = a->GetIdText();
    EXPECT_EQ(reloaded->FindKey(query)->GetUsageCount(), 2u);
}

// An import of keys of one account: the shares of the account's keys once it has ended, as if
// each key had been added alone; a key series that ends early (a stop) settles them too.
TEST_F(KeyringTest, UsageSharesAfterAKeySeries) {
    auto keyring = MakeKeyring();
    std::vector<std::unique_ptr<CKrelKey>> keys;
    for (uint32_t i = 0; i < 4; ++i) {
        auto key = MakePublicKey(i % 2 == 0 ? "rsa1024" : "ecp256", i % 2 == 0 ? "RSA" : "ECP",
                                 "peer@example.org");
        key->Properties().SetInt64(keyattr::kId, 100 + i);
        key->Properties().SetULong(keyattr::kUsageCount, i + 1); // 1 + 2 + 3 + 4 = 10
        keys.push_back(std::move(key));
    }
    const auto share = [&](const CKrelKey& key) {
        KeyQuery query;
        query.idText = key.GetIdText();
        return keyring->FindKey(query)->GetUsageShare();
    };
    keyring->BeginKeySeries();
    for (const auto& key : keys)
        ASSERT_TRUE(keyring->ImportKey(*key, nullptr));
    keyring->EndKeySeries();
    for (uint32_t i = 0; i < 4; ++i)
        EXPECT_FLOAT_EQ(share(*keys[i]), static_cast<float>(i + 1) / 10.0F) << i;
    // The views were told the shares after the keys were added.
    EXPECT_EQ(m_view.updates.back().first, KeyringHint::EndOfList);
    EXPECT_GE(m_view.Count(KeyringHint::Changed), 4u);

    // One key goes, alone: the others' shares at once.
    ASSERT_TRUE(keyring->RemoveKey(*keys[3], true));
    EXPECT_FLOAT_EQ(share(*keys[0]), 1.0F / 6.0F);
    EXPECT_FLOAT_EQ(share(*keys[2]), 3.0F / 6.0F);
    auto reloaded = MakeKeyring();
    ASSERT_TRUE(reloaded->LoadKeyring());
    KeyQuery query;
    query.idText = keys[1]->GetIdText();
    EXPECT_FLOAT_EQ(reloaded->FindKey(query)->GetUsageShare(), 2.0F / 6.0F);
}

// A stop request ends a load between two keys: the keys read before it are held, none after
// it, the load says it did not finish, and the stored keyring is left whole for the next start.
TEST_F(KeyringTest, AStopRequestEndsALoadBetweenKeys) {
    std::vector<std::unique_ptr<CKrelKey>> keys;
    for (int i = 0; i < 300; ++i) {
        keys.push_back(MakePublicKey(i % 2 == 0 ? "ecp256" : "rsa1024", i % 2 == 0 ? "ECP" : "RSA",
                                     "peer" + std::to_string(i) + "@example.org"));
        keys.back()->Properties().SetInt64(keyattr::kId, 1000 + i);
        keys.back()->SetStoredNameForm(StoredNameForm::Current);
        const KeyStorageItem item = keys.back()->MakeStorageItem(false);
        // The 150th is misplaced: the load moves it, and the request comes with that move.
        ASSERT_EQ(RegistryWriteString(item.text, i == 150 ? "misplaced" : item.valueName,
                                      kPublicKeyringPath),
                  0);
    }
    std::stop_source stop;
    CKrelDoc::Options options;
    options.stop = stop.get_token();
    options.applyEdits = [&](const std::vector<reg::RegistryEdit>& edits) {
        stop.request_stop();
        return reg::ApplyEdits(HKEY_CURRENT_USER, edits);
    };
    auto keyring = MakeKeyring(std::move(options));
    EXPECT_FALSE(keyring->LoadKeyring());
    EXPECT_EQ(keyring->GetCount(), 151u);
    for (int i : {0, 149, 150})
        EXPECT_NE(keyring->FindEqualKey(*keys[static_cast<size_t>(i)]), nullptr) << i;
    EXPECT_EQ(keyring->FindEqualKey(*keys[151]), nullptr);
    // A request before the load: nothing is read.
    auto stopped = MakeKeyring([&] {
        CKrelDoc::Options again;
        again.stop = stop.get_token();
        return again;
    }());
    EXPECT_FALSE(stopped->LoadKeyring());
    EXPECT_EQ(stopped->GetCount(), 0u);
    // The next start reads every key.
    auto reloaded = MakeKeyring();
    ASSERT_TRUE(reloaded->LoadKeyring());
    EXPECT_EQ(reloaded->GetCount(), 300u);
}

// ---- Changes ----

TEST_F(KeyringTest, AddingTakesTheAccountsNameButSavesOnlyKeptKeys) {
    auto keyring = MakeKeyring();
    auto known = MakePublicKey("rsa1024", "RSA", "peer@example.org");
    known->SetName("Peer's name");
    ASSERT_TRUE(keyring->AddKeyCopy(*known));
    ASSERT_TRUE(keyring->StoreKey(*known));
    // A key received in this run, not kept: it takes the name but is not written.
    auto received = MakePublicKey("ecp256", "ECP", "peer@example.org");
    received->SetStorageState(0);
    ASSERT_TRUE(keyring->AddKeyCopy(*received));
    EXPECT_FALSE(keyring->AddKeyCopy(*received)); // already there
    EXPECT_EQ(reg::ValueNames(HKEY_CURRENT_USER, kPublicKeyringPath).size(), 1u);
    KeyQuery query;
    query.idText = received->GetIdText();
    EXPECT_EQ(keyring->FindKey(query)->GetName(), "Peer's name");
    // Kept now: written with the name.
    ASSERT_TRUE(keyring->StoreKey(*received));
    EXPECT_EQ(reg::ValueNames(HKEY_CURRENT_USER, kPublicKeyringPath).size(), 2u);
    EXPECT_EQ(m_view.Count(KeyringHint::Stored), 2u);
}

TEST_F(KeyringTest, PublicKeyDecisions) {
    auto keyring = MakeKeyring();
    auto old = MakePublicKey("rsa1024", "RSA", "peer@example.org");
    ASSERT_TRUE(keyring->AddKeyCopy(*old));
    ASSERT_TRUE(keyring->StoreKey(*old));
    auto fresh = MakePublicKey("ecp256", "ECP", "peer@example.org");
    fresh->SetStorageState(0);
    EXPECT_EQ(keyring->ApplyPublicKeyDecision(nullptr, old.get(), 2), -1);
    EXPECT_EQ(keyring->ApplyPublicKeyDecision(fresh.get(), old.get(), 9), 0);
    // 3: for this run only.
    EXPECT_EQ(keyring->ApplyPublicKeyDecision(fresh.get(), old.get(), 3), 1);
    EXPECT_EQ(keyring->GetCount(), 2u);
    EXPECT_EQ(reg::ValueNames(HKEY_CURRENT_USER, kPublicKeyringPath).size(), 1u);
    // 4: the new key replaces the old one, in memory and in storage.
    EXPECT_EQ(keyring->ApplyPublicKeyDecision(fresh.get(), old.get(), 4), 1);
    EXPECT_EQ(keyring->GetCount(), 1u);
    EXPECT_EQ(reg::ValueNames(HKEY_CURRENT_USER, kPublicKeyringPath),
              std::vector<std::string>{"0x" + fresh->GetIdText() + ";peer@example.org"});
    // 6: kept, but disabled.
    auto third = MakePublicKey("elgamal-dsa1024", "ElGamal/DSA", "third@example.org");
    EXPECT_EQ(keyring->ApplyPublicKeyDecision(third.get(), nullptr, 6), 1);
    KeyQuery query;
    query.account = "third@example.org";
    EXPECT_TRUE(keyring->FindKey(query)->IsDisabled());
    // 5: every key of the account goes.
    auto again = MakePublicKey("rsa1024", "RSA", "third@example.org");
    EXPECT_EQ(keyring->ApplyPublicKeyDecision(again.get(), third.get(), 5), 1);
    EXPECT_FALSE(keyring->FindKey(query)->IsDisabled());
    // 1: the old key goes.
    EXPECT_EQ(keyring->ApplyPublicKeyDecision(again.get(), again.get(), 1), 1);
    EXPECT_FALSE(keyring->FindKey(query));
    EXPECT_EQ(reg::ValueNames(HKEY_CURRENT_USER, kPublicKeyringPath).size(), 1u);
}

TEST_F(KeyringTest, UpdateRenamesTheAccountsOtherKeys) {
    auto keyring = MakeKeyring();
    auto a = MakePublicKey("rsa1024", "RSA", "peer@example.org");
    auto b = MakePublicKey("ecp256", "ECP", "peer@example.org");
    for (auto* key : {a.get(), b.get()}) {
        ASSERT_TRUE(keyring->AddKeyCopy(*key));
        ASSERT_TRUE(keyring->StoreKey(*key));
    }
    a->SetName("Renamed");
    ASSERT_TRUE(keyring->UpdateKey(*a, true));
    auto reloaded = MakeKeyring();
    ASSERT_TRUE(reloaded->LoadKeyring());
    EXPECT_EQ(NamesInOrder(*reloaded, false), (std::vector<std::string>{"Renamed", "Renamed"}));
}

// Keys stored under an old value name, or in a per-service subkey of earlier versions, move
// to their current name when the keyring loads, so that they can be removed for good.
TEST_F(KeyringTest, LoadMovesKeysToTheirCurrentName) {
    auto old = MakePublicKey("rsa1024", "RSA", "peer@example.org");
    old->Properties().SetInt64(keyattr::kId, kUnknownKeyId);
    ASSERT_TRUE(old->CheckAndComplete()); // identifier computed: the old name form
    ASSERT_TRUE(old->SaveToStorage());
    auto perService = MakePublicKey("ecp256", "ECP", "other@example.org");
    const std::string serviceKey = std::string(kPublicKeyringPath) + "\\MSN";
    ASSERT_EQ(RegistryWriteString(perService->MakeStorageItem(false).text, "anything", serviceKey),
              0);
    ASSERT_EQ(reg::ValueNames(HKEY_CURRENT_USER, kPublicKeyringPath),
              std::vector<std::string>{"0xffffffffffffffff;peer@example.org"});

    auto keyring = MakeKeyring();
    ASSERT_TRUE(keyring->LoadKeyring());
    EXPECT_EQ(keyring->GetCount(), 2u);
    EXPECT_EQ(reg::ValueNames(HKEY_CURRENT_USER, kPublicKeyringPath),
              (std::vector<std::string>{"0x" + old->GetIdText() + ";peer@example.org",
                                        "0x" + perService->GetIdText() + ";other@example.org"}));
    EXPECT_TRUE(reg::ValueNames(HKEY_CURRENT_USER, serviceKey).empty());
    ASSERT_TRUE(keyring->RemoveKey(*perService, true));
    auto reloaded = MakeKeyring();
    ASSERT_TRUE(reloaded->LoadKeyring());
    EXPECT_EQ(reloaded->GetCount(), 1u);
}

// A keyring large enough to be read on several threads loads as a reading in order would:
// in its stored order, the first of two equal keys only, a misplaced key moved to its name,
// an item that does not read left out and one the writer would not write read all the same.
TEST_F(KeyringTest, ALargeKeyringLoadsAsItIsStored) {
    std::vector<std::string> expected;
    std::vector<std::unique_ptr<CKrelKey>> keys;
    for (int i = 0; i < 300; ++i) {
        const std::string email = "peer" + std::to_string(i) + "@example.org";
        keys.push_back(i % 2 == 0 ? MakePublicKey("ecp256", "ECP", email)
                                  : MakePublicKey("rsa1024", "RSA", email));
        keys.back()->SetName("peer " + std::to_string(i));
    }
    std::string moved;
    for (int i = 0; i < 300; ++i) {
        KeyStorageItem item = keys[static_cast<size_t>(i)]->MakeStorageItem(false);
        std::string name = item.valueName;
        if (i == 150) {
            name = "anything"; // misplaced: moves to its name
            moved = keys[150]->StorageValueName(StoredNameForm::Current);
        } else if (i == 200) {
            item.text = "<item><name>broken"; // does not read
        } else if (i == 250) {
            item.text.insert(item.text.find("<name>"), "<!-- kept -->"); // parsed
        }
        ASSERT_EQ(RegistryWriteString(item.text, name, kPublicKeyringPath), 0);
        if (i != 200)
            expected.push_back(keys[static_cast<size_t>(i)]->GetName());
        if (i == 100) { // the same key once more, under another name
            ASSERT_EQ(RegistryWriteString(item.text, "again", kPublicKeyringPath), 0);
        }
    }

    auto keyring = MakeKeyring();
    ASSERT_TRUE(keyring->LoadKeyring());
    EXPECT_EQ(NamesInOrder(*keyring, true), expected);
    EXPECT_TRUE(reg::ValueExists(HKEY_CURRENT_USER, kPublicKeyringPath, moved));
    EXPECT_FALSE(reg::ValueExists(HKEY_CURRENT_USER, kPublicKeyringPath, "anything"));
    EXPECT_TRUE(reg::ValueExists(HKEY_CURRENT_USER, kPublicKeyringPath, "again"));
}

TEST_F(KeyringTest, NewKeyPairIsSavedOpenAndDefault) {
    const auto& entry = *GetAsymmetricCipherList().GetEntry(1);
    const test::KeyTexts texts = test::FixtureKey("rsa1024");
    auto keyring = MakeKeyring();
    ASSERT_EQ(keyring->AddNewKeyPair(texts.publicText, texts.privateText, "pw", entry, 42, "Mine",
                                     "me@example.org", "MSN"),
              2);
    auto key = keyring->FindSecretKey({});
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->IsOpen());
    EXPECT_TRUE(key->IsDefault());
    EXPECT_EQ(key->GetId(), 42u);
    EXPECT_EQ(key->GetTrust(), 2u);
    EXPECT_EQ(reg::ValueNames(HKEY_CURRENT_USER, kSecretKeyringPath),
              std::vector<std::string>{"0x000000000000002a;me@example.org"});
    auto reloaded = MakeKeyring();
    ASSERT_TRUE(reloaded->LoadKeyring());
    EXPECT_EQ(reloaded->Login("pw", nullptr, false), kLoginOpened);
}

TEST_F(KeyringTest, NewerKeyringFormatIsRefused) {
    m_settings->SetInt(KrelKeyVersion, 3);
    auto keyring = MakeKeyring();
    EXPECT_FALSE(keyring->LoadKeyring());
    ASSERT_EQ(m_prompt.errors.size(), 1u);
    EXPECT_NE(m_prompt.errors[0].find("upgraded to an incompatible format"), std::string::npos);
}

// ---- Key files ----

TEST_F(KeyringTest, ImportSingleKeyAsking) {
    auto keyring = MakeKeyring();
    ASSERT_TRUE(Import(*keyring, Golden("single.kkf")));
    EXPECT_TRUE(m_prompt.questions.empty());
    EXPECT_EQ(keyring->GetCount(), 1u);
    EXPECT_EQ(reg::ValueNames(HKEY_CURRENT_USER, kPublicKeyringPath).size(), 1u);
    EXPECT_EQ(m_view.Count(KeyringHint::EndOfList), 1u);

    // Already there: No leaves the keyring as it is; Yes replaces it.
    const auto before = reg::QueryValue(HKEY_CURRENT_USER, kPublicKeyringPath,
                                        reg::ValueNames(HKEY_CURRENT_USER, kPublicKeyringPath)[0]);
    m_prompt.yesNo = {false};
    ASSERT_TRUE(Import(*keyring, Golden("single.kkf")));
    ASSERT_EQ(m_prompt.questions.size(), 1u);
    EXPECT_EQ(m_prompt.questions[0],
              "Krel - Key deletion: The key Peer peer@example.org <peer@example.org> already "
              "exists in your keyring. Would you like to remplace it with the new one?");
    EXPECT_EQ(keyring->GetCount(), 1u);
    m_prompt.yesNo = {true};
    ASSERT_TRUE(Import(*keyring, Golden("single.kkf")));
    EXPECT_EQ(keyring->GetCount(), 1u);
    const auto names = reg::ValueNames(HKEY_CURRENT_USER, kPublicKeyringPath);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(reg::QueryValue(HKEY_CURRENT_USER, kPublicKeyringPath, names[0]), before);

    // Errors are shown and nothing changes.
    EXPECT_FALSE(Import(*keyring, m_home + "/missing.kkf"));
    EXPECT_EQ(m_prompt.errors.back(),
              "KrelLite-MSN - private instant messaging: Unable to open selected file.");
    std::string text = test::ReadFile(Golden("keyring.kkf"));
    text.replace(text.find("<secretKeyRing>"), 15, "<publicKeyRing>");   // a secret key among
    text.replace(text.find("</secretKeyRing>"), 16, "</publicKeyRing>"); // the public ones
    test::WriteFile(File("bad.kkf"), text);
    EXPECT_FALSE(Import(*keyring, File("bad.kkf").string()));
    EXPECT_EQ(m_prompt.errors.back(),
              "KrelLite-MSN - private instant messaging: Not a valid Krel keys file.");
    EXPECT_EQ(keyring->GetCount(), 1u);
}

// The golden keyring file imports unchanged: exported again it gives the same bytes, and a new
// run reads the same keys from the registry.
TEST_F(KeyringTest, ImportKeyringFileAndExportIt) {
    test::FixedTimeZone zone;
    auto keyring = MakeKeyring();
    ASSERT_TRUE(keyring->AddKeyCopy(*MakePublicKey("ecp256", "ECP", "gone@example.org")));
    m_prompt.yesNo = {false};
    ASSERT_TRUE(Import(*keyring, Golden("keyring.kkf")));
    EXPECT_EQ(m_prompt.questions,
              std::vector<std::string>{
                  "Krel - Key deletion: Warning, all your keys will be deleted. Proceed anyway?"});
    EXPECT_EQ(keyring->GetCount(), 1u);

    m_prompt.yesNo = {true};
    ASSERT_TRUE(Import(*keyring, Golden("keyring.kkf")));
    EXPECT_EQ(keyring->GetCount(), 4u);
    EXPECT_EQ(reg::ValueNames(HKEY_CURRENT_USER, kSecretKeyringPath).size(), 2u);
    EXPECT_EQ(reg::ValueNames(HKEY_CURRENT_USER, kPublicKeyringPath).size(), 2u);
    EXPECT_EQ(m_view.Count(KeyringHint::Emptied), 1u);
    ASSERT_EQ(keyring->ExportKeyring(File("out.kkf").string()), kKeyFileOk);
    EXPECT_EQ(test::ReadFile(File("out.kkf")), test::ReadFile(Golden("keyring.kkf")));

    auto reloaded = MakeKeyring();
    ASSERT_TRUE(reloaded->LoadKeyring());
    EXPECT_EQ(reloaded->GetCount(), 4u);
    EXPECT_EQ(reloaded->Login("secret", nullptr, true), kLoginOpened);
    ASSERT_EQ(reloaded->ExportKeyring(File("again.kkf").string()), kKeyFileOk);
    EXPECT_EQ(test::ReadFile(File("again.kkf")), test::ReadFile(Golden("keyring.kkf")));
}

TEST_F(KeyringTest, ExportSingleKeys) {
    test::FixedTimeZone zone;
    auto keyring = MakeKeyring();
    const auto peer = MakePublicKey("ecp256", "ECP", "peer@example.org", 1320000000);
    peer->Properties().SetULong(keyattr::kUsageCount, 3);
    ASSERT_EQ(keyring->ExportKey(File("peer.kkf").string(), *peer), kKeyFileOk);
    EXPECT_EQ(test::ReadFile(File("peer.kkf")), test::ReadFile(Golden("single.kkf")));
    EXPECT_EQ(keyring->ExportKey(m_home + "/no/folder/x.kkf", *peer), kKeyFileWriteError);

    // With SecureKeyExportation a secret key is sealed, and the same user imports it again.
    m_settings->SetInt(SecureKeyExportation, 1);
    const auto mine = MakeSecretKey("rsa1024", "RSA", "me@example.org", "pw");
    ASSERT_EQ(keyring->ExportKey(File("mine.kkf").string(), *mine), kKeyFileOk);
    EXPECT_NE(test::ReadFile(File("mine.kkf")).find("<securedItem>"), std::string::npos);
    ASSERT_TRUE(Import(*keyring, File("mine.kkf").string()));
    EXPECT_EQ(keyring->Login("pw", mine.get(), false), kLoginOpened);
}

// ---- Migration of version 1.x keys ----

class KeyringMigration : public KeyringTest {
protected:
    static void MakeOldKeys() { test::StoreOldKeys(); }

    void ExpectMigrated(CKrelDoc& keyring) {
        EXPECT_EQ(keyring.GetCount(), 3u);
        EXPECT_FALSE(reg::KeyExists(HKEY_CURRENT_USER, kOldKeysPath));
        for (const char* value : {"Private Key", "Public Key", "Date"})
            EXPECT_FALSE(reg::ValueExists(HKEY_CURRENT_USER, kSettingsPath, value)) << value;
        EXPECT_EQ(m_settings->GetInt(MigrationFromKrel1x), 1);
        auto own = keyring.FindSecretKey({});
        ASSERT_TRUE(own);
        // Text 210, " - My %s key - ", trimmed like every element text when the item is read.
        EXPECT_EQ(own->GetName(), "- My RSA Krel 1.x key -");
        EXPECT_EQ(own->GetEmail(), "*");
        EXPECT_EQ(own->GetService(), "*");
        EXPECT_EQ(keyring.Login("old", nullptr, false), kLoginOpened);
        KeyQuery query;
        query.account = "peer2@example.org";
        EXPECT_TRUE(keyring.FindKey(query));
    }
};

TEST_F(KeyringMigration, OldKeysMoveIntoTheKeyring) {
    MakeOldKeys();
    auto keyring = MakeKeyring();
    ASSERT_TRUE(keyring->LoadKeyring());
    ExpectMigrated(*keyring);
    EXPECT_EQ(reg::ValueNames(HKEY_CURRENT_USER, kPublicKeyringPath).size(), 2u);
}

// A registry change that fails stops the migration: what was moved stays moved, the rest
// stays where it was, nothing is lost or doubled, and the next start finishes the work.
TEST_F(KeyringMigration, AFailingDeleteLeavesEverythingReadable) {
    MakeOldKeys();
    int calls = 0;
    auto keyring = MakeKeyring([&](const std::vector<reg::RegistryEdit>& edits) {
        return ++calls == 2 ? RegStatus::Failed : reg::ApplyEdits(HKEY_CURRENT_USER, edits);
    });
    ASSERT_TRUE(keyring->LoadKeyring());
    EXPECT_EQ(calls, 2); // it stopped at once
    EXPECT_EQ(m_settings->GetInt(MigrationFromKrel1x), 0);
    EXPECT_EQ(keyring->GetCount(), 1u); // the first peer's key
    EXPECT_EQ(reg::ValueNames(HKEY_CURRENT_USER, kOldKeysPath),
              (std::vector<std::string>{"empty@example.org", "peer2@example.org"}));
    EXPECT_TRUE(reg::ValueExists(HKEY_CURRENT_USER, kSettingsPath, "Private Key"));
    ASSERT_FALSE(m_prompt.errors.empty());

    auto again = MakeKeyring();
    ASSERT_TRUE(again->LoadKeyring());
    ExpectMigrated(*again);
}

// ---- Crashes, failures and locks ----

TEST_F(KeyringTest, ReplaceKeyringIsAllOrNothing) {
    auto keep = MakePublicKey("rsa1024", "RSA", "keep@example.org");
    Store(*keep);
    bool fail = true;
    auto keyring = MakeKeyring([&](const std::vector<reg::RegistryEdit>& edits) {
        return fail ? RegStatus::Failed : reg::ApplyEdits(HKEY_CURRENT_USER, edits);
    });
    ASSERT_TRUE(keyring->LoadKeyring());
    std::vector<std::unique_ptr<CAbstractAsymKey>> replacement;
    replacement.push_back(MakePublicKey("ecp256", "ECP", "new@example.org"));
    EXPECT_FALSE(keyring->ReplaceKeyring(replacement));
    EXPECT_EQ(keyring->GetCount(), 1u);
    EXPECT_EQ(reg::ValueNames(HKEY_CURRENT_USER, kPublicKeyringPath),
              std::vector<std::string>{"0x" + keep->GetIdText() + ";keep@example.org"});
    fail = false;
    EXPECT_TRUE(keyring->ReplaceKeyring(replacement));
    KeyQuery query;
    query.account = "new@example.org";
    EXPECT_TRUE(keyring->FindKey(query));
    EXPECT_EQ(keyring->GetCount(), 1u);
    EXPECT_TRUE(keyring->WipeKeyring());
    EXPECT_EQ(keyring->GetCount(), 0u);
    EXPECT_FALSE(reg::KeyExists(HKEY_CURRENT_USER, kPublicKeyringPath));
}

// Callbacks and views run after the keyring's lock is released: one that waits for another
// thread using the keyring (as a GUI thread would) does not deadlock.
TEST_F(KeyringTest, CallbacksRunWithoutTheLock) {
    auto keyring = MakeKeyring();
    // Another thread asks the keyring something; true when it got its answer in time. The
    // threads are joined at the end, when the lock is free in any case.
    std::vector<std::thread> helpers;
    auto other = [&] {
        auto done = std::make_shared<std::promise<void>>();
        auto answered = done->get_future();
        helpers.emplace_back([&keyring, done] {
            (void)keyring->GetCount();
            done->set_value();
        });
        return answered.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    };
    ASSERT_TRUE(keyring->AddKeyCopy(*MakePublicKey("rsa1024", "RSA", "peer@example.org")));
    bool reached = false;
    keyring->EnumKeys(
        [&](const CAbstractAsymKey&) {
            reached = other();
            return true;
        },
        std::nullopt, {}, true, true);
    EXPECT_TRUE(reached);

    class WaitingView : public CKeyringView {
    public:
        explicit WaitingView(std::function<bool()> wait) : m_wait(std::move(wait)) {}
        void OnKeyringUpdate(KeyringHint, const CAbstractAsymKey*) override { ok = m_wait(); }
        bool ok = false;

    private:
        std::function<bool()> m_wait;
    } view(other);
    keyring->AddView(&view);
    ASSERT_TRUE(keyring->AddKeyCopy(*MakePublicKey("ecp256", "ECP", "peer@example.org")));
    keyring->RemoveView(&view);
    EXPECT_TRUE(view.ok);
    for (auto& helper : helpers)
        helper.join();
}

// Views come and go on one thread (a plug-in's key list) while workers change keys: once
// RemoveView has returned the view may be destroyed, so no update may reach it any more (the
// address sanitizer build catches a late call as a use of freed memory).
TEST_F(KeyringTest, ARemovedViewIsNeverCalledAgain) {
    auto keyring = MakeKeyring();
    keyring->RemoveView(&m_view); // it records from one thread only
    ASSERT_TRUE(keyring->AddKeyCopy(*MakePublicKey("rsa1024", "RSA", "peer@example.org")));
    class CountingView : public CKeyringView {
    public:
        void OnKeyringUpdate(KeyringHint, const CAbstractAsymKey*) override { ++calls; }
        std::atomic<int> calls{0};
    };
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i)
        workers.emplace_back([&] {
            while (!stop)
                keyring->UpdateKeyViews();
        });
    int delivered = 0;
    for (int round = 0; round < 300; ++round) {
        auto view = std::make_unique<CountingView>();
        keyring->AddView(view.get());
        keyring->UpdateKeyViews();
        keyring->RemoveView(view.get());
        delivered += view->calls;
    }
    stop = true;
    for (auto& worker : workers)
        worker.join();
    EXPECT_GE(delivered, 300);
}

} // namespace
} // namespace krel

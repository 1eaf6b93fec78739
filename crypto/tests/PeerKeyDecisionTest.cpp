/*
 * Checks how DecideOnPeerKey settles a peer's received key against a keyring. It either answers at
 * once (accept or deny) or returns a question that carries the received key and, where one is
 * held, the stored key to compare with. Each table case clears the stored keyring, sets both
 * settings and seeds what is held before deciding. It then checks the live keyring and a second
 * keyring loaded from storage. A second test covers a missing keyring or key, and reading the key
 * back from a GUI question.
 */
#include "crypto/PeerKeyDecision.h"

#include "KeyringTestSupport.h"
#include "NegotiationKeys.h"
#include "crypto/GuiKeyGlue.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

using test::MakePublicKey;

// Sets the id property and hands the same key back, so a key can be built and tagged in one
// expression; keys sharing id 7 with the received key count as the same identity.
std::unique_ptr<CKrelKey> WithId(std::unique_ptr<CKrelKey> key, uint64_t id) {
    key->Properties().SetInt64(keyattr::kId, static_cast<int64_t>(id));
    return key;
}

using PeerKeyDecisionTest = test::KeyringTest;

// What the keyring holds of Bob, the key he sends, the two settings, and what follows: the
// question to put or the answer at once, and which of the two keys the keyring then holds (in
// memory and in its stored form, read back by a second keyring).
TEST_F(PeerKeyDecisionTest, TheKeyringAndTheSettingsDecideOrAsk) {
    // What is held of Bob beforehand: the same key and id, id 7 with other key material, another
    // id (8), or another id with an ECP key.
    enum class Held { Nothing, SameKey, SameIdOtherKey, OtherId, OtherScheme };
    struct Case {
        const char* name;
        Held held;
        // As the table shows, with nothing held: 0 asks, 1 stores and accepts, 2 denies, and an
        // unknown value such as 7 asks.
        int newKeyBehavior;
        // Applies when Bob has a key under another id: 0 asks, 1 replaces the old key, 2 denies
        // and keeps it. A same-key or same-id case follows neither setting.
        int existingKeyBehavior;
        PeerKeyQuestion question;
        Answer answer;      // when question is None
        bool holdsReceived; // afterwards
        bool holdsOld;      // afterwards (the key held before)
    };
    using Q = PeerKeyQuestion;
    const Case cases[] = {
        {"known", Held::SameKey, 2, 2, Q::None, Answer::Accept, true, true},
        {"same id, other key", Held::SameIdOtherKey, 1, 1, Q::Mismatch, {}, false, true},
        {"first key, asked", Held::Nothing, 0, 1, Q::FirstKey, {}, false, false},
        {"first key, stored", Held::Nothing, 1, 2, Q::None, Answer::Accept, true, false},
        {"first key, denied", Held::Nothing, 2, 1, Q::None, Answer::Deny, false, false},
        {"first key, unknown setting", Held::Nothing, 7, 1, Q::FirstKey, {}, false, false},
        {"another key, asked", Held::OtherId, 1, 0, Q::AnotherKey, {}, false, true},
        {"another key, replaces", Held::OtherId, 2, 1, Q::None, Answer::Accept, true, false},
        {"another key, denied", Held::OtherId, 1, 2, Q::None, Answer::Deny, false, true},
        {"another scheme, replaces", Held::OtherScheme, 0, 1, Q::None, Answer::Accept, true, false},
        {"another scheme, asked", Held::OtherScheme, 1, 0, Q::AnotherKey, {}, false, true},
    };
    const auto other = testsupport::MakeKeyPair("RSA", 1024, 0, "bob@example.com");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the stored keyring so no key survives from an earlier case.
        reg::DeleteTree(HKEY_CURRENT_USER, kPublicKeyringPath);
        SetIntSetting(NewKeyBehavior, c.newKeyBehavior);
        SetIntSetting(ExistingKeyBehavior, c.existingKeyBehavior);
        auto keyring = MakeKeyring();
        const auto received = WithId(MakePublicKey("rsa1024", "RSA", "bob@example.com"), 7);
        std::unique_ptr<CKrelKey> old;
        switch (c.held) {
        case Held::Nothing:
            break;
        case Held::SameKey:
            old = WithId(MakePublicKey("rsa1024", "RSA", "bob@example.com"), 7);
            break;
        case Held::SameIdOtherKey:
            old = WithId(testsupport::PublicCopy(*other), 7);
            break;
        case Held::OtherId:
            old = WithId(testsupport::PublicCopy(*other), 8);
            break;
        case Held::OtherScheme:
            old = WithId(MakePublicKey("ecp256", "ECP", "bob@example.com"), 8);
            break;
        }
        if (old != nullptr) {
            Store(*old);
            // The held key is stored first and then loaded, so the keyring starts as it would
            // after a restart.
            ASSERT_TRUE(keyring->LoadKeyring());
        }
        // Someone else's key never takes part.
        ASSERT_TRUE(keyring->AddKeyCopy(*WithId(MakePublicKey("ecp256", "ECP", "carol@x.org"), 9)));

        // A clone is passed so that received stays here as the reference for the hash checks.
        PeerKeyDecision decision = DecideOnPeerKey(keyring.get(), received->Clone());
        EXPECT_EQ(decision.question, c.question);
        if (c.question == Q::None) {
            EXPECT_EQ(decision.answer, c.answer);
            // An immediate answer hands no key back; a question keeps it for whoever answers.
            EXPECT_EQ(decision.received, nullptr);
        } else {
            ASSERT_NE(decision.received, nullptr);
            EXPECT_EQ(decision.received->GetHash(), received->GetHash());
            // The stored key to compare with, where there is one.
            EXPECT_EQ(decision.stored != nullptr, old != nullptr);
            if (old != nullptr && decision.stored != nullptr) {
                EXPECT_EQ(decision.stored->GetHash(), old->GetHash());
            }
        }

        const auto holds = [](CKrelDoc& doc, const CAbstractAsymKey& key) {
            KeyQuery query;
            query.account = key.GetEmail();
            query.idText = key.GetIdText();
            auto found = doc.FindKey(query);
            // Account and id text alone would also match the same-id, other-key case; the hash
            // comparison tells the two apart.
            return found != nullptr && found->GetHash() == key.GetHash();
        };
        auto reloaded = MakeKeyring();
        ASSERT_TRUE(reloaded->LoadKeyring());
        // The bool streamed after each check shows whether the failure was in the live keyring
        // (true) or the reloaded one.
        for (CKrelDoc* doc : {keyring.get(), reloaded.get()}) {
            EXPECT_EQ(holds(*doc, *received), c.holdsReceived) << (doc == keyring.get());
            if (old != nullptr) {
                EXPECT_EQ(holds(*doc, *old), c.holdsOld) << (doc == keyring.get());
            }
        }
        // A key that is kept has been used twice: stored, then accepted.
        if (c.holdsReceived && c.held != Held::SameKey) {
            // A same-key case adds nothing new, so only a newly kept key is looked up here, by id
            // text alone.
            KeyQuery query;
            query.idText = received->GetIdText();
            EXPECT_EQ(keyring->FindKey(query)->GetUsageCount(), 2u);
        }
    }
}

TEST_F(PeerKeyDecisionTest, NoKeyringOrNoKeyIsRefused) {
    auto keyring = MakeKeyring();
    // Setting 1 would store a first key, so the deny below comes from the null keyring, not from
    // the setting.
    SetIntSetting(NewKeyBehavior, 1);
    EXPECT_EQ(DecideOnPeerKey(nullptr, MakePublicKey("rsa1024", "RSA", "bob@example.com")).answer,
              Answer::Deny);
    const PeerKeyDecision none = DecideOnPeerKey(keyring.get(), nullptr);
    EXPECT_EQ(none.question, PeerKeyQuestion::None);
    EXPECT_EQ(none.answer, Answer::Deny);
    EXPECT_EQ(keyring->GetCount(), 0u);

    // The key of a question is the message's clone; a question without one has none.
    GuiQuestion question;
    // A question without details yields no key; with a KeyPayload, the key it carries comes back.
    EXPECT_EQ(PeerKeyOf(question), nullptr);
    question.details = std::make_shared<KeyPayload>(MakePublicKey("ecp256", "ECP", "b@x.org"));
    const auto key = PeerKeyOf(question);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->GetEmail(), "b@x.org");
}

} // namespace
} // namespace krel

// The one policy for keys that arrive: a peer's key decided by the keyring and the settings or
// asked (and the answer applied here, not by the box), whether a contact's key is known, and key
// files: conflicts by identifier, the same key again, stop requests and empty files.

#include "crypto/KeyPolicy.h"

#include "GuiRecorder.h"
#include "KeyringTestSupport.h"
#include "NegotiationKeys.h"
#include "crypto/XMLKeyWriter.h"
#include "foundation/GuiDispatcher.h"
#include "foundation/GuiQuestion.h"
#include "foundation/SettingsKeys.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "platform/Registry.h"

#include <functional>
#include <gtest/gtest.h>

namespace krel {
namespace {

using test::MakePublicKey;
using test::MakeSecretKey;

template <class Key>
std::unique_ptr<Key> WithId(std::unique_ptr<Key> key, uint64_t id) {
    key->Properties().SetInt64(keyattr::kId, static_cast<int64_t>(id));
    return key;
}

// Answers the questions about peers' keys from a script (then Deny) and records them.
struct ScriptedAsker {
    struct Asked {
        KeyArrival arrival;
        std::string text;
        std::string caption;
        bool warning;
        std::string receivedHash;
        std::string storedHash; // empty without a stored key
        bool offersDeleteOldKeys;
    };
    CKeyPolicy::PeerKeyAsker Asker() {
        return [this](std::shared_ptr<PeerKeyQuestion> q) {
            asked.push_back({q->arrival, q->text, q->caption, q->warning,
                             q->received ? q->received->GetHash() : "",
                             q->stored ? q->stored->GetHash() : "", q->OffersDeleteOldKeys()});
            if (answers.empty())
                return QuestionResult{QuestionOutcome::Answered, Answer::Deny};
            const QuestionResult result = answers.front();
            answers.pop_front();
            return result;
        };
    }
    std::deque<QuestionResult> answers;
    std::vector<Asked> asked;
};

class KeyPolicyTest : public test::KeyringTest {
protected:
    CKeyPolicy Policy(CKrelDoc& keyring) {
        CKeyPolicy::Options options;
        options.askPeer = m_asker.Asker();
        options.stop = m_stop.get_token();
        return CKeyPolicy(keyring, options);
    }
    // Whether the keyring holds a key of the key's account and identifier with its key material.
    static bool Holds(CKrelDoc& keyring, const CAbstractAsymKey& key) {
        KeyQuery query;
        query.account = key.GetEmail();
        query.idText = key.GetIdText();
        auto found = keyring.FindKey(query);
        return found != nullptr && found->GetHash() == key.GetHash();
    }
    std::unique_ptr<CKrelDoc> Reloaded() {
        auto keyring = MakeKeyring();
        EXPECT_TRUE(keyring->LoadKeyring());
        return keyring;
    }
    static std::string WriteKeyFile(const std::string& path,
                                    const std::vector<const CAbstractAsymKey*>& keys) {
        CXMLKeyWriter writer(CXMLKeyWriter::Type::SingleKey);
        for (const CAbstractAsymKey* key : keys)
            EXPECT_EQ(writer.AddKey(*key, false), CXMLKeyWriter::AddResult::Plain);
        EXPECT_TRUE(writer.SaveToFile(path));
        return path;
    }

    ScriptedAsker m_asker;
    std::stop_source m_stop;
};

// ---- Peers' keys ----

// What the keyring holds of Bob, the key he sends, the two settings, and what follows: the
// question put (answered Deny) or the decision at once, and which of the two keys the keyring
// then holds (in memory and in its stored form, read back by a second keyring).
TEST_F(KeyPolicyTest, TheKeyringAndTheSettingsDecideOrAsk) {
    enum class Held { Nothing, SameKey, SameIdOtherKey, OtherId, OtherScheme };
    struct Case {
        const char* name;
        Held held;
        int newKeyBehavior;
        int existingKeyBehavior;
        std::optional<KeyArrival> asked; // the question put; none: decided at once
        bool accepted;
        bool holdsReceived; // afterwards
        bool holdsOld;      // afterwards (the key held before)
    };
    using A = KeyArrival;
    const Case cases[] = {
        {"known", Held::SameKey, 2, 2, std::nullopt, true, true, true},
        {"same id, other key", Held::SameIdOtherKey, 1, 1, A::Conflict, false, false, true},
        {"first key, asked", Held::Nothing, 0, 1, A::FirstKey, false, false, false},
        {"first key, stored", Held::Nothing, 1, 2, std::nullopt, true, true, false},
        {"first key, denied", Held::Nothing, 2, 1, std::nullopt, false, false, false},
        {"first key, unknown setting", Held::Nothing, 7, 1, A::FirstKey, false, false, false},
        {"another key, asked", Held::OtherId, 1, 0, A::AnotherKey, false, false, true},
        {"another key, replaces", Held::OtherId, 2, 1, std::nullopt, true, true, false},
        {"another key, denied", Held::OtherId, 1, 2, std::nullopt, false, false, true},
        {"another scheme, replaces", Held::OtherScheme, 0, 1, std::nullopt, true, true, false},
        {"another scheme, asked", Held::OtherScheme, 1, 0, A::AnotherKey, false, false, true},
    };
    const auto other = testsupport::MakeKeyPair("RSA", 1024, 0, "bob@example.com");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)reg::DeleteTree(HKEY_CURRENT_USER, kPublicKeyringPath);
        SetIntSetting(NewKeyBehavior, c.newKeyBehavior);
        SetIntSetting(ExistingKeyBehavior, c.existingKeyBehavior);
        m_asker.asked.clear();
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
            ASSERT_TRUE(keyring->LoadKeyring());
        }
        // Someone else's key never takes part.
        ASSERT_TRUE(keyring->AddKeyCopy(*WithId(MakePublicKey("ecp256", "ECP", "carol@x.org"), 9)));

        EXPECT_EQ(Policy(*keyring).DecideOnPeerKey(*received), c.accepted);
        if (c.asked) {
            ASSERT_EQ(m_asker.asked.size(), 1u);
            const auto& asked = m_asker.asked[0];
            EXPECT_EQ(asked.arrival, *c.asked);
            EXPECT_EQ(asked.receivedHash, received->GetHash());
            // The stored key to compare with, where there is one.
            EXPECT_EQ(asked.storedHash, old != nullptr ? old->GetHash() : "");
        } else {
            EXPECT_TRUE(m_asker.asked.empty());
        }
        auto reloaded = Reloaded();
        for (CKrelDoc* doc : {keyring.get(), reloaded.get()}) {
            EXPECT_EQ(Holds(*doc, *received), c.holdsReceived) << (doc == keyring.get());
            if (old != nullptr) {
                EXPECT_EQ(Holds(*doc, *old), c.holdsOld) << (doc == keyring.get());
            }
        }
        // A key kept by the settings has been used twice: stored, then accepted.
        if (c.holdsReceived && c.held != Held::SameKey) {
            KeyQuery query;
            query.idText = received->GetIdText();
            EXPECT_EQ(keyring->FindKey(query)->GetUsageCount(), 2u);
        }
    }
}

// The questions' texts, icons and the check box they offer.
TEST_F(KeyPolicyTest, TheQuestionsWordingAndIcons) {
    auto keyring = MakeKeyring();
    const auto stored = WithId(MakePublicKey("rsa1024", "RSA", "bob@example.com"), 7);
    const auto mismatch = WithId(
        testsupport::PublicCopy(*testsupport::MakeKeyPair("RSA", 1024, 0, "bob@example.com")), 7);
    const auto another = WithId(MakePublicKey("ecp256", "ECP", "bob@example.com"), 8);
    const auto first = WithId(MakePublicKey("ecp256", "ECP", "carol@example.com"), 9);
    ASSERT_TRUE(keyring->AddKeyCopy(*stored));
    CKeyPolicy policy = Policy(*keyring);
    EXPECT_FALSE(policy.DecideOnPeerKey(*mismatch));
    EXPECT_FALSE(policy.DecideOnPeerKey(*another));
    EXPECT_FALSE(policy.DecideOnPeerKey(*first));
    ASSERT_EQ(m_asker.asked.size(), 3u);
    const auto& m = m_asker.asked[0];
    EXPECT_EQ(m.caption, "Key doesn't match");
    EXPECT_EQ(m.text, FormatText(kTextKeyMismatch, "bob@example.com", stored->GetHash().c_str(),
                                 mismatch->GetHash().c_str()));
    EXPECT_TRUE(m.warning);
    EXPECT_FALSE(m.offersDeleteOldKeys);
    const auto& a = m_asker.asked[1];
    EXPECT_EQ(a.caption, "Another key");
    EXPECT_EQ(a.text, FormatText(kTextAnotherKey, "bob@example.com", another->GetHash().c_str()));
    EXPECT_TRUE(a.warning);
    EXPECT_TRUE(a.offersDeleteOldKeys);
    const auto& f = m_asker.asked[2];
    EXPECT_EQ(f.caption, "First key");
    EXPECT_EQ(f.text, FormatText(kTextFirstKey, "carol@example.com", first->GetHash().c_str()));
    EXPECT_FALSE(f.warning);
    EXPECT_TRUE(f.offersDeleteOldKeys);
}

// Each answer of the box, applied to the keyring by the policy: what the keyring holds (name,
// disabled, uses, storage state) afterwards.
TEST_F(KeyPolicyTest, EachAnswerIsAppliedToTheKeyring) {
    auto keyring = MakeKeyring();
    const auto names = [&] {
        std::vector<std::string> out;
        keyring->EnumKeys(
            [&](const CAbstractAsymKey& key) {
                out.push_back(key.GetName() + (key.IsDisabled() ? " (disabled)" : "") + " " +
                              std::to_string(key.GetUsageCount()) + " " +
                              std::to_string(key.GetStorageState()));
                return true;
            },
            std::nullopt, "", true, true);
        return out;
    };
    const auto peer = [](const char* email, const char* name, const char* fixture, uint64_t id) {
        auto key = WithId(MakePublicKey(fixture, fixture[0] == 'e' ? "ECP" : "RSA", email), id);
        key->SetName(name);
        key->SetStorageState(0); // as a negotiation makes it
        return key;
    };
    const auto answered = [](Answer answer) {
        return QuestionResult{QuestionOutcome::Answered, answer};
    };
    CKeyPolicy policy = Policy(*keyring);
    m_asker.answers = {answered(Answer::Accept), answered(Answer::Other), answered(Answer::Other2),
                       answered(Answer::Deny)};
    const auto bob = peer("bob@example.org", "Bob", "rsa1024", 1);
    EXPECT_TRUE(policy.DecideOnPeerKey(*bob));
    EXPECT_TRUE(policy.DecideOnPeerKey(*peer("carol@example.org", "Carol", "ecp256", 2)));
    EXPECT_FALSE(policy.DecideOnPeerKey(*peer("eve@example.org", "Eve", "ecp256", 3)));
    EXPECT_FALSE(policy.DecideOnPeerKey(*peer("dan@example.org", "Dan", "ecp256", 4)));
    EXPECT_EQ(names(), (std::vector<std::string>{"Bob 1 2", "Carol 1 0", "Eve (disabled) 0 2"}));

    // A mismatch accepted replaces the stored key.
    auto newBob = WithId(
        testsupport::PublicCopy(*testsupport::MakeKeyPair("RSA", 1024, 0, "bob@example.org")), 1);
    newBob->SetName("Bob");
    newBob->SetStorageState(0);
    m_asker.answers = {answered(Answer::Accept)};
    EXPECT_TRUE(policy.DecideOnPeerKey(*newBob));
    EXPECT_EQ(m_asker.asked.back().arrival, KeyArrival::Conflict);
    EXPECT_EQ(names(), (std::vector<std::string>{"Carol 1 0", "Eve (disabled) 0 2", "Bob 1 2"}));
    EXPECT_TRUE(Holds(*keyring, *newBob));

    // Another key accepted with the box's "delete existing keys" replaces every key of the
    // account; without it, joins them.
    SetIntSetting(DeleteOldKeysWhenAccepting, 0);
    m_asker.answers = {answered(Answer::Accept), answered(Answer::Accept)};
    EXPECT_TRUE(policy.DecideOnPeerKey(*peer("carol@example.org", "Carol 2", "rsa1024", 5)));
    KeyQuery carol;
    carol.account = "carol@example.org";
    EXPECT_EQ(keyring->FindKeys(carol).size(), 2u);
    SetIntSetting(DeleteOldKeysWhenAccepting, 1);
    const auto third = peer("carol@example.org", "Carol 3", "rsa1024", 6);
    EXPECT_TRUE(policy.DecideOnPeerKey(*third));
    const auto left = keyring->FindKeys(carol);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(left[0]->IsEqual(third.get()));

    // A question nobody saw (no interface, shut-down) refuses the key and keeps nothing.
    for (const QuestionOutcome outcome :
         {QuestionOutcome::NotPosted, QuestionOutcome::ShutDown, QuestionOutcome::TimedOut}) {
        m_asker.answers = {QuestionResult{outcome, Answer::Accept}};
        EXPECT_FALSE(policy.DecideOnPeerKey(*peer("frank@example.org", "Frank", "ecp256", 7)));
    }
    KeyQuery frank;
    frank.account = "frank@example.org";
    EXPECT_TRUE(keyring->FindKeys(frank).empty());
}

// Decided by the settings, the key is named in a status line; a known key is not.
TEST_F(KeyPolicyTest, ASettingsDecisionIsSaidInAStatusLine) {
    ::testsupport::GuiRecorder recorder;
    auto keyring = MakeKeyring();
    CKeyPolicy policy = Policy(*keyring);
    const auto bob = WithId(MakePublicKey("rsa1024", "RSA", "bob@example.org"), 1);
    SetIntSetting(NewKeyBehavior, 2);
    EXPECT_FALSE(policy.DecideOnPeerKey(*bob));
    SetIntSetting(NewKeyBehavior, 1);
    EXPECT_TRUE(policy.DecideOnPeerKey(*bob));
    EXPECT_TRUE(policy.DecideOnPeerKey(*bob)); // known now
    EXPECT_EQ(recorder.Status(),
              (std::vector<std::string>{"Public key of " + KeyDescription(*bob) + " refused.",
                                        "Public key of " + KeyDescription(*bob) + " accepted."}));
    EXPECT_TRUE(m_asker.asked.empty());
}

// Without an asker of its own the policy puts the glue's "AddPublicKey" question (the box's time
// limit, Deny when it runs out, the question's details) and takes the interface's answer; a
// question no interface takes refuses the key.
TEST_F(KeyPolicyTest, ThePolicyAsksThroughTheGlue) {
    class Answering : public CGuiEventHandler {
    public:
        void OnQuestion(GuiMessage message, const GuiQuestion& question) override {
            EXPECT_EQ(message, GuiMessage::AskAddPublicKey);
            asked.push_back(question);
            EXPECT_TRUE(AnswerQuestion(question, Answer::Accept));
        }
        std::vector<GuiQuestion> asked;
    } handler;
    CSyncGuiDispatcher dispatcher(&handler);
    SetGuiDispatcher(&dispatcher);
    struct Detach {
        ~Detach() { SetGuiDispatcher(nullptr); }
    } detach;
    SetIntSetting(NewKeyBehavior, 0);
    auto keyring = MakeKeyring();
    CKeyPolicy policy(*keyring);
    const auto bob = WithId(MakePublicKey("rsa1024", "RSA", "bob@example.org"), 1);
    EXPECT_TRUE(policy.DecideOnPeerKey(*bob));
    ASSERT_EQ(handler.asked.size(), 1u);
    EXPECT_EQ(handler.asked[0].prefix, kAddPublicKeyPrefix);
    EXPECT_EQ(handler.asked[0].answerAfter, kKeyQuestionAnswerAfter);
    EXPECT_EQ(handler.asked[0].timeoutAnswer, Answer::Deny);
    const auto* question = dynamic_cast<const PeerKeyQuestion*>(handler.asked[0].details.get());
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->arrival, KeyArrival::FirstKey);
    EXPECT_EQ(question->received->GetHash(), bob->GetHash());
    EXPECT_TRUE(Holds(*keyring, *bob));
    handler.asked.clear();

    SetGuiDispatcher(nullptr);
    const auto carol = WithId(MakePublicKey("ecp256", "ECP", "carol@example.org"), 2);
    EXPECT_FALSE(policy.DecideOnPeerKey(*carol));
    EXPECT_FALSE(Holds(*keyring, *carol));
}

// Whether a conversation with a contact could be authenticated: a usable, enabled public key of
// the contact for the service.
TEST_F(KeyPolicyTest, WhetherAContactsKeyIsKnown) {
    auto keyring = MakeKeyring();
    const auto key = [](const char* email, const char* service, uint64_t id) {
        auto k = WithId(MakePublicKey("ecp256", "ECP", email), id);
        k->Properties().SetString(keyattr::kService, service);
        return k;
    };
    ASSERT_TRUE(keyring->AddKeyCopy(*key("bob@example.org", "MSN", 1)));
    ASSERT_TRUE(keyring->AddKeyCopy(*key("carol@example.org", "*", 2)));
    auto disabled = key("dave@example.org", "MSN", 3);
    disabled->Properties().SetUInt(keyattr::kDisabled, 1);
    ASSERT_TRUE(keyring->AddKeyCopy(*disabled));
    auto expired = key("erin@example.org", "MSN", 4);
    expired->Properties().SetTime(keyattr::kExpirationDate, 1000);
    ASSERT_TRUE(keyring->AddKeyCopy(*expired));
    ASSERT_TRUE(keyring->AddKeyCopy(*key("gus@example.org", "ICQ/AIM", 5)));
    ASSERT_TRUE(keyring->AddKeyCopy(
        *WithId(MakeSecretKey("rsa1024", "RSA", "me@example.org", ""), 6))); // own, not a contact's
    ASSERT_TRUE(keyring->AddKeyCopy(*key("frank@example.org; franky@example.org", "MSN", 7)));
    CKeyPolicy policy = Policy(*keyring);
    const struct {
        const char* contact;
        const char* service;
        bool known;
    } rows[] = {
        {"bob@example.org", "MSN", true},    {"BOB@Example.org", "MSN", true},
        {"carol@example.org", "MSN", true},  {"dave@example.org", "MSN", false},
        {"erin@example.org", "MSN", false},  {"gus@example.org", "MSN", false},
        {"me@example.org", "MSN", false},    {"nobody@example.org", "MSN", false},
        {"franky@example.org", "MSN", true}, {"", "MSN", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(policy.HoldsPeerKey(row.contact, row.service), row.known) << row.contact;
}

// ---- Key files ----

// The user's own secret key and a contact's public key, each met in a key file by a key with its
// identifier and e-mail but other key material, by the same key again (made at another time,
// which is no detail the user relies on), and by a key of another identifier; with the user's
// answer. Afterwards (in memory and stored): which keys
// the keyring holds, and what was asked. The stored key goes only on an explicit "replace" or
// Yes; without an answer (the default of both questions) it stays.
TEST_F(KeyPolicyTest, AKeyFileNeverReplacesAStoredKeyUnasked) {
    enum class Stored { OwnSecret, ContactPublic };
    enum class InFile { OtherMaterial, SameKey, OtherId };
    enum class Reply { None, Replace, Yes };
    struct Case {
        Stored stored;
        InFile inFile;
        Reply reply;
        const char* asked; // "conflict", "same key" or ""
        bool keepsStored;
        bool holdsFileKey;
    };
    const Case cases[] = {
        {Stored::OwnSecret, InFile::OtherMaterial, Reply::None, "conflict", true, false},
        {Stored::OwnSecret, InFile::OtherMaterial, Reply::Replace, "conflict", false, true},
        {Stored::OwnSecret, InFile::SameKey, Reply::None, "same key", true, false},
        {Stored::OwnSecret, InFile::SameKey, Reply::Yes, "same key", false, true},
        {Stored::OwnSecret, InFile::OtherId, Reply::None, "", true, true},
        {Stored::ContactPublic, InFile::OtherMaterial, Reply::None, "conflict", true, false},
        {Stored::ContactPublic, InFile::OtherMaterial, Reply::Replace, "conflict", false, true},
        {Stored::ContactPublic, InFile::SameKey, Reply::None, "same key", true, false},
        {Stored::ContactPublic, InFile::SameKey, Reply::Yes, "same key", false, true},
        {Stored::ContactPublic, InFile::OtherId, Reply::None, "", true, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "row " << round);
        (void)reg::DeleteTree(HKEY_CURRENT_USER, kSecretKeyringPath);
        (void)reg::DeleteTree(HKEY_CURRENT_USER, kPublicKeyringPath);
        m_prompt.questions.clear();
        m_prompt.conflicts.clear();
        m_prompt.yesNo = {c.reply == Reply::Yes};
        m_prompt.conflictAnswers.clear();
        if (c.reply == Reply::Replace)
            m_prompt.conflictAnswers = {CKeyringPrompt::ConflictAnswer::Replace};

        const bool secret = c.stored == Stored::OwnSecret;
        const char* email = secret ? "me@example.org" : "bob@example.org";
        const auto make = [&](const char* fixture, uint64_t id, const char* name,
                              uint64_t created) -> std::unique_ptr<CKrelKey> {
            const char* cipher = fixture[0] == 'e' ? "ECP" : "RSA";
            auto key = secret ? MakeSecretKey(fixture, cipher, email, "pw", created)
                              : MakePublicKey(fixture, cipher, email, created);
            key->SetName(name);
            return WithId(std::move(key), id);
        };
        constexpr uint64_t kCreated = 1262304000;
        auto stored = make("rsa1024", 0x5EED, "Stored", kCreated);
        std::unique_ptr<CKrelKey> fromFile;
        switch (c.inFile) {
        case InFile::OtherMaterial:
            fromFile = make("ecp256", 0x5EED, "From the file", kCreated);
            break;
        case InFile::SameKey:
            fromFile = make("rsa1024", 0x5EED, "Stored", kCreated + 60);
            break;
        case InFile::OtherId:
            fromFile = make("ecp256", 0xF11E, "From the file", kCreated);
            break;
        }
        Store(*stored);
        auto keyring = MakeKeyring();
        ASSERT_TRUE(keyring->LoadKeyring());
        const std::string file = WriteKeyFile(
            File("keys" + std::to_string(round++) + ".kkf").string(), {fromFile.get()});

        const KeyImportResult result = Policy(*keyring).ImportKeyFile(file);
        EXPECT_EQ(result.outcome, KeyImportResult::Outcome::Done);
        EXPECT_EQ(result.keys, 1u);
        EXPECT_EQ(result.imported, c.holdsFileKey ? 1u : 0u);

        const std::string asked = !m_prompt.conflicts.empty()   ? "conflict"
                                  : !m_prompt.questions.empty() ? "same key"
                                                                : "";
        EXPECT_EQ(asked, c.asked);
        EXPECT_LE(m_prompt.conflicts.size() + m_prompt.questions.size(), 1u);
        if (!m_prompt.conflicts.empty()) {
            // Both fingerprints, and the two answers.
            const auto& q = m_prompt.conflicts[0];
            EXPECT_EQ(q.caption, "Krel - Key conflict");
            EXPECT_NE(q.text.find(stored->GetHash()), std::string::npos) << q.text;
            EXPECT_NE(q.text.find(fromFile->GetHash()), std::string::npos) << q.text;
            EXPECT_NE(q.text.find(fromFile->GetIdText()), std::string::npos) << q.text;
            EXPECT_EQ(q.keepLabel, "Keep the stored key");
            EXPECT_EQ(q.replaceLabel, "Replace it");
            EXPECT_NE(q.text.find(secret ? "deletes the secret key" : "a forged key"),
                      std::string::npos);
        }
        auto reloaded = Reloaded();
        for (CKrelDoc* doc : {keyring.get(), reloaded.get()}) {
            KeyQuery query;
            query.account = email;
            const auto held = doc->FindKeys(query);
            // The same key again differs from the stored one only by its creation time.
            const bool byTime = c.inFile == InFile::SameKey;
            const auto holds = [&](const CKrelKey& key) {
                return std::any_of(held.begin(), held.end(), [&](const auto& h) {
                    return h->GetHash() == key.GetHash() && h->GetId() == key.GetId() &&
                           (!byTime || h->GetCreationDate() == key.GetCreationDate());
                });
            };
            EXPECT_EQ(holds(*stored), c.keepsStored);
            EXPECT_EQ(holds(*fromFile), c.holdsFileKey);
            EXPECT_EQ(held.size(), (c.keepsStored ? 1u : 0u) + (c.holdsFileKey ? 1u : 0u));
        }
        // The own secret key that stayed still opens with its password.
        if (secret && c.keepsStored) {
            EXPECT_EQ(reloaded->Login("pw", stored.get(), false), kLoginOpened);
        }
    }
}

// A key file holding a stored key itself (its identifier and key material) with other details:
// each detail the user relies on, changed alone and (the case-changed e-mail of a disabled copy)
// together. Stored names compare without regard to case, so such a copy would be stored over the
// stored key: it is the conflict question, which lists the changes; without an answer (or
// without a window) the stored key stays byte for byte, still known as the contact's key; after
// "replace" the copy takes its place. A copy that changes no detail is the same key again.
TEST_F(KeyPolicyTest, TheSameKeyWithOtherDetailsIsAConflict) {
    using Change = std::function<void(CKrelKey&)>;
    struct Case {
        const char* name;
        bool secret;
        Change change;
        std::vector<std::string> lines; // the changes the question lists; none: 187 asked
    };
    const auto disable = [](CKrelKey& key) { key.Properties().SetUInt(keyattr::kDisabled, 1); };
    const auto upperEmail = [](CKrelKey& key) {
        key.Properties().SetString(keyattr::kEmail,
                                   key.HasPrivateKey() ? "ME@EXAMPLE.ORG" : "PEER@EXAMPLE.ORG");
    };
    const Case cases[] = {
        {"nothing", false, [](CKrelKey&) {}, {}},
        {"e-mail case", false, upperEmail, {"e-mail: peer@example.org -> PEER@EXAMPLE.ORG"}},
        {"disabled", false, disable, {"disabled: no -> yes"}},
        {"e-mail case, disabled",
         false,
         [&](CKrelKey& key) {
             upperEmail(key);
             disable(key);
         },
         {"e-mail: peer@example.org -> PEER@EXAMPLE.ORG", "disabled: no -> yes"}},
        {"expired",
         false,
         [](CKrelKey& key) { key.Properties().SetTime(keyattr::kExpirationDate, 946684800); },
         {"expires: never -> 2000-01-01 00:00 UTC"}},
        {"trust",
         false,
         [](CKrelKey& key) { key.Properties().SetULong(keyattr::kTrust, 2); },
         {"trust: 1 -> 2"}},
        {"name",
         false,
         [](CKrelKey& key) { key.SetName("Mallory"); },
         {"name: \"Peer\" -> \"Mallory\""}},
        {"service",
         false,
         [](CKrelKey& key) { key.Properties().SetString(keyattr::kService, "*"); },
         {"service: MSN -> *"}},
        {"service case",
         false,
         [](CKrelKey& key) { key.Properties().SetString(keyattr::kService, "msn"); },
         {}},
        {"own key: nothing", true, [](CKrelKey&) {}, {}},
        {"own key: e-mail case, disabled",
         true,
         [&](CKrelKey& key) {
             upperEmail(key);
             disable(key);
         },
         {"e-mail: me@example.org -> ME@EXAMPLE.ORG", "disabled: no -> yes"}},
        {"own key: expired",
         true,
         [](CKrelKey& key) { key.Properties().SetTime(keyattr::kExpirationDate, 946684800); },
         {"expires: never -> 2000-01-01 00:00 UTC"}},
    };
    int round = 0;
    for (const Case& c : cases) {
        for (const bool replace : {false, true}) {
            SCOPED_TRACE(::testing::Message() << c.name << (replace ? ", replaced" : ", kept"));
            const char* path = c.secret ? kSecretKeyringPath : kPublicKeyringPath;
            (void)reg::DeleteTree(HKEY_CURRENT_USER, kSecretKeyringPath);
            (void)reg::DeleteTree(HKEY_CURRENT_USER, kPublicKeyringPath);
            m_prompt.questions.clear();
            m_prompt.conflicts.clear();
            m_prompt.yesNo = {replace};
            m_prompt.conflictAnswers.clear();
            if (replace)
                m_prompt.conflictAnswers = {CKeyringPrompt::ConflictAnswer::Replace};

            auto stored = c.secret ? MakeSecretKey("rsa1024", "RSA", "me@example.org", "pw")
                                   : MakePublicKey("rsa1024", "RSA", "peer@example.org");
            stored = WithId(std::move(stored), 0x5EED);
            stored->SetName(c.secret ? "Mine" : "Peer");
            stored->Properties().SetString(keyattr::kService, "MSN");
            stored->Properties().SetULong(keyattr::kTrust, c.secret ? 2 : 1);
            Store(*stored);
            const auto before = reg::AllValues(HKEY_CURRENT_USER, path);
            ASSERT_EQ(before.size(), 1u);
            auto fromFile =
                std::unique_ptr<CKrelKey>(static_cast<CKrelKey*>(stored->Clone().release()));
            c.change(*fromFile);
            auto keyring = MakeKeyring();
            ASSERT_TRUE(keyring->LoadKeyring());
            const std::string file = WriteKeyFile(
                File("changed" + std::to_string(round++) + ".kkf").string(), {fromFile.get()});

            const KeyImportResult result = Policy(*keyring).ImportKeyFile(file);
            EXPECT_EQ(result.outcome, KeyImportResult::Outcome::Done);
            EXPECT_EQ(result.imported, replace ? 1u : 0u);
            if (c.lines.empty()) {
                // The same key again: text 187, as ever.
                EXPECT_TRUE(m_prompt.conflicts.empty());
                EXPECT_EQ(m_prompt.questions.size(), 1u);
            } else {
                EXPECT_TRUE(m_prompt.questions.empty());
                ASSERT_EQ(m_prompt.conflicts.size(), 1u);
                const auto& q = m_prompt.conflicts[0];
                EXPECT_EQ(q.caption, "Krel - Key conflict");
                EXPECT_EQ(q.keepLabel, "Keep the stored key");
                EXPECT_NE(q.text.find(stored->GetHash()), std::string::npos) << q.text;
                EXPECT_NE(q.text.find("0x" + stored->GetIdText()), std::string::npos) << q.text;
                for (const std::string& line : c.lines)
                    EXPECT_NE(q.text.find("    " + line + "\r\n"), std::string::npos)
                        << line << "\n"
                        << q.text;
                EXPECT_EQ(ChangedKeyFields(*stored, *fromFile), c.lines);
            }

            // Stored byte for byte, or the copy in its place.
            const auto after = reg::AllValues(HKEY_CURRENT_USER, path);
            ASSERT_EQ(after.size(), 1u);
            if (!replace) {
                EXPECT_EQ(after[0].name, before[0].name);
                EXPECT_EQ(after[0].value.data, before[0].value.data);
            }
            auto reloaded = Reloaded();
            for (CKrelDoc* doc : {keyring.get(), reloaded.get()}) {
                ASSERT_EQ(doc->GetCount(), 1u);
                std::unique_ptr<CAbstractAsymKey> held;
                doc->EnumKeys(
                    [&](const CAbstractAsymKey& key) {
                        held = key.Clone();
                        return false;
                    },
                    std::nullopt, "", true, true);
                ASSERT_NE(held, nullptr);
                const CKrelKey& expected = replace ? *fromFile : *stored;
                EXPECT_EQ(held->GetHash(), expected.GetHash());
                EXPECT_EQ(held->GetEmail(), expected.GetEmail());
                EXPECT_EQ(held->IsDisabled(), expected.IsDisabled());
                EXPECT_EQ(held->IsExpired(), expected.IsExpired());
                EXPECT_EQ(held->GetTrust(), expected.GetTrust());
                EXPECT_EQ(held->GetName(), expected.GetName());
            }
            // The contact's key is still known: a conversation below authentication with the
            // contact raises the alert.
            if (!c.secret && !replace) {
                EXPECT_TRUE(Policy(*reloaded).HoldsPeerKey("peer@example.org", "MSN"));
            }
        }
    }
}

// A file of many keys ends between two keys on a stop request: the keys before it are stored
// whole, none after it.
TEST_F(KeyPolicyTest, AStopRequestEndsTheImportBetweenKeys) {
    ::testsupport::GuiRecorder recorder;
    std::vector<std::unique_ptr<CKrelKey>> keys;
    std::vector<const CAbstractAsymKey*> listed;
    for (uint64_t i = 0; i < 40; ++i) {
        keys.push_back(WithId(
            MakePublicKey("ecp256", "ECP", "peer" + std::to_string(i) + "@example.org"), i + 1));
        listed.push_back(keys.back().get());
    }
    const std::string file = WriteKeyFile(File("many.kkf").string(), listed);
    // The request comes while the 7th key is added (a view is told after each key).
    class StopAfter : public CKeyringView {
    public:
        StopAfter(std::stop_source& stop, size_t count) : m_stop(stop), m_count(count) {}
        void OnKeyringUpdate(KeyringHint hint, const CAbstractAsymKey*) override {
            if (hint == KeyringHint::Added && ++m_added == m_count)
                m_stop.request_stop();
        }

    private:
        std::stop_source& m_stop;
        size_t m_count;
        size_t m_added = 0;
    } stopper(m_stop, 7);
    auto keyring = MakeKeyring();
    keyring->AddView(&stopper);
    const KeyImportResult result = Policy(*keyring).ImportKeyFile(file);
    keyring->RemoveView(&stopper);
    EXPECT_EQ(result.outcome, KeyImportResult::Outcome::Stopped);
    EXPECT_EQ(result.keys, 40u);
    EXPECT_EQ(result.imported, 7u);
    EXPECT_EQ(keyring->GetCount(), 7u);
    // Stored whole: a new keyring reads the same seven keys.
    EXPECT_EQ(reg::ValueNames(HKEY_CURRENT_USER, kPublicKeyringPath).size(), 7u);
    auto reloaded = Reloaded();
    EXPECT_EQ(reloaded->GetCount(), 7u);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_TRUE(Holds(*reloaded, *keys[i])) << i;
    // The program is ending: its caller says so (the interface's queue takes no more lines).
    EXPECT_TRUE(recorder.Status().empty()) << ::testing::PrintToString(recorder.Status());
    EXPECT_EQ(KeyImportStoppedText(file, result),
              "The import of the key file " + file +
                  " stopped after 7 of 40 key(s): the program is ending.");

    // Without a stop every key joins, and the line counts them.
    auto whole = MakeKeyring();
    ASSERT_TRUE(whole->LoadKeyring());
    CKeyPolicy::Options options;
    const KeyImportResult all = CKeyPolicy(*whole, options).ImportKeyFile(file);
    EXPECT_EQ(all.outcome, KeyImportResult::Outcome::Done);
    EXPECT_EQ(all.imported, 33u); // the first seven are there already (asked, answered No)
    EXPECT_EQ(whole->GetCount(), 40u);
    EXPECT_TRUE(recorder.HasStatus(FormatText(kTextKeysImported, file.c_str(), 33u, 40u)));
}

// A key file without a key says so and changes nothing; a keyring file without a key does not
// ask to replace the keyring (which would have emptied it).
TEST_F(KeyPolicyTest, AnEmptyKeyFileSaysItHeldNoKey) {
    auto keyring = MakeKeyring();
    const auto bob = WithId(MakePublicKey("ecp256", "ECP", "bob@example.org"), 1);
    Store(*bob);
    ASSERT_TRUE(keyring->LoadKeyring());
    for (const auto type : {CXMLKeyWriter::Type::SingleKey, CXMLKeyWriter::Type::Keyring}) {
        const std::string file =
            File(type == CXMLKeyWriter::Type::Keyring ? "empty-ring.kkf" : "empty.kkf").string();
        ASSERT_TRUE(CXMLKeyWriter(type).SaveToFile(file));
        m_prompt.errors.clear();
        m_prompt.yesNo = {true};
        const KeyImportResult result = Policy(*keyring).ImportKeyFile(file);
        EXPECT_EQ(result.outcome, KeyImportResult::Outcome::Empty);
        EXPECT_EQ(result.keys, 0u);
        EXPECT_TRUE(m_prompt.questions.empty());
        EXPECT_EQ(m_prompt.errors,
                  std::vector<std::string>{"KrelLite-MSN - private instant messaging: " +
                                           FormatText(kTextKeyFileEmpty, file.c_str())});
        EXPECT_EQ(keyring->GetCount(), 1u);
        EXPECT_TRUE(Holds(*Reloaded(), *bob));
    }
}

} // namespace
} // namespace krel

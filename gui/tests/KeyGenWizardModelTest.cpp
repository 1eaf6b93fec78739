// The key-generation wizard's logic: the page flow with its buttons and caption, the scheme and
// key name, service and account, the password checks, the mouse entropy, the generation on its
// worker with the progress ticks, the fingerprint, and the new key in the keyring, where the
// authenticated negotiation uses it.

#include "gui/keygen/KeyGenWizardModel.h"

#include "GuiTestSupport.h"
#include "NegotiationKeys.h"
#include "crypto/KeyPairGeneration.h"
#include "crypto/KrelAuthenticatedNegotiatorImpl.h"
#include "crypto/KrelDocNegotiatorKeyring.h"
#include "crypto/SymmetricCipherList.h"
#include "foundation/HeaderLines.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "session/AsymmetricNegotiatorList.h"
#include "session/WrappedAuthenticatedNegotiator.h"
#include "uikit/UiClock.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

namespace krel {
namespace {

using namespace std::chrono_literals;
using test::ScriptedBoxes;

// A generation the test lets finish: it waits until released, then gives a fixed pair or
// fails.
class GatedGeneration {
public:
    CKeyGenGenerator::GenerateFunction Function() {
        return [this](const BaseAsymCipherEntry&, std::string_view entropy, GeneratedKeyPair& out,
                      const std::atomic<bool>*) {
            std::unique_lock lock(m_lock);
            ++m_calls;
            m_entropy.assign(entropy);
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_released; });
            m_released = false;
            if (!m_succeed)
                return false;
            out.publicText = m_publicText;
            out.privateText = "00";
            out.id = 0x1122334455667788;
            return true;
        };
    }
    void Release(bool succeed) {
        std::lock_guard lock(m_lock);
        m_succeed = succeed;
        m_released = true;
        m_changed.notify_all();
    }
    // Waits until the worker ran the function n times.
    bool WaitCalls(int n) {
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, 5s, [&] { return m_calls >= n; });
    }
    int Calls() {
        std::lock_guard lock(m_lock);
        return m_calls;
    }
    std::string Entropy() {
        std::lock_guard lock(m_lock);
        return m_entropy;
    }
    std::string m_publicText = "AAAA\n";

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_calls = 0;
    bool m_released = false;
    bool m_succeed = true;
    std::string m_entropy;
};

class KeyGenWizard : public test::KeyringFixture {
protected:
    std::unique_ptr<CKeyGenWizardModel> Make(std::vector<std::string> services = {},
                                             bool gated = true) {
        CKeyGenWizardModel::Options options;
        options.serviceNames = std::move(services);
        options.millisField = [this] { return m_millis; };
        if (gated)
            options.generate = m_gate.Function();
        auto model = std::make_unique<CKeyGenWizardModel>(m_boxes, m_clock, std::move(options));
        model->SetOnChanged([this] { ++m_changes; });
        return model;
    }
    // Welcome to the entropy page with an empty password accepted.
    void ToRandom(CKeyGenWizardModel& model) {
        ASSERT_TRUE(model.Next());
        ASSERT_TRUE(model.Next());
        std::string a, b;
        model.SetTypedPasswords(a, b);
        m_boxes.answers.push_back(true); // the empty password: Yes
        ASSERT_TRUE(model.Next());
        ASSERT_EQ(model.Page(), KeyGenPage::Random);
    }
    void FillEntropy(CKeyGenWizardModel& model) {
        for (int i = 0; i < 128; ++i) {
            m_millis += 7;
            ASSERT_TRUE(model.OnMouseMove(i * 3, 200 - i));
        }
    }
    // Ticks until the page shows the worker's outcome.
    void TickUntilSettled(CKeyGenWizardModel& model) {
        for (int i = 0;
             i < 600 && model.GenerationState() == CKeyGenWizardModel::Generation::Running; ++i) {
            if (i > 0)
                std::this_thread::sleep_for(5ms); // the real worker runs meanwhile
            m_clock.Advance(100ms);
        }
    }

    ScriptedBoxes m_boxes;
    CManualUiClock m_clock;
    GatedGeneration m_gate;
    uint32_t m_millis = 100;
    int m_changes = 0;
};

struct Buttons {
    bool back, next, finish;
};
void ExpectButtons(const CKeyGenWizardModel& model, Buttons want, const char* where) {
    const KeyGenButtons b = model.Buttons();
    EXPECT_EQ(b.back, want.back) << where;
    EXPECT_EQ(b.next, want.next) << where;
    EXPECT_EQ(b.finish, want.finish) << where;
    EXPECT_TRUE(b.cancel) << where;
}

TEST_F(KeyGenWizard, PageFlowButtonsAndCaption) {
    auto model = Make();
    struct Row {
        KeyGenPage page;
        Buttons buttons;
    };
    // Each page as it is entered (the entropy page before any move, the generation page while
    // the worker runs).
    const Row flow[] = {
        {KeyGenPage::Welcome, {false, true, false}}, {KeyGenPage::Advanced, {true, true, false}},
        {KeyGenPage::Password, {true, true, false}}, {KeyGenPage::Random, {true, false, false}},
        {KeyGenPage::MakeIt, {false, false, false}}, {KeyGenPage::End, {true, false, true}},
    };
    for (const Row& row : flow) {
        const std::string where = "page " + std::to_string(static_cast<int>(row.page) + 1);
        ASSERT_EQ(model->Page(), row.page) << where;
        EXPECT_EQ(model->Caption(), "Welcome to the keys generation wizard - Step " +
                                        std::to_string(static_cast<int>(row.page) + 1) + " of 6");
        ExpectButtons(*model, row.buttons, where.c_str());
        switch (row.page) {
        case KeyGenPage::Password: {
            std::string a = "correct horse", b = "correct horse";
            model->SetTypedPasswords(a, b);
            break;
        }
        case KeyGenPage::Random:
            FillEntropy(*model);
            ExpectButtons(*model, {true, true, false}, "entropy full");
            break;
        case KeyGenPage::MakeIt:
            EXPECT_FALSE(model->Next());
            EXPECT_FALSE(model->Back());
            m_gate.Release(true);
            TickUntilSettled(*model);
            ExpectButtons(*model, {true, true, false}, "generated");
            break;
        default:
            break;
        }
        if (row.page != KeyGenPage::End) {
            ASSERT_TRUE(model->Next()) << where;
        }
    }
    // Finish is the only way forward; every page leads back to the one before it.
    EXPECT_FALSE(model->Next());
    for (int page = 5; page > 0; --page) {
        ASSERT_TRUE(model->Back());
        EXPECT_EQ(model->PageIndex(), page - 1);
    }
    EXPECT_FALSE(model->Back());
    EXPECT_TRUE(m_boxes.shown.empty());
}

TEST_F(KeyGenWizard, SchemeNameServiceAndAccount) {
    auto model = Make();
    // Only the schemes with a key size of their own are offered; the first is chosen.
    EXPECT_EQ(model->SchemeDescriptions(),
              (std::vector<std::string>{"RSA - 2048 bits", "RSA - 1024 bits"}));
    EXPECT_EQ(model->SelectedScheme(), 0);
    EXPECT_EQ(model->SelectedEntry().KeyBits(), 2048);
    EXPECT_EQ(model->KeyName(), " - My RSA key - ");
    model->SelectScheme(1);
    EXPECT_EQ(model->SelectedEntry().KeyBits(), 1024);
    EXPECT_EQ(model->KeyName(), " - My RSA key - ");
    model->EditKeyName("Work key");
    model->SelectScheme(0);
    EXPECT_EQ(model->KeyName(), "Work key"); // an edited name is left alone
    model->SelectScheme(7);                  // no such row
    EXPECT_EQ(model->SelectedScheme(), 0);

    // Without configured services: "All" alone, for every service.
    EXPECT_EQ(model->ServiceItems(), std::vector<std::string>{"All"});
    EXPECT_EQ(model->Service(), "*");
    EXPECT_EQ(model->AccountItems(), std::vector<std::string>{"Global Key"});
    EXPECT_EQ(model->Account(), "*");
    model->TypeAccount("me@example.org");
    EXPECT_EQ(model->Account(), "me@example.org");
    model->ChooseAccount(0);
    EXPECT_EQ(model->Account(), "*");
    model->TypeAccount("Global Key");
    EXPECT_EQ(model->Account(), "*");

    auto withServices = Make({"MSN"});
    EXPECT_EQ(withServices->ServiceItems(), (std::vector<std::string>{"All", "MSN"}));
    withServices->ChooseService(1);
    EXPECT_EQ(withServices->Service(), "MSN");
    withServices->ChooseService(0);
    EXPECT_EQ(withServices->Service(), "*");
}

TEST_F(KeyGenWizard, PasswordsMustAgreeAndPassThePolicy) {
    auto model = Make();
    ASSERT_TRUE(model->Next());
    ASSERT_TRUE(model->Next());
    EXPECT_EQ(model->PasswordPolicyText(), Text(kTextPasswordPolicyNone));
    EXPECT_EQ(CKeyGenWizardModel::PasswordBar(0), 0);
    EXPECT_EQ(CKeyGenWizardModel::PasswordBar(5), 5);
    EXPECT_EQ(CKeyGenWizardModel::PasswordBar(30), 8);

    // Two different entries: text 152 under caption 156 with the error icon; the page stays,
    // and what was typed is wiped.
    std::string a = "first password", b = "other password";
    model->SetTypedPasswords(a, b);
    EXPECT_TRUE(a.empty());
    EXPECT_TRUE(b.empty());
    EXPECT_FALSE(model->Next());
    EXPECT_EQ(model->Page(), KeyGenPage::Password);
    ASSERT_EQ(m_boxes.shown.size(), 1u);
    EXPECT_EQ(m_boxes.shown[0].text, "Passwords are not identical");
    EXPECT_EQ(m_boxes.shown[0].caption, "Password error");
    EXPECT_EQ(m_boxes.shown[0].icon, BoxIcon::Error);

    // The policy refuses a password without digits; the page stays.
    SetIntSetting(PasswordMinNumber, 1);
    EXPECT_NE(model->PasswordPolicyText(), Text(kTextPasswordPolicyNone));
    a = b = "no digits here";
    model->SetTypedPasswords(a, b);
    EXPECT_FALSE(model->Next());
    EXPECT_EQ(m_boxes.shown.back().icon, BoxIcon::Error);
    EXPECT_EQ(model->Page(), KeyGenPage::Password);
    SetIntSetting(PasswordMinNumber, 0);

    // An empty password is asked about: No stays, Yes goes on.
    a.clear();
    b.clear();
    model->SetTypedPasswords(a, b);
    m_boxes.answers = {false};
    EXPECT_FALSE(model->Next());
    EXPECT_EQ(m_boxes.shown.back().text, Text(kTextEmptyPasswordQuestion));
    model->SetTypedPasswords(a, b);
    m_boxes.answers = {true};
    EXPECT_TRUE(model->Next());
    EXPECT_EQ(model->Page(), KeyGenPage::Random);
}

TEST_F(KeyGenWizard, MouseEntropyFillsAfter128Moves) {
    m_millis = 100; // the page is made at millisecond 100
    auto model = Make();
    ToRandom(*model);
    EXPECT_EQ(model->RandomStatusText(), Text(kTextKeyGenRandomMove));
    // First move to (10, 20) at millisecond 500: w0 = 400 ^ d ^ ((d ^ (e << 8)) & 0x0F0F) with
    // d = 20, e = 10; w1 = e ^ ((e ^ d) & 0x0F0F) ^ (10*10 + 20*20) * 4.
    m_millis = 500;
    ASSERT_TRUE(model->OnMouseMove(10, 20));
    EXPECT_EQ(model->EntropyWords(), 2);
    m_millis = 501;
    ASSERT_TRUE(model->OnMouseMove(10, 20)); // same place: the distance adds nothing
    EXPECT_EQ(model->EntropyWords(), 4);
    for (int i = 2; i < 128; ++i) {
        EXPECT_FALSE(model->EntropyFull());
        EXPECT_FALSE(model->Buttons().next);
        ASSERT_TRUE(model->OnMouseMove(i, i * 2));
    }
    EXPECT_EQ(model->EntropyWords(), 256);
    EXPECT_TRUE(model->EntropyFull());
    EXPECT_EQ(model->RandomStatusText(), "That's enough, thanks.");
    EXPECT_TRUE(model->Buttons().next);
    // The 129th move changes nothing.
    EXPECT_FALSE(model->OnMouseMove(999, 999));
    EXPECT_EQ(model->EntropyWords(), 256);

    // The gathered bytes reach the generation as they are.
    ASSERT_TRUE(model->Next());
    ASSERT_TRUE(m_gate.WaitCalls(1));
    const std::string bytes = m_gate.Entropy();
    ASSERT_EQ(bytes.size(), 512u);
    auto word = [&](int i) {
        return static_cast<uint16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                     (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    };
    EXPECT_EQ(word(0), 2944);
    EXPECT_EQ(word(1), 2004);
    // Second move: 1 ms later at the same place; d and e as before.
    EXPECT_EQ(word(2), (1 ^ 20 ^ 0x0A04));
    EXPECT_EQ(word(3), 4);
    m_gate.Release(true);
}

TEST_F(KeyGenWizard, KeyPressesFillTheBufferLikeMoves) {
    auto model = Make();
    ToRandom(*model);
    // The same key again and again: its time alone differs.
    for (int i = 0; i < 128; ++i) {
        EXPECT_FALSE(model->Buttons().next);
        m_millis += 90 + i % 7;
        ASSERT_TRUE(model->OnKeyPress('K', 37));
    }
    EXPECT_TRUE(model->EntropyFull());
    EXPECT_TRUE(model->Buttons().next);
    EXPECT_FALSE(model->OnKeyPress('K', 37));
    EXPECT_EQ(model->EntropyWords(), 256);
}

TEST(KeyGenEntropyBuffer, WordsFromWideAndNegativeCoordinates) {
    CKeyGenEntropy entropy(0);
    // Every operation in 32 bits, stored in 16: x = 0x12345 and y = -2 use the shifted parts.
    ASSERT_TRUE(entropy.OnMouseMove(0x12345, -2, 0));
    const uint32_t x = 0x12345;
    const uint32_t y = static_cast<uint32_t>(-2);
    const uint32_t d = y + (x >> 8) + (x >> 24) + (y >> 16);
    const uint32_t e = (y >> 24) + x + (x >> 16) + (y >> 8);
    const uint32_t w0 = 0 ^ d ^ ((d ^ (e << 8)) & 0x0F0F);
    const auto dx = static_cast<int16_t>(0 - x);
    const auto dy = static_cast<int16_t>(0 - y);
    const uint32_t w1 = (e ^ ((e ^ d) & 0x0F0F)) ^ static_cast<uint32_t>((dx * dx + dy * dy) * 4);
    EXPECT_EQ(entropy.Word(0), static_cast<uint16_t>(w0));
    EXPECT_EQ(entropy.Word(1), static_cast<uint16_t>(w1));
}

TEST_F(KeyGenWizard, GenerationTicksAndIsNotRepeated) {
    auto model = Make();
    ToRandom(*model);
    FillEntropy(*model);
    EXPECT_EQ(model->MakeItAnnouncement(), FormatText(kTextKeyGenMakeItText, "RSA - 2048 bits"));
    ASSERT_TRUE(model->Next());
    EXPECT_EQ(model->GenerationState(), CKeyGenWizardModel::Generation::Running);
    EXPECT_EQ(model->MakeItStatusText(), "Please wait while your keypair is being generated.");
    EXPECT_FALSE(model->SchemeListEnabled());
    ASSERT_TRUE(m_gate.WaitCalls(1));
    // While the worker runs, every 100 ms tick moves the bar by one, back to 0 after 10.
    std::vector<int> bar;
    for (int i = 0; i < 12; ++i) {
        m_clock.Advance(100ms);
        bar.push_back(model->Progress());
    }
    EXPECT_EQ(bar, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0, 1}));
    m_clock.Advance(99ms);
    EXPECT_EQ(model->Progress(), 1); // nothing between ticks
    // The first tick after the worker finished shows the outcome and stops the timer.
    m_gate.Release(true);
    TickUntilSettled(*model);
    EXPECT_EQ(model->GenerationState(), CKeyGenWizardModel::Generation::Done);
    EXPECT_EQ(model->Progress(), 10);
    EXPECT_EQ(model->MakeItStatusText(),
              "Your keypair has been generated.\nProceed to the final step.");
    EXPECT_EQ(m_clock.TimerCount(), 0u);
    EXPECT_GT(m_changes, 0);

    // Back to the entropy page and the scheme page, and forward again: no second generation,
    // and the scheme can no longer be changed.
    ASSERT_TRUE(model->Back());
    ASSERT_TRUE(model->Back());
    ASSERT_TRUE(model->Back());
    EXPECT_EQ(model->Page(), KeyGenPage::Advanced);
    EXPECT_FALSE(model->SchemeListEnabled());
    model->SelectScheme(1);
    EXPECT_EQ(model->SelectedScheme(), 0);
    ASSERT_TRUE(model->Next());
    std::string a, b;
    model->SetTypedPasswords(a, b);
    m_boxes.answers.push_back(true);
    ASSERT_TRUE(model->Next());
    ASSERT_TRUE(model->Next());
    EXPECT_EQ(model->Page(), KeyGenPage::MakeIt);
    EXPECT_EQ(model->GenerationState(), CKeyGenWizardModel::Generation::Done);
    ExpectButtons(*model, {true, true, false}, "generation page again");
    ASSERT_TRUE(model->Next());
    EXPECT_EQ(model->Page(), KeyGenPage::End);
    ASSERT_TRUE(model->Back());
    EXPECT_EQ(model->GenerationState(), CKeyGenWizardModel::Generation::Done);
    EXPECT_EQ(m_gate.Calls(), 1);
}

TEST_F(KeyGenWizard, AFailedGenerationIsReportedAndNeverReachesTheKeyring) {
    auto model = Make();
    ToRandom(*model);
    FillEntropy(*model);
    ASSERT_TRUE(model->Next());
    ASSERT_TRUE(m_gate.WaitCalls(1));
    m_gate.Release(false);
    TickUntilSettled(*model);
    EXPECT_EQ(model->GenerationState(), CKeyGenWizardModel::Generation::Failed);
    EXPECT_EQ(model->MakeItStatusText(), "Generation error");
    EXPECT_EQ(model->Progress(), 0);
    ExpectButtons(*model, {true, false, false}, "failed");
    EXPECT_FALSE(model->Next());
    EXPECT_TRUE(model->SchemeListEnabled());
    // Entering the page again tries once more.
    ASSERT_TRUE(model->Back());
    ASSERT_TRUE(model->Next());
    ASSERT_TRUE(m_gate.WaitCalls(2));
    EXPECT_EQ(model->GenerationState(), CKeyGenWizardModel::Generation::Running);
    m_gate.Release(false);
    TickUntilSettled(*model);
    // Finish without a pair stores nothing and says so.
    EXPECT_EQ(model->Finish(m_keyring), -2);
    EXPECT_EQ(m_boxes.shown.back().text, "Generation error");
    EXPECT_EQ(m_keyring.GetCount(), 0u);
}

TEST_F(KeyGenWizard, CancelDuringTheGenerationWaitsForTheWorker) {
    auto model = Make();
    int closes = 0;
    model->SetOnCloseAllowed([&] { ++closes; });
    EXPECT_TRUE(model->Cancel()); // nothing runs: the wizard closes at once
    ToRandom(*model);
    FillEntropy(*model);
    ASSERT_TRUE(model->Next());
    ASSERT_TRUE(m_gate.WaitCalls(1));
    EXPECT_FALSE(model->Cancel());
    EXPECT_TRUE(model->CancelPending());
    const KeyGenButtons b = model->Buttons();
    EXPECT_FALSE(b.back || b.next || b.finish || b.cancel);
    m_clock.Advance(300ms);
    EXPECT_EQ(closes, 0);
    m_gate.Release(true);
    TickUntilSettled(*model);
    EXPECT_EQ(closes, 1);
}

TEST_F(KeyGenWizard, DestroyingTheWizardWaitsForTheWorker) {
    std::atomic<bool> finished{false};
    {
        CKeyGenWizardModel::Options options;
        options.generate = [&](const BaseAsymCipherEntry&, std::string_view, GeneratedKeyPair& out,
                               const std::atomic<bool>* stop) {
            // Runs on until the wizard asked it to stop, as a generation that cannot be
            // interrupted ends by itself.
            while (!stop->load())
                std::this_thread::yield();
            out.publicText = "AAAA";
            out.privateText = "00";
            finished = true;
            return true;
        };
        CKeyGenWizardModel model(m_boxes, m_clock, std::move(options));
        ToRandom(model);
        FillEntropy(model);
        ASSERT_TRUE(model.Next());
    }
    EXPECT_TRUE(finished.load());
}

// A conversation between the new key's owner and a peer, over the keyrings' authenticated
// negotiation.
struct Party {
    std::string name;
    std::unique_ptr<CWrappedAuthenticatedNegotiator> negotiator;
    std::deque<std::string> outbox;
};

bool Pump(Party& a, Party& b) {
    for (int round = 0; round < 200; ++round) {
        bool moved = false;
        for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
            if (from->outbox.empty())
                continue;
            const std::string text = from->outbox.front();
            from->outbox.pop_front();
            const std::string rcpt = GetHeaderValue(text, "Rcpt");
            if (rcpt.empty() || rcpt == to->name) {
                to->negotiator->SetPeer(from->name);
                to->negotiator->ProcessMessage(text);
            }
            moved = true;
        }
        if (!moved)
            return true;
    }
    return false;
}

TEST_F(KeyGenWizard, TheNewKeyIsInTheKeyringAndNegotiates) {
    auto model = Make({"MSN"}, false);
    ASSERT_TRUE(model->Next());
    model->SelectScheme(1); // RSA - 1024 bits, quick to make
    model->EditKeyName("Alice at home");
    model->ChooseService(1);
    model->TypeAccount("alice@example.com");
    ASSERT_TRUE(model->Next());
    std::string a = "my long password", b = "my long password";
    model->SetTypedPasswords(a, b);
    ASSERT_TRUE(model->Next());
    FillEntropy(*model);
    ASSERT_TRUE(model->Next());
    TickUntilSettled(*model);
    ASSERT_EQ(model->GenerationState(), CKeyGenWizardModel::Generation::Done);
    ASSERT_TRUE(model->Next());
    const std::string fingerprint = model->FingerprintText();
    ASSERT_EQ(fingerprint.rfind("Keys fingerprint: ", 0), 0u);
    ASSERT_EQ(model->Finish(m_keyring), 2);

    // One secret key, as chosen, open, under the password, with the fingerprint shown.
    ASSERT_EQ(m_keyring.GetCount(), 1u);
    std::unique_ptr<CAbstractAsymKey> own =
        m_keyring.SelectSecretKey("alice@example.com", "MSN", "RSA", 0, false, {}, true);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->GetName(), "Alice at home");
    EXPECT_EQ(own->GetEmail(), "alice@example.com");
    EXPECT_EQ(own->GetService(), "MSN");
    EXPECT_EQ(own->GetCipher(), "RSA");
    EXPECT_EQ(own->GetSize(), 1024u);
    EXPECT_TRUE(own->IsOpen());
    EXPECT_TRUE(own->IsPasswordProtected());
    EXPECT_TRUE(own->IsDefault());
    EXPECT_NE(own->GetId(), kUnknownKeyId);
    EXPECT_EQ("Keys fingerprint: " + own->GetHash(), fingerprint);
    // It is stored: a second keyring loads it, and the password opens it.
    CKrelDoc reloaded;
    ASSERT_TRUE(reloaded.LoadKeyring());
    auto stored = reloaded.SelectSecretKey("alice@example.com", "MSN", "RSA", 0, false, {}, true);
    ASSERT_NE(stored, nullptr);
    EXPECT_FALSE(stored->Open("wrong"));
    EXPECT_TRUE(stored->Open("my long password"));

    // Bob knows nothing of Alice's key; he accepts it when asked, and both agree a key.
    CKrelDoc bobDoc;
    ASSERT_TRUE(bobDoc.AddKey(testsupport::MakeKeyPair("RSA", 1024, 0, "bob@example.com")));
    CKrelDocNegotiatorKeyring aliceKeys(m_keyring);
    CKrelDocNegotiatorKeyring bobKeys(bobDoc);
    int bobAsked = 0;
    CKrelAuthenticatedNegotiatorImpl aliceImpl("RSA", "RSA", kNegotiatorRsa, aliceKeys, nullptr,
                                               [](const CAbstractAsymKey&) { return true; });
    CKrelAuthenticatedNegotiatorImpl bobImpl("RSA", "RSA", kNegotiatorRsa, bobKeys, nullptr,
                                             [&](const CAbstractAsymKey& key) {
                                                 ++bobAsked;
                                                 return key.GetHash() == own->GetHash();
                                             });
    Party alice{"alice@example.com", nullptr, {}};
    Party bob{"bob@example.com", nullptr, {}};
    for (auto [party, impl] : {std::pair{&alice, &aliceImpl}, std::pair{&bob, &bobImpl}}) {
        Party* p = party;
        p->negotiator = std::make_unique<CWrappedAuthenticatedNegotiator>(
            *impl, "RSA", 3, NegotiatorParams{kCipherAes128, p->name, "MSN", {}});
        p->negotiator->SetSendCallback([p](const std::string& text) { p->outbox.push_back(text); });
        p->negotiator->SetPeer(p == &alice ? bob.name : alice.name);
        p->negotiator->Start();
    }
    ASSERT_TRUE(Pump(alice, bob));
    EXPECT_EQ(bobAsked, 1);
    EXPECT_EQ(alice.negotiator->GetResult(), NegotiationResult::Established);
    EXPECT_EQ(bob.negotiator->GetResult(), NegotiationResult::Established);
    ASSERT_TRUE(alice.negotiator->HasKey());
    ASSERT_TRUE(bob.negotiator->HasKey());
    EXPECT_EQ(alice.negotiator->KeyNumber(), bob.negotiator->KeyNumber());
}

} // namespace
} // namespace krel

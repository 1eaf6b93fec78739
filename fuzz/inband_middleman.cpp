// Two real in-band sessions and the network between them in the fuzzer's hands, as a server on
// the path could be: each text one side puts on the wire is delivered, changed or dropped as the
// input says, recorded texts are replayed to either side, texts of the input's own are
// injected, time passes, and the users chat. The two users negotiate anonymously
// (Diffie-Hellman), or with the authenticated negotiator over key pairs they hold (each knowing
// the other's public key, or not).
//
// What must hold: no crash; and while nobody has touched the wire (every text delivered, in
// order, unchanged, nothing added), a conversation whose two sides agreed a key reads every text
// either user writes, exactly as written.

#include "crypto/KrelAuthenticatedNegotiatorImpl.h"
#include "crypto/SymmetricCipherList.h"
#include "fuzz/FuzzGoal.h"
#include "fuzz/UserText.h"
#include "session/DHNegotiator.h"
#include "session/WrappedAuthenticatedNegotiator.h"
#include "session/tests/InbandTestSupport.h"
#include "testsupport/NegotiationKeys.h"

#include <cstdint>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace krel;
using krel::test::Endpoint;

fuzz::CFuzzGoal g_agreed("two sessions agreed a key over an untouched wire");
fuzz::CFuzzGoal g_read("a text read under the agreed key, as its user wrote it");
fuzz::CFuzzGoal g_authenticated("an authenticated key agreed over an untouched wire");
fuzz::CFuzzGoal g_touched("a session took a text that someone on the wire touched");

void Check(bool condition) {
    if (!condition)
        std::abort();
}

const std::string kAlice = "alice@example.com";
const std::string kBob = "bob@example.com";

// The users' key pairs, made once: a key pair takes far longer than a run.
const CKrelKey& KeyOf(const std::string& who) {
    static const auto* keys = [] {
        auto* made = new std::map<std::string, std::unique_ptr<CKrelKey>>();
        for (const std::string& name : {kAlice, kBob})
            (*made)[name] = testsupport::MakeKeyPair("RSA", 1024, 0, name);
        return made;
    }();
    return *keys->at(who);
}

// One user's program: its keyring, and the negotiators it offers (Diffie-Hellman, and
// "Generic" over the keyring when the run is authenticated). A key that arrives unknown is
// taken or refused as the run says.
struct User {
    User(bool authenticated, bool accept) : accept(accept) {
        RegisterDHNegotiator(negotiators);
        if (authenticated)
            RegisterAuthenticatedNegotiator(negotiators, generic);
    }
    testsupport::MemoryKeyring keyring;
    bool accept;
    CKrelAuthenticatedNegotiatorImpl generic{
        "Generic", "",      kNegotiatorGeneric,
        keyring,   nullptr, [this](const CAbstractAsymKey&) { return accept; }};
    AsymmetricNegotiatorList negotiators;
};

const SymmetricCipherList& Ciphers() {
    static const SymmetricCipherList list;
    return list;
}

// The two sides hold the same current key and nothing is on the wire.
bool Agreed(const Endpoint& a, const Endpoint& b) {
    const uint64_t key = a.session->CurrentKeyNumber();
    return key != 0 && key == b.session->CurrentKeyNumber() && a.session->HasKey(key) &&
           b.session->HasKey(key) && a.outbox.empty() && b.outbox.empty();
}

class Run {
public:
    Run(FuzzedDataProvider& input, bool authenticated, bool aliceKnowsBob, bool bobKnowsAlice)
        : m_input(input), m_aliceUser(authenticated, input.ConsumeBool()),
          m_bobUser(authenticated, input.ConsumeBool()), m_authenticated(authenticated) {
        if (authenticated) {
            m_aliceUser.keyring.Add(KeyOf(kAlice).Clone());
            m_bobUser.keyring.Add(KeyOf(kBob).Clone());
            if (aliceKnowsBob)
                m_aliceUser.keyring.Add(testsupport::PublicCopy(KeyOf(kBob)));
            if (bobKnowsAlice)
                m_bobUser.keyring.Add(testsupport::PublicCopy(KeyOf(kAlice)));
        }
        m_alice = std::make_unique<Endpoint>(kAlice, kBob, Ciphers(), m_aliceUser.negotiators,
                                             m_clock, SessionSettings{}, &m_aliceUser.keyring);
        m_bob = std::make_unique<Endpoint>(kBob, kAlice, Ciphers(), m_bobUser.negotiators, m_clock,
                                           SessionSettings{}, &m_bobUser.keyring);
    }

    void Play() {
        (void)m_alice->sender->SendCryptoRequest(kBob, false);
        for (int step = 0; step < 256 && m_input.remaining_bytes() > 0; ++step) {
            switch (m_input.ConsumeIntegralInRange(0, 9)) {
            case 0:
            case 1:
            case 2:
                Deliver(m_input.ConsumeBool() ? *m_alice : *m_bob);
                break;
            case 3:
                Tamper(m_input.ConsumeBool() ? *m_alice : *m_bob);
                break;
            case 4:
                Replay();
                break;
            case 5:
                Inject();
                break;
            case 6:
                m_clock.now += m_input.ConsumeIntegralInRange<int64_t>(0, 600);
                m_alice->session->OnIdle();
                m_bob->session->OnIdle();
                break;
            case 7:
                (void)(m_input.ConsumeBool() ? m_alice : m_bob)
                    ->sender->SendCryptoRequest(m_input.ConsumeBool() ? kBob : kAlice, false);
                break;
            default:
                Chat(m_input.ConsumeBool() ? *m_alice : *m_bob, fuzz::UserText(m_input, 1400));
                break;
            }
        }
        // An untouched conversation: everything still on the wire arrives, then both users
        // write.
        if (m_touched)
            return;
        for (int i = 0; i < 400 && (!m_alice->outbox.empty() || !m_bob->outbox.empty()); ++i)
            Pass(!m_alice->outbox.empty() ? *m_alice : *m_bob);
        Chat(*m_alice, "meet me at noon");
        Chat(*m_bob, "noon it is");
    }

private:
    Endpoint& Other(const Endpoint& side) { return &side == m_alice.get() ? *m_bob : *m_alice; }

    // The next text of a side goes to the other as it is.
    void Pass(Endpoint& from) {
        std::string text = from.outbox.front();
        from.outbox.pop_front();
        m_recorded.push_back(text);
        (void)Other(from).Receive(std::move(text));
    }

    void Deliver(Endpoint& from) {
        if (from.outbox.empty())
            return;
        Pass(from);
    }

    // The next text of a side is changed or dropped on the way.
    void Tamper(Endpoint& from) {
        if (from.outbox.empty())
            return;
        std::string text = from.outbox.front();
        from.outbox.pop_front();
        m_recorded.push_back(text);
        m_touched = true;
        // Positions and indexes take a fixed two bytes of the input, whatever the state.
        const size_t at = m_input.ConsumeIntegral<uint16_t>() % (text.size() + 1);
        switch (m_input.ConsumeIntegralInRange(0, 3)) {
        case 0:
            return; // dropped
        case 1:
            if (at < text.size())
                text[at] = static_cast<char>(text[at] ^ (1 | m_input.ConsumeIntegral<uint8_t>()));
            break;
        case 2:
            text.resize(at);
            break;
        default:
            text.insert(at, m_input.ConsumeRandomLengthString(256));
            break;
        }
        g_touched.Reached();
        (void)Other(from).Receive(std::move(text));
    }

    // A text that went over the wire before is handed to either side again.
    void Replay() {
        if (m_recorded.empty())
            return;
        const size_t index = m_input.ConsumeIntegral<uint16_t>() % m_recorded.size();
        m_touched = true;
        (void)(m_input.ConsumeBool() ? m_alice : m_bob)->Receive(m_recorded[index]);
    }

    // A text of the input's own, as if the peer had sent it.
    void Inject() {
        m_touched = true;
        (void)(m_input.ConsumeBool() ? m_alice : m_bob)
            ->Receive(m_input.ConsumeRandomLengthString(4096), m_input.ConsumeBool());
    }

    // A user writes. While the wire is quiet and untouched and the two sides agree a key, the
    // other side reads it as written; otherwise it joins the wire like any text.
    void Chat(Endpoint& from, const std::string& text) {
        const bool expectRead = !m_touched && Agreed(*m_alice, *m_bob);
        auto [header, body] = from.Encrypt(text);
        if ((from.session->Flags() & CTRL_DO_NOT_FORWARD) != 0) {
            Check(!expectRead);
            return;
        }
        if (!expectRead) {
            from.outbox.push_back(header + body);
            return;
        }
        g_agreed.Reached();
        if (m_authenticated && from.session->GetKeySecurityLevel(
                                   from.session->CurrentKeyNumber()) >= kLevelAuthenticated)
            g_authenticated.Reached();
        m_recorded.push_back(header + body);
        const auto shown = Other(from).Receive(header + body);
        Check(shown.has_value() && *shown == text);
        g_read.Reached();
    }

    FuzzedDataProvider& m_input;
    test::Clock m_clock;
    User m_aliceUser;
    User m_bobUser;
    bool m_authenticated;
    std::unique_ptr<Endpoint> m_alice;
    std::unique_ptr<Endpoint> m_bob;
    std::vector<std::string> m_recorded;
    bool m_touched = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const uint8_t shape = input.ConsumeIntegral<uint8_t>();
    const bool authenticated = (shape & 1) != 0;
    Run run(input, authenticated, (shape & 2) == 0, (shape & 4) == 0);
    run.Play();
    return 0;
}

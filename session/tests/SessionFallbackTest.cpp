/*
 * Tests how a CSession reacts when a key negotiation ends, fails or times out, and how it keeps
 * participant states, stored keys and user notices. The fixture swaps the factories of three
 * negotiator entries so that every negotiator the session creates is either a ScriptedNegotiator,
 * whose outcome the test sets through static fields or Fail, or a KeyedNegotiator, which is
 * Established as soon as it starts. Each test drives one Endpoint and advances its hand-moved
 * clock, so time limits are checked at their exact boundary and one second past it. Results are
 * read back through the session's getters and the Endpoint's recorded sender and notifier.
 */
#include "InbandTestSupport.h"
#include "foundation/HeaderLines.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

using test::Clock;
using test::Endpoint;

// A negotiator whose outcome the test decides.
class ScriptedNegotiator : public CAbstractAsymNegotiator {
public:
    using CAbstractAsymNegotiator::CAbstractAsymNegotiator;
    // Shared by every ScriptedNegotiator: StartEstablished copies them into the new object, so a
    // test sets them before starting one. Being static, they outlive each test, which is why the
    // fixture constructor resets them to Pending and -1.
    static inline NegotiationResult startResult = NegotiationResult::Pending;
    static inline int startError = -1;
    // Incremented by the fixture's factory on each creation; as a static it accumulates over every
    // test in the process.
    static inline int created = 0;
    // Changes the negotiator's own result without telling the session, which only notices when
    // OnNegotiationEnd or HandleNegotiatorResult is called.
    void Fail(int error) {
        m_result = NegotiationResult::Failed;
        m_errorCode = error;
    }

protected:
    // The start outcome comes from the statics, so with the default Pending the negotiator stays
    // unfinished until Fail or a time-out.
    void StartEstablished() override {
        m_result = startResult;
        m_errorCode = startError;
    }
    // Both openings send a minimal Hello so that starting the negotiator puts a message on the
    // Endpoint's sender.
    void SendOpeningGroup() override { SendNegotiationMessage("MessageType: Hello"); }
    void SendOpening() override { SendNegotiationMessage("MessageType: Hello"); }
    void OnStateMessage(const std::string&) override {}
    void OnGroupMessage(const std::string&) override {}
    void OnPairMessage(const std::string&) override {}
    void OnEstablishedMessage(const std::string&) override {}
};

// A negotiator that "agrees" a fixed key at once, as a key-agreement negotiator does at its end.
class KeyedNegotiator : public CAbstractAsymNegotiator {
public:
    using CAbstractAsymNegotiator::CAbstractAsymNegotiator;
    // The number under which the session must file the agreed key; the key-storage test checks it
    // after the start.
    static inline uint64_t keyNumber = 0x5eed;

protected:
    // Builds an encryptor and a decryptor for the session's cipher id from one fixed key, marks
    // itself Established, then reports key established, current key number and session level in
    // that order, which is what makes the session store the key and take over the cipher objects.
    void StartEstablished() override {
        SymmetricCipherList list;
        const uint8_t key[16] = {7};
        m_encryptor = list.CreateCipher(CipherId(), true, key, sizeof key);
        m_decryptor = list.CreateCipher(CipherId(), false, key, sizeof key);
        m_keyNumber = keyNumber;
        m_result = NegotiationResult::Established;
        NotifyNegotiationEvent(kEventKeyEstablished, 0, {});
        NotifyNegotiationEvent(kEventCurrentKeyNumber, m_keyNumber, {});
        NotifyNegotiationEvent(kEventSessionLevel, static_cast<uint64_t>(Level()), {});
    }
    void SendOpeningGroup() override {}
    void SendOpening() override {}
    void OnStateMessage(const std::string&) override {}
    void OnGroupMessage(const std::string&) override {}
    void OnPairMessage(const std::string&) override {}
    void OnEstablishedMessage(const std::string&) override {}
};

class SessionFallback : public ::testing::Test {
protected:
    // Hooks the Diffie-Hellman, RSA and generic entries: each creates a ScriptedNegotiator and
    // reports itself usable for any pair of addresses. The cast relies on the list holding
    // HookedNegotiatorEntry objects. The Endpoint is built only after the hooks are in place.
    SessionFallback() {
        for (int id : {kNegotiatorDiffieHellman, kNegotiatorRsa, kNegotiatorGeneric}) {
            auto* entry = static_cast<HookedNegotiatorEntry*>(negotiators.FindEntryById(id));
            entry->SetFactory([](const std::string& name, int level, const NegotiatorParams& p) {
                ++ScriptedNegotiator::created;
                return std::make_unique<ScriptedNegotiator>(name, level, p);
            });
            entry->SetUsableProbe([](const std::string&, const std::string&) { return true; });
        }
        ScriptedNegotiator::startResult = NegotiationResult::Pending;
        ScriptedNegotiator::startError = -1;
        side = std::make_unique<Endpoint>("alice@example.com", "bob@example.com", ciphers,
                                          negotiators, clock);
    }
    // Always refers to the current side, so after Table replaces side it reaches the new session.
    CSession& S() { return *side->session; }

    Clock clock;
    SymmetricCipherList ciphers;
    AsymmetricNegotiatorList negotiators;
    std::unique_ptr<Endpoint> side;
};

// Each row creates a negotiator with the given flags, starts it, fails it with error 2 and calls
// OnNegotiationEnd. For example the first row, RSA with AES-128 and no reply, expects
// Diffie-Hellman as replacement, still AES-128, not started and nothing finished; the reply row on
// Diffie-Hellman expects None, started at once and one finish.
TEST_F(SessionFallback, Table) {
    struct Case {
        const char* what;
        // With -1 no negotiator is created, so OnNegotiationEnd runs with none and the session
        // settles for clear text.
        int negotiator; // -1: none
        int cipher;
        bool group;
        bool reply;
        // expected
        int newNegotiator; // -1: none
        int newCipher;
        bool started;
        // The value Finished() must return after the end is handled.
        int finished;
    };
    const Case cases[] = {
        {"authenticated falls to Diffie-Hellman", kNegotiatorRsa, kCipherAes128, false, false,
         kNegotiatorDiffieHellman, kCipherAes128, false, 0},
        {"plug-in id falls to Diffie-Hellman", kNegotiatorGeneric, kCipherCast128, false, true,
         kNegotiatorDiffieHellman, kCipherCast128, true, 0},
        {"Diffie-Hellman falls to None", kNegotiatorDiffieHellman, kCipherAes128, false, false,
         kNegotiatorNone, -1, false, 0},
        {"authenticated without cipher falls to None", kNegotiatorRsa, -1, false, false,
         kNegotiatorNone, -1, false, 0},
        {"None with the reply flag settles at once", kNegotiatorDiffieHellman, kCipherAes128, false,
         true, kNegotiatorNone, -1, true, 1},
        {"a failed group negotiation is not replaced", kNegotiatorDiffieHellman, kCipherAes128,
         true, false, -1, -1, false, 0},
        {"no negotiator settles clear text", -1, kCipherAes128, false, false, -1, -1, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh Endpoint per row, so no negotiator, cipher or user state leaks from the previous
        // row.
        side = std::make_unique<Endpoint>("alice@example.com", "bob@example.com", ciphers,
                                          negotiators, clock);
        // A third participant at encrypted level, which the group row expects to be lowered to
        // unencrypted.
        S().SetUserState("carol@example.com", kLevelEncrypted);
        S().SetCipherId(c.cipher);
        if (c.negotiator != -1) {
            auto& negotiator = S().CreateNegotiator(c.negotiator, {});
            negotiator.SetGroup(c.group);
            negotiator.SetReply(c.reply);
            S().StartNegotiator();
            // Failing only after StartNegotiator overwrites the Pending start result with Failed
            // and code 2.
            static_cast<ScriptedNegotiator&>(negotiator).Fail(2);
        }
        S().OnNegotiationEnd();
        EXPECT_EQ(S().NegotiatorId(), c.newNegotiator);
        EXPECT_EQ(S().CipherId(), c.newCipher);
        EXPECT_EQ(S().Finished(), c.finished);
        // No replacement means the session holds no negotiator object at all, so the remaining
        // checks do not apply.
        if (c.newNegotiator == -1) {
            EXPECT_EQ(S().Negotiator(), nullptr);
            continue;
        }
        ASSERT_NE(S().Negotiator(), nullptr);
        EXPECT_EQ(S().Negotiator()->IsStarted(), c.started);
        // The replacement inherits the failed negotiator's reply flag.
        EXPECT_EQ(S().Negotiator()->IsReply(), c.reply);
        if (c.group) {
            EXPECT_EQ(S().GetUserState(S().FindUser("carol@example.com")), kLevelUnencrypted);
        }
    }
}

// After a failure handled through HandleNegotiatorResult the session falls to None without
// starting it; the peer's StateReply must start it first and then settle, with exactly one
// answering message, itself a StateReply.
TEST_F(SessionFallback, AnUnstartedReplacementStartsBeforeItsFirstMessage) {
    S().SetCipherId(kCipherAes128);
    auto& negotiator = S().CreateNegotiator(kNegotiatorDiffieHellman, {});
    S().StartNegotiator();
    static_cast<ScriptedNegotiator&>(negotiator).Fail(2);
    S().HandleNegotiatorResult(NegotiationResult::Failed);
    ASSERT_EQ(S().NegotiatorId(), kNegotiatorNone);
    ASSERT_FALSE(S().Negotiator()->IsStarted());
    EXPECT_EQ(S().GetPeerState(), kLevelUnencrypted);
    // Taken before the peer's message so only the answer to it is counted.
    const size_t sent = side->sender->sent.size();
    side->Receive("MIME-Version: 1.0\r\nContent-Type: text/x-velmar\r\nMessageType: StateReply\r\n"
                  "State: None\r\nVia: Krel Lite-MSN 2.2.2.5\r\n\r\n");
    EXPECT_TRUE(S().Negotiator()->IsStarted());
    EXPECT_EQ(S().Finished(), 1);
    ASSERT_EQ(side->sender->sent.size(), sent + 1);
    EXPECT_EQ(GetHeaderValue(side->sender->sent.back(), "MessageType"), "StateReply");
}

// The negotiation time-out is a strict limit: at kTimeoutSeconds the idle step still waits, one
// second later it ends the wait with kNegotiationTimedOut and lowers the peer to unencrypted.
TEST_F(SessionFallback, ASilentPeerTimesOutOnTheIdleStep) {
    S().SetCipherId(kCipherAes128);
    // A return of 0 means the request was sent, which opens the request wait that
    // IsRequestWaitOver reports on.
    ASSERT_EQ(side->sender->SendCryptoRequest(side->peer, false), 0);
    S().CreateNegotiator(kNegotiatorDiffieHellman, {});
    S().StartNegotiator();
    EXPECT_FALSE(S().IsRequestWaitOver());
    clock.now += CAbstractAsymNegotiator::kTimeoutSeconds;
    S().OnIdle();
    EXPECT_FALSE(S().IsRequestWaitOver()); // exactly 45 s: still waiting
    clock.now += 1;
    S().OnIdle();
    EXPECT_TRUE(S().IsRequestWaitOver());
    EXPECT_EQ(S().Negotiator()->ErrorCode(), kNegotiationTimedOut);
    EXPECT_EQ(S().GetPeerState(), kLevelUnencrypted);
    // The time-out does not fall back.
    EXPECT_EQ(S().NegotiatorId(), kNegotiatorDiffieHellman);
}

// No idle step here: IsRequestWaitOver reads the clock itself. At exactly kRequestWaitSeconds it
// still holds; one second more releases.
TEST_F(SessionFallback, RequestWithoutNegotiatorStopsHoldingAfterTwelveSeconds) {
    ASSERT_EQ(side->sender->SendCryptoRequest(side->peer, false), 0);
    clock.now += CSession::kRequestWaitSeconds;
    EXPECT_FALSE(S().IsRequestWaitOver());
    clock.now += 1;
    EXPECT_TRUE(S().IsRequestWaitOver());
}

// The client's held messages are never held for ever: every kind of pending request ends by
// itself when only IsRequestWaitOver is asked (no idle step).
TEST_F(SessionFallback, EveryRequestWaitIsBounded) {
    // A negotiator that was created but never started has no time-out of its own.
    ASSERT_EQ(side->sender->SendCryptoRequest(side->peer, false), 0);
    // Created but never started: the wait still ends one second past kTimeoutSeconds, and
    // afterwards no request counts as pending.
    S().CreateNegotiator(kNegotiatorDiffieHellman, {});
    clock.now += CAbstractAsymNegotiator::kTimeoutSeconds;
    EXPECT_FALSE(S().IsRequestWaitOver());
    clock.now += 1;
    EXPECT_TRUE(S().IsRequestWaitOver());
    EXPECT_FALSE(S().IsRequestPending());

    // A started one that never hears back times out when the wait is asked about.
    ASSERT_EQ(side->sender->SendCryptoRequest(side->peer, false), 0);
    // Started and silent: asking about the wait applies the negotiator's time-out too, leaving
    // kNegotiationTimedOut as its error code.
    S().CreateNegotiator(kNegotiatorDiffieHellman, {});
    S().StartNegotiator();
    clock.now += CAbstractAsymNegotiator::kTimeoutSeconds;
    EXPECT_FALSE(S().IsRequestWaitOver());
    clock.now += 1;
    EXPECT_TRUE(S().IsRequestWaitOver());
    EXPECT_EQ(S().Negotiator()->ErrorCode(), kNegotiationTimedOut);
}

// KeyedNegotiator settles at start, so the session begins finished with no wait; each newcomer
// then asked in holds messages until its state is known, it leaves, the request wait passes, or
// encryption is off.
TEST_F(SessionFallback, ANewcomerToAnEncryptedConversationIsWaitedForBoundedly) {
    auto* entry =
        static_cast<HookedNegotiatorEntry*>(negotiators.FindEntryById(kNegotiatorDiffieHellman));
    entry->SetFactory([](const std::string& name, int level, const NegotiatorParams& p) {
        return std::make_unique<KeyedNegotiator>(name, level, p);
    });
    S().SetCipherId(kCipherAes128);
    S().CreateNegotiator(kNegotiatorDiffieHellman, {});
    S().StartNegotiator();
    ASSERT_EQ(S().Finished(), 1);
    ASSERT_TRUE(S().IsRequestWaitOver());

    // Asked in but silent: held for the request wait, then released.
    S().SetUserState("carol@example.com", kStateUnknown);
    ASSERT_EQ(side->sender->SendCryptoRequest("carol@example.com", true), 0);
    clock.now += CSession::kRequestWaitSeconds;
    EXPECT_FALSE(S().IsRequestWaitOver());
    clock.now += 1;
    EXPECT_TRUE(S().IsRequestWaitOver());

    // Released as soon as the newcomer's state is known (it has the key) ...
    S().SetUserState("dave@example.com", kStateUnknown);
    ASSERT_EQ(side->sender->SendCryptoRequest("dave@example.com", true), 0);
    clock.now += 1;
    // One second is well inside the request wait, so the later release comes from the state change
    // and not from the clock.
    EXPECT_FALSE(S().IsRequestWaitOver());
    S().SetUserState("dave@example.com", kLevelEncrypted);
    EXPECT_TRUE(S().IsRequestWaitOver());

    // ... or when it leaves.
    S().SetUserState("erin@example.com", kStateUnknown);
    ASSERT_EQ(side->sender->SendCryptoRequest("erin@example.com", true), 0);
    EXPECT_FALSE(S().IsRequestWaitOver());
    S().RemoveUser("erin@example.com");
    EXPECT_TRUE(S().IsRequestWaitOver());

    // A conversation whose encryption was dropped has no key to wait for.
    S().DisableEncryption(false);
    S().SetUserState("frank@example.com", kStateUnknown);
    ASSERT_EQ(side->sender->SendCryptoRequest("frank@example.com", true), 0);
    EXPECT_TRUE(S().IsRequestWaitOver());
}

// Five bad-signature events inside one alert interval give a single alert but five close calls;
// once kAlertIntervalSeconds has passed, the event carrying 1 raises a second alert and adds no
// close.
TEST_F(SessionFallback, BadSignatureIsANonBlockingRateLimitedAlert) {
    S().CreateNegotiator(kNegotiatorRsa, {});
    for (int i = 0; i < 5; ++i)
        S().OnGUIUpdate({kEventBadSignature, 0, "bob@example.com", nullptr});
    EXPECT_EQ(side->notifier.alerts, std::vector<std::string>{Text(kTextBadSignature)});
    EXPECT_EQ(side->notifier.closes, 5);
    clock.now += CSession::kAlertIntervalSeconds;
    S().OnGUIUpdate({kEventBadSignature, 1, "bob@example.com", nullptr});
    EXPECT_EQ(side->notifier.alerts.size(), 2u);
    EXPECT_EQ(side->notifier.closes, 5);
}

// Each event carries the negotiator it comes from.
TEST_F(SessionFallback, StoredKeysAndEvents) {
    S().SetCipherId(kCipherAes128);
    auto& negotiator = S().CreateNegotiator(kNegotiatorDiffieHellman, {});
    // Without cipher objects nothing is stored.
    S().OnGUIUpdate({kEventKeyEstablished, 0, {}, &negotiator});
    EXPECT_FALSE(S().HasKey(0));
    // For a key number never stored, the lookups give Twofish-128 and the unencrypted level.
    EXPECT_EQ(S().GetKeyCipherId(0x1234), kCipherTwofish128);
    EXPECT_EQ(S().GetKeySecurityLevel(0x1234), kLevelUnencrypted);
    S().OnGUIUpdate({kEventCurrentKeyNumber, 0x1234, {}, &negotiator});
    EXPECT_EQ(S().CurrentKeyNumber(), 0x1234u);
    S().OnGUIUpdate({kEventSessionLevel, kLevelEncrypted, {}, &negotiator});
    EXPECT_EQ(S().Level(), kLevelEncrypted);
    S().OnGUIUpdate({kEventPeerLevel, kLevelEncrypted, "bob@example.com", &negotiator});
    EXPECT_EQ(S().GetPeerState(), kLevelEncrypted);
    // The encrypted notice names the peer, then the negotiator and cipher in brackets.
    EXPECT_TRUE(
        side->notifier.Has(kNoticeEncrypted, FormatText(kTextStateEncrypted, "bob@example.com") +
                                                 "\n(Diffie-Hellman / AES-128 bits)"));
    // Disabling from inside the negotiator waits until it has returned.
    S().OnGUIUpdate({kEventDisableEncryption, 0, {}, &negotiator});
    EXPECT_EQ(S().Negotiator(), &negotiator);
    S().FeedNegotiator("MessageType: x\r\n\r\n");
    EXPECT_EQ(S().NegotiatorId(), kNegotiatorNone);
    EXPECT_EQ(S().Finished(), 1);
    EXPECT_EQ(S().CurrentKeyNumber(), 0u);
    EXPECT_TRUE(side->notifier.Has(kNoticeCryptoDisabled, Text(kTextCryptoDisabledInGroup)));
}

TEST_F(SessionFallback, AgreedKeysAreStoredOnceUnderTheirNumber) {
    auto* entry =
        static_cast<HookedNegotiatorEntry*>(negotiators.FindEntryById(kNegotiatorDiffieHellman));
    entry->SetFactory([](const std::string& name, int level, const NegotiatorParams& p) {
        return std::make_unique<KeyedNegotiator>(name, level, p);
    });
    S().SetCipherId(kCipherCast128);
    S().CreateNegotiator(kNegotiatorDiffieHellman, {});
    S().StartNegotiator();
    EXPECT_EQ(S().Finished(), 1);
    EXPECT_EQ(S().Level(), kLevelEncrypted);
    EXPECT_EQ(S().CurrentKeyNumber(), 0x5eedu);
    ASSERT_NE(S().CurrentEncryptor(), nullptr);
    EXPECT_EQ(S().GetKeyCipherId(0x5eed), kCipherCast128);
    EXPECT_EQ(S().GetKeySecurityLevel(0x5eed), kLevelEncrypted);
    // Storing moved the cipher objects to the session, so the negotiator no longer holds a key.
    EXPECT_FALSE(S().Negotiator()->HasKey()); // the session owns the cipher objects now
    const CryptoPP::BlockCipher* first = S().CurrentEncryptor();

    // The same number again keeps the first entry; the negotiator keeps its own objects.
    S().SetCipherId(kCipherAes128);
    // A second negotiator agreeing the same number, started directly and stored by hand: the first
    // entry wins, so the encryptor pointer and Cast-128 stay although the session now asks for
    // AES-128, and the second keeps its own objects.
    auto& second = S().CreateNegotiator(kNegotiatorDiffieHellman, {});
    second.Start();
    S().StoreNegotiatedKey(second);
    EXPECT_EQ(S().CurrentEncryptor(), first);
    EXPECT_EQ(S().GetKeyCipherId(0x5eed), kCipherCast128);
    EXPECT_TRUE(second.HasKey());
}

// Setting a state for one's own address returns 0 and adds no user. Colour indices run 0 to 3 in
// joining order; the fifth user gets -1 until a slot frees up.
TEST(SessionParticipants, StatesColoursAndLabels) {
    Clock clock;
    SymmetricCipherList ciphers;
    AsymmetricNegotiatorList negotiators;
    Endpoint side("me@example.com", "", ciphers, negotiators, clock);
    CSession& s = *side.session;
    EXPECT_EQ(s.GetPeerState(), kStateUnknown); // no current peer
    EXPECT_EQ(s.SetUserState("me@example.com", 2), 0);
    EXPECT_EQ(s.GetUserCount(), 0);
    for (const char* name : {"a", "b", "c", "d", "e"})
        s.SetUserState(name, kLevelEncrypted);
    EXPECT_EQ(s.User(3).colorIndex, 3);
    EXPECT_EQ(s.User(4).colorIndex, -1); // all four in use
    s.RemoveUser("a");
    // With the last argument true, "e" takes the index 0 that removing "a" released.
    s.SetUserStateAt(s.FindUser("e"), kLevelEncrypted, true);
    EXPECT_EQ(s.User(s.FindUser("e")).colorIndex, 0);
    EXPECT_EQ(s.CountEncryptedUsers(), 4);
    // Only four users remain, so index 7 is out of range.
    EXPECT_THROW((void)s.User(7), std::out_of_range);

    s.SetUserState("f", kStateUnknown);
    EXPECT_FALSE(s.IsUserStateOverdue(s.FindUser("f")));
    // Unlike the request waits, overdue is reached at exactly kUserStateOverdueSeconds.
    clock.now += CSession::kUserStateOverdueSeconds;
    EXPECT_TRUE(s.IsUserStateOverdue(s.FindUser("f")));

    // Both four-part strings display as the same three-part text whatever their second part; a
    // three-part string is left unchanged.
    EXPECT_EQ(CSession::ProgramDisplayText("Krel Lite-MSN 2.2.2.5"), "Krel Lite-MSN 2.2.5");
    EXPECT_EQ(CSession::ProgramDisplayText("Krel Lite-MSN 2.0.2.5"), "Krel Lite-MSN 2.2.5");
    EXPECT_EQ(CSession::ProgramDisplayText("Krel 2.2.5"), "Krel 2.2.5");
    // A user who is not the current peer gets the short label; as current peer with a Via the
    // label gains placeholder fields and the program text, and SetLabelText("-") returns it to the
    // short form.
    EXPECT_EQ(s.GetUserLabel(s.FindUser("b")), "b (MSN)");
    s.SetCurrentPeer("b");
    s.SetPeerVia("Krel Lite-MSN 2.2.2.5");
    EXPECT_EQ(s.GetUserLabel(s.FindUser("b")), "b (MSN / - / - / Krel Lite-MSN 2.2.5)");
    s.SetLabelText("-");
    EXPECT_EQ(s.GetUserLabel(s.FindUser("b")), "b (MSN)");
}

// With smart balloons on, state changes are held until FlushUserStateMessages; three peers turning
// encrypted within the group window yield one group notice tagged with the session's id.
TEST(SessionNotices, GroupBurstGivesOneNoticeAndHeldNoticesFlushInOrder) {
    Clock clock;
    SymmetricCipherList ciphers;
    AsymmetricNegotiatorList negotiators;
    SessionSettings smart;
    smart.smartBalloons = true;
    Endpoint side("me@example.com", "a", ciphers, negotiators, clock, smart);
    CSession& s = *side.session;
    for (const char* peer : {"a", "b", "c"}) {
        s.SetCurrentPeer(peer);
        s.SetUserState(peer, kStateUnknown);
        s.OnSecurityStateChanged(kLevelEncrypted, true, 0);
    }
    EXPECT_TRUE(side.notifier.notices.empty()); // held until the first text arrives
    s.FlushUserStateMessages();
    ASSERT_EQ(side.notifier.notices.size(), 1u);
    EXPECT_EQ(side.notifier.notices[0].kind, kNoticeGroupEncrypted);
    EXPECT_EQ(side.notifier.notices[0].sessionId, s.SessionId()); // the conversation it is about
    EXPECT_NE(s.SessionId(), 0U);
    EXPECT_EQ(side.notifier.notices[0].text,
              FormatText(kTextStateEncrypted, Text(kTextGroupChat).c_str()));
    // One second past the group window, so the next change is shown at once as a notice for that
    // single peer.
    clock.now += CSession::kGroupNoticeSeconds + 1;
    s.SetCurrentPeer("d");
    s.OnSecurityStateChanged(kLevelEncrypted, true, 0);
    ASSERT_EQ(side.notifier.notices.size(), 2u);
    EXPECT_EQ(side.notifier.notices[1].text, FormatText(kTextStateEncrypted, "d"));
}

} // namespace
} // namespace krel

/*
 * Exercises the session's inband control protocol from end to end. It checks the exact bytes of
 * control messages built by the sender and negotiation between two endpoints whose outboxes `Pump`
 * empties into each other. It also covers encryption and decryption of chat texts under keys
 * injected without negotiation, and how the parser treats each kind of incoming message. The
 * fixture owns the cipher list, negotiator list and clock that every endpoint shares, and
 * `MakeAlice` and `MakeBob` must both run before `InstallSharedKey`, which dereferences both
 * endpoints. `ScriptedNegotiator` takes the place of a key-agreement negotiator whose outcome a
 * test sets through static fields.
 */
#include "InbandTestSupport.h"
#include "foundation/Base64.h"
#include "foundation/HeaderLines.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "session/NoneNegotiator.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

using test::Clock;
using test::Endpoint;
using test::Pump;

// A negotiator whose outcome the test decides; it stands for the key-agreement negotiators.
class ScriptedNegotiator : public CAbstractAsymNegotiator {
public:
    using CAbstractAsymNegotiator::CAbstractAsymNegotiator;
    // Static, so every `ScriptedNegotiator` reads the same values, and they keep any value a test
    // assigns into later tests; a test must set them before a negotiator reaches
    // `StartEstablished`.
    static inline NegotiationResult nextResult = NegotiationResult::Pending;
    static inline int nextError = -1;

protected:
    // Copies the scripted outcome into the base members; every other override is empty, so this
    // negotiator never puts a message on the wire.
    void StartEstablished() override {
        m_result = nextResult;
        m_errorCode = nextError;
    }
    void SendOpeningGroup() override {}
    void SendOpening() override {}
    void OnStateMessage(const std::string&) override {}
    void OnGroupMessage(const std::string&) override {}
    void OnPairMessage(const std::string&) override {}
    void OnEstablishedMessage(const std::string&) override {}
};

// Builds `ScriptedNegotiator` instances with the name, level and parameters the list entry passes
// in, matching the entry's factory signature.
HookedNegotiatorEntry::Factory ScriptedFactory() {
    return [](const std::string& name, int level, const NegotiatorParams& params) {
        return std::make_unique<ScriptedNegotiator>(name, level, params);
    };
}

// The `static_cast` requires that the entry for `id` is a `HookedNegotiatorEntry`, and the pointer
// is used unchecked, so `id` must exist in `list`. The probe ignores both arguments and returns
// the fixed flag, which decides whether the negotiator is offered in a request.
void WireScripted(AsymmetricNegotiatorList& list, int id, bool usable) {
    auto* entry = static_cast<HookedNegotiatorEntry*>(list.FindEntryById(id));
    entry->SetFactory(ScriptedFactory());
    entry->SetUsableProbe([usable](const std::string&, const std::string&) { return usable; });
}

// Both directions come from the same key bytes, so text one side encrypts under this storage
// decrypts on the other. `negotiatorId` is set to Diffie-Hellman whatever `cipherId` is.
BlockTransformationStorage KeyFor(const SymmetricCipherList& ciphers, int cipherId,
                                  const std::string& key, int level = kLevelEncrypted) {
    BlockTransformationStorage storage;
    storage.negotiatorId = kNegotiatorDiffieHellman;
    storage.level = level;
    storage.cipherId = cipherId;
    // The ciphers take raw bytes; the 16-character test keys give 16 bytes for the 128-bit
    // ciphers.
    const auto* bytes = reinterpret_cast<const uint8_t*>(key.data());
    storage.encryptor = ciphers.CreateCipher(cipherId, true, bytes, key.size());
    storage.decryptor = ciphers.CreateCipher(cipherId, false, bytes, key.size());
    return storage;
}

class InbandProtocol : public ::testing::Test {
protected:
    // Only this fixture's shared list is changed; lists built inside a test keep their defaults.
    InbandProtocol() {
        // Until the key-agreement negotiators exist, the conversations settle on "None".
        negotiators.SetEnabled(kNegotiatorDiffieHellman, false);
    }

    // alice sorts lower than bob.
    Endpoint& MakeAlice(SessionSettings settings = {}) {
        // Calling this again replaces the previous endpoint and its session; every endpoint built
        // here shares the fixture's lists and clock.
        alice = std::make_unique<Endpoint>("alice@example.com", "bob@example.com", ciphers,
                                           negotiators, clock, settings);
        return *alice;
    }
    Endpoint& MakeBob(SessionSettings settings = {}) {
        bob = std::make_unique<Endpoint>("bob@example.com", "alice@example.com", ciphers,
                                         negotiators, clock, settings);
        return *bob;
    }
    // Same number and same key bytes on both sides, then made current, so texts cross in either
    // direction without any negotiation.
    void InstallSharedKey(uint64_t number, int cipherId, int level = kLevelEncrypted) {
        const std::string key = "0123456789abcdef";
        alice->session->InstallKey(number, KeyFor(ciphers, cipherId, key, level));
        bob->session->InstallKey(number, KeyFor(ciphers, cipherId, key, level));
        alice->session->SetCurrentKeyNumber(number);
        bob->session->SetCurrentKeyNumber(number);
    }

    Clock clock;
    SymmetricCipherList ciphers;
    AsymmetricNegotiatorList negotiators;
    std::unique_ptr<Endpoint> alice;
    std::unique_ptr<Endpoint> bob;
};

// ---- golden bytes ----

TEST_F(InbandProtocol, GoldenControlMessagesWithTheDefaultLists) {
    // A list of its own, untouched by the fixture constructor, so Diffie-Hellman stays enabled
    // here.
    AsymmetricNegotiatorList defaults;
    WireScripted(defaults, kNegotiatorDiffieHellman, true);
    WireScripted(defaults, kNegotiatorRsa, false);
    WireScripted(defaults, kNegotiatorGeneric, false);
    // This endpoint uses `defaults`, not the fixture's list, so only the probes wired above decide
    // what is offered.
    Endpoint a("alice@example.com", "bob@example.com", ciphers, defaults, clock);
    const std::string head = "MIME-Version: 1.0\r\nContent-Type: text/x-velmar\r\n";
    const std::string via = "Via: Krel Lite-MSN 2.2.2.5\r\n\r\n";

    // With only Diffie-Hellman usable, the offer is Diffie-Hellman followed by None, and the
    // symmetric list follows the default preference order.
    EXPECT_EQ(a.sender->BuildCryptoRequest("bob@example.com", false),
              head +
                  "Rcpt: bob@example.com\r\nMessageType: CryptoRequest\r\n"
                  "AsymmetricCipher: Diffie-Hellman; None;\r\n"
                  "SymmetricCipher: AES-128; 3DES-128; Serpent-128; CAST-128; Twofish-128;\r\n" +
                  via);

    // With an own key, the authenticated negotiators lead by descending id.
    WireScripted(defaults, kNegotiatorRsa, true);
    WireScripted(defaults, kNegotiatorGeneric, true);
    // An empty recipient still produces a `Rcpt:` line, with an empty value.
    EXPECT_EQ(a.sender->BuildCryptoRequest("", false),
              head +
                  "Rcpt: \r\nMessageType: CryptoRequest\r\n"
                  "AsymmetricCipher: Generic; RSA; Diffie-Hellman; None;\r\n"
                  "SymmetricCipher: AES-128; 3DES-128; Serpent-128; CAST-128; Twofish-128;\r\n" +
                  via);

    // Key providers join when the plug-ins have some for the addressee.
    SessionServices services;
    services.ciphers = &ciphers;
    services.negotiators = &defaults;
    // Returns a provider name only for bob and an empty string for anyone else; the reply to bob
    // therefore carries a `KeyProviders` line.
    services.keyProviders = [](const std::string& rcpt) {
        return rcpt == "bob@example.com" ? std::string("PkiKeyring") : std::string();
    };
    std::deque<std::string> outbox;
    auto wire = std::make_unique<test::WireSender>(outbox);
    auto* sender = wire.get();
    // Ownership of the wire sender moves into the session, so `sender` is kept as a raw pointer
    // and stays valid only while `withProviders` lives.
    CSession withProviders(services, "MSN", "alice@example.com", std::move(wire));
    // Once a cipher and a negotiator are chosen, the reply and the multi request name only those
    // instead of the full preference lists.
    withProviders.SetCipherId(kCipherSerpent128);
    withProviders.CreateNegotiator(kNegotiatorDiffieHellman, {});
    EXPECT_EQ(sender->BuildCryptoReply("bob@example.com"),
              head +
                  "Rcpt: bob@example.com\r\nMessageType: CryptoReply\r\n"
                  "AsymmetricCipher: Diffie-Hellman;\r\nSymmetricCipher: Serpent-128;\r\n"
                  "KeyProviders: PkiKeyring\r\n" +
                  via);
    EXPECT_EQ(sender->BuildCryptoRequest("bob@example.com", true),
              head +
                  "Rcpt: bob@example.com\r\nMessageType: MultiCryptoRequest\r\n"
                  "AsymmetricCipher: Diffie-Hellman;\r\nSymmetricCipher: Serpent-128;\r\n" +
                  via);
    // Unlike the request and reply, this message has no `Rcpt` line.
    EXPECT_EQ(sender->BuildCipherNotAvailable(),
              head + "MessageType: CipherNotAvailable\r\n" + via);

    // The drop token proves the session key; it is fresh every time.
    const std::string key = "fedcba9876543210";
    // The drop token is built under the current key, so a key must be installed and made current
    // first.
    withProviders.InstallKey(0x77, KeyFor(ciphers, kCipherAes128, key));
    withProviders.SetCurrentKeyNumber(0x77);
    for (const bool accepted : {true, false}) {
        const std::string drop = sender->BuildCryptoDrop(accepted);
        // 31 is the length of "MessageType: CryptoDrop\r\nAuth: ": 25 for the first line including
        // CRLF, plus 6 for "Auth: ".
        ASSERT_EQ(drop.substr(0, head.size() + 31), head + "MessageType: CryptoDrop\r\nAuth: ");
        const std::string token = GetHeaderValue(drop, "Auth");
        // 32 bytes in Base64 need 32 × 4 / 3 ≈ 42.7 characters, rounded up to 43 when the padding
        // is left off.
        EXPECT_EQ(token.size(), 43u); // two AES blocks in unpadded Base64
        EXPECT_EQ(drop, head + "MessageType: CryptoDrop\r\nAuth: " + token + "\r\n" + via);
        // The token checks out only against the word matching its `accepted` flag, under the
        // decryptor of the same key.
        EXPECT_TRUE(CheckPasswordRecord(withProviders.CurrentDecryptor(), token,
                                        accepted ? "CryptoDropAccepted" : "CryptoDropRefused"));
    }

    // The flags the adapter receives: 1 for requests and drops, 0 for the others.
    ASSERT_EQ(sender->SendCryptoRequest("bob@example.com", false), 0);
    ASSERT_EQ(sender->SendCryptoReply("bob@example.com"), 0);
    ASSERT_EQ(sender->SendCipherNotAvailable(), 0);
    ASSERT_EQ(sender->SendCryptoDrop(true), 0);
    EXPECT_EQ(sender->flags, (std::vector<int>{1, 0, 0, 1}));
    // With `fail` set, `SendRaw` still records the text but returns 0, and the send method reports
    // that as -1; on success `SendRaw` returns 1 and the send methods return 0.
    sender->fail = true;
    EXPECT_EQ(sender->SendCryptoReply("bob@example.com"), -1);
}

// The None negotiator answers its own start with a single `StateReply` carrying `State: None` and
// no `Rcpt` line.
TEST_F(InbandProtocol, NegotiationMessagesOfTheNullNegotiator) {
    MakeAlice();
    alice->session->CreateNegotiator(kNegotiatorNone, {});
    alice->session->StartNegotiator();
    ASSERT_EQ(alice->sender->sent.size(), 1u);
    EXPECT_EQ(alice->sender->sent[0],
              "MIME-Version: 1.0\r\nContent-Type: text/x-velmar\r\nMessageType: StateReply\r\n"
              "State: None\r\nVia: Krel Lite-MSN 2.2.2.5\r\n\r\n");
}

// ---- two sessions over the wire ----

TEST_F(InbandProtocol, RequestReplyAndTheNullNegotiatorSettleLevelOne) {
    // Alice's request is delivered by `Pump`; until bob's reply arrives, her request wait is not
    // over.
    MakeAlice();
    MakeBob();
    ASSERT_EQ(alice->sender->SendCryptoRequest(alice->peer, false), 0);
    EXPECT_FALSE(alice->session->IsRequestWaitOver()); // the client's texts wait
    ASSERT_TRUE(Pump(*alice, *bob));

    // Bob answers with his reply and then the `StateReply` of the None negotiator he created for
    // it.
    ASSERT_EQ(bob->sender->sent.size(), 2u);
    EXPECT_EQ(GetHeaderValue(bob->sender->sent[0], "MessageType"), "CryptoReply");
    EXPECT_EQ(GetHeaderValue(bob->sender->sent[1], "MessageType"), "StateReply");
    // Both sides must end identically: None negotiator, finished, unencrypted on both levels, a
    // notice naming the peer, and the peer known to run the program.
    for (Endpoint* side : {alice.get(), bob.get()}) {
        SCOPED_TRACE(side->name);
        ASSERT_NE(side->session->Negotiator(), nullptr);
        EXPECT_EQ(side->session->NegotiatorId(), kNegotiatorNone);
        EXPECT_EQ(side->session->Finished(), 1);
        EXPECT_EQ(side->session->Level(), kLevelUnencrypted);
        EXPECT_EQ(side->session->GetPeerState(), kLevelUnencrypted);
        EXPECT_TRUE(side->session->IsRequestWaitOver());
        EXPECT_TRUE(side->notifier.Has(kNoticeUnencrypted,
                                       FormatText(kTextStateUnencrypted, side->peer.c_str())));
        EXPECT_TRUE(side->session->PeerHasProgram());
    }
    // `IsReply` is true on the side that received the reply, which is the requester alice, and
    // false on bob, who answered.
    EXPECT_TRUE(alice->session->Negotiator()->IsReply());
    EXPECT_FALSE(bob->session->Negotiator()->IsReply());
    // Both chose the same cipher: the best of both preference lists.
    EXPECT_EQ(alice->session->CipherId(), kCipherAes128);
    EXPECT_EQ(bob->session->CipherId(), kCipherAes128);

    // Clear texts flow unchanged in level 1.
    auto [header, body] = alice->Encrypt("hi bob");
    EXPECT_EQ(body, "hi bob");
    EXPECT_EQ(bob->Receive(header + body), "hi bob");
}

// Alice already holds a cipher and a None negotiator, so her multi request names only those. Bob
// answers with `StateRequest`, and alice's last message is her `StateReply`.
TEST_F(InbandProtocol, GroupStartOfTheNullNegotiatorIsAnsweredByStateReply) {
    MakeAlice();
    MakeBob();
    alice->session->SetCipherId(kCipherAes128);
    alice->session->CreateNegotiator(kNegotiatorNone, {});
    // The `true` argument selects the multi request.
    ASSERT_EQ(alice->sender->SendCryptoRequest("", true), 0); // empty Rcpt: for everyone
    ASSERT_TRUE(Pump(*alice, *bob));
    ASSERT_NE(bob->session->Negotiator(), nullptr);
    EXPECT_TRUE(bob->session->Negotiator()->IsGroup());
    ASSERT_EQ(bob->sender->sent.size(), 1u);
    EXPECT_EQ(GetHeaderValue(bob->sender->sent[0], "MessageType"), "StateRequest");
    EXPECT_EQ(GetHeaderValue(alice->sender->sent.back(), "MessageType"), "StateReply");
    EXPECT_EQ(bob->session->GetPeerState(), kLevelUnencrypted);
    EXPECT_EQ(alice->session->GetPeerState(), kLevelUnencrypted);
}

TEST_F(InbandProtocol, SimultaneousRequestsEndOnTheSameChoice) {
    // Different preferences on both sides: whoever answers decides, and exactly one answers.
    SymmetricCipherList bobCiphers;
    // Bob gets a list of his own so his preferences differ from alice's fixture list.
    bobCiphers.SetOrder(0, bobCiphers.FindOrderPosition(0)); // Twofish first for bob
    MakeAlice();
    // Built directly, because `MakeBob` would hand bob the fixture's cipher list.
    bob = std::make_unique<Endpoint>("bob@example.com", "alice@example.com", bobCiphers,
                                     negotiators, clock);
    // Both requests are queued before anything is delivered, so each side receives the other's
    // request while its own is still open.
    ASSERT_EQ(alice->sender->SendCryptoRequest(alice->peer, false), 0);
    ASSERT_EQ(bob->sender->SendCryptoRequest(bob->peer, false), 0);
    ASSERT_TRUE(Pump(*alice, *bob));

    // Counts every `CryptoReply` either side sent; one means the crossing requests were resolved
    // to a single answer.
    int replies = 0;
    for (Endpoint* side : {alice.get(), bob.get()})
        for (const auto& text : side->sender->sent)
            replies += GetHeaderValue(text, "MessageType") == "CryptoReply";
    EXPECT_EQ(replies, 1);
    // alice sorts lower, so she answered: her preference (AES first) decides.
    EXPECT_FALSE(alice->session->Negotiator()->IsReply());
    EXPECT_TRUE(bob->session->Negotiator()->IsReply());
    EXPECT_EQ(alice->session->CipherId(), bob->session->CipherId());
    EXPECT_EQ(alice->session->NegotiatorId(), bob->session->NegotiatorId());
    EXPECT_EQ(alice->session->Finished(), 1);
    EXPECT_EQ(bob->session->Finished(), 1);
}

// Runs the round trip once for each cipher id in the instantiation below.
class CipherRoundTrip : public InbandProtocol, public ::testing::WithParamInterface<int> {};

TEST_P(CipherRoundTrip, TextsEncryptedAndDecryptedUnderAnInjectedKey) {
    MakeAlice();
    MakeBob();
    // 0xabcdef0123 must appear in the `KeyNum` header as "abcdef0123": lower-case hex without the
    // leading zeros of the 64-bit value.
    const uint64_t number = 0x0000'00ab'cdef'0123ULL;
    InstallSharedKey(number, GetParam());
    for (const std::string& text :
         {std::string("x"), std::string("Hello, Bob! \xc3\xa9t\xc3\xa9"), std::string(3000, 'q')}) {
        auto [header, body] = alice->Encrypt(text);
        EXPECT_EQ(alice->session->Flags(), 0);
        EXPECT_EQ(GetHeaderValue(header, "KeyNum"), "abcdef0123");
        EXPECT_EQ(GetHeaderValue(header, "Via"), "Krel Lite-MSN 2.2.2.5");
        // A single character could turn up in the encrypted body by chance, so only longer texts
        // are checked for absence.
        if (text.size() > 1) {
            EXPECT_EQ(body.find(text), std::string::npos);
        }
        EXPECT_EQ(bob->Receive(header + body), text);
        // `LastLevel` reports the level at which the most recent incoming message arrived.
        EXPECT_EQ(bob->session->Parser().LastLevel(), kLevelEncrypted);
    }
    EXPECT_EQ(bob->session->GetPeerState(), kLevelEncrypted);
}

INSTANTIATE_TEST_SUITE_P(FiveCiphers, CipherRoundTrip,
                         ::testing::Values(kCipherTwofish128, kCipherAes128, kCipherCast128,
                                           kCipherSerpent128, kCipher3Des128));

TEST_F(InbandProtocol, KeyNumbersAreLowerCaseHexWithoutLeadingZeros) {
    MakeAlice();
    MakeBob();
    // Upper-case hex digits come out lower case, 1 stays one digit, and the largest 64-bit value
    // gives sixteen f's.
    const struct {
        uint64_t number;
        const char* text;
    } cases[] = {{0x1A2B, "1a2b"}, {1, "1"}, {0xFFFFFFFFFFFFFFFFULL, "ffffffffffffffff"}};
    for (const auto& c : cases) {
        // Each pass makes its own number current, so after the loop the current key is
        // 0xFFFFFFFFFFFFFFFF.
        alice->session->InstallKey(c.number, KeyFor(ciphers, kCipherAes128, "0123456789abcdef"));
        alice->session->SetCurrentKeyNumber(c.number);
        auto [header, body] = alice->Encrypt("t");
        EXPECT_EQ(GetHeaderValue(header, "KeyNum"), c.text);
    }
    // An empty header block gets the lines where a reader finds them.
    std::string header;
    // `EncryptOutgoing` is called with a completely empty header string; it must still insert
    // `KeyNum` and end the block with a blank line.
    CDataBuffer body(std::string_view("t"));
    alice->session->Parser().EncryptOutgoing(header, body, false);
    EXPECT_EQ(GetHeaderValue(header, "KeyNum"), "ffffffffffffffff");
    EXPECT_TRUE(header.ends_with("\r\n\r\n"));
}

TEST_F(InbandProtocol, TamperedUnknownKeyAndUnknownCipherGiveTheirTexts) {
    MakeAlice();
    MakeBob();
    InstallSharedKey(0x42, kCipherAes128);
    auto [header, body] = alice->Encrypt("secret text");

    std::string tampered = body;
    // Replaces the character at index 5 with 'A', or with 'B' if it already is 'A', so the body
    // always changes.
    tampered[5] = tampered[5] == 'A' ? 'B' : 'A';
    const auto shown = bob->Receive(header + tampered);
    ASSERT_TRUE(shown.has_value());
    // Alice's key is shared, so the only fault is the tampering, and bob reports an invalid
    // message at the unencrypted level.
    EXPECT_EQ(*shown, Text(kTextMessageNotValid)); // the damaged bytes never reach the client
    EXPECT_EQ(bob->session->Parser().LastLevel(), kLevelUnencrypted);

    // A key number bob does not hold: he has a negotiator, so the key is unknown.
    std::string otherHeader = header;
    // Bob holds no key 0x99; because he now has a negotiator, the failure is reported as an
    // unknown key.
    SetHeaderValue(otherHeader, "KeyNum", "99");
    bob->session->CreateNegotiator(kNegotiatorNone, {});
    EXPECT_EQ(bob->Receive(otherHeader + body), Text(kTextUnknownKey));

    // Without any negotiator the cipher itself is unknown.
    MakeBob();
    EXPECT_EQ(bob->Receive(header + body), Text(kTextUnknownCipher));
}

TEST_F(InbandProtocol, BinaryBodiesUseTheKeyTheyName) {
    MakeAlice();
    MakeBob();
    // Bob's current key is 0xB under a different cipher, so decryption succeeds only if the parser
    // takes the key named by `KeyNum`, 0xA.
    InstallSharedKey(0xA, kCipherTwofish128);
    // bob has moved on to a newer key; alice still sends under the old one.
    bob->session->InstallKey(0xB, KeyFor(ciphers, kCipherAes128, "a newer key 1234"));
    bob->session->SetCurrentKeyNumber(0xB);
    for (const size_t length : {size_t{5}, size_t{16}, size_t{37}}) {
        // Bytes 0, 7, 14 and so on; the first is always a NUL, so the body is not a C string.
        std::string plain(length, '\0');
        for (size_t i = 0; i < length; ++i)
            plain[i] = static_cast<char>(i * 7);
        std::string header = "MIME-Version: 1.0\r\n\r\n";
        CDataBuffer body(std::string_view{plain});
        alice->session->Parser().EncryptOutgoing(header, body, true);
        // In binary mode the encrypted body keeps the plain length, for 5 and 37 bytes as well as
        // for one full block of 16.
        ASSERT_EQ(body.Length(), length);
        EXPECT_NE(body.View(), plain);
        // Copies taken before `ProcessIncoming` rewrites the header and body in place.
        std::string unknownHeader = header;
        CDataBuffer unknownBody = body;
        // `ProcessIncoming` is called directly rather than through `Receive`, which would set the
        // peer itself.
        bob->session->SetCurrentPeer(bob->peer);
        bob->session->Parser().ProcessIncoming(header, body, true, false);
        EXPECT_EQ(body.View(), plain);
        EXPECT_EQ(bob->session->Flags() & CTRL_DO_NOT_FORWARD, 0);

        // An unknown key number drops the body.
        SetHeaderValue(unknownHeader, "KeyNum", "c");
        bob->session->Parser().ProcessIncoming(unknownHeader, unknownBody, true, false);
        EXPECT_TRUE(unknownBody.IsEmpty());
        EXPECT_NE(bob->session->Flags() & CTRL_DO_NOT_FORWARD, 0);
    }
}

TEST_F(InbandProtocol, OutgoingTextThatCannotBeEncryptedIsBlocked) {
    MakeAlice();
    // A current key number with no installed cipher object behind it.
    alice->session->SetCurrentKeyNumber(0x5); // no cipher object for it
    auto [header, body] = alice->Encrypt("must not leak");
    EXPECT_EQ(body, Text(kTextMessageBlocked));
    EXPECT_EQ(alice->session->Flags() & CTRL_DO_NOT_FORWARD, CTRL_DO_NOT_FORWARD);
    // A negative result means `KeyNum` is absent from the header.
    EXPECT_LT(FindHeaderValue(header, "KeyNum"), 0);
}

TEST_F(InbandProtocol, DiscardUnencryptedBlocksBothWays) {
    SessionSettings discard;
    discard.discardUnencrypted = true;
    MakeAlice(discard);
    MakeBob(discard);
    auto [header, body] = alice->Encrypt("clear");
    EXPECT_EQ(body, Text(kTextMessageBlocked));
    EXPECT_NE(alice->session->Flags() & CTRL_DO_NOT_FORWARD, 0);
    // A clear text arriving while clear texts are discarded is swallowed, so `Receive` returns
    // nothing.
    EXPECT_EQ(bob->Receive("MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\nclear"),
              std::nullopt);
}

// ---- the incoming decision table ----

TEST_F(InbandProtocol, ForeignRcptChangesNothingButTheFlag) {
    MakeBob();
    // The `KeyNum` in a message for someone else must not overwrite this value.
    bob->session->SetReceivedKeyNumber(0x77);
    bob->Receive("MIME-Version: 1.0\r\nContent-Type: text/x-velmar\r\nRcpt: carol@example.com\r\n"
                 "MessageType: CryptoRequest\r\nAsymmetricCipher: None;\r\n"
                 "SymmetricCipher: AES-128;\r\nKeyNum: 12\r\nVia: Krel Lite-MSN 2.2.2.5\r\n\r\n");
    // `NOT_FOR_ME` also keeps `Receive` from feeding the header to the negotiator, so no
    // negotiator is created and nothing is sent.
    EXPECT_EQ(bob->lastFlags, CTRL_DO_NOT_FORWARD | CTRL_NOT_FOR_ME);
    EXPECT_EQ(bob->session->Negotiator(), nullptr);
    EXPECT_TRUE(bob->sender->sent.empty());
    EXPECT_EQ(bob->session->ReceivedKeyNumber(), 0x77u);
}

// Records each message a hook sees; the text appended on the way out shows that hooks run on the
// plain text before encryption, since bob decrypts the suffix.
class RecordingHook : public CMessageProcessingHook {
public:
    void ProcessOutgoing(MessageHookContext& c) override {
        seen.push_back("out:" + c.body + "|" + c.sender + "|" + Join(c.participants));
        c.body += " (signed)";
    }
    void ProcessIncoming(MessageHookContext& c) override {
        seen.push_back("in:" + c.body + "|" + c.sender + "|" + Join(c.participants) + "|" +
                       std::to_string(c.level));
    }
    // Every name is followed by a comma, including the last.
    static std::string Join(const std::vector<std::string>& names) {
        std::string out;
        for (const auto& n : names)
            out += n + ",";
        return out;
    }
    std::vector<std::string> seen;
};

TEST_F(InbandProtocol, MessageHooksSeeThePlainText) {
    RecordingHook hook;
    MakeAlice();
    MakeBob();
    InstallSharedKey(0x10, kCipherSerpent128);
    // The hooks are part of the services: rebuild both sides with them.
    SessionServices services = alice->session->Services();
    services.messageHooks = {&hook};
    std::deque<std::string> outbox;
    CSession withHooks(services, "MSN", "alice@example.com/home",
                       std::make_unique<test::WireSender>(outbox));
    // Participants carry resource suffixes here, yet the recorded sender and participants appear
    // without "/home" and "/phone".
    withHooks.SetCurrentPeer("zed@example.com/phone");
    withHooks.SetUserState("zed@example.com/phone", kStateUnknown);
    withHooks.SetUserState("bob@example.com", kStateUnknown);
    // Same number, cipher and key bytes as `InstallSharedKey`, so bob can decrypt what this
    // session sends.
    withHooks.InstallKey(0x10, KeyFor(ciphers, kCipherSerpent128, "0123456789abcdef"));
    withHooks.SetCurrentKeyNumber(0x10);

    std::string header = "MIME-Version: 1.0\r\n\r\n";
    std::string body = "hello";
    withHooks.Parser().ProcessOutgoingText(header, body);
    ASSERT_EQ(hook.seen.size(), 1u);
    EXPECT_EQ(hook.seen[0], "out:hello|alice@example.com|bob@example.com,zed@example.com,");
    EXPECT_EQ(bob->Receive(header + body), "hello (signed)");

    auto [h2, b2] = bob->Encrypt("back");
    std::string h = h2;
    std::string b = b2;
    // The incoming hook gets the decrypted body, with the current peer as sender.
    withHooks.Parser().ProcessIncomingText(h, b, false);
    EXPECT_EQ(b, "back");
    EXPECT_EQ(hook.seen.back(), "in:back|zed@example.com|bob@example.com,zed@example.com,|1");
    // With the fourth argument false, no hook runs: the record stays at two entries.
    withHooks.Parser().ProcessIncomingText(h, b, false, false);
    EXPECT_EQ(hook.seen.size(), 2u);
}

TEST_F(InbandProtocol, OwnContentTypeIsNeverForwardedAndUnknownTypesAreIgnored) {
    MakeBob();
    // The program's own content type with an unknown message type is swallowed without any answer
    // or negotiator.
    EXPECT_EQ(bob->Receive("MIME-Version: 1.0\r\nContent-Type: text/x-velmar\r\n"
                           "MessageType: Teleport\r\n\r\nbody"),
              std::nullopt);
    EXPECT_EQ(bob->lastFlags, CTRL_DO_NOT_FORWARD);
    EXPECT_TRUE(bob->sender->sent.empty());
    EXPECT_EQ(bob->session->Negotiator(), nullptr);
    // The type is compared exactly.
    EXPECT_EQ(bob->Receive("MIME-Version: 1.0\r\nContent-Type: Text/X-Velmar\r\n\r\nhi"), "hi");
}

// The same message is tried twice: once when the peer's level is already known and once while a
// request is open.
TEST_F(InbandProtocol, CipherNotAvailableCountsOnlyWhileThePeerIsUnknown) {
    const std::string cna = "MIME-Version: 1.0\r\nContent-Type: text/x-velmar\r\n"
                            "MessageType: CipherNotAvailable\r\nVia: Krel Lite-MSN 2.2.2.5\r\n\r\n";
    MakeAlice();
    alice->session->SetPeerState(kLevelEncrypted);
    alice->Receive(cna);
    EXPECT_EQ(alice->session->GetPeerState(), kLevelEncrypted);
    EXPECT_EQ(alice->session->Finished(), 0);

    MakeAlice();
    ASSERT_EQ(alice->sender->SendCryptoRequest(alice->peer, false), 0);
    alice->Receive(cna);
    EXPECT_EQ(alice->session->GetPeerState(), kLevelUnencrypted);
    EXPECT_TRUE(alice->notifier.Has(kNoticeUnencrypted,
                                    FormatText(kTextCipherUnavailable, "bob@example.com")));
    // Settled in clear text: no negotiator was invented, and the held texts may go.
    EXPECT_EQ(alice->session->Negotiator(), nullptr);
    EXPECT_EQ(alice->session->Finished(), 1);
    // No cipher was chosen, so `CipherId` is -1.
    EXPECT_EQ(alice->session->CipherId(), -1);
    EXPECT_TRUE(alice->session->IsRequestWaitOver());
}

TEST_F(InbandProtocol, SecondCryptoRequestIsIgnored) {
    MakeAlice();
    MakeBob();
    ASSERT_EQ(alice->sender->SendCryptoRequest(alice->peer, false), 0);
    // Copies the first piece of the request before `Pump` empties the outbox; the request is short
    // enough to fit in one piece.
    const std::string request = alice->outbox.front();
    ASSERT_TRUE(Pump(*alice, *bob));
    const size_t sent = bob->sender->sent.size();
    CAbstractAsymNegotiator* negotiator = bob->session->Negotiator();
    // Delivering the same request again produces no new message and keeps the existing negotiator
    // object.
    bob->Receive(request);
    EXPECT_EQ(bob->sender->sent.size(), sent);
    EXPECT_EQ(bob->session->Negotiator(), negotiator);
}

TEST_F(InbandProtocol, MultiCryptoRequestWithAnUnknownCipher) {
    MakeBob();
    // Adds carol as an encrypted participant, so the group reset must cover her too.
    bob->session->SetUserState("carol@example.com", kLevelEncrypted);
    bob->Receive("MIME-Version: 1.0\r\nContent-Type: text/x-velmar\r\nRcpt: \r\n"
                 "MessageType: MultiCryptoRequest\r\nAsymmetricCipher: None;\r\n"
                 "SymmetricCipher: Blowfish-448;\r\nVia: Krel Lite-MSN 2.2.2.5\r\n\r\n");
    ASSERT_EQ(bob->sender->sent.size(), 1u);
    EXPECT_EQ(GetHeaderValue(bob->sender->sent[0], "MessageType"), "CipherNotAvailable");
    EXPECT_TRUE(bob->notifier.Has(
        kNoticeUnencrypted, FormatText(kTextCipherUnavailable, Text(kTextGroupChat).c_str())));
    // Every user, bob's peer and carol alike, ends up unencrypted.
    for (int i = 0; i < bob->session->GetUserCount(); ++i)
        EXPECT_EQ(bob->session->GetUserState(i), kLevelUnencrypted);
    EXPECT_EQ(bob->session->Finished(), 1);
}

TEST_F(InbandProtocol, CryptoReplyNamingAnUnknownNegotiatorDropsToClearText) {
    MakeAlice();
    ASSERT_EQ(alice->sender->SendCryptoRequest(alice->peer, false), 0);
    // The reply names a negotiator alice does not know, so she answers `CipherNotAvailable` and
    // drops to clear text.
    alice->Receive("MIME-Version: 1.0\r\nContent-Type: text/x-velmar\r\nRcpt: alice@example.com\r\n"
                   "MessageType: CryptoReply\r\nAsymmetricCipher: Quantum;\r\n"
                   "SymmetricCipher: AES-128;\r\nVia: Krel Lite-MSN 2.2.2.5\r\n\r\n");
    EXPECT_EQ(GetHeaderValue(alice->sender->sent.back(), "MessageType"), "CipherNotAvailable");
    EXPECT_EQ(alice->session->GetPeerState(), kLevelUnencrypted);
    EXPECT_TRUE(alice->notifier.Has(kNoticeUnencrypted,
                                    FormatText(kTextCipherUnavailable, "bob@example.com")));
}

TEST_F(InbandProtocol, CryptoDropNeedsAValidToken) {
    MakeAlice();
    MakeBob();
    InstallSharedKey(0x99, kCipherAes128);
    // Preconditions for a drop: another encrypted participant, an encrypted peer, and a drop under
    // way.
    alice->session->SetUserState("carol@example.com", kLevelEncrypted);
    alice->session->SetPeerState(kLevelEncrypted);
    alice->session->SetDropUnderWay(true);

    // A token made under another key has no effect.
    std::string forged = bob->sender->BuildCryptoDrop(true);
    SetHeaderValue(
        forged, "Auth",
        MakePasswordRecord(KeyFor(ciphers, kCipherAes128, "another key 0000").encryptor.get(),
                           "CryptoDropAccepted"));
    alice->Receive(forged);
    EXPECT_EQ(alice->lastFlags & CTRL_CRYPTO_DROPPED, 0);

    alice->Receive(bob->sender->BuildCryptoDrop(true));
    EXPECT_NE(alice->lastFlags & CTRL_CRYPTO_DROPPED, 0);
    // Carol is still encrypted, so the conversation is not finished even though bob's drop was
    // accepted.
    EXPECT_EQ(alice->session->Finished(), 0); // carol has not accepted yet
}

TEST_F(InbandProtocol, ClearTextsInAnEncryptedConversationAreFlagged) {
    MakeBob();
    // Brings bob into an encrypted conversation: a started None negotiator, the session level set
    // by a GUI event, and an encrypted peer.
    bob->session->CreateNegotiator(kNegotiatorNone, {});
    bob->session->StartNegotiator();
    bob->session->OnGUIUpdate({kEventSessionLevel, kLevelEncrypted, {}, nullptr});
    bob->session->SetPeerState(kLevelEncrypted);
    // "Via" without "KeyNum" is clear text too.
    for (const char* header : {"MIME-Version: 1.0\r\nContent-Type: text/plain\r\n\r\n",
                               "MIME-Version: 1.0\r\nContent-Type: text/plain\r\n"
                               "Via: Krel Lite-MSN 2.2.2.5\r\n\r\n"}) {
        // The clear body is shown wrapped in the arrival warning text, and the warning flag is
        // set.
        const auto shown = bob->Receive(std::string(header) + "psst");
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(*shown, FormatText(kTextArrivedUnencrypted, "psst"));
        EXPECT_NE(bob->lastFlags & CTRL_UNENCRYPTED_WARNING, 0);
    }
}

TEST_F(InbandProtocol, VersionMismatchIsReportedOnce) {
    MakeBob();
    // A peer version different from the own; the same message is delivered twice.
    const std::string text = "MIME-Version: 1.0\r\nContent-Type: text/x-velmar\r\n"
                             "MessageType: Nothing\r\nVia: Krel Lite-MSN 3.0.0.1\r\n\r\n";
    bob->Receive(text);
    bob->Receive(text);
    int warnings = 0;
    for (const auto& n : bob->notifier.notices)
        warnings += n.kind == kNoticeVersionMismatch;
    EXPECT_EQ(warnings, 1);
    // The notice names the own version, the sender alice taken from the current peer, and the
    // peer's `Via` value.
    EXPECT_TRUE(bob->notifier.Has(kNoticeVersionMismatch,
                                  FormatText(kTextVersionWarning, "Krel Lite-MSN 2.2.5",
                                             "alice@example.com", "Krel Lite-MSN 3.0.0.1")));
}

} // namespace
} // namespace krel

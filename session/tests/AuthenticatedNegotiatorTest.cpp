// The authenticated negotiator between two and three parties over the keyring's built-in
// implementations: known keys, keys asked for and accepted or refused, tampered signatures,
// session keys that arrive before the peer's key, a newcomer accepted by every member, and the
// scheme filter of "RSA".

#include "InbandTestSupport.h"
#include "NegotiationKeys.h"
#include "TempHome.h"
#include "crypto/AuthenticatedNegotiatorInterface.h"
#include "crypto/KrelAuthenticatedNegotiatorImpl.h"
#include "crypto/KrelDoc.h"
#include "crypto/KrelDocNegotiatorKeyring.h"
#include "crypto/SymmetricCipherList.h"
#include "foundation/Base64.h"
#include "foundation/HeaderLines.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "session/DHNegotiator.h"
#include "session/WrappedAuthenticatedNegotiator.h"

#include <deque>
#include <gtest/gtest.h>
#include <map>

namespace krel {
namespace {

using testsupport::MakeKeyPair;
using testsupport::MemoryKeyring;
using testsupport::PublicCopy;

// Holds the three arguments of one event callback, so HasEvent can later look for an exact code,
// value and text triple.
struct Event {
    int code;
    uint64_t value;
    std::string text;
};

// One user: a keyring, the negotiator implementation over it, and one negotiator.
struct Party {
    // The callbacks given here capture this, so a Party must stay where it was built. The ask
    // callback stores a clone of each key it is asked about in asked and answers with accept as it
    // stands at that moment, so a test may set accept after construction. impl is declared after
    // keyring, accept and asked, so all three exist before impl is built with them.
    Party(std::string own, const std::string& implName, const std::string& filter, int id)
        : name(std::move(own)), implName(implName),
          impl(implName, filter, id, keyring, nullptr, [this](const CAbstractAsymKey& key) {
              asked.push_back(key.Clone());
              return accept;
          }) {}

    // Replaces any earlier negotiator with a fresh one over impl. Its sent texts only land in
    // outbox, so nothing reaches another party until Pump or Deliver moves them. Group mode and
    // the peer are set here, before the test calls Start.
    void Make(const std::string& peer, bool group = false) {
        negotiator = std::make_unique<CWrappedAuthenticatedNegotiator>(
            impl, impl.GetName(), 3, NegotiatorParams{kCipherAes128, name, "MSN", {}});
        negotiator->SetSendCallback([this](const std::string& text) { outbox.push_back(text); });
        negotiator->SetEventCallback([this](int code, uint64_t value, const std::string& text) {
            events.push_back({code, value, text});
        });
        negotiator->SetGroup(group);
        negotiator->SetPeer(peer);
    }
    // The type header's name is the implementation name plus "-MessageType", for example
    // Generic-MessageType when implName is Generic.
    std::string Type(const std::string& text) const {
        return GetHeaderValue(text, implName + "-MessageType");
    }
    // Matches only when all three fields are equal, so a test can tell, for example, level 1 from
    // level 3 for the same peer.
    bool HasEvent(int code, uint64_t value, const std::string& text) const {
        for (const auto& e : events)
            if (e.code == code && e.value == value && e.text == text)
                return true;
        return false;
    }
    // Counts only texts that Pump has already moved into sent; texts still waiting in outbox are
    // not counted. With rcpt "*" any recipient matches, including a text without a Rcpt header.
    // Each match adds its bool, so the sum is the number of matches.
    int CountSent(const std::string& type, const std::string& rcpt = "*") const {
        int n = 0;
        for (const auto& text : sent)
            n += Type(text) == type && (rcpt == "*" || GetHeaderValue(text, "Rcpt") == rcpt);
        return n;
    }

    // The party's address. Deliver compares it with a text's Rcpt header and hands it to the
    // receiver as the peer.
    std::string name;
    std::string implName;
    MemoryKeyring keyring;
    // The answer the ask callback gives for an unknown or changed key. The default is to accept.
    bool accept = true;
    // Clones of the keys the implementation asked about, in the order asked, so a test can check
    // the email, size and id the user would be shown.
    std::vector<std::unique_ptr<CAbstractAsymKey>> asked;
    CKrelAuthenticatedNegotiatorImpl impl;
    std::unique_ptr<CWrappedAuthenticatedNegotiator> negotiator;
    // Texts the negotiator produced that no one has received yet. Pump takes them from the front.
    std::deque<std::string> outbox;
    // Texts as they left the party. Pump stores a text here before tamper changes it, so tests see
    // the unchanged copy.
    std::vector<std::string> sent;
    std::vector<Event> events;
};

// Changes a message on its way (a header value's bytes).
using Tamper = std::function<void(const Party& from, std::string& text)>;

// A text as the receiving side's parser lets it through: a message for someone else stops.
void Deliver(const Party& from, Party& to, const std::string& text) {
    // A text without a Rcpt header reaches every receiver. Any other value must equal the
    // receiver's name exactly, or the text is dropped.
    const std::string rcpt = GetHeaderValue(text, "Rcpt");
    if (!rcpt.empty() && rcpt != to.name)
        return;
    // The sender becomes the receiver's peer before each text, so in a three-party conversation
    // each message is credited to the party that sent it.
    to.negotiator->SetPeer(from.name);
    to.negotiator->ProcessMessage(text);
}

// Every party's messages go to every other party, as in a conversation, until all is quiet.
bool Pump(const std::vector<Party*>& parties, const Tamper& tamper = {}) {
    // Each round takes at most one text from each outbox, in the order the parties are listed. A
    // party later in the list may already answer in the same round. After 200 rounds it gives up
    // and returns false, so a negotiation that never goes quiet fails the test instead of hanging.
    for (int round = 0; round < 200; ++round) {
        bool moved = false;
        for (Party* from : parties) {
            if (from->outbox.empty())
                continue;
            std::string text = from->outbox.front();
            from->outbox.pop_front();
            from->sent.push_back(text);
            if (tamper)
                tamper(*from, text);
            // Broadcast as in a conversation: every other party is offered the text, and Deliver
            // drops those addressed to someone else.
            for (Party* to : parties)
                if (to != from)
                    Deliver(*from, *to, text);
            moved = true;
        }
        // A round in which no outbox held anything means every reply has been delivered.
        if (!moved)
            return true;
    }
    return false;
}

// Flips one bit of the signature in a header, keeping its Base64 form.
void FlipSignature(std::string& text, const std::string& header) {
    // The signature is decoded, one bit (0x10) of its middle byte is flipped, and it is encoded
    // again. For a 256-byte signature that is byte 128. The header stays valid Base64 while its
    // bytes differ. A failed ASSERT here returns only from this helper.
    std::string signature = Base64Decode(GetHeaderValue(text, header));
    ASSERT_FALSE(signature.empty());
    signature[signature.size() / 2] ^= 0x10;
    SetHeaderValue(text, header, Base64Encode(signature));
}

class AuthenticatedNegotiation : public ::testing::Test {
protected:
    // The keys are made once for the whole suite and shared by every test. rsa1024-bob is a
    // second, different key under bob's email, used where bob's key must be one the other side
    // does not hold.
    static void SetUpTestSuite() {
        keys = new std::map<std::string, std::unique_ptr<CKrelKey>>();
        for (const char* who : {"alice", "bob", "carol"})
            (*keys)[std::string("rsa-") + who] =
                MakeKeyPair("RSA", 2048, 0, std::string(who) + "@example.com");
        for (const char* who : {"alice", "bob"}) {
            (*keys)[std::string("ecp-") + who] =
                MakeKeyPair("ECP", 256, 0, std::string(who) + "@example.com");
            (*keys)[std::string("elgamal-") + who] =
                MakeKeyPair("ElGamal/DSA", 0, 1024, std::string(who) + "@example.com");
        }
        (*keys)["rsa1024-bob"] = MakeKeyPair("RSA", 1024, 0, "bob@example.com");
    }
    static void TearDownTestSuite() {
        delete keys;
        keys = nullptr;
    }
    // map::at throws for a name that was never generated, so a mistyped key name fails loudly.
    static const CKrelKey& Key(const std::string& name) { return *keys->at(name); }
    // Own adds a full clone, private part included. Knows adds only the public copy, as a peer's
    // key would be held.
    static void Own(Party& party, const std::string& key) { party.keyring.Add(Key(key).Clone()); }
    static void Knows(Party& party, const std::string& key) {
        party.keyring.Add(PublicCopy(Key(key)));
    }
    // The two negotiators hold the same key: what one encrypts the other decrypts.
    static void ExpectSameKey(Party& a, Party& b) {
        ASSERT_TRUE(a.negotiator->HasKey());
        ASSERT_TRUE(b.negotiator->HasKey());
        EXPECT_EQ(a.negotiator->KeyNumber(), b.negotiator->KeyNumber());
        // The agreed key is checked in use, not only by number: a block sealed by a's encryptor
        // must be opened unchanged by b's decryptor.
        uint8_t block[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        uint8_t sealed[16];
        uint8_t opened[16];
        a.negotiator->Encryptor()->ProcessBlock(block, sealed);
        b.negotiator->Decryptor()->ProcessBlock(sealed, opened);
        EXPECT_EQ(0, std::memcmp(block, opened, sizeof block));
    }

    static std::map<std::string, std::unique_ptr<CKrelKey>>* keys;
    // gtest builds the fixture anew for each test, so these parties start every test with empty
    // keyrings, outboxes and events.
    Party alice{"alice@example.com", "Generic", "", 600};
    Party bob{"bob@example.com", "Generic", "", 600};
    Party carol{"carol@example.com", "Generic", "", 600};
};
std::map<std::string, std::unique_ptr<CKrelKey>>* AuthenticatedNegotiation::keys = nullptr;

TEST_F(AuthenticatedNegotiation, KnownKeysOfEverySchemeReachLevel3) {
    // Parties local to each iteration, so every scheme starts without keys, events or sent texts
    // left over from the previous one.
    for (const std::string scheme : {"rsa", "ecp", "elgamal"}) {
        SCOPED_TRACE(scheme);
        Party a{"alice@example.com", "Generic", "", 600};
        Party b{"bob@example.com", "Generic", "", 600};
        Own(a, scheme + "-alice");
        Knows(a, scheme + "-bob");
        Own(b, scheme + "-bob");
        Knows(b, scheme + "-alice");
        a.Make(b.name);
        b.Make(a.name);
        // Both sides start before any delivery, so each sends its own opening and the two cross.
        a.negotiator->Start();
        b.negotiator->Start();
        ASSERT_TRUE(Pump({&a, &b}));
        for (Party* p : {&a, &b}) {
            SCOPED_TRACE(p->name);
            EXPECT_EQ(p->negotiator->GetResult(), NegotiationResult::Established);
            EXPECT_TRUE(p->asked.empty());
            // Short form only: each names its key, sends its half and confirms.
            ASSERT_EQ(p->sent.size(), 3u);
            EXPECT_EQ(p->Type(p->sent[0]), "PublicKeyExchange");
            EXPECT_EQ(GetHeaderValue(p->sent[0], "Generic-PubKey"), "");
            EXPECT_EQ(p->Type(p->sent[1]), "SessionKey");
            EXPECT_EQ(p->Type(p->sent[2]), "State");
        }
        ExpectSameKey(a, b);
        EXPECT_TRUE(a.HasEvent(kEventPeerKeySlot, 1, b.name));
        EXPECT_TRUE(a.HasEvent(kEventPeerLevel, 3, b.name));
        EXPECT_TRUE(b.HasEvent(kEventPeerLevel, 3, a.name));
        const std::string cipher = Key(scheme + "-bob").GetCipher();
        // With a peer given, the name reported is the cipher of that peer's key, for example "RSA"
        // for rsa-bob.
        EXPECT_EQ(a.negotiator->GetName(&b.name), cipher);
        EXPECT_EQ(a.negotiator->GetPeerKeyDescription(b.name),
                  cipher + " 0x" + Key(scheme + "-bob").GetIdText());
    }
}

TEST_F(AuthenticatedNegotiation, UnknownKeyIsAskedForAndAcceptedOrRefused) {
    for (const bool accepted : {true, false}) {
        SCOPED_TRACE(accepted);
        Party a{"alice@example.com", "Generic", "", 600};
        Party b{"bob@example.com", "Generic", "", 600};
        Own(a, "rsa-alice");
        // Alice does not hold rsa1024-bob while Bob knows Alice, so only Alice has to ask, and the
        // case turns on her answer.
        Own(b, "rsa1024-bob");
        Knows(b, "rsa-alice");
        a.accept = accepted;
        a.Make(b.name);
        b.Make(a.name);
        a.negotiator->Start();
        b.negotiator->Start();
        ASSERT_TRUE(Pump({&a, &b}));

        EXPECT_EQ(a.CountSent("PublicKeyRequest", b.name), 1);
        // Bob's short exchange is followed by a second one carrying the whole key in
        // Generic-PubKey, which the loop below picks out.
        EXPECT_EQ(b.CountSent("PublicKeyExchange"), 2); // the short one, then the full key
        std::string full;
        for (const auto& text : b.sent)
            if (b.Type(text) == "PublicKeyExchange")
                full = GetHeaderValue(text, "Generic-PubKey");
        EXPECT_NE(full, "");
        EXPECT_EQ(a.CountSent("NewKey", b.name), 1);
        EXPECT_TRUE(b.HasEvent(kEventPeerKeyUnknown, 0, a.name));
        // The question shows the received key with its own size.
        ASSERT_EQ(a.asked.size(), 1u);
        EXPECT_EQ(a.asked[0]->GetEmail(), b.name);
        // The question must carry the received 1024-bit key, not a 2048-bit key Alice already
        // holds for Bob.
        EXPECT_EQ(a.asked[0]->GetSize(), 1024u);
        EXPECT_EQ(a.asked[0]->GetIdText(), Key("rsa1024-bob").GetIdText());
        if (accepted) {
            EXPECT_EQ(a.negotiator->GetResult(), NegotiationResult::Established);
            EXPECT_EQ(b.negotiator->GetResult(), NegotiationResult::Established);
            ExpectSameKey(a, b);
        } else {
            EXPECT_EQ(a.CountSent("KeyRefused", b.name), 1);
            EXPECT_TRUE(a.HasEvent(kEventPeerLevel, 1, b.name));
            EXPECT_EQ(a.negotiator->GetResult(), NegotiationResult::Failed);
            EXPECT_TRUE(b.HasEvent(kEventPeerRefusedKey, 0, a.name));
            EXPECT_TRUE(b.HasEvent(kEventPeerLevel, 1, a.name));
            EXPECT_EQ(b.negotiator->GetResult(), NegotiationResult::Failed);
            EXPECT_EQ(b.negotiator->ErrorCode(),
                      CWrappedAuthenticatedNegotiator::kErrorOwnKeyRefused);
        }
    }
}

TEST_F(AuthenticatedNegotiation, TamperedSignaturesGiveTheBadSignatureEvent) {
    struct Case {
        const char* header;
        uint64_t eventValue;
        int error;
    };
    // Each case pairs the signature header with the event value and error code that the test
    // expects Alice to report.
    for (const Case c :
         {Case{"Generic-SessionKeySign", 0, 4}, Case{"Generic-AuthStateSign", 2, 3}}) {
        SCOPED_TRACE(c.header);
        Party a{"alice@example.com", "Generic", "", 600};
        Party b{"bob@example.com", "Generic", "", 600};
        Own(a, "rsa-alice");
        Knows(a, "rsa-bob");
        Own(b, "rsa-bob");
        Knows(b, "rsa-alice");
        a.Make(b.name);
        b.Make(a.name);
        a.negotiator->Start();
        b.negotiator->Start();
        // Only Bob's texts that carry the header are changed, so only Alice meets a bad signature
        // and Bob's view is unaltered.
        ASSERT_TRUE(Pump({&a, &b}, [&](const Party& from, std::string& text) {
            if (&from == &b && !GetHeaderValue(text, c.header).empty())
                FlipSignature(text, c.header);
        }));
        EXPECT_TRUE(a.HasEvent(kEventBadSignature, c.eventValue, b.name));
        EXPECT_EQ(a.negotiator->GetResult(), NegotiationResult::Failed);
        EXPECT_EQ(a.negotiator->ErrorCode(), c.error);
        // Alice answers the bad signature with exactly one Error text.
        EXPECT_EQ(a.CountSent("Error"), 1);
        EXPECT_FALSE(a.HasEvent(kEventPeerLevel, 3, b.name));
    }
}

TEST_F(AuthenticatedNegotiation, EarlySessionKeysWaitForThePeersKeyAndTheSeventhIsDropped) {
    Own(alice, "rsa-alice");
    Own(bob, "rsa-bob");
    Knows(bob, "rsa-alice");
    alice.Make(bob.name);
    bob.Make(alice.name);
    alice.negotiator->Start();
    bob.negotiator->Start();
    // The openings are taken out by hand so that the test, not Pump, chooses the order of
    // delivery: Bob's half reaches Alice before his key does.
    const std::string aliceOpening = alice.outbox.front();
    alice.outbox.pop_front();
    const std::string bobOpening = bob.outbox.front();
    bob.outbox.pop_front();

    Deliver(bob, alice, bobOpening); // unknown: alice asks for the whole key
    ASSERT_EQ(alice.Type(alice.outbox.back()), "PublicKeyRequest");
    const std::string request = alice.outbox.back();
    alice.outbox.clear();
    Deliver(alice, bob, aliceOpening); // bob knows alice: he sends his half at once
    ASSERT_EQ(bob.Type(bob.outbox.back()), "SessionKey");
    const std::string sessionKey = bob.outbox.back();
    bob.outbox.clear();

    // Seven copies of Bob's half arrive while Alice still waits for his key. The queue stops at
    // kMaxQueuedMessages, so the extra copies are dropped.
    for (int i = 0; i < 7; ++i)
        Deliver(bob, alice, sessionKey);
    EXPECT_EQ(alice.negotiator->QueuedFor(bob.name),
              CWrappedAuthenticatedNegotiator::kMaxQueuedMessages);
    EXPECT_EQ(alice.negotiator->State(), CWrappedAuthenticatedNegotiator::kStateWaitPeerKey);

    // The whole key arrives and is accepted: the first queued half completes the key.
    Deliver(alice, bob, request);
    ASSERT_EQ(bob.Type(bob.outbox.back()), "PublicKeyExchange");
    const std::string fullKey = bob.outbox.back();
    bob.outbox.clear();
    // accept is still true, so Alice takes the key. The queue empties and the key is computed from
    // the first queued half.
    Deliver(bob, alice, fullKey);
    EXPECT_EQ(alice.negotiator->QueuedFor(bob.name), 0u);
    EXPECT_EQ(alice.negotiator->State(), CWrappedAuthenticatedNegotiator::kStateKeyComputed);
    // Pump delivers what is still pending, including Alice's answers and Bob's state.
    ASSERT_TRUE(Pump({&alice, &bob}));
    EXPECT_EQ(alice.negotiator->GetResult(), NegotiationResult::Established);
    EXPECT_EQ(bob.negotiator->GetResult(), NegotiationResult::Established);
    ExpectSameKey(alice, bob);
}

TEST_F(AuthenticatedNegotiation, NewcomerGetsTheGroupKeyOnceEveryMemberAcceptedIt) {
    // Alice and Bob talk already; Carol joins. Alice holds Carol's key (no question), Bob holds
    // another key under Carol's identifier (a changed key: he is asked); Carol knows both.
    Own(alice, "rsa-alice");
    Knows(alice, "rsa-bob");
    Knows(alice, "rsa-carol");
    Own(bob, "rsa-bob");
    Knows(bob, "rsa-alice");
    // The changed key starts as a public copy of an ECP key. It is given carol's email, the RSA
    // cipher, bob's RSA public key and rsa-carol's id, so under Carol's identifier Bob holds a key
    // other than hers. CheckAndComplete must accept this mix.
    auto changed = PublicCopy(Key("ecp-alice"));
    changed->Properties().SetString(keyattr::kEmail, "carol@example.com");
    changed->Properties().SetString(keyattr::kCipher, "RSA");
    changed->Properties().SetString(keyattr::kPubKey, Key("rsa-bob").GetPubKey().c_str());
    changed->Properties().SetInt64(keyattr::kId, Key("rsa-carol").GetId());
    ASSERT_TRUE(changed->CheckAndComplete());
    bob.keyring.Add(std::move(changed));
    Own(carol, "rsa-carol");
    Knows(carol, "rsa-alice");
    Knows(carol, "rsa-bob");
    alice.Make(bob.name);
    bob.Make(alice.name);
    alice.negotiator->Start();
    bob.negotiator->Start();
    ASSERT_TRUE(Pump({&alice, &bob}));
    ASSERT_EQ(alice.negotiator->GetResult(), NegotiationResult::Established);
    const uint64_t groupKey = alice.negotiator->KeyNumber();
    // Cleared so that the counts below cover only Carol's joining, not the first negotiation.
    alice.sent.clear();
    bob.sent.clear();

    // A newcomer has no single peer: the empty peer and group mode let her speak to every member
    // at once.
    carol.Make({}, true);
    carol.negotiator->Start();
    // Between the two acceptances no member may hand out the key yet.
    ASSERT_TRUE(Pump({&carol, &alice, &bob}, [&](const Party& from, std::string& text) {
        // tamper serves here only as an observer. When any party sends a session key, both members
        // must already have sent AcceptUser.
        if (from.Type(text) == "SessionKey") {
            EXPECT_EQ(alice.CountSent("AcceptUser") + bob.CountSent("AcceptUser"), 2);
        }
    }));
    EXPECT_EQ(carol.Type(carol.sent.at(0)), "PublicKeyExchangeRequest");
    EXPECT_NE(GetHeaderValue(carol.sent.at(0), "Generic-PubKey"), "");
    EXPECT_TRUE(alice.asked.empty());
    // Bob's keyring holds a different key under Carol's id, so he answers with BadKey and is asked
    // exactly once.
    EXPECT_EQ(bob.CountSent("BadKey", carol.name), 1);
    ASSERT_EQ(bob.asked.size(), 1u);
    EXPECT_TRUE(carol.HasEvent(kEventPeerKeyChanged, 0, bob.name));
    EXPECT_TRUE(carol.asked.empty());
    for (Party* member : {&alice, &bob}) {
        SCOPED_TRACE(member->name);
        EXPECT_EQ(member->CountSent("AcceptUser"), 1);
        EXPECT_EQ(member->CountSent("SessionKey", carol.name), 1);
        EXPECT_TRUE(member->HasEvent(kEventPeerLevel, 3, carol.name));
        // Carol's joining must not change the key the members already share.
        EXPECT_EQ(member->negotiator->KeyNumber(), groupKey);
    }
    EXPECT_EQ(carol.negotiator->GetResult(), NegotiationResult::Established);
    EXPECT_EQ(carol.negotiator->KeyNumber(), groupKey);
    EXPECT_TRUE(carol.HasEvent(kEventPeerLevel, 3, alice.name));
    EXPECT_TRUE(carol.HasEvent(kEventPeerLevel, 3, bob.name));
}

TEST_F(AuthenticatedNegotiation, ErrorFromSomeoneOutsideTheNegotiationIsIgnored) {
    Own(alice, "rsa-alice");
    alice.Make(bob.name);
    alice.negotiator->Start();
    Party dave{"dave@example.com", "Generic", "", 600};
    // The error comes from dave, who is not Alice's peer, so it must leave the negotiation pending
    // and raise no event.
    Deliver(dave, alice, "MIME-Version: 1.0\r\nGeneric-MessageType: Error\r\n\r\n");
    EXPECT_EQ(alice.negotiator->GetResult(), NegotiationResult::Pending);
    EXPECT_TRUE(alice.events.empty());
    Deliver(bob, alice, "MIME-Version: 1.0\r\nGeneric-MessageType: Error\r\n\r\n");
    EXPECT_EQ(alice.negotiator->GetResult(), NegotiationResult::Failed);
    EXPECT_EQ(alice.negotiator->ErrorCode(), CWrappedAuthenticatedNegotiator::kErrorPeerReported);
    // The failure event carries -1 as an unsigned value.
    EXPECT_TRUE(alice.HasEvent(kEventNegotiationFailed, static_cast<uint64_t>(-1), bob.name));
}

TEST_F(AuthenticatedNegotiation, RsaTakesOnlyRsaKeysAndGenericTakesAny) {
    MemoryKeyring keyring;
    keyring.Add(Key("ecp-alice").Clone());
    // The RSA implementation is given "RSA" as its filter, and the generic one an empty filter.
    // Both share a keyring that holds only an ECP key.
    CKrelAuthenticatedNegotiatorImpl rsa("RSA", "RSA", 200, keyring);
    CKrelAuthenticatedNegotiatorImpl generic("Generic", "", 600, keyring);
    EXPECT_FALSE(rsa.IsUsable("alice@example.com", "MSN"));
    EXPECT_TRUE(generic.IsUsable("alice@example.com", "MSN"));
    EXPECT_EQ(rsa.OpenOwnKey("alice@example.com", "MSN", ""), nullptr);
    EXPECT_NE(generic.OpenOwnKey("alice@example.com", "MSN", ""), nullptr);
    // Without an own key of its scheme the negotiator gives up at once.
    CWrappedAuthenticatedNegotiator unusable(rsa, "RSA", 3,
                                             {kCipherAes128, "alice@example.com", "MSN", {}});
    // The wrapper fails at construction, with no Start, because the RSA implementation cannot open
    // an own key.
    EXPECT_EQ(unusable.GetResult(), NegotiationResult::Failed);
    EXPECT_EQ(rsa.GetHeaderPrefix(), "RSA-");

    struct Case {
        const char* key;
        bool rsaTakes;
        uint32_t size;
    };
    for (const Case c : {Case{"ecp-bob", false, 256}, Case{"elgamal-bob", false, 2048},
                         Case{"rsa1024-bob", true, 1024}, Case{"rsa-bob", true, 2048}}) {
        SCOPED_TRACE(c.key);
        const CKrelKey& key = Key(c.key);
        const auto fromRsa = rsa.CreateKeyFromPublic("bob@example.com", "MSN", key.GetCipher(),
                                                     key.GetIdText(), key.GetPubKey(), "");
        // Only RSA keys pass the RSA filter. The generic implementation takes all four keys below
        // and reports each key's own size and id.
        EXPECT_EQ(fromRsa != nullptr, c.rsaTakes);
        const auto fromGeneric = generic.CreateKeyFromPublic(
            "bob@example.com", "MSN", key.GetCipher(), key.GetIdText(), key.GetPubKey(), "");
        ASSERT_NE(fromGeneric, nullptr);
        EXPECT_EQ(fromGeneric->GetSize(), c.size);
        EXPECT_EQ(fromGeneric->GetId(), key.GetId());
        // A key made from public data never has a private part.
        EXPECT_FALSE(fromGeneric->HasPrivateKey());
    }
    // The identifier must be a non-zero hexadecimal number, the key readable.
    const CKrelKey& key = Key("rsa-bob");
    for (const char* id : {"", "0", "00000000000000000", "xyz"}) {
        EXPECT_EQ(
            generic.CreateKeyFromPublic("bob@example.com", "MSN", "RSA", id, key.GetPubKey(), ""),
            nullptr)
            << id;
    }
    EXPECT_EQ(generic.CreateKeyFromPublic("bob@example.com", "MSN", "RSA", key.GetIdText(),
                                          "bm90IGEga2V5", ""),
              nullptr);
}

// Two whole sessions: the control messages choose "Generic", the keys are agreed under the
// users' keys, and tampered signatures make the sessions fall back to Diffie-Hellman.
class InbandAuthenticated : public AuthenticatedNegotiation {
protected:
    InbandAuthenticated() {
        // One keyring for both sides: each side's own key is chosen by its account.
        keyring.Add(Key("rsa-alice").Clone());
        keyring.Add(Key("rsa-bob").Clone());
        // Registered as DH, RSA, Generic, while the test below expects the usable list as Generic;
        // RSA; Diffie-Hellman; None, so the list's order is not the order of registration.
        RegisterDHNegotiator(negotiators);
        RegisterAuthenticatedNegotiator(negotiators, rsa);
        RegisterAuthenticatedNegotiator(negotiators, generic);
        a = std::make_unique<test::Endpoint>("alice@example.com", "bob@example.com", ciphers,
                                             negotiators, clock);
        b = std::make_unique<test::Endpoint>("bob@example.com", "alice@example.com", ciphers,
                                             negotiators, clock);
    }
    // Moves whole control texts both ways, changing them on the way as asked.
    bool Run(const std::function<void(std::string&)>& tamper = {}) {
        // Unlike Pump, a's outbox takes priority: each step moves one text from a if a has any,
        // otherwise one from b. A quiet state returns true; after 200 steps it returns false.
        for (int i = 0; i < 200; ++i) {
            if (!a->outbox.empty()) {
                std::string text = a->outbox.front();
                a->outbox.pop_front();
                if (tamper)
                    tamper(text);
                b->Receive(text);
            } else if (!b->outbox.empty()) {
                std::string text = b->outbox.front();
                b->outbox.pop_front();
                if (tamper)
                    tamper(text);
                a->Receive(text);
            } else {
                return true;
            }
        }
        return false;
    }

    MemoryKeyring keyring;
    // keyring is declared before rsa and generic, so it exists when they are given it. The
    // constructor body fills it afterwards.
    CKrelAuthenticatedNegotiatorImpl rsa{"RSA", "RSA", kNegotiatorRsa, keyring};
    CKrelAuthenticatedNegotiatorImpl generic{"Generic", "", kNegotiatorGeneric, keyring};
    test::Clock clock;
    SymmetricCipherList ciphers;
    AsymmetricNegotiatorList negotiators;
    std::unique_ptr<test::Endpoint> a;
    std::unique_ptr<test::Endpoint> b;
};

TEST_F(InbandAuthenticated, SessionsReachLevel3AndChatUnderTheAgreedKey) {
    EXPECT_EQ(negotiators.GetUsableNameList("alice@example.com", "MSN"),
              "Generic; RSA; Diffie-Hellman; None;");
    EXPECT_EQ(negotiators.GetUsableNameList("nobody@example.com", "MSN"), "Diffie-Hellman; None;");
    // Only Alice asks for encryption; everything else follows from the texts Run moves.
    ASSERT_EQ(a->sender->SendCryptoRequest(a->peer, false), 0);
    ASSERT_TRUE(Run());
    for (test::Endpoint* side : {a.get(), b.get()}) {
        SCOPED_TRACE(side->name);
        EXPECT_EQ(side->session->NegotiatorId(), kNegotiatorGeneric);
        EXPECT_EQ(side->session->Level(), kLevelAuthenticated);
        EXPECT_EQ(side->session->GetPeerState(), kLevelAuthenticated);
        // The key slot is the peer key's trust: 2 for the keys made here.
        EXPECT_TRUE(side->notifier.Has(kNoticeAuthenticatedSlot2,
                                       FormatText(kTextStateAuthenticated, side->peer.c_str()) +
                                           "\n(RSA / AES-128 bits)"));
        // The first user key summary must begin with the RSA key description.
        EXPECT_EQ(side->session->GetUserKeySummary(0).rfind("RSA [Key: RSA 0x", 0), 0u);
    }
    // Encrypt gives the header and body apart; b receives them joined, as one text.
    auto [header, body] = a->Encrypt("authenticated hello");
    EXPECT_EQ(b->Receive(header + body), "authenticated hello");
    EXPECT_EQ(b->session->Parser().LastLevel(), kLevelAuthenticated);
}

TEST_F(InbandAuthenticated, TamperedSignatureFallsBackToDiffieHellmanAndSaysSo) {
    struct Case {
        const char* header;
        int closes; // a bad half of the key ends the server connection, a bad confirmation not
    };
    for (const Case c : {Case{"Generic-SessionKeySign", 1}, Case{"Generic-AuthStateSign", 0}}) {
        SCOPED_TRACE(c.header);
        // Fresh endpoints for each case, so the second case does not start from the first case's
        // negotiated state. The keyring and negotiator list are shared by both cases.
        a = std::make_unique<test::Endpoint>("alice@example.com", "bob@example.com", ciphers,
                                             negotiators, clock);
        b = std::make_unique<test::Endpoint>("bob@example.com", "alice@example.com", ciphers,
                                             negotiators, clock);
        ASSERT_EQ(a->sender->SendCryptoRequest(a->peer, false), 0);
        ASSERT_TRUE(Run([&](std::string& text) {
            if (!GetHeaderValue(text, c.header).empty())
                FlipSignature(text, c.header);
        }));
        for (test::Endpoint* side : {a.get(), b.get()}) {
            SCOPED_TRACE(side->name);
            // closes counts server connections ended: 1 for a tampered key half, 0 for a tampered
            // confirmation.
            EXPECT_EQ(side->notifier.closes, c.closes);
            ASSERT_EQ(side->notifier.alerts.size(), 1u);
            EXPECT_EQ(side->notifier.alerts[0], Text(kTextBadSignature));
            // The next negotiator takes over and the user is told which one holds the key.
            EXPECT_EQ(side->session->NegotiatorId(), kNegotiatorDiffieHellman);
            EXPECT_EQ(side->session->Level(), kLevelEncrypted);
            EXPECT_TRUE(side->notifier.Has(kNoticeEncrypted,
                                           FormatText(kTextStateEncrypted, side->peer.c_str()) +
                                               "\n(Diffie-Hellman / AES-128 bits)"));
        }
    }
}

// A negotiator of a plug-in: its own name, id and header prefix, usable as it says.
class ScriptedKeys : public CAuthenticatedNegotiatorInterface {
public:
    // own must point at a key before this is called. Each call returns a new copy of it.
    std::unique_ptr<CAbstractAsymKey> OpenOwnKey(std::string_view, std::string_view,
                                                 std::string_view) override {
        return std::make_unique<CKrelKey>(*own);
    }
    // No peer key is ever found or built from public data, so any peer's key stays unknown.
    std::unique_ptr<CAbstractAsymKey> FindKey(std::string_view, std::string_view, std::string_view,
                                              int, std::string_view, std::string_view) override {
        return nullptr;
    }
    std::unique_ptr<CAbstractAsymKey> CreateKeyFromPublic(std::string_view, std::string_view,
                                                          std::string_view, std::string_view,
                                                          std::string_view,
                                                          std::string_view) override {
        return nullptr;
    }
    // Reports 2 for every key, and refuses every addition below.
    int CheckKnownKey(const CAbstractAsymKey&) override { return 2; }
    bool AskAddPublicKey(const CAbstractAsymKey&) override { return false; }
    // Records the identity it is asked about, so the test can see what the list passed to it. An
    // absent identity is recorded as empty.
    bool IsUsable(std::optional<std::string_view> identity,
                  std::optional<std::string_view>) override {
        askedFor = identity ? std::string(*identity) : "";
        return true;
    }
    bool WantsFullKey() override { return false; }
    std::string GetHeaderPrefix() override { return "Card-"; }
    std::string GetPluginName() override { return "Smartcard"; }
    std::string GetName() override { return "Smartcard"; }
    int GetId() override { return 900; }
    bool Start() override { return true; }
    bool Stop() override { return true; }

    const CKrelKey* own = nullptr;
    std::string askedFor;
};

TEST_F(AuthenticatedNegotiation, PluginNegotiatorIsOfferedFirstAndSpeaksWithItsPrefix) {
    ScriptedKeys card;
    card.own = &Key("rsa-alice");
    std::vector<std::unique_ptr<BaseAsymNegotiatorEntry>> entries;
    entries.push_back(std::make_unique<WrappedAsymNegotiatorEntry>(card, "Smartcard", 900));
    AsymmetricNegotiatorList list(std::move(entries));
    EXPECT_EQ(list.GetUsableNameList("alice@example.com/home", "MSN"), "Smartcard; None;");
    EXPECT_EQ(card.askedFor, "alice@example.com");
    std::vector<std::string> sent;
    // Created by its id, 900; the header prefix and name come from the plug-in, not from the list
    // entry.
    auto negotiator = list.Create(900, {kCipherAes128, "alice@example.com", "MSN", {}});
    negotiator->SetSendCallback([&](const std::string& text) { sent.push_back(text); });
    negotiator->SetPeer("bob@example.com");
    negotiator->Start();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(GetHeaderValue(sent[0], "Card-MessageType"), "PublicKeyExchange");
    // The peer's key is unknown and cannot be asked for: the negotiation reports it and ends.
    std::vector<Event> events;
    // Set only after Start, so the events list holds only what follows the peer's exchange.
    negotiator->SetEventCallback([&](int code, uint64_t value, const std::string& text) {
        events.push_back({code, value, text});
    });
    // The peer names an RSA key by id without sending it. FindKey and CreateKeyFromPublic both
    // return null and WantsFullKey is false, so there is nothing left to try.
    negotiator->ProcessMessage("Card-MessageType: PublicKeyExchange\r\nCard-PubKeyCipher: "
                               "RSA\r\nCard-PubKeyId: 0123456789abcdef\r\n\r\n");
    EXPECT_EQ(negotiator->GetResult(), NegotiationResult::Failed);
    EXPECT_EQ(GetHeaderValue(sent.back(), "Card-MessageType"), "Error");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, kEventPeerKeyMissing);
    EXPECT_EQ(events[1].code, kEventNegotiationFailed);
}

TEST_F(AuthenticatedNegotiation, KeyringDocumentServesTheNegotiators) {
    // A fresh home for the documents for the length of this test.
    const ::testsupport::FreshHome home;
    CKrelDoc aliceDoc;
    CKrelDoc bobDoc;
    ASSERT_TRUE(aliceDoc.AddKeyCopy(Key("rsa-alice")));
    ASSERT_TRUE(aliceDoc.AddKey(PublicCopy(Key("rsa-bob"))));
    ASSERT_TRUE(bobDoc.AddKeyCopy(Key("rsa-bob")));
    CKrelDocNegotiatorKeyring aliceKeys(aliceDoc);
    CKrelDocNegotiatorKeyring bobKeys(bobDoc);

    const auto own = aliceKeys.SelectOwnKey("alice@example.com", "MSN", "RSA", "");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->GetId(), Key("rsa-alice").GetId());
    EXPECT_EQ(aliceKeys.SelectOwnKey("alice@example.com", "MSN", "ECP", ""), nullptr);
    EXPECT_TRUE(aliceKeys.HasSecretKeyFor("alice@example.com", "MSN", "RSA"));
    EXPECT_FALSE(aliceKeys.HasSecretKeyFor("carol@example.com", "MSN", "RSA"));
    const auto peer =
        aliceKeys.FindKey({"bob@example.com", "MSN", "RSA", 0, Key("rsa-bob").GetIdText(), ""});
    ASSERT_NE(peer, nullptr);
    EXPECT_FALSE(peer->HasPrivateKey());
    // The copy of the key Alice holds classifies as 0; a different key under Bob's email
    // classifies as 4.
    EXPECT_EQ(aliceKeys.ClassifyPublicKey(*PublicCopy(Key("rsa-bob"))), 0);
    EXPECT_EQ(aliceKeys.ClassifyPublicKey(*PublicCopy(Key("rsa1024-bob"))), 4);

    // Alice knows Bob; Bob is asked about Alice's key and accepts it.
    int bobAsked = 0;
    CKrelAuthenticatedNegotiatorImpl aliceImpl("RSA", "RSA", kNegotiatorRsa, aliceKeys);
    CKrelAuthenticatedNegotiatorImpl bobImpl("RSA", "RSA", kNegotiatorRsa, bobKeys, nullptr,
                                             [&](const CAbstractAsymKey&) {
                                                 ++bobAsked;
                                                 return true;
                                             });
    // The Party members' own impl is not used here. The loop below builds each negotiator over the
    // document-backed implementation instead.
    Party a{"alice@example.com", "RSA", "RSA", kNegotiatorRsa};
    Party b{"bob@example.com", "RSA", "RSA", kNegotiatorRsa};
    for (auto [party, impl] : {std::pair{&a, &aliceImpl}, std::pair{&b, &bobImpl}}) {
        Party* p = party;
        p->negotiator = std::make_unique<CWrappedAuthenticatedNegotiator>(
            *impl, "RSA", 3, NegotiatorParams{kCipherAes128, p->name, "MSN", {}});
        p->negotiator->SetSendCallback([p](const std::string& text) { p->outbox.push_back(text); });
        // Peers are set by hand because Make is bypassed; there are no event callbacks here, only
        // outboxes.
        p->negotiator->SetPeer(p == &a ? b.name : a.name);
        p->negotiator->Start();
    }
    ASSERT_TRUE(Pump({&a, &b}));
    // Only Bob lacks the other side's key, so he is asked exactly once, and his answer lets both
    // sides reach Established.
    EXPECT_EQ(bobAsked, 1);
    EXPECT_EQ(a.negotiator->GetResult(), NegotiationResult::Established);
    EXPECT_EQ(b.negotiator->GetResult(), NegotiationResult::Established);
    ExpectSameKey(a, b);
}

} // namespace
} // namespace krel

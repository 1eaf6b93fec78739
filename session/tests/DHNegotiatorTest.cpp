/*
 * Tests Diffie-Hellman key agreement at three levels: CDHKeyPair's group arithmetic and
 * public-value checks, a CDHNegotiator driven message by message through Party, and two full
 * sessions exchanging texts through test::Endpoint outboxes. A Party routes its negotiator's send
 * and event callbacks into vectors. Tests hand one party's sent texts to the other's
 * ProcessMessage, then inspect state, error code, events and cipher objects. Tampering rewrites
 * one header with SetHeaderValue before delivery, and the session run compares a normalised
 * transcript with a golden file in the source tree.
 */
#include "session/DHNegotiator.h"

#include "InbandTestSupport.h"
#include "crypto/DHKeyPair.h"
#include "crypto/FixedGroup.h"
#include "foundation/Base64.h"
#include "foundation/HeaderLines.h"

#include <cryptopp/integer.h>
#include <cryptopp/nbtheory.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace krel {
namespace {

using test::Clock;
using test::Endpoint;

// Encodes value as unsigned big-endian bytes, zero-padded on the left to kValueBytes, so chosen
// numbers can be offered as public values.
std::string PublicOf(const CryptoPP::Integer& value) {
    std::string out(CDHKeyPair::kValueBytes, '\0');
    value.Encode(reinterpret_cast<CryptoPP::byte*>(out.data()), out.size());
    return out;
}

TEST(DHGroup, GeneratorLiesInThePrimeOrderSubgroupAndPeerValuesAreChecked) {
    using CryptoPP::Integer;
    const Integer p = FixedGroupPrime();
    const Integer q = FixedGroupSubgroupOrder();
    // g^q mod p == 1 shows that the generator's order divides q, so every public value g^x stays
    // inside the subgroup of order q.
    EXPECT_EQ(a_exp_b_mod_c(FixedGroupGenerator(), q, p), Integer::One());

    CDHKeyPair a;
    CDHKeyPair b;
    ASSERT_EQ(a.PublicValue().size(), 256u);
    std::string ab;
    std::string ba;
    // Each side combines its own secret with the other's public value, and both must arrive at the
    // same agreed value.
    ASSERT_TRUE(a.Agree(b.PublicValue(), ab));
    ASSERT_TRUE(b.Agree(a.PublicValue(), ba));
    EXPECT_EQ(ab, ba);

    // Values that pin the shared secret, and values of the wrong size or outside the subgroup.
    const std::string refused[] = {
        PublicOf(Integer::Zero()),
        PublicOf(Integer::One()),
        PublicOf(p - Integer::One()),
        PublicOf(p),
        std::string(256, '\xff'),
        PublicOf(FixedGroupGenerator() * FixedGroupGenerator() * (p - Integer::One()) % p),
        a.PublicValue().substr(1),
        a.PublicValue() + "x",
    };
    // A refused value must make Agree return false and leave the output string exactly as it was.
    for (const auto& value : refused) {
        std::string out = "untouched";
        EXPECT_FALSE(a.Agree(value, out));
        EXPECT_EQ(out, "untouched");
    }
    // 4 = 2 * 2 is accepted, so the check does not refuse a value just for being small.
    EXPECT_TRUE(CDHKeyPair::IsValidPublicValue(PublicOf(Integer::Two() * Integer::Two())));
}

// key[j] ends up as the XOR of agreed bytes j, j+16, j+32 and so on, and the starting 0xaa plays
// no part. With agreed[i] = i, the low nibble j appears sixteen times and the high nibbles run
// 0..15, so every expected byte is 0.
TEST(DHGroup, FoldingXorsEveryAgreedByteOntoTheKeyLength) {
    std::string agreed(256, '\0');
    for (int i = 0; i < 256; ++i)
        agreed[static_cast<size_t>(i)] = static_cast<char>(i);
    std::vector<uint8_t> key(16, 0xaa);
    CDHNegotiator::FoldAgreedValue(agreed, key);
    for (size_t j = 0; j < 16; ++j) {
        uint8_t expected = 0;
        for (size_t i = j; i < 256; i += 16)
            expected ^= static_cast<uint8_t>(i);
        EXPECT_EQ(key[j], expected) << j;
    }
}

// Negotiators driven directly: what each sends, and the events it reports.
struct Party {
    // The cipher defaults to AES-128. Passing a key pair and half injects the secret and the
    // key-number half; otherwise the negotiator makes its own. The callbacks capture this, so a
    // Party must stay where it was built.
    Party(const std::string& own, const std::string& peer, int cipher = kCipherAes128,
          std::unique_ptr<CDHKeyPair> pair = nullptr, uint64_t half = 0) {
        NegotiatorParams params{cipher, own, "MSN", {}};
        if (pair)
            negotiator =
                std::make_unique<CDHNegotiator>("Diffie-Hellman", 2, params, std::move(pair), half);
        else
            negotiator = std::make_unique<CDHNegotiator>("Diffie-Hellman", 2, params);
        negotiator->SetPeer(peer);
        negotiator->SetClock(clock.Get());
        negotiator->SetSendCallback([this](const std::string& text) { sent.push_back(text); });
        negotiator->SetEventCallback([this](int code, uint64_t value, const std::string& text) {
            events.push_back({code, value, text});
        });
    }
    // Removes and returns the most recent text the negotiator sent; sent must not be empty when
    // this is called.
    std::string TakeLast() {
        std::string text = sent.back();
        sent.pop_back();
        return text;
    }
    // One call of the event callback; the defaulted == lets whole event lists be compared at once.
    struct Event {
        int code;
        uint64_t value;
        std::string text;
        bool operator==(const Event&) const = default;
    };
    Clock clock;
    std::unique_ptr<CDHNegotiator> negotiator;
    std::vector<std::string> sent;
    std::vector<Event> events;
};

// The session's answer for an established member: Carol is a newcomer to the group (the
// session's rule has tests of its own).
struct CarolIsNew : CKeyRecipientGate {
    // Admits only carol as a key recipient, so an established member answers her request with the
    // session key.
    bool AdmitKeyRecipient(const std::string& peer) override { return peer == "carol@example.com"; }
};

// Runs a pairwise exchange up to both confirmations sent; returns them.
void ExchangePublicValues(Party& a, Party& b) {
    // Each Start sends exactly one message, the public value. Delivering each to the other makes
    // both compute the key and send a confirmation, so afterwards each sent holds two texts.
    a.negotiator->Start();
    b.negotiator->Start();
    ASSERT_EQ(a.sent.size(), 1u);
    ASSERT_EQ(b.sent.size(), 1u);
    a.negotiator->ProcessMessage(b.sent[0]);
    b.negotiator->ProcessMessage(a.sent[0]);
}

TEST(DHNegotiator, PairwiseExchangeAgreesKeyAndKeyNumberAndConfirms) {
    Party a("alice@example.com", "bob@example.com");
    Party b("bob@example.com", "alice@example.com");
    ExchangePublicValues(a, b);
    EXPECT_EQ(a.negotiator->State(), CDHNegotiator::kStateKeyComputed);
    EXPECT_EQ(a.negotiator->SendState(), CDHNegotiator::kSentConfirmation);
    ASSERT_EQ(a.sent.size(), 2u);
    ASSERT_EQ(b.sent.size(), 2u);
    // The key number is the XOR of both halves, so neither side alone decides it.
    const uint64_t number = a.negotiator->KeyNumberHalf() ^ b.negotiator->KeyNumberHalf();
    EXPECT_EQ(a.negotiator->KeyNumber(), number);
    EXPECT_EQ(b.negotiator->KeyNumber(), number);

    EXPECT_EQ(a.negotiator->ProcessMessage(b.sent[1]), NegotiationResult::Established);
    EXPECT_EQ(b.negotiator->ProcessMessage(a.sent[1]), NegotiationResult::Established);
    // Order seen by a: key established, the current key number, session level 2, then the peer's
    // level 2 tagged with the peer.
    const std::vector<Party::Event> expected = {{kEventKeyEstablished, 0, ""},
                                                {kEventCurrentKeyNumber, number, ""},
                                                {kEventSessionLevel, 2, ""},
                                                {kEventPeerLevel, 2, "bob@example.com"}};
    EXPECT_EQ(a.events, expected);

    // The same key on both sides: what one encrypts the other decrypts.
    std::string block(16, 'k');
    // Encrypting on one side and decrypting on the other only gives the block back when both hold
    // the same cipher and key.
    a.negotiator->Encryptor()->ProcessBlock(reinterpret_cast<CryptoPP::byte*>(block.data()));
    b.negotiator->Decryptor()->ProcessBlock(reinterpret_cast<CryptoPP::byte*>(block.data()));
    EXPECT_EQ(block, std::string(16, 'k'));
}

// Returns a copy of text with header name set to value, leaving the caller's text intact.
std::string WithHeader(std::string text, const std::string& name, const std::string& value) {
    SetHeaderValue(text, name, value);
    return text;
}

// Each bad DH-PubKey replaces the one in b's first message: 1, p-1 and 0 are refused values, 255
// bytes is the wrong size, and the empty string carries nothing. Every case must end in the failed
// state with error 2, no key, key number 0 and a single failure event naming the peer.
TEST(DHNegotiator, RefusedPublicValuesFailWithErrorTwoAndNeverLeaveAKey) {
    using CryptoPP::Integer;
    const Integer p = FixedGroupPrime();
    const std::string bad[] = {
        Base64Encode(PublicOf(Integer::One())),
        Base64Encode(PublicOf(p - Integer::One())),
        Base64Encode(PublicOf(Integer::Zero())),
        Base64Encode(std::string(255, 'a')),
        "",
    };
    for (const auto& value : bad) {
        Party a("alice@example.com", "bob@example.com");
        Party b("bob@example.com", "alice@example.com");
        a.negotiator->Start();
        b.negotiator->Start();
        EXPECT_EQ(a.negotiator->ProcessMessage(WithHeader(b.sent[0], "DH-PubKey", value)),
                  NegotiationResult::Failed);
        EXPECT_EQ(a.negotiator->State(), CDHNegotiator::kStateFailed);
        EXPECT_EQ(a.negotiator->ErrorCode(), 2);
        EXPECT_FALSE(a.negotiator->HasKey());
        EXPECT_EQ(a.negotiator->KeyNumber(), 0u);
        ASSERT_EQ(a.events.size(), 1u);
        EXPECT_EQ(a.events[0], (Party::Event{kEventNegotiationFailed, 2, "bob@example.com"}));
        EXPECT_EQ(a.sent.size(), 1u); // no confirmation follows a failure
    }
    // A missing key-number half fails the same way.
    Party a("alice@example.com", "bob@example.com");
    Party b("bob@example.com", "alice@example.com");
    a.negotiator->Start();
    b.negotiator->Start();
    std::string noNumber = b.sent[0];
    // Removing DH-KeyNum leaves a valid public value, so this failure comes from the missing
    // key-number half alone.
    RemoveHeader(noNumber, "DH-KeyNum");
    EXPECT_EQ(a.negotiator->ProcessMessage(noNumber), NegotiationResult::Failed);
    EXPECT_EQ(a.negotiator->ErrorCode(), 2);
}

// Each tampering alters b's confirmation (state name, key number or auth value) before a has
// confirmed, so a fails with error 3 and reports it exactly once.
TEST(DHNegotiator, TamperedConfirmationFailsAnUnconfirmedKeyAndIsOnlyReportedOnceConfirmed) {
    const std::vector<std::pair<std::string, std::string>> tampering = {
        {"DH-State", "Diffie-Hellman2"},
        {"DH-KeyNum", "1"},
        {"DH-AuthState", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"},
    };
    for (const auto& [name, value] : tampering) {
        Party a("alice@example.com", "bob@example.com");
        Party b("bob@example.com", "alice@example.com");
        ExchangePublicValues(a, b);
        EXPECT_EQ(a.negotiator->ProcessMessage(WithHeader(b.sent[1], name, value)),
                  NegotiationResult::Failed)
            << name;
        EXPECT_EQ(a.negotiator->ErrorCode(), 3);
        ASSERT_EQ(a.events.size(), 1u);
        EXPECT_EQ(a.events[0], (Party::Event{kEventNegotiationFailed, 3, "bob@example.com"}));

        // Confirmed first: a later bad confirmation is reported but the key stays.
        EXPECT_EQ(b.negotiator->ProcessMessage(a.sent[1]), NegotiationResult::Established);
        b.events.clear();
        EXPECT_EQ(b.negotiator->ProcessMessage(WithHeader(a.sent[1], name, value)),
                  NegotiationResult::Established);
        ASSERT_EQ(b.events.size(), 1u);
        EXPECT_EQ(b.events[0].code, kEventNegotiationFailed);
        EXPECT_EQ(b.negotiator->State(), CDHNegotiator::kStateConfirmed);
    }
}

TEST(DHNegotiator, NoCipherMeansUnusableAtOnceAndNothingIsSent) {
    // Cipher -1 selects none, so Start fails before any message is produced and the send state
    // marks the negotiator unusable.
    Party a("alice@example.com", "bob@example.com", -1);
    EXPECT_EQ(a.negotiator->Start(), NegotiationResult::Failed);
    EXPECT_EQ(a.negotiator->SendState(), CDHNegotiator::kSendUnusable);
    EXPECT_TRUE(a.sent.empty());
}

// Alice and Bob first agree on a Twofish key. Carol then joins as a group member, receives the key
// from Alice, and ends up sharing it with Bob as well.
TEST(DHNegotiator, NewcomerReceivesTheGroupKeyFromAnEstablishedMember) {
    Party a("alice@example.com", "bob@example.com", kCipherTwofish128);
    Party b("bob@example.com", "alice@example.com", kCipherTwofish128);
    ExchangePublicValues(a, b);
    a.negotiator->ProcessMessage(b.sent[1]);
    b.negotiator->ProcessMessage(a.sent[1]);
    ASSERT_EQ(a.negotiator->GetResult(), NegotiationResult::Established);

    Party c("carol@example.com", "alice@example.com", kCipherTwofish128);
    c.negotiator->SetGroup(true);
    c.negotiator->Start();
    ASSERT_EQ(c.sent.size(), 1u);
    // A newcomer sends no key-number half, because the number comes with the session key.
    EXPECT_EQ(GetHeaderValue(c.sent[0], "DH-KeyNum"), "");
    // A public value arriving on the group side is ignored.
    c.negotiator->ProcessMessage(b.sent[0]);
    EXPECT_EQ(c.negotiator->State(), CDHNegotiator::kStateWaitSessionKey);

    CarolIsNew newcomers;
    // Alice is pointed at Carol, and the gate admits Carol as a key recipient.
    a.negotiator->SetKeyRecipientGate(&newcomers);
    a.negotiator->SetPeer("carol@example.com");
    a.sent.clear();
    a.negotiator->ProcessMessage(c.sent[0]);
    ASSERT_EQ(a.sent.size(), 2u); // session key, then a new confirmation
    // The Rcpt header addresses the session-key message to Carol.
    EXPECT_EQ(GetHeaderValue(a.sent[0], "Rcpt"), "carol@example.com");
    EXPECT_EQ(a.negotiator->SendState(), CDHNegotiator::kSentConfirmation);

    // Carol takes the key from this message, arrives at Alice's key number, and is established by
    // Alice's fresh confirmation.
    c.negotiator->ProcessMessage(a.sent[0]);
    EXPECT_EQ(c.negotiator->State(), CDHNegotiator::kStateKeyComputed);
    EXPECT_EQ(c.negotiator->KeyNumber(), a.negotiator->KeyNumber());
    EXPECT_EQ(c.negotiator->ProcessMessage(a.sent[1]), NegotiationResult::Established);
    // Carol's confirmation checks out on both established members.
    b.events.clear();
    // c.sent.back() is Carol's own confirmation; Bob accepts it and reports a peer-level event.
    EXPECT_EQ(b.negotiator->ProcessMessage(c.sent.back()), NegotiationResult::Established);
    EXPECT_EQ(b.events.back().code, kEventPeerLevel);

    std::string block(16, 'g');
    // A block Carol encrypts is decrypted by Bob, so all three share the group key.
    c.negotiator->Encryptor()->ProcessBlock(reinterpret_cast<CryptoPP::byte*>(block.data()));
    b.negotiator->Decryptor()->ProcessBlock(reinterpret_cast<CryptoPP::byte*>(block.data()));
    EXPECT_EQ(block, std::string(16, 'g'));
}

// a.sent[2] is Alice's session-key message to Carol. Each fresh newcomer gets a copy with one
// header spoiled: a 15-byte key, a refused public value, or key number 0. Each case gives error 4
// and a failure event naming Alice.
TEST(DHNegotiator, BadSessionKeyMessagesFailWithErrorFour) {
    Party a("alice@example.com", "bob@example.com");
    Party b("bob@example.com", "alice@example.com");
    ExchangePublicValues(a, b);
    a.negotiator->ProcessMessage(b.sent[1]);
    Party c("carol@example.com", "alice@example.com");
    c.negotiator->SetGroup(true);
    c.negotiator->Start();
    CarolIsNew newcomers;
    a.negotiator->SetKeyRecipientGate(&newcomers);
    a.negotiator->SetPeer("carol@example.com");
    a.negotiator->ProcessMessage(c.sent[0]);
    ASSERT_EQ(a.sent.size(), 4u); // public value, confirmation, session key, confirmation
    const std::string good = a.sent[2];
    const std::vector<std::pair<std::string, std::string>> tampering = {
        {"DH-SessionKey", Base64Encode(std::string(15, 'x'))},
        {"DH-PubKey", Base64Encode(PublicOf(CryptoPP::Integer::One()))},
        {"DH-KeyNum", "0"},
    };
    for (const auto& [name, value] : tampering) {
        Party fresh("carol@example.com", "alice@example.com");
        fresh.negotiator->SetGroup(true);
        fresh.negotiator->Start();
        EXPECT_EQ(fresh.negotiator->ProcessMessage(WithHeader(good, name, value)),
                  NegotiationResult::Failed)
            << name;
        EXPECT_EQ(fresh.negotiator->ErrorCode(), 4);
        EXPECT_EQ(fresh.events.back(),
                  (Party::Event{kEventNegotiationFailed, 4, "alice@example.com"}));
    }
    // An established member does not answer a newcomer whose value is refused.
    a.sent.clear();
    // Alice receives a request whose public value is 1: she sends nothing and keeps her
    // established result.
    a.negotiator->ProcessMessage(
        WithHeader(c.sent[0], "DH-PubKey", Base64Encode(PublicOf(CryptoPP::Integer::One()))));
    EXPECT_TRUE(a.sent.empty());
    EXPECT_EQ(a.negotiator->GetResult(), NegotiationResult::Established);
}

// ---- through two sessions ----

struct Registry {
    // RegisterDHNegotiator adds the Diffie-Hellman negotiator to the list the endpoints choose
    // from.
    Registry() { RegisterDHNegotiator(negotiators); }
    SymmetricCipherList ciphers;
    AsymmetricNegotiatorList negotiators;
};

// Lower-case hexadecimal without leading zeros, at most 16 digits.
bool IsKeyNumberText(const std::string& value) {
    return !value.empty() && value.size() <= 16 && value[0] != '0' &&
           value.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Replaces the random parts of a wire text by placeholders (checking their shape), so that a
// capture can be compared with the stored one.
std::string Normalise(const std::string& text) {
    std::string out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        // Drops the CR of CR LF endings, so every captured line ends in LF alone.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t colon = line.find(": ");
        const std::string name = colon == std::string::npos ? "" : line.substr(0, colon);
        const std::string value = colon == std::string::npos ? "" : line.substr(colon + 2);
        // Encoded values are replaced by their decoded length, so a size change still shows in the
        // diff while the random bytes do not.
        if (name == "DH-PubKey")
            line = name + ": <" + std::to_string(Base64Decode(value).size()) + " bytes>";
        else if (name == "DH-KeyNum" || name == "KeyNum")
            line = name + ": <" + (IsKeyNumberText(value) ? "hex" : value) + ">";
        else if (name == "DH-AuthState" || name == "DH-SessionKey" || name == "Auth")
            line = name + ": <" + std::to_string(Base64Decode(value).size()) + " bytes>";
        else if (name == "Via")
            line = "Via: <version>";
        out += line + "\n";
    }
    return out;
}

// Reads the whole file as bytes; a missing file yields an empty string, which then differs from
// any capture.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DHSessions, TwoSessionsNegotiateLevelTwoAndTheWireMatchesTheGoldenCapture) {
    Registry r;
    Clock clock;
    Endpoint a("alice@example.com", "bob@example.com", r.ciphers, r.negotiators, clock);
    Endpoint b("bob@example.com", "alice@example.com", r.ciphers, r.negotiators, clock);
    std::string capture;
    // Alice asks Bob for encryption, and the request must return 0.
    ASSERT_EQ(a.sender->SendCryptoRequest("bob@example.com", false), 0);
    // Delivers rounds until both outboxes are empty, at most 50. In each round Alice's queue is
    // drained into Bob before Bob's goes to Alice, and each text is logged with its direction.
    for (int i = 0; i < 50 && !(a.outbox.empty() && b.outbox.empty()); ++i) {
        for (auto* from : {&a, &b}) {
            Endpoint& to = from == &a ? b : a;
            while (!from->outbox.empty()) {
                const std::string text = from->outbox.front();
                from->outbox.pop_front();
                capture += (from == &a ? "A>B\n" : "B>A\n") + Normalise(text);
                to.Receive(text);
            }
        }
    }
    EXPECT_EQ(a.session->Level(), 2);
    EXPECT_EQ(b.session->Level(), 2);
    EXPECT_EQ(a.session->NegotiatorId(), kNegotiatorDiffieHellman);
    EXPECT_NE(a.session->CurrentKeyNumber(), 0u);
    EXPECT_EQ(a.session->CurrentKeyNumber(), b.session->CurrentKeyNumber());
    EXPECT_EQ(a.session->GetPeerState(), 2);
    EXPECT_EQ(b.session->GetPeerState(), 2);

    // When KREL_WRITE_GOLDEN is set, the new capture is written to the file, but this run still
    // compares against the contents read just above.
    const std::string golden = ReadFile(KREL_SOURCE_DIR "/session/tests/golden/dh-two-party.txt");
    if (getenv("KREL_WRITE_GOLDEN") != nullptr)
        std::ofstream(KREL_SOURCE_DIR "/session/tests/golden/dh-two-party.txt") << capture;
    EXPECT_EQ(capture, golden);

    // Non-ASCII characters check that multi-byte text comes back unchanged after the round trip.
    const std::string plain = "Grüße, Bob";
    // Encrypt returns the header lines and the body separately, and an encrypted message must
    // carry a KeyNum header.
    const auto [header, body] = a.Encrypt(plain);
    EXPECT_NE(header.find("KeyNum: "), std::string::npos);
    // The text itself never reaches the wire (a short piece of it may turn up in the Base64
    // body by chance).
    EXPECT_EQ(body.find(plain), std::string::npos);
    EXPECT_EQ(b.Receive(header + body), plain);
}

// Bob's first message carrying the chosen header has it overwritten with either a public value of
// 1 or a 25-byte auth value. Either way Alice's negotiation fails.
TEST(DHSessions, TamperedConfirmationOrPublicValueFallsBackToClearText) {
    for (const std::string header : {"DH-AuthState", "DH-PubKey"}) {
        Registry r;
        Clock clock;
        Endpoint a("alice@example.com", "bob@example.com", r.ciphers, r.negotiators, clock);
        Endpoint b("bob@example.com", "alice@example.com", r.ciphers, r.negotiators, clock);
        ASSERT_EQ(a.sender->SendCryptoRequest("bob@example.com", false), 0);
        bool tampered = false;
        for (int i = 0; i < 50 && !(a.outbox.empty() && b.outbox.empty()); ++i) {
            for (auto* from : {&a, &b}) {
                Endpoint& to = from == &a ? b : a;
                while (!from->outbox.empty()) {
                    std::string text = from->outbox.front();
                    from->outbox.pop_front();
                    // Only the first such message from Bob is altered; later ones pass through
                    // untouched.
                    if (from == &b && !tampered && !GetHeaderValue(text, header).empty()) {
                        const std::string value =
                            header == "DH-PubKey" ? Base64Encode(PublicOf(CryptoPP::Integer::One()))
                                                  : Base64Encode(std::string(25, 'z'));
                        SetHeaderValue(text, header, value);
                        tampered = true;
                    }
                    to.Receive(text);
                }
            }
        }
        ASSERT_TRUE(tampered);
        // Alice's negotiation failed; the conversation falls back to the clear-text negotiator
        // and stays unencrypted.
        EXPECT_EQ(a.session->Level(), 1) << header;
        EXPECT_EQ(a.session->CurrentKeyNumber(), 0u) << header;
        EXPECT_EQ(a.session->NegotiatorId(), kNegotiatorNone) << header;
        // With no key, Encrypt adds no KeyNum header and leaves the text as it is.
        const auto [h, body] = a.Encrypt("plain");
        EXPECT_EQ(h.find("KeyNum"), std::string::npos);
        EXPECT_EQ(body, "plain");
    }
}

} // namespace
} // namespace krel

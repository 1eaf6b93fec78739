// Two (or three) whole sessions with a middleman on the wire between them, as a server on the
// path could be: a rewritten negotiator offer, a peer answering without its key, failed
// negotiations, late requests for the conversation's key, and weak or malformed peer keys. What
// each side tells its user is checked, not only the level it reaches.

#include "InbandMiddleman.h"
#include "NegotiationKeys.h"
#include "crypto/AsymmetricCipherList.h"
#include "crypto/DHKeyPair.h"
#include "crypto/ElGamal_PKCS1.h"
#include "crypto/KrelAuthenticatedNegotiatorImpl.h"
#include "foundation/Base64.h"
#include "foundation/HeaderLines.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "session/DHNegotiator.h"
#include "session/ProtocolVersion.h"
#include "session/WrappedAuthenticatedNegotiator.h"

#include <cryptopp/asn.h>
#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace krel {
namespace {

using test::Endpoint;
using test::Middleman;
using testsupport::MakeKeyPair;
using testsupport::MemoryKeyring;
using testsupport::PublicCopy;

const std::string kAlice = "alice@example.com";
const std::string kBob = "bob@example.com";
const std::string kCarol = "carol@example.com";

// One user's program: a keyring of its own, the Diffie-Hellman negotiator and "Generic" over
// the keyring. A received key the keyring does not hold is answered as the user says.
struct User {
    User() {
        RegisterDHNegotiator(negotiators);
        RegisterAuthenticatedNegotiator(negotiators, generic);
    }
    MemoryKeyring keyring;
    int asked = 0;
    bool accept = false;
    // The classifications the questions were given (CheckKnownKey's, passed on).
    std::vector<int> classifications;
    CKrelAuthenticatedNegotiatorImpl generic{
        "Generic",
        "",
        kNegotiatorGeneric,
        keyring,
        nullptr,
        CKrelAuthenticatedNegotiatorImpl::ClassifiedKeyQuestion(
            [this](const CAbstractAsymKey&, int classification) {
                ++asked;
                classifications.push_back(classification);
                return accept;
            })};
    AsymmetricNegotiatorList negotiators;
};

std::string Control(const std::string& lines) {
    return "MIME-Version: 1.0\r\nContent-Type: text/x-velmar\r\n" + lines +
           "\r\nVia: " + kViaVersionText + "\r\n\r\n";
}

std::string Type(const std::string& text) {
    for (const char* header : {"MessageType", "Generic-MessageType", "DH-MessageType"})
        if (const std::string type = GetHeaderValue(text, header); !type.empty())
            return type;
    return {};
}

bool ShowsAuthenticated(const Endpoint& side) {
    for (const auto& notice : side.notifier.notices)
        if (notice.text.find("Authenticated") != std::string::npos)
            return true;
    return false;
}

class NegotiationTrust : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        keys = new std::map<std::string, std::unique_ptr<CKrelKey>>();
        for (const std::string& who : {kAlice, kBob})
            (*keys)[who] = MakeKeyPair("RSA", 1024, 0, who);
    }
    static void TearDownTestSuite() {
        delete keys;
        keys = nullptr;
    }
    static const CKrelKey& Key(const std::string& who) { return *keys->at(who); }

    // Two new users whose keyrings hold their own key pair and the peer's public key, as
    // asked, and a fresh wire between them.
    void Make(bool aliceOwnKey, bool aliceKnowsBob, bool bobOwnKey, bool bobKnowsAlice) {
        wire.reset();
        alice.reset();
        bob.reset();
        aliceUser = std::make_unique<User>();
        bobUser = std::make_unique<User>();
        if (aliceOwnKey)
            aliceUser->keyring.Add(Key(kAlice).Clone());
        if (aliceKnowsBob)
            aliceUser->keyring.Add(PublicCopy(Key(kBob)));
        if (bobOwnKey)
            bobUser->keyring.Add(Key(kBob).Clone());
        if (bobKnowsAlice)
            bobUser->keyring.Add(PublicCopy(Key(kAlice)));
        alice = std::make_unique<Endpoint>(kAlice, kBob, ciphers, aliceUser->negotiators, clock,
                                           SessionSettings{}, &aliceUser->keyring);
        bob = std::make_unique<Endpoint>(kBob, kAlice, ciphers, bobUser->negotiators, clock,
                                         SessionSettings{}, &bobUser->keyring);
        wire = std::make_unique<Middleman>(*alice, *bob);
    }
    // Alice asks, the middleman relays as its rule says.
    void Negotiate() {
        ASSERT_EQ(alice->sender->SendCryptoRequest(kBob, false), 0);
        ASSERT_TRUE(wire->Pump());
    }
    static std::string NotAuthenticated(const std::string& who) {
        return FormatText(kTextNotAuthenticatedKeyKnown, who.c_str());
    }

    static std::map<std::string, std::unique_ptr<CKrelKey>>* keys;
    test::Clock clock;
    SymmetricCipherList ciphers;
    std::unique_ptr<User> aliceUser;
    std::unique_ptr<User> bobUser;
    std::unique_ptr<Endpoint> alice;
    std::unique_ptr<Endpoint> bob;
    std::unique_ptr<Middleman> wire;
};
std::map<std::string, std::unique_ptr<CKrelKey>>* NegotiationTrust::keys = nullptr;

// ---- a conversation that ends below level 3 with a contact whose key is known ----

TEST_F(NegotiationTrust, DowngradeBelowLevelThreeWarnsWhoeverHoldsThePeersKey) {
    struct Case {
        const char* what;
        bool rewriteOffer; // the middleman leaves only "Diffie-Hellman" in the offer
        bool bobOwnKey;
        bool aliceKnowsBob;
        // expected
        int level;
        bool aliceWarned;
        bool bobWarned;
    };
    const Case cases[] = {
        {"offer intact", false, true, true, kLevelAuthenticated, false, false},
        {"offer rewritten to Diffie-Hellman", true, true, true, kLevelEncrypted, true, true},
        // Bob can authenticate nothing (his side cannot offer level 3 at all), Alice could.
        {"peer answers without a key", false, false, true, kLevelEncrypted, true, false},
        {"peer without a key, its key unknown", false, false, false, kLevelEncrypted, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Make(true, c.aliceKnowsBob, c.bobOwnKey, true);
        wire->SetRule([&](const Endpoint&, std::string text) -> std::optional<std::string> {
            if (c.rewriteOffer && Type(text) == "CryptoRequest")
                SetHeaderValue(text, "AsymmetricCipher", "Diffie-Hellman;");
            return text;
        });
        Negotiate();
        for (const auto& [side, warned] :
             {std::pair{alice.get(), c.aliceWarned}, std::pair{bob.get(), c.bobWarned}}) {
            SCOPED_TRACE(side->name);
            EXPECT_EQ(side->session->Level(), c.level);
            EXPECT_EQ(side->session->GetPeerState(), c.level);
            EXPECT_EQ(ShowsAuthenticated(*side), c.level == kLevelAuthenticated);
            EXPECT_EQ(side->notifier.alerts,
                      warned ? std::vector<std::string>{NotAuthenticated(side->peer)}
                             : std::vector<std::string>{});
        }
        // The conversation itself works at the level it reached.
        auto [header, body] = alice->Encrypt("hello");
        EXPECT_EQ(bob->Receive(header + body), "hello");
        EXPECT_EQ(bob->session->Parser().LastLevel(), c.level);
    }
}

// ---- a received key is classified once ----

// A key the keyring does not hold as it is, received in a negotiation: the keyring classifies it
// once (CheckKnownKey), and the question about it is given that classification rather than
// making another: a first key of the contact, and another key of a known contact.
TEST_F(NegotiationTrust, AReceivedKeyIsClassifiedOnceAndTheQuestionIsGivenIt) {
    const auto otherBob = MakeKeyPair("RSA", 1024, 0, kBob);
    enum class Held { Nothing, AnotherKey };
    const struct {
        const char* what;
        Held held;
        int classification;
    } cases[] = {
        {"first key", Held::Nothing, 2},
        {"another key of bob", Held::AnotherKey, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Make(true, false, true, true);
        if (c.held == Held::AnotherKey)
            aliceUser->keyring.Add(PublicCopy(*otherBob));
        aliceUser->accept = true;
        Negotiate();
        EXPECT_EQ(aliceUser->asked, 1);
        EXPECT_EQ(aliceUser->keyring.Classified(), 1u);
        EXPECT_EQ(aliceUser->classifications, std::vector<int>{c.classification});
        EXPECT_EQ(alice->session->Level(), kLevelAuthenticated);
    }
}

// ---- a negotiation that ends without a key ----

TEST_F(NegotiationTrust, FailedNegotiationsTellBothSidesBeforeTheNextTextGoesOut) {
    const std::string error = Control("Generic-MessageType: Error");
    struct Case {
        const char* what;
        bool keys; // both hold their own key and the peer's
        Middleman::Rule rule;
        unsigned aliceText; // the notice each side gets
        unsigned bobText;
    };
    bool replied = false;
    bool injected = false;
    const Case cases[] = {
        {"cipher name rewritten in the reply", true,
         [](const Endpoint&, std::string text) -> std::optional<std::string> {
             if (Type(text) == "CryptoReply")
                 SetHeaderValue(text, "SymmetricCipher", "Rot13-128;");
             return text;
         },
         kTextCipherUnavailable, kTextCipherUnavailable},
        // The "Error" reaches Alice after Bob's reply, before anything else of his.
        {"one Error injected", true,
         [&](const Endpoint& from, const std::string& text) -> std::optional<std::string> {
             if (replied && !injected && &from == bob.get()) {
                 injected = true;
                 (void)Middleman::Inject(*alice, error);
             }
             replied = replied || Type(text) == "CryptoReply";
             return text;
         },
         kTextCommunicationError, kTextCommunicationError},
        {"negotiation texts dropped", true,
         [](const Endpoint&, const std::string& text) -> std::optional<std::string> {
             if (GetHeaderValue(text, "MessageType").empty())
                 return std::nullopt;
             return text;
         },
         kTextCommunicationError, kTextCommunicationError},
        {"Diffie-Hellman texts dropped, no keys", false,
         [](const Endpoint&, const std::string& text) -> std::optional<std::string> {
             if (!GetHeaderValue(text, "DH-MessageType").empty())
                 return std::nullopt;
             return text;
         },
         kTextCommunicationError, kTextCommunicationError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Make(c.keys, c.keys, c.keys, c.keys);
        wire->SetRule(c.rule);
        replied = injected = false;
        Negotiate();
        // Nothing is agreed; what is still running ends with its time-out.
        clock.now += CAbstractAsymNegotiator::kTimeoutSeconds + 1;
        for (Endpoint* side : {alice.get(), bob.get()}) {
            SCOPED_TRACE(side->name);
            // The adapter asks this before the held texts go out: they go now, and the user
            // has been told first.
            EXPECT_TRUE(side->session->IsRequestWaitOver());
            EXPECT_EQ(side->session->CurrentKeyNumber(), 0u);
            EXPECT_EQ(side->session->GetPeerState(), kLevelUnencrypted);
            const unsigned textId = side == alice.get() ? c.aliceText : c.bobText;
            ASSERT_EQ(side->notifier.notices.size(), 1u)
                << (side->notifier.notices.empty() ? "" : side->notifier.notices.back().text);
            EXPECT_EQ(side->notifier.notices[0].kind, kNoticeUnencrypted);
            EXPECT_EQ(side->notifier.notices[0].text, FormatText(textId, side->peer.c_str()));
            // Where the peer's key is known the user is warned too.
            EXPECT_EQ(side->notifier.alerts,
                      c.keys ? std::vector<std::string>{NotAuthenticated(side->peer)}
                             : std::vector<std::string>{});
            // Then the text goes out as it is, and nothing more is said.
            auto [header, body] = side->Encrypt("in clear");
            EXPECT_EQ(body, "in clear");
            EXPECT_EQ(GetHeaderValue(header, "KeyNum"), "");
            EXPECT_EQ(side->notifier.notices.size(), 1u);
        }
    }
}

// ---- the conversation's key for whoever asks ----

TEST_F(NegotiationTrust, LateKeyRequestsGetNoKeyButAGroupNewcomerGetsItOnce) {
    Make(false, false, false, false);
    Negotiate();
    ASSERT_EQ(alice->session->Level(), kLevelEncrypted);
    const uint64_t key = alice->session->CurrentKeyNumber();
    ASSERT_EQ(bob->session->CurrentKeyNumber(), key);

    // A newcomer's public value under the pairwise peer's name, and under a stranger's.
    CDHKeyPair mallory;
    const std::string request = Control("DH-MessageType: PublicKeyExchange\r\nDH-PubKey: " +
                                        Base64Encode(mallory.PublicValue()));
    const std::string stranger = "mallory@example.com";
    (void)Middleman::Inject(*alice, request);
    (void)Middleman::Inject(*bob, request);
    (void)alice->Receive(request, false, stranger);
    const auto refused = [](const std::string& who) {
        return FormatText(kTextKeyRequestRefused, who.c_str());
    };
    for (Endpoint* side : {alice.get(), bob.get()}) {
        SCOPED_TRACE(side->name);
        EXPECT_TRUE(side->outbox.empty()); // no session key, no confirmation
    }
    EXPECT_EQ(alice->notifier.statusLines,
              (std::vector<std::string>{refused(kBob), refused(stranger)}));
    EXPECT_EQ(bob->notifier.statusLines, std::vector<std::string>{refused(kAlice)});

    // Carol joins: Alice asks her in, Carol's public value reaches both members, and the key
    // is handed to her (by each member once). In a group every text reaches every other
    // participant under its sender's name.
    Endpoint carol(kCarol, kAlice, ciphers, bobUser->negotiators, clock);
    carol.session->SetUserState(kBob, kStateUnknown);
    alice->session->SetUserState(kCarol, kStateUnknown);
    bob->session->SetUserState(kCarol, kStateUnknown);
    ASSERT_EQ(alice->sender->SendCryptoRequest(kCarol, true), 0);
    std::vector<std::pair<std::string, std::string>> carried; // sender, text
    for (bool quiet = false; !quiet;) {
        quiet = true;
        for (Endpoint* from : {alice.get(), bob.get(), &carol}) {
            if (from->outbox.empty())
                continue;
            quiet = false;
            const std::string text = from->outbox.front();
            from->outbox.pop_front();
            carried.emplace_back(from->name, text);
            for (Endpoint* to : {alice.get(), bob.get(), &carol})
                if (to != from)
                    (void)to->Receive(text, false, from->name);
        }
        ASSERT_LT(carried.size(), 100u);
    }
    EXPECT_EQ(carol.session->CurrentKeyNumber(), key);
    auto [header, body] = alice->Encrypt("welcome");
    EXPECT_EQ(carol.Receive(header + body), "welcome");
    std::string carols;
    int handed = 0;
    for (const auto& [from, text] : carried) {
        const std::string type = GetHeaderValue(text, "DH-MessageType");
        if (type == "SessionKey") {
            ++handed;
            EXPECT_EQ(GetHeaderValue(text, "Rcpt"), kCarol);
        } else if (type == "PublicKeyExchange" && from == kCarol) {
            carols = text;
        }
    }
    EXPECT_EQ(handed, 2); // one from each member

    // Her public value again, replayed or sent once more: no second answer.
    ASSERT_FALSE(carols.empty());
    (void)alice->Receive(carols, false, kCarol);
    EXPECT_TRUE(alice->outbox.empty());
    EXPECT_EQ(alice->notifier.statusLines,
              (std::vector<std::string>{refused(kBob), refused(stranger), refused(kCarol)}));
}

// ---- weak and malformed peer keys ----

// Public key texts for the table: real keys of a size, and keys made wrong on purpose.
std::string RsaPublicText(int bits) {
    CryptoPP::AutoSeededRandomPool rng;
    std::string publicText;
    std::string privateText;
    EXPECT_TRUE(GetAsymmetricCipherList().Find("RSA", 0)->GenerateKeyPair(publicText, privateText,
                                                                          rng, nullptr, bits));
    return publicText;
}

// An ElGamal key of a 12-byte modulus, followed by a genuine DSA key.
std::string SmallElGamalText() {
    const auto genuine = MakeKeyPair("ElGamal/DSA", 0, 1024, kBob);
    CryptoPP::ByteQueue queue;
    const std::string der = DecodePublicKeyText(genuine->GetPubKey());
    queue.Put(reinterpret_cast<const CryptoPP::byte*>(der.data()), der.size());
    ElGamalOldFormatKeys::PublicKey dropped;
    dropped.BERDecode(queue);
    std::string dsa(static_cast<size_t>(queue.MaxRetrievable()), '\0');
    queue.Get(reinterpret_cast<CryptoPP::byte*>(dsa.data()), dsa.size());
    CryptoPP::ByteQueue small;
    {
        CryptoPP::DERSequenceEncoder seq(small);
        CryptoPP::Integer("C5A7F1E2D3B4A5968778695Bh").DEREncode(seq);
        CryptoPP::Integer(3).DEREncode(seq);
        CryptoPP::Integer(5).DEREncode(seq);
        seq.MessageEnd();
    }
    std::string out(static_cast<size_t>(small.MaxRetrievable()), '\0');
    small.Get(reinterpret_cast<CryptoPP::byte*>(out.data()), out.size());
    return EncodePublicKeyText(out + dsa);
}

// An elliptic key whose point has one byte of its y coordinate changed.
std::string OffCurveText() {
    std::string der = DecodePublicKeyText(MakeKeyPair("ECP", 256, 0, kBob)->GetPubKey());
    der.back() = static_cast<char>(der.back() ^ 0x01);
    return EncodePublicKeyText(der);
}

// An RSA key cut in half.
std::string CorruptedText() {
    const std::string der = DecodePublicKeyText(RsaPublicText(2048));
    return EncodePublicKeyText(der.substr(0, der.size() / 2));
}

TEST_F(NegotiationTrust, ReceivedKeysAreValidatedBeforeAnybodyIsAsked) {
    struct Case {
        const char* what;
        const char* cipher;
        std::string publicText;
        // expected: the user asked, or refused with one of these notices (0: none)
        bool asked;
        unsigned refusal;
        int bits; // in the notice of a key too small
    };
    const Case cases[] = {
        {"RSA 512", "RSA", RsaPublicText(512), false, kTextPeerKeyTooSmall, 512},
        {"RSA 1024", "RSA", RsaPublicText(1024), true, 0, 0},
        {"RSA 2048", "RSA", RsaPublicText(2048), true, 0, 0},
        {"ElGamal/DSA 2048/1024", "ElGamal/DSA",
         MakeKeyPair("ElGamal/DSA", 0, 1024, kBob)->GetPubKey(), true, 0, 0},
        {"ECP 256", "ECP", MakeKeyPair("ECP", 256, 0, kBob)->GetPubKey(), true, 0, 0},
        {"EC2N 283", "EC2N", MakeKeyPair("EC2N", 0, 0, kBob)->GetPubKey(), true, 0, 0},
        {"ElGamal with a 12-byte modulus", "ElGamal/DSA", SmallElGamalText(), false,
         kTextPeerKeyTooSmall, 96},
        {"EC point off its curve", "ECP", OffCurveText(), false, kTextPeerKeyInvalid, 0},
        {"corrupted key", "RSA", CorruptedText(), false, kTextPeerKeyInvalid, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Make(true, false, false, false);
        // Alice runs "Generic" with Bob, who sends his whole key at once.
        alice->session->SetCipherId(kCipherAes128);
        alice->session->CreateNegotiator(kNegotiatorGeneric, {}).SetReply(true);
        alice->session->StartNegotiator();
        alice->outbox.clear();
        std::string oneLine = c.publicText;
        std::erase(oneLine, '\n');
        (void)Middleman::Inject(*alice, Control("Generic-MessageType: PublicKeyExchange\r\n"
                                                "Generic-PubKeyCipher: " +
                                                std::string(c.cipher) +
                                                "\r\nGeneric-PubKeyId: 0123456789abcdef\r\n"
                                                "Generic-PubKey: " +
                                                oneLine));
        EXPECT_EQ(aliceUser->asked, c.asked ? 1 : 0);
        std::vector<std::string> said;
        for (const auto& notice : alice->notifier.notices)
            if (notice.kind == kNoticeKeyRefused)
                said.push_back(notice.text);
        if (c.refusal == 0) {
            EXPECT_TRUE(said.empty()) << said.front();
            continue;
        }
        const std::string expected = c.refusal == kTextPeerKeyTooSmall
                                         ? FormatText(c.refusal, kBob.c_str(), c.bits)
                                         : FormatText(c.refusal, kBob.c_str());
        EXPECT_EQ(said, std::vector<std::string>{expected});
        // Refused like a bad key message: Bob hears "Error" and Diffie-Hellman follows.
        ASSERT_FALSE(alice->outbox.empty());
        EXPECT_EQ(Type(alice->outbox.front()), "Error");
        EXPECT_EQ(alice->session->NegotiatorId(), kNegotiatorDiffieHellman);
    }
}

} // namespace
} // namespace krel

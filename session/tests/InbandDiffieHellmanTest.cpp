// Two sessions agree a key with the Diffie-Hellman negotiator over the in-memory wire and chat
// encrypted: the control messages, the start rules and the key store working together.

#include "InbandTestSupport.h"
#include "foundation/HeaderLines.h"
#include "session/DHNegotiator.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

// Fixture where both endpoints share one clock, cipher list and negotiator list, so each side
// offers the same Diffie-Hellman negotiator.
class InbandDiffieHellman : public ::testing::Test {
protected:
    // Registration runs in the constructor, before Make, because each endpoint is handed the
    // negotiator list when it is built.
    InbandDiffieHellman() { RegisterDHNegotiator(negotiators); }
    // Each endpoint takes its own name first and its peer's second; every test calls Make before
    // sending anything.
    void Make() {
        alice = std::make_unique<test::Endpoint>("alice@example.com", "bob@example.com", ciphers,
                                                 negotiators, clock);
        bob = std::make_unique<test::Endpoint>("bob@example.com", "alice@example.com", ciphers,
                                               negotiators, clock);
    }
    // Passes only when both sessions ended Diffie-Hellman at the encrypted level on one nonzero
    // key number, and a text each way decrypts to its original words.
    void ExpectEncryptedBothWays() {
        for (test::Endpoint* side : {alice.get(), bob.get()}) {
            SCOPED_TRACE(side->name);
            EXPECT_EQ(side->session->NegotiatorId(), kNegotiatorDiffieHellman);
            EXPECT_EQ(side->session->Finished(), 1);
            EXPECT_EQ(side->session->Level(), kLevelEncrypted);
            EXPECT_EQ(side->session->GetPeerState(), kLevelEncrypted);
            EXPECT_NE(side->session->CurrentKeyNumber(), 0u);
        }
        // Equal key numbers show that both sides stored the same agreed key.
        EXPECT_EQ(alice->session->CurrentKeyNumber(), bob->session->CurrentKeyNumber());
        auto [header, body] = alice->Encrypt("hello over Diffie-Hellman");
        EXPECT_EQ(bob->Receive(header + body), "hello over Diffie-Hellman");
        auto [header2, body2] = bob->Encrypt("and back");
        EXPECT_EQ(alice->Receive(header2 + body2), "and back");
        // Alice's parser last handled bob's reply, so its level tells whether that text arrived
        // encrypted.
        EXPECT_EQ(alice->session->Parser().LastLevel(), kLevelEncrypted);
    }

    test::Clock clock;
    SymmetricCipherList ciphers;
    AsymmetricNegotiatorList negotiators;
    std::unique_ptr<test::Endpoint> alice;
    std::unique_ptr<test::Endpoint> bob;
};

TEST_F(InbandDiffieHellman, RequestReplyAgreeAKeyAndTextsFlowEncrypted) {
    Make();
    // Zero means the request was sent; Pump then moves control messages until the wire is quiet.
    ASSERT_EQ(alice->sender->SendCryptoRequest(alice->peer, false), 0);
    ASSERT_TRUE(test::Pump(*alice, *bob));
    // The reply goes out before the opening message of the receiver's negotiator.
    ASSERT_GE(bob->sender->sent.size(), 2u);
    EXPECT_EQ(GetHeaderValue(bob->sender->sent[0], "MessageType"), "CryptoReply");
    ExpectEncryptedBothWays();
}

TEST_F(InbandDiffieHellman, SimultaneousRequestsAgreeOneKey) {
    Make();
    // Both requests are queued before either is delivered, so each side receives a request after
    // sending its own.
    ASSERT_EQ(alice->sender->SendCryptoRequest(alice->peer, false), 0);
    ASSERT_EQ(bob->sender->SendCryptoRequest(bob->peer, false), 0);
    ASSERT_TRUE(test::Pump(*alice, *bob));
    ExpectEncryptedBothWays();
}

} // namespace
} // namespace krel

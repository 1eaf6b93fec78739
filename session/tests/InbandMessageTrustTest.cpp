// What a party on the path can do with the texts of a conversation once its key is agreed:
// deliver one again, send one of a side's own back to it, change one on the way, or speak
// for a side before there is any key. None of it may reach a client as a genuine text.

#include "InbandMiddleman.h"
#include "foundation/Base64.h"
#include "foundation/HeaderLines.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "session/DHNegotiator.h"

#include <deque>
#include <gtest/gtest.h>
#include <random>
#include <unordered_map>

namespace krel {
namespace {

using test::Endpoint;
using test::Middleman;

int CountNotices(const Endpoint& side, int kind) {
    int n = 0;
    for (const auto& notice : side.notifier.notices)
        n += notice.kind == kind;
    return n;
}

class InbandMessageTrust : public ::testing::Test {
protected:
    InbandMessageTrust() { RegisterDHNegotiator(negotiators); }

    // alice and bob agree a key with Diffie-Hellman through the middleman.
    void AgreeKey(SessionSettings settings = {}) {
        alice = std::make_unique<Endpoint>("alice@example.com", "bob@example.com", ciphers,
                                           negotiators, clock, settings);
        bob = std::make_unique<Endpoint>("bob@example.com", "alice@example.com", ciphers,
                                         negotiators, clock, settings);
        wire = std::make_unique<Middleman>(*alice, *bob);
        ASSERT_EQ(alice->sender->SendCryptoRequest(alice->peer, false), 0);
        ASSERT_TRUE(wire->Pump());
        for (Endpoint* side : {alice.get(), bob.get()}) {
            ASSERT_EQ(side->session->Level(), kLevelEncrypted) << side->name;
            ASSERT_NE(side->session->CurrentKeyNumber(), 0u) << side->name;
        }
    }

    test::Clock clock;
    SymmetricCipherList ciphers;
    AsymmetricNegotiatorList negotiators;
    std::unique_ptr<Endpoint> alice;
    std::unique_ptr<Endpoint> bob;
    std::unique_ptr<Middleman> wire;
};

TEST_F(InbandMessageTrust, ReplayedAndReflectedTextsAreDroppedWithANotice) {
    AgreeKey();
    const std::string notice = Text(kTextMessageNotValid);
    ASSERT_EQ(wire->Chat(*alice, "meet me at noon"), "meet me at noon");
    EXPECT_EQ(bob->session->Parser().LastLevel(), kLevelEncrypted);
    const std::string recorded = wire->SentBy(*alice).back();

    // Delivered to bob a second time: the original was shown once.
    EXPECT_EQ(Middleman::Inject(*bob, recorded), notice);
    EXPECT_EQ(bob->session->Parser().LastLevel(), kLevelUnencrypted);
    // Sent back to alice as if bob had written it.
    EXPECT_EQ(Middleman::Inject(*alice, recorded), notice);
    EXPECT_EQ(alice->session->Parser().LastLevel(), kLevelUnencrypted);

    // Genuine texts go on both ways, the same words again included.
    EXPECT_EQ(wire->Chat(*bob, "noon it is"), "noon it is");
    EXPECT_EQ(wire->Chat(*alice, "meet me at noon"), "meet me at noon");
    EXPECT_EQ(Middleman::Inject(*bob, wire->SentBy(*bob).back()), notice);
}

TEST_F(InbandMessageTrust, ShortTextsSentOftenAreNeverTakenForReplays) {
    AgreeKey();
    // Nine characters fill a 16-byte block so that only two of its bytes are random: sent a
    // thousand times by both sides, some would pack alike by chance unless the sender packs
    // again. Every one must reach the other side as it was written.
    const std::string text = "ok, fine!";
    for (int i = 0; i < 1000; ++i) {
        Endpoint& from = i % 2 == 0 ? *alice : *bob;
        ASSERT_EQ(wire->Chat(from, text), text) << "text " << i;
    }
    EXPECT_EQ(CountNotices(*alice, kNoticeTakeoverAttempt), 0);
    EXPECT_EQ(CountNotices(*bob, kNoticeTakeoverAttempt), 0);
}

TEST_F(InbandMessageTrust, ReplaysAndReflectionsAreRefusedUpToTheRecordsEdge) {
    AgreeKey();
    const std::string notice = Text(kTextMessageNotValid);
    ASSERT_EQ(wire->Chat(*alice, "the oldest text"), "the oldest text");
    const std::string oldest = wire->SentBy(*alice).back();
    // The record holds the latest kMaxDigests texts of each direction: after this many more,
    // the first text is the oldest that both of them still hold.
    for (size_t i = 1; i < CReplayRecord::kMaxDigests; ++i)
        ASSERT_EQ(wire->Chat(*alice, "text " + std::to_string(i)), "text " + std::to_string(i));

    EXPECT_EQ(Middleman::Inject(*bob, oldest), notice);   // replayed to bob
    EXPECT_EQ(Middleman::Inject(*alice, oldest), notice); // reflected to alice
    // The newest text is refused too, and the conversation goes on.
    EXPECT_EQ(Middleman::Inject(*bob, wire->SentBy(*alice).back()), notice);
    EXPECT_EQ(wire->Chat(*bob, "still here"), "still here");
}

TEST_F(InbandMessageTrust, ReflectedOrReplayedDropTokensHaveNoEffect) {
    SessionSettings settings;
    settings.promptWhenUnencryptedUserInConf = true;
    AgreeKey(settings);
    const std::string refused = Text(kTextDropRefused);

    // alice agrees to drop encryption; her answer comes back to her as bob's.
    alice->session->SetDropUnderWay(true);
    wire->SetRule([](const Endpoint&, const std::string&) { return std::nullopt; });
    ASSERT_EQ(alice->sender->SendCryptoDrop(true), 0);
    ASSERT_TRUE(wire->Pump());
    Middleman::Inject(*alice, wire->SentBy(*alice).back());
    EXPECT_EQ(alice->lastFlags & CTRL_CRYPTO_DROPPED, 0);
    EXPECT_NE(alice->session->CurrentKeyNumber(), 0u);
    EXPECT_EQ(CountNotices(*alice, kNoticeTakeoverAttempt), 1);

    // bob refuses; his answer, delivered twice, counts once.
    ASSERT_EQ(bob->sender->SendCryptoDrop(false), 0);
    ASSERT_TRUE(wire->Pump());
    const std::string bobsRefusal = wire->SentBy(*bob).back();
    Middleman::Inject(*alice, bobsRefusal);
    EXPECT_EQ(alice->notifier.notices.back().text, refused);
    Middleman::Inject(*alice, bobsRefusal);
    EXPECT_EQ(CountNotices(*alice, kNoticeDropRefused), 1);
    EXPECT_EQ(CountNotices(*alice, kNoticeTakeoverAttempt), 2);

    // bob's own agreement is taken: encryption ends as both agreed.
    ASSERT_EQ(bob->sender->SendCryptoDrop(true), 0);
    ASSERT_TRUE(wire->Pump());
    Middleman::Inject(*alice, wire->SentBy(*bob).back());
    EXPECT_NE(alice->lastFlags & CTRL_CRYPTO_DROPPED, 0);
    EXPECT_EQ(alice->session->CurrentKeyNumber(), 0u);
}

TEST_F(InbandMessageTrust, TextWhoseCheckFailsShowsOnlyTheNotice) {
    AgreeKey();
    const std::string text = "the first part is harmless. the second part is the secret. "
                             "the third part ends it.";
    // One block in the middle of the text is changed on the way: every other block still
    // decrypts to the sender's words, but none of them may reach bob's client.
    wire->SetRule([](const Endpoint&, const std::string& message) {
        const size_t blank = message.find("\r\n\r\n") + 4;
        std::string bytes = Base64Decode(message.substr(blank));
        bytes[3 * 16 + 5] ^= 0x20;
        return std::optional(message.substr(0, blank) + Base64Encode(bytes));
    });
    const auto shown = wire->Chat(*alice, text);
    EXPECT_EQ(shown, Text(kTextMessageNotValid));
    EXPECT_EQ(bob->session->Parser().LastLevel(), kLevelUnencrypted);

    // The text as alice sent it is still shown.
    EXPECT_EQ(Middleman::Inject(*bob, wire->SentBy(*alice).back()), text);
}

TEST_F(InbandMessageTrust, ControlTokensCountForNothingBeforeAKeyExists) {
    SessionSettings settings;
    settings.promptWhenUnencryptedUserInConf = true;
    Endpoint lone("bob@example.com", "alice@example.com", ciphers, negotiators, clock, settings);
    const std::string head = "MIME-Version: 1.0\r\nContent-Type: text/x-velmar\r\n";
    const std::string via = "Via: Krel Lite-MSN 2.2.2.5\r\n\r\n";
    for (const std::string& auth : {std::string(), std::string("bm90IGEgdG9rZW4")}) {
        SCOPED_TRACE(auth);
        lone.Receive(head + "MessageType: SessionClosed\r\nAuth: " + auth + "\r\n" + via);
        EXPECT_EQ(lone.lastFlags & CTRL_SESSION_CLOSED, 0);
        lone.Receive(head + "MessageType: CryptoDrop\r\nAuth: " + auth + "\r\n" + via);
        EXPECT_EQ(lone.lastFlags & CTRL_CRYPTO_DROPPED, 0);
    }
    EXPECT_TRUE(lone.notifier.notices.empty());
    EXPECT_FALSE(lone.sender->CheckSessionEndAuth(head + "Auth: \r\n\r\n"));
}

TEST(ReplayRecord, KnowsEachDirectionAndForgetsTheOldestBeyondItsBound) {
    CReplayRecord record;
    const auto digest = [](int n) { return CReplayRecord::DigestOf("text " + std::to_string(n)); };
    record.NoteSent(digest(0));
    record.NoteReceived(digest(1));
    EXPECT_EQ(record.Check(digest(0)), CReplayRecord::Seen::Reflected);
    EXPECT_EQ(record.Check(digest(1)), CReplayRecord::Seen::Replayed);
    EXPECT_EQ(record.Check(digest(2)), CReplayRecord::Seen::New);
    EXPECT_NE(CReplayRecord::DigestOf("a"), CReplayRecord::DigestOf("b"));

    for (int n = 2; n < 2 + static_cast<int>(CReplayRecord::kMaxDigests); ++n)
        record.NoteReceived(digest(n));
    EXPECT_EQ(record.Check(digest(1)), CReplayRecord::Seen::New); // pushed out
    EXPECT_EQ(record.Check(digest(2)), CReplayRecord::Seen::Replayed);
    EXPECT_EQ(record.Check(digest(0)), CReplayRecord::Seen::Reflected); // the other direction
}

// The record against a plain model of it (the latest kMaxDigests of each direction in a
// queue), over a long run of digests that repeat, so that the same digest is recorded twice,
// pushed out while a later copy stays, and recorded in both directions. For a while only a few
// digests come, each many times over, so that their copies crowd where the record keeps them
// and must be found, and later pushed out, beyond it.
TEST(ReplayRecord, AnswersAsAQueueOfTheLatestDigestsWould) {
    struct Model {
        std::deque<CReplayRecord::Digest> latest;
        std::unordered_map<CReplayRecord::Digest, int> count;
        void Add(CReplayRecord::Digest d) {
            latest.push_back(d);
            ++count[d];
            if (latest.size() > CReplayRecord::kMaxDigests) {
                if (--count[latest.front()] == 0)
                    count.erase(latest.front());
                latest.pop_front();
            }
        }
        bool Has(CReplayRecord::Digest d) const { return count.contains(d); }
    };
    const auto expected = [](const Model& sent, const Model& received, CReplayRecord::Digest d) {
        return sent.Has(d)       ? CReplayRecord::Seen::Reflected
               : received.Has(d) ? CReplayRecord::Seen::Replayed
                                 : CReplayRecord::Seen::New;
    };
    // Small numbers (which share their low bits) and digests of texts, from a pool somewhat
    // larger than the record.
    std::vector<CReplayRecord::Digest> pool;
    for (uint64_t n = 0; n < 3000; ++n)
        pool.push_back(n);
    for (int n = 0; n < 3000; ++n)
        pool.push_back(CReplayRecord::DigestOf("text " + std::to_string(n)));
    std::mt19937_64 random(7);
    bool crowd = false;
    const auto any = [&] { return pool[random() % (crowd ? 3 : pool.size())]; };

    CReplayRecord record;
    Model sent;
    Model received;
    for (size_t step = 0; step < 7 * CReplayRecord::kMaxDigests; ++step) {
        crowd = step / CReplayRecord::kMaxDigests == 2 || step / CReplayRecord::kMaxDigests == 5;
        const CReplayRecord::Digest d = any();
        if (random() % 3 == 0) {
            record.NoteSent(d);
            sent.Add(d);
        } else {
            record.NoteReceived(d);
            received.Add(d);
        }
        for (const CReplayRecord::Digest probe : {d, any(), any(), random()})
            ASSERT_EQ(record.Check(probe), expected(sent, received, probe))
                << "step " << step << ", digest " << probe;
    }
}

} // namespace
} // namespace krel

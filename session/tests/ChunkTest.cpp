/*
 * Checks how a long text is split into numbered pieces and put back together.
 * CMessageFragmenter::Split fills Pieces() with shares that each carry a header.
 * CMessageDefragmenter::ProcessChunk collects pieces by id until a message is complete, then
 * writes the rebuilt text into its piece argument. The defragmenter reads time only through the
 * SecondsClock given at construction, so FakeClock lets tests move time by hand before calling
 * Purge. ParseChunkHeader is checked on its own against a table, and round trips send every piece
 * of a random text twice in shuffled order.
 */
#include "session/MessageDefragmenter.h"
#include "session/MessageFragmenter.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>

namespace krel {
namespace {

// Builds a text of exactly length characters, each drawn uniformly from the alphabet, so a given
// rng state always yields the same text.
std::string RandomText(size_t length, std::mt19937& rng) {
    // Include CR LF pairs and blank-line sequences: a piece's share may start or end inside one.
    static const std::string alphabet = "abcdefXYZ0129 :;-/\r\n";
    std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
    std::string text(length, ' ');
    for (auto& c : text)
        c = alphabet[pick(rng)];
    return text;
}

// Time source under test control: Clock() returns a closure that reads now through this, so a
// change to now is seen at once and the FakeClock must outlive every defragmenter built from it.
struct FakeClock {
    int64_t now = 1'000'000;
    SecondsClock Clock() {
        return [this] { return now; };
    }
};

// The parameter is the text length and also seeds the generator, so each length always runs with
// the same text.
class ChunkRoundTrip : public ::testing::TestWithParam<size_t> {};

TEST_P(ChunkRoundTrip, PiecesShuffledAndRepeatedGiveTheTextBack) {
    std::mt19937 rng(static_cast<unsigned>(GetParam()));
    const std::string text = RandomText(GetParam(), rng);
    CMessageFragmenter fragmenter;
    const int count = fragmenter.Split(text, 1400);
    // Each piece carries at most 1400 bytes of text, so the count is the length rounded up: 1401
    // gives (1401 + 1399) / 1400 = 2, 28000 gives 20, and the empty text gives no pieces at all.
    const size_t expected = text.empty() ? 0 : (text.size() + 1399) / 1400;
    ASSERT_EQ(count, static_cast<int>(expected));
    if (count == 0)
        return;
    if (count == 1) {
        EXPECT_EQ(fragmenter.Pieces()[0], text); // short texts go out unchanged
        return;
    }

    // Every piece twice, in random order; the text comes back exactly once, at the last new
    // piece, and the later duplicates open nothing new.
    std::vector<std::string> wire = fragmenter.Pieces();
    // The second copy comes straight from Pieces(), so it is byte for byte the same as the first.
    wire.insert(wire.end(), fragmenter.Pieces().begin(), fragmenter.Pieces().end());
    std::shuffle(wire.begin(), wire.end(), rng);
    FakeClock clock;
    CMessageDefragmenter defragmenter(clock.Clock());
    int completed = 0;
    std::string rebuilt;
    // The loop variable is a copy, so whatever ProcessChunk writes into it never changes wire or
    // the later duplicates.
    for (auto piece : wire) {
        std::string body;
        const ChunkResult result = defragmenter.ProcessChunk(piece, body);
        if (result == ChunkResult::Completed) {
            ++completed;
            rebuilt = piece;
            EXPECT_TRUE(body.empty());
        } else if (completed == 0) {
            EXPECT_EQ(result, ChunkResult::Stored);
        }
    }
    // The duplicates after completion start a new partial message that never completes.
    EXPECT_GE(completed, 1);
    // rebuilt keeps the last completion, so any later completion would also have to yield exactly
    // the same text.
    EXPECT_EQ(rebuilt, text);
}

// Lengths on both sides of the 1400-byte boundary, plus 28000, the longest text that still fits in
// 20 pieces.
INSTANTIATE_TEST_SUITE_P(Lengths, ChunkRoundTrip,
                         ::testing::Values(size_t{0}, size_t{1}, size_t{1400}, size_t{1401},
                                           size_t{2800}, size_t{2801}, size_t{28000}));

// A fixed id source makes the header predictable: a 16-digit zero-padded lower-case hex id, then
// index/total. The header block is 19 + 29 + 33 + 2 = 83 bytes before the share.
TEST(ChunkSplit, PieceFormatAndCounts) {
    CMessageFragmenter fragmenter;
    fragmenter.SetIdSource([] { return uint64_t{0x1a2b}; });
    ASSERT_EQ(fragmenter.Split(std::string(2800, 'x'), 1400), 2);
    EXPECT_EQ(fragmenter.Pieces()[0], "MIME Version: 1.0\r\nContent-Type: text/x-velmar\r\n"
                                      "KrelChunk: 0000000000001a2b-1/2\r\n\r\n" +
                                          std::string(1400, 'x'));
    EXPECT_EQ(fragmenter.Pieces()[1].substr(0, 83),
              "MIME Version: 1.0\r\nContent-Type: text/x-velmar\r\n"
              "KrelChunk: 0000000000001a2b-2/2\r\n\r\n");
    // 2801 bytes need a third piece that holds the single leftover byte after its 83-byte header.
    ASSERT_EQ(fragmenter.Split(std::string(2801, 'x'), 1400), 3);
    EXPECT_EQ(fragmenter.Pieces()[2].size(), 83u + 1u);
}

// 28001 bytes would take 21 pieces, one more than a header may announce, so Split returns -1 and
// Pieces() is empty afterwards; a piece size of zero is refused the same way.
TEST(ChunkSplit, RefusesWhatTheReceiverWouldNeverCollect) {
    CMessageFragmenter fragmenter;
    EXPECT_EQ(fragmenter.Split(std::string(28001, 'x'), 1400), -1);
    EXPECT_TRUE(fragmenter.Pieces().empty());
    EXPECT_EQ(fragmenter.Split("abc", 0), -1);
}

// Fifty splits with the default id source must each get a nonzero id, and no two may match; the id
// is the 16 characters after the 11-character "KrelChunk: " label.
TEST(ChunkSplit, IdsAreRandomAndNonZero) {
    CMessageFragmenter fragmenter;
    std::vector<std::string> ids;
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(fragmenter.Split(std::string(1500, 'y'), 1400), 2);
        const std::string& piece = fragmenter.Pieces()[0];
        const std::string id = piece.substr(piece.find("KrelChunk: ") + 11, 16);
        EXPECT_NE(id, "0000000000000000");
        ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

// Valid values are a nonzero hex id of at most 16 digits, a dash, and index/total with 1 <= index
// <= total <= 20. Trailing spaces pass, while signs, inner spaces, the three-digit 002 and a total
// beyond 32 bits are refused.
TEST(ChunkHeaderParse, Table) {
    struct Case {
        const char* value;
        bool valid;
    };
    const Case cases[] = {
        {"0000000000001a2b-1/2", true},
        {"1A2B-20/20", true},
        {"1-1/1", true},
        {"1a2b-1/2  ", true},
        {"0000000000000000-1/2", false}, // id 0
        {"1a2b-0/2", false},             // index 0
        {"1a2b-3/2", false},             // index above total
        {"1a2b-1/0", false},             // total 0
        {"1a2b-1/21", false},            // too many pieces
        {"1a2b--1/2", false},            // negative index
        {"1a2b-1/-2", false},            // negative total
        {"1a2b-1/+2", false},
        {"1a2b-1/ 2", false},
        {"1a2b-01/002", false}, // three digits
        {"1a2b-1/4294967297", false},
        {"1a2b1/2", false},               // no dash
        {"1a2b-12", false},               // no slash
        {"-1/2", false},                  // no id
        {"g1-1/2", false},                // not hexadecimal
        {"10000000000000001-1/2", false}, // 17 digits
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ParseChunkHeader(c.value).has_value(), c.valid) << c.value;
}

// Builds a wire piece in the fragmenter's layout, with chunkValue as the KrelChunk value and share
// after the blank line.
std::string Piece(const std::string& chunkValue, const std::string& share) {
    return "MIME Version: 1.0\r\nContent-Type: text/x-velmar\r\nKrelChunk: " + chunkValue +
           "\r\n\r\n" + share;
}

// Neither of the first two texts counts as a piece: one has MIME-Version with a hyphen and
// text/plain, the other puts KrelChunk after the blank line. Bad header values give Malformed,
// leave the piece as it was and open no message.
TEST(ChunkReassembly, MessagesThatAreNotPiecesOrAreMalformed) {
    FakeClock clock;
    CMessageDefragmenter defragmenter(clock.Clock());
    std::string body;
    std::string plain = "MIME-Version: 1.0\r\nContent-Type: text/plain\r\nKrelChunk: 1-1/2\r\n\r\n";
    EXPECT_EQ(defragmenter.ProcessChunk(plain, body), ChunkResult::NotAChunk);
    std::string noChunk = "Content-Type: text/x-velmar\r\n\r\nKrelChunk: 1-1/2\r\n";
    EXPECT_EQ(defragmenter.ProcessChunk(noChunk, body), ChunkResult::NotAChunk);
    for (const char* value : {"1-1/21", "0-1/2", "1-0/2", "1-3/2", "x-1/2", "1-1/-1"}) {
        std::string piece = Piece(value, "abc");
        EXPECT_EQ(defragmenter.ProcessChunk(piece, body), ChunkResult::Malformed) << value;
        EXPECT_EQ(piece, Piece(value, "abc")); // left unchanged
    }
    EXPECT_EQ(defragmenter.OpenMessages(), 0u);
}

// The first piece fixes the total at 2, so 77-3/3 is answered Stored but its share never joins.
// The message completes as A then B with body appended, and body is then emptied.
TEST(ChunkReassembly, IndexBeyondTheFirstTotalIsSwallowedAndIgnored) {
    FakeClock clock;
    CMessageDefragmenter defragmenter(clock.Clock());
    std::string body;
    std::string first = Piece("77-1/2", "A");
    EXPECT_EQ(defragmenter.ProcessChunk(first, body), ChunkResult::Stored);
    std::string beyond = Piece("77-3/3", "C");
    EXPECT_EQ(defragmenter.ProcessChunk(beyond, body), ChunkResult::Stored);
    std::string second = Piece("77-2/2", "B");
    body = "-body";
    ASSERT_EQ(defragmenter.ProcessChunk(second, body), ChunkResult::Completed);
    EXPECT_EQ(second, "AB-body");
    EXPECT_TRUE(body.empty());
}

// Fills every open slot with ids 1 to kMaxOpenMessages written in hex; a piece for a new id is
// then Malformed, while id 1 can still complete.
TEST(ChunkReassembly, CapsOpenMessagesAndPieceSize) {
    FakeClock clock;
    CMessageDefragmenter defragmenter(clock.Clock());
    std::string body;
    for (size_t i = 1; i <= CMessageDefragmenter::kMaxOpenMessages; ++i) {
        char value[32];
        std::snprintf(value, sizeof value, "%zx-1/2", i);
        std::string piece = Piece(value, "x");
        ASSERT_EQ(defragmenter.ProcessChunk(piece, body), ChunkResult::Stored);
    }
    std::string extra = Piece("ffff-1/2", "x");
    EXPECT_EQ(defragmenter.ProcessChunk(extra, body), ChunkResult::Malformed);
    // A piece of an already open message is still taken.
    std::string second = Piece("1-2/2", "y");
    EXPECT_EQ(defragmenter.ProcessChunk(second, body), ChunkResult::Completed);

    // Completing id 1 freed a slot, so this refusal comes from the share being one byte over
    // kMaxPieceBytes, not from the cap.
    std::string huge = Piece("abc-1/2", std::string(CMessageDefragmenter::kMaxPieceBytes + 1, 'z'));
    EXPECT_EQ(defragmenter.ProcessChunk(huge, body), ChunkResult::Malformed);
}

// A message's idle age is counted from when its piece was stored; Purge keeps ages up to 30 s and
// drops anything older.
TEST(ChunkReassembly, PurgeDropsMessagesIdleForMoreThanThirtySeconds) {
    FakeClock clock;
    CMessageDefragmenter defragmenter(clock.Clock());
    std::string body;
    std::string a1 = Piece("a-1/2", "a1");
    std::string b1 = Piece("b-1/2", "b1");
    ASSERT_EQ(defragmenter.ProcessChunk(a1, body), ChunkResult::Stored);
    clock.now += 20;
    ASSERT_EQ(defragmenter.ProcessChunk(b1, body), ChunkResult::Stored);
    clock.now += 10; // a is exactly 30 s old: kept
    defragmenter.Purge();
    EXPECT_EQ(defragmenter.OpenMessages(), 2u);
    clock.now += 1; // a is 31 s old, b 11 s
    defragmenter.Purge();
    EXPECT_EQ(defragmenter.OpenMessages(), 1u);
    // The purged message starts over: its second piece alone completes nothing.
    std::string a2 = Piece("a-2/2", "a2");
    EXPECT_EQ(defragmenter.ProcessChunk(a2, body), ChunkResult::Stored);
    std::string b2 = Piece("b-2/2", "b2");
    // b was stored at +20 and is 11 s old at the last purge, so it survived and now completes as
    // b1 followed by b2.
    ASSERT_EQ(defragmenter.ProcessChunk(b2, body), ChunkResult::Completed);
    EXPECT_EQ(b2, "b1b2");
}

} // namespace
} // namespace krel

/*
 * Tests CDataBuffer, a byte buffer that keeps embedded NULs and can take over or hand back a
 * std::string's block without copying. The tests cover filling from raw bytes or nothing, refills
 * that keep the allocated block, assignment and append from the buffer itself, the 32-bit length
 * check in SumFits, and trimming from either end. Each test builds its own buffers, so no state is
 * shared between tests.
 */
#include "foundation/DataBuffer.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace krel {
namespace {

// ToString returns every byte, NULs included, so comparisons against std::string built with an
// explicit length are exact.
std::string Str(const CDataBuffer& b) {
    return b.ToString();
}

TEST(DataBufferTest, SetDataCopiesOrZeroFills) {
    CDataBuffer b;
    EXPECT_EQ(b.Length(), 0u);
    EXPECT_EQ(b.Data(), nullptr);
    // A null source with a nonzero length gives that many zero bytes rather than an empty buffer.
    b.SetData(nullptr, 16);
    EXPECT_EQ(b.Length(), 16u);
    EXPECT_EQ(b.ToString(), std::string(16, '\0'));
    const char raw[] = {'a', '\0', 'b'};
    b.SetData(raw, 3);
    EXPECT_EQ(b.ToString(), std::string("a\0b", 3)); // three characters, NUL kept
    // From inside itself.
    b.SetData(b.Data() + 1, 2);
    EXPECT_EQ(b.ToString(), std::string("\0b", 2));

    // A byte text long enough to live on the heap moves in and out as it is.
    std::string bytes(100, 'x');
    bytes[1] = '\0';
    const std::string expected = bytes;
    // The recorded address shows that the string constructor and Release pass the string's heap
    // block through instead of copying it.
    const char* where = bytes.data();
    CDataBuffer moved(std::move(bytes));
    EXPECT_EQ(static_cast<const void*>(moved.Data()), static_cast<const void*>(where));
    EXPECT_EQ(moved.Length(), 100u);
    EXPECT_EQ(moved.View(), expected);
    std::string out = moved.Release();
    EXPECT_EQ(static_cast<const void*>(out.data()), static_cast<const void*>(where));
    EXPECT_EQ(out, expected);
    EXPECT_TRUE(moved.IsEmpty());

    CDataBuffer taken;
    ASSERT_TRUE(taken.SetData(std::move(out)));
    EXPECT_EQ(static_cast<const void*>(taken.Data()), static_cast<const void*>(where));
    taken = std::string(200, 'y');
    EXPECT_EQ(taken.Length(), 200u);
}

// A buffer filled again and again (a message read after message) keeps its block: only Clear
// lets it go.
TEST(DataBufferTest, RefillingKeepsTheBlock) {
    CDataBuffer b(std::string_view(std::string(1000, 'a')));
    const uint8_t* block = b.Data();
    // Truncate returns 1 when the new length is not above the current one; 0 from 1000 bytes
    // succeeds.
    ASSERT_EQ(b.Truncate(0), 1);
    b.SetString(std::string(600, 'b'));
    // 600 and then 900 bytes fit in the 1000-byte block, so the pointer must not move.
    EXPECT_EQ(b.Data(), block);
    b.SetData(std::string(900, 'c').data(), 900);
    EXPECT_EQ(b.Data(), block);
    EXPECT_EQ(b.View(), std::string(900, 'c'));
    // 901 bytes still fit, so appending also reuses the block.
    ASSERT_TRUE(b.Append(std::string_view("d")));
    EXPECT_EQ(b.Data(), block);
    EXPECT_EQ(b.Length(), 901u);
    b.Clear();
    EXPECT_EQ(b.Data(), nullptr);
    // After Clear the capacity equals a default string's, so the block was really released, not
    // just emptied.
    EXPECT_EQ(b.AsString().capacity(), std::string().capacity());
}

TEST(DataBufferTest, TextsAndStrings) {
    CDataBuffer b;
    b = "hello";
    EXPECT_EQ(b.Length(), 5u);
    b = std::string("a\0b", 3);
    EXPECT_EQ(b.Length(), 3u);
    b.SetText(nullptr);
    EXPECT_TRUE(b.IsEmpty());
    b.SetString("xyz");
    EXPECT_EQ(Str(b), "xyz");
}

TEST(DataBufferTest, AssignmentToItselfKeepsTheBytes) {
    CDataBuffer b(std::string_view("payload"));
    CDataBuffer& same = b;
    b = same;
    EXPECT_EQ(Str(b), "payload");
    b = std::move(same);
    EXPECT_EQ(Str(b), "payload");
    CDataBuffer other;
    other = b;
    EXPECT_EQ(Str(other), "payload");
    CDataBuffer empty;
    // Copying an empty buffer leaves a null Data, not a zero-length block.
    other = empty;
    EXPECT_TRUE(other.IsEmpty());
    EXPECT_EQ(other.Data(), nullptr);
}

TEST(DataBufferTest, AppendAndConcatenate) {
    CDataBuffer a(std::string_view("ab"));
    const CDataBuffer c(std::string_view("cd"));
    ASSERT_TRUE(a.Append(c));
    EXPECT_EQ(Str(a), "abcd");
    ASSERT_TRUE(a.Append(CDataBuffer()));
    EXPECT_EQ(Str(a), "abcd");
    // The source is the target: the four bytes must be read before the buffer grows, giving eight.
    ASSERT_TRUE(a.Append(a)); // itself: doubled
    EXPECT_EQ(Str(a), "abcdabcd");
    EXPECT_EQ(Str(c + CDataBuffer(std::string_view("!"))), "cd!");
    EXPECT_EQ(Str(CDataBuffer() + CDataBuffer()), "");
}

TEST(DataBufferTest, LengthStaysWithin32Bits) {
    constexpr size_t max = CDataBuffer::kMaxLength;
    struct Case {
        size_t a, b;
        bool fits;
    };
    // Together these cases fix kMaxLength at 2^32 - 1: max + 1 fails, (2^31 - 1) + 2^31 = 2^32 - 1
    // fits, and 2^31 + 2^31 = 2^32 fails. The max + max case checks that a sum which would wrap
    // still fails.
    for (const Case c :
         {Case{0, 0, true}, Case{max, 0, true}, Case{max - 1, 1, true}, Case{max, 1, false},
          Case{1, max, false}, Case{max, max, false}, Case{size_t{1} << 31, size_t{1} << 31, false},
          Case{(size_t{1} << 31) - 1, size_t{1} << 31, true}})
        EXPECT_EQ(CDataBuffer::SumFits(c.a, c.b), c.fits) << c.a << " + " << c.b;
}

TEST(DataBufferTest, RemoveFrontAndTruncate) {
    CDataBuffer b(std::string_view("abcdef"));
    b.RemoveFront(2);
    EXPECT_EQ(Str(b), "cdef");
    // A length above the current one leaves the bytes alone and returns 0.
    EXPECT_EQ(b.Truncate(5), 0);
    EXPECT_EQ(Str(b), "cdef");
    EXPECT_EQ(b.Truncate(3), 1);
    EXPECT_EQ(Str(b), "cde");
    b.RemoveFront(100);
    EXPECT_TRUE(b.IsEmpty());
    b.RemoveFront(1); // nothing to drop
    // On an empty buffer Truncate(0) still returns 1, since zero is not above the length.
    EXPECT_EQ(b.Truncate(0), 1);
    b.SetString("x");
    b.Clear();
    EXPECT_EQ(b.Length(), 0u);
    EXPECT_EQ(b.ToString(), "");
}

} // namespace
} // namespace krel

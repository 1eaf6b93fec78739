#include "foundation/DataBuffer.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace krel {
namespace {

std::string Str(const CDataBuffer& b) {
    return b.ToString();
}

TEST(DataBufferTest, SetDataCopiesOrZeroFills) {
    CDataBuffer b;
    EXPECT_EQ(b.Length(), 0u);
    EXPECT_EQ(b.Data(), nullptr);
    b.SetData(nullptr, 16);
    EXPECT_EQ(b.Length(), 16u);
    EXPECT_EQ(b.ToString(), std::string(16, '\0'));
    const char raw[] = {'a', '\0', 'b'};
    b.SetData(raw, 3);
    EXPECT_EQ(b.ToString(), std::string("a\0b", 3)); // three characters, NUL kept
    // From inside itself.
    b.SetData(b.Data() + 1, 2);
    EXPECT_EQ(b.ToString(), std::string("\0b", 2));

    std::vector<uint8_t> bytes{1, 2, 3};
    const uint8_t* where = bytes.data();
    CDataBuffer moved(std::move(bytes));
    EXPECT_EQ(moved.Data(), where); // taken over, not copied
    EXPECT_EQ(moved.Length(), 3u);
    EXPECT_EQ(moved.Release(), (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(moved.IsEmpty());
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
    EXPECT_EQ(b.Truncate(5), 0);
    EXPECT_EQ(Str(b), "cdef");
    EXPECT_EQ(b.Truncate(3), 1);
    EXPECT_EQ(Str(b), "cde");
    b.RemoveFront(100);
    EXPECT_TRUE(b.IsEmpty());
    b.RemoveFront(1); // nothing to drop
    EXPECT_EQ(b.Truncate(0), 1);
    b.SetString("x");
    b.Clear();
    EXPECT_EQ(b.Length(), 0u);
    EXPECT_EQ(b.ToString(), "");
}

} // namespace
} // namespace krel

/*
 * Checks the attribute map: case-blind names, a type fixed by the first typed write, getters that
 * answer only for their own type, hooks that veto writes and supply reads, and pooled names shared
 * by copies. Setters return 1 when they store and 0 when they refuse. Numbers are kept as text:
 * UInt and ULong in decimal, Int64 and Time as sixteen hex digits.
 */
#include "foundation/Attributes.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

TEST(Attributes, NamesIgnoreCaseAndStringsRoundTrip) {
    CAttributes a;
    ASSERT_EQ(a.Set("Email", CAttributes::String, "me@example.org"), 1);
    std::string out;
    EXPECT_EQ(a.GetString("EMAIL", out), 1);
    EXPECT_EQ(out, "me@example.org");
    EXPECT_TRUE(a.Has("email"));
    // A null name is refused with 0 rather than stored.
    EXPECT_EQ(a.Set(nullptr, CAttributes::String, "x"), 0);
}

TEST(Attributes, TypeOfANameIsKeptExceptForStrings) {
    CAttributes a;
    ASSERT_EQ(a.SetUInt("size", 1024), 1);
    // Once "size" is UInt, a write as another numeric type is refused and the old 1024 stays.
    EXPECT_EQ(a.Set("size", CAttributes::ULong, "7"), 0);
    uint32_t n = 0;
    EXPECT_EQ(a.GetUInt("size", n), 1);
    EXPECT_EQ(n, 1024u);

    // A String write is accepted into any name; it replaces the text but not the recorded type.
    EXPECT_EQ(a.Set("size", CAttributes::String, "x"), 1);
    CAttributes::e_types type;
    std::string text;
    ASSERT_TRUE(a.Get("size", type, text));
    EXPECT_EQ(text, "x");
    EXPECT_EQ(type, CAttributes::UInt); // the recorded type stays
}

TEST(Attributes, TypedGettersAnswerOnlyTheirType) {
    CAttributes a;
    a.SetULong("count", 3);
    a.Set("id", CAttributes::Int64, "00000000000000ff");
    a.SetTime("created", 0x5f5e100);
    a.SetString("name", nullptr);

    uint32_t u = 1;
    EXPECT_EQ(a.GetUInt("absent", u, 77), 0);
    EXPECT_EQ(u, 77u);
    // GetUInt answers 0 and writes its default 5 because "count" was stored as ULong; GetULong
    // fills the same 32-bit variable.
    EXPECT_EQ(a.GetUInt("count", u, 5), 0); // ULong, not UInt
    EXPECT_EQ(u, 5u);
    EXPECT_EQ(a.GetULong("count", u), 1);
    EXPECT_EQ(u, 3u);

    uint64_t v = 0;
    EXPECT_EQ(a.GetInt64("id", v), 1);
    EXPECT_EQ(v, 255u);
    EXPECT_EQ(a.GetTime("created", v), 1);
    EXPECT_EQ(v, 0x5f5e100u);
    std::string text;
    CAttributes::e_types type;
    ASSERT_TRUE(a.Get("created", type, text));
    EXPECT_EQ(type, CAttributes::Time);
    EXPECT_EQ(text, "0000000005f5e100");

    std::string s = "old";
    // A null string is stored as empty text and still counts as a String value, so the read
    // returns 1.
    EXPECT_EQ(a.GetString("name", s), 1);
    EXPECT_EQ(s, "");
    // Another type: 0, but the text is written.
    EXPECT_EQ(a.GetString("count", s, "dflt"), 0);
    EXPECT_EQ(s, "3");
    EXPECT_EQ(a.GetString("absent", s, "dflt"), 0);
    EXPECT_EQ(s, "dflt");
}

TEST(Attributes, SetWithNullTextRecordsOnlyTheType) {
    CAttributes a;
    // Null text fixes the type UInt without a value, so Has is false, yet the later Int64 write is
    // refused and the UInt write accepted.
    EXPECT_EQ(a.Set("k", CAttributes::UInt, nullptr), 1);
    EXPECT_FALSE(a.Has("k"));
    EXPECT_EQ(a.Set("k", CAttributes::Int64, "1"), 0);
    EXPECT_EQ(a.Set("k", CAttributes::UInt, "12"), 1);
    uint32_t n = 0;
    EXPECT_EQ(a.GetUInt("K", n), 1);
    EXPECT_EQ(n, 12u);
}

// A text handed over (SetText) follows the rules of a copied one; HasText answers what a read
// would give, a hook's answer included.
TEST(Attributes, TakenTextsAndTheirPresence) {
    // SetText keeps all 2048 characters, and its type check matches Set's: Time into a UInt name
    // is refused, String accepted.
    CAttributes a;
    EXPECT_EQ(a.SetText("Key", CAttributes::String, std::string(2048, 'k')), 1);
    std::string out;
    EXPECT_EQ(a.GetString("key", out), 1);
    EXPECT_EQ(out, std::string(2048, 'k'));
    a.SetUInt("n", 1);
    EXPECT_EQ(a.SetText("N", CAttributes::Time, "2"), 0);
    EXPECT_EQ(a.SetText("N", CAttributes::String, "x"), 1);

    a.Set("typed", CAttributes::String, nullptr);
    a.SetString("empty", "");
    a.SetHook("computed", [](void*, const std::string&, CAttributes::e_types* type,
                             std::string& value, bool, CAttributes::HookDirection direction) {
        if (direction == CAttributes::HookRead) {
            value = "worked out";
            *type = CAttributes::String;
        }
        return 1;
    });
    // HasText is false for a type without text, for empty text, for an absent name and for a null
    // name; the hook's read answer makes "computed" true.
    const struct {
        const char* name;
        bool hasText;
    } cases[] = {{"key", true},    {"KEY", true},     {"n", true},        {"typed", false},
                 {"empty", false}, {"absent", false}, {"computed", true}, {nullptr, false}};
    for (const auto& c : cases)
        EXPECT_EQ(a.HasText(c.name), c.hasText) << (c.name != nullptr ? c.name : "null");

    // The numbers' stored forms at their ends.
    a.SetUInt("u", 0xffffffffu);
    // At the extremes 0xffffffff prints as "4294967295", an all-ones Int64 as sixteen "f", and a
    // zero Time keeps its sixteen zeros.
    a.SetULong("l", 0);
    a.SetInt64("i", ~uint64_t{0});
    a.SetTime("t", 0);
    CAttributes::e_types type;
    for (const auto& [name, text] :
         {std::pair{"u", "4294967295"}, std::pair{"l", "0"}, std::pair{"i", "ffffffffffffffff"},
          std::pair{"t", "0000000000000000"}}) {
        ASSERT_TRUE(a.Get(name, type, out)) << name;
        EXPECT_EQ(out, text) << name;
    }
    EXPECT_EQ(a.SetUInt(nullptr, 1), 0);
}

// A map whose names went into the pool behaves as before in every copy: the names are found in
// any spelling, listed and handed to hooks, and a copy's new names are its own.
TEST(Attributes, PooledNamesActAsTheMapsOwn) {
    // Names come out lowercased wherever they surface: in the hook call and in ForEach, which
    // lists email, size and added in the order they were added and leaves out the hooked name.
    CAttributes original;
    original.SetString("Email", "me@example.org");
    original.Set("Size", CAttributes::ULong, nullptr);
    std::vector<std::string> hooked;
    original.SetHook("Computed", [&](void*, const std::string& name, CAttributes::e_types* type,
                                     std::string& value, bool, CAttributes::HookDirection) {
        hooked.push_back(name);
        value = "v";
        *type = CAttributes::String;
        return 1;
    });
    original.InternNames();
    CAttributes copy = original;
    original.InternNames(); // again: nothing changes
    copy.SetString("Added", "yes");
    // The ULong type recorded from null text survives pooling and copying, so a Time write is
    // refused and a ULong write accepted.
    EXPECT_EQ(copy.SetText("SIZE", CAttributes::Time, "1"), 0);
    EXPECT_EQ(copy.SetULong("size", 5), 1);
    std::string out;
    EXPECT_EQ(copy.GetString("EMAIL", out), 1);
    EXPECT_EQ(out, "me@example.org");
    EXPECT_EQ(copy.GetString("computed", out), 1);
    // The hook ran once, for this read, and was handed the lowercase name whatever spelling the
    // caller used.
    EXPECT_EQ(hooked, std::vector<std::string>{"computed"});
    std::vector<std::string> listed;
    copy.ForEach([&](const std::string& name, CAttributes::e_types, const std::string& value) {
        listed.push_back(name + "=" + value);
    });
    EXPECT_EQ(listed, (std::vector<std::string>{"email=me@example.org", "size=5", "added=yes"}));
    EXPECT_FALSE(original.Has("added"));
    // The copy's ULong write did not reach the original, where "size" still has only a type.
    EXPECT_FALSE(original.Has("size"));
}

TEST(Attributes, HooksVetoWritesAndAnswerReads) {
    CAttributes a;
    int marker = 0;
    a.SetHookContext(&marker);
    std::vector<std::string> seen;
    a.SetHook("Guarded", [&](void* ctx, const std::string& name, CAttributes::e_types* type,
                             std::string& value, bool existed, CAttributes::HookDirection dir) {
        EXPECT_EQ(ctx, &marker);
        // Each call is logged as the name, "+" or "-" for whether a value existed, then "w" or
        // "r"; both writes see "-", since the refused one stored nothing, and only the read after
        // the accepted one sees "+".
        seen.push_back(name + (existed ? "+" : "-") + (dir == CAttributes::HookWrite ? "w" : "r"));
        if (dir == CAttributes::HookWrite)
            return value == "ok" ? 1 : 0;
        // On read the hook replaces the stored "ok" with "virtual".
        value = "virtual";
        *type = CAttributes::String;
        return 1;
    });
    EXPECT_EQ(a.SetString("guarded", "no"), 0);
    EXPECT_EQ(a.SetString("guarded", "ok"), 1);
    std::string s;
    EXPECT_EQ(a.GetString("GUARDED", s), 1);
    EXPECT_EQ(s, "virtual");
    EXPECT_EQ(seen, (std::vector<std::string>{"guarded-w", "guarded-w", "guarded+r"}));

    // A copy carries values and hooks.
    CAttributes b = a;
    EXPECT_TRUE(b.Has("guarded"));
}

// A hook may add names while it runs: the name it was given and the value it answers for stay
// its own.
TEST(Attributes, AHookMayAddNamesWhileItRuns) {
    CAttributes a;
    a.SetHook("first", [&](void*, const std::string& name, CAttributes::e_types*,
                           std::string& value, bool, CAttributes::HookDirection direction) {
        // The 64 insertions grow the map while the hook still uses the name and value it was
        // handed; the read then yields the stored "written" plus " read".
        for (int i = 0; i < 64; ++i)
            a.SetString(("added " + std::to_string(i)).c_str(), name.c_str());
        if (direction == CAttributes::HookRead)
            value += " read";
        return 1;
    });
    EXPECT_EQ(a.SetString("First", "written"), 1);
    std::string out;
    EXPECT_EQ(a.GetString("FIRST", out), 1);
    EXPECT_EQ(out, "written read");
    EXPECT_EQ(a.GetString("added 63", out), 1);
    EXPECT_EQ(out, "first");
    // Emptied names read as absent and take a new type, as new names do.
    a.Wipe("added 0");
    EXPECT_FALSE(a.Has("added 0"));
    // After Wipe the name takes a new type, UInt, and after Clear another, ULong.
    EXPECT_EQ(a.SetUInt("added 0", 7), 1);
    a.Clear();
    EXPECT_FALSE(a.Has("added 0"));
    EXPECT_EQ(a.SetULong("added 0", 8), 1);
    uint32_t n = 0;
    EXPECT_EQ(a.GetULong("added 0", n), 1);
    EXPECT_EQ(n, 8u);
}

TEST(Attributes, DecimalAndHexConversions) {
    // Leading spaces are skipped and parsing stops at the first non-digit; "99999999999" overflows
    // and saturates at 0xffffffff, and empty text gives 0.
    EXPECT_EQ(ParseDecimalU32("  42abc"), 42u);
    EXPECT_EQ(ParseDecimalU32("99999999999"), 0xffffffffu);
    EXPECT_EQ(ParseDecimalU32(""), 0u);
    EXPECT_EQ(ParseHexU64("00000000000000ff"), 255u);
    EXPECT_EQ(ParseHexU64("0x1A"), 26u);
    EXPECT_EQ(ParseHexU64("ffffffffffffffff"), ~uint64_t{0});
}

} // namespace
} // namespace krel

/*
 * Tests the registry helper functions and the CRegistryKey class against a registry whose values
 * are written and read back within each test. Values are written with raw bytes and a type through
 * RegistryWriteValue and read back through the typed getters, which fall back to the caller's
 * default when the stored size does not fit. Key trees are deleted with their subkeys, and values
 * are copied with their type kept. Enumeration works by index. CRegistryKey reuses its open handle
 * only for the same root, mode and path, and when given a policy path it reads policy values ahead
 * of the user's.
 */
#include "foundation/RegistryKey.h"

#include "TempHome.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

using RegistryKeyTest = ::testsupport::TempHomeTest;

// Turns text into raw value bytes without adding a terminating NUL; callers that want one build
// the string with an explicit length.
std::vector<uint8_t> B(std::string_view s) {
    return {s.begin(), s.end()};
}

// The getter decides by byte count alone. Exactly four bytes are read in little-endian order,
// whatever the stored type: for example {0x78,0x56,0x34,0x12} gives 0x12345678, and four 0xFF
// bytes give -1 as a signed value. Any other size gives the default of 77.
TEST_F(RegistryKeyTest, IntegersNeedExactlyFourBytes) {
    struct Case {
        uint32_t type;
        std::vector<uint8_t> bytes;
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {REG_DWORD, {0x78, 0x56, 0x34, 0x12}, 0x12345678},
        {REG_BINARY, {1, 0, 0, 0}, 1}, // any type of 4 bytes counts
        {REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {REG_BINARY, {1, 0}, 77}, // 2 bytes: the default
        {REG_DWORD, {1, 0, 0, 0, 0}, 77},
        {REG_SZ, {}, 77},
    };
    // Each case gets its own value name (v0, v1, …), so an earlier case cannot leak into a later
    // one.
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string name = "v" + std::to_string(i);
        ASSERT_EQ(RegistryWriteValue(cases[i].bytes, name, cases[i].type, "Software\\T"), 0);
        EXPECT_EQ(RegistryGetInt("Software\\T", name, 77), cases[i].expected) << name;
    }
    EXPECT_EQ(RegistryGetInt("Software\\T", "missing", 77), 77);
    // The last argument stores the integer as REG_BINARY instead of REG_DWORD, still
    // little-endian: 0x01020304 becomes the bytes 4, 3, 2, 1.
    ASSERT_EQ(RegistrySetInt("Software\\T", "bin", 0x01020304, true), 0);
    EXPECT_EQ(RegistryReadValue("bin", "Software\\T"), (RegistryValue{REG_BINARY, {4, 3, 2, 1}}));
}

// The read stops at the first NUL or at the stored size, whichever comes first. In "ab\0cd" the
// bytes after the NUL are dropped. Three bytes without a NUL give exactly "abc", and an empty
// value gives "" rather than the default.
TEST_F(RegistryKeyTest, StringsAreReadToTheirStoredSizeOnly) {
    struct Case {
        std::vector<uint8_t> bytes;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {B(std::string("text\0", 5)), "text"},
        {B("abc"), "abc"}, // no terminating NUL: not one byte more
        {B(std::string("ab\0cd", 5)), "ab"},
        {{}, ""},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string name = "s" + std::to_string(i);
        ASSERT_EQ(RegistryWriteValue(cases[i].bytes, name, REG_SZ, "Software\\T"), 0);
        EXPECT_EQ(RegistryGetString("Software\\T", name, "dflt"), cases[i].expected) << name;
    }
    EXPECT_EQ(RegistryGetString("Software\\T", "missing", "dflt"), "dflt");
    // RegistryWriteString adds the terminating NUL, so "hello" is stored as six bytes, and the
    // binary getter returns them unchanged.
    ASSERT_EQ(RegistryWriteString("hello", "w", "Software\\T"), 0);
    EXPECT_EQ(RegistryReadValue("w", "Software\\T")->data, B(std::string("hello\0", 6)));
    EXPECT_EQ(RegistryGetBinary("Software\\T", "w"), B(std::string("hello\0", 6)));
    // The binary getter gives an empty, false-testing result when the value is missing.
    EXPECT_FALSE(RegistryGetBinary("Software\\T", "missing"));
}

// Builds P\K with two subkey branches, one of them two levels deep, and a sibling P\Keep that must
// survive the deletion.
TEST_F(RegistryKeyTest, DeleteKeyTree) {
    ASSERT_EQ(RegistrySetString("P\\K\\A\\X", "v", "1"), 0);
    ASSERT_EQ(RegistrySetString("P\\K\\B", "v", "2"), 0);
    ASSERT_EQ(RegistrySetString("P\\K", "v", "3"), 0);
    ASSERT_EQ(RegistrySetString("P\\Keep", "v", "4"), 0);

    // A plain subkey delete refuses a key that still has subkeys, which is why the tree deletion
    // below is needed.
    EXPECT_EQ(RegistryDeleteSubKey("K", "P"), -1); // has subkeys
    // Lower-case names and a trailing backslash on the parent still match P\K, so key names are
    // compared without regard to case.
    EXPECT_EQ(RegistryDeleteKeyTree("k", "p\\"), 0);
    EXPECT_FALSE(RegistryKeyExists("P\\K"));
    EXPECT_FALSE(RegistryKeyExists("P\\K\\A\\X"));
    EXPECT_TRUE(RegistryValueExists("P\\Keep", "v"));

    EXPECT_EQ(RegistryDeleteKeyTree("K", "P"), -1);       // already gone
    EXPECT_EQ(RegistryDeleteKeyTree("K", "Missing"), -1); // parent missing
    EXPECT_EQ(RegistryDeleteKeyTree("", "P"), -1);        // never the parent itself
    EXPECT_TRUE(RegistryKeyExists("P"));
    // Keep has no subkeys, so the plain delete succeeds. Afterwards the value inside it can no
    // longer be deleted and gives -1.
    EXPECT_EQ(RegistryDeleteSubKey("Keep", "P"), 0);
    EXPECT_EQ(RegistryDeleteValue("v", "P\\Keep"), -1);
}

// Type 7 is used only as a type that differs from the common ones, to show that the copy does not
// replace it.
TEST_F(RegistryKeyTest, CopyValueKeepsTheType) {
    ASSERT_EQ(RegistryWriteValue(std::vector<uint8_t>{1, 2}, "v", 7, "Src"), 0);
    // Returns 1 when a value was copied.
    EXPECT_EQ(RegistryCopyValue("Src", "Dst", "v", HKEY_CURRENT_USER, HKEY_CURRENT_USER, false), 1);
    EXPECT_EQ(RegistryReadValue("v", "Dst"), (RegistryValue{7, {1, 2}}));
    // With the last flag set, a missing source value means the destination value is removed; the
    // call returns 0 either way.
    EXPECT_EQ(RegistryCopyValue("Src", "Dst", "gone", HKEY_CURRENT_USER, HKEY_CURRENT_USER, true),
              0);
    ASSERT_EQ(RegistryDeleteValue("v", "Src"), 0);
    // Without the flag, a missing source leaves the destination value as it was.
    EXPECT_EQ(RegistryCopyValue("Src", "Dst", "v", HKEY_CURRENT_USER, HKEY_CURRENT_USER, false), 0);
    EXPECT_TRUE(RegistryValueExists("Dst", "v"));
    EXPECT_EQ(RegistryCopyValue("Src", "Dst", "v", HKEY_CURRENT_USER, HKEY_CURRENT_USER, true), 0);
    EXPECT_FALSE(RegistryValueExists("Dst", "v"));
}

TEST_F(RegistryKeyTest, EnumerationByIndex) {
    ASSERT_EQ(RegistrySetString("E", "first", "1"), 0);
    ASSERT_EQ(RegistrySetInt("E", "second", 2), 0);
    ASSERT_EQ(RegistrySetString("E\\Sub1", "x", ""), 0);
    ASSERT_EQ(RegistrySetString("E\\Sub2", "x", ""), 0);
    // Indices follow the order in which the values were written here. An index past the end (2 of
    // 2) and a missing key both give an empty name.
    EXPECT_EQ(RegistryEnumValueName(1, "E"), "second");
    EXPECT_EQ(RegistryEnumValueName(2, "E"), "");
    EXPECT_EQ(RegistryEnumSubKeyName(0, "E"), "Sub1");
    EXPECT_EQ(RegistryEnumSubKeyName(0, "Missing"), "");

    CRegistryKey key(true, true, "E");
    std::string name;
    uint32_t type = 0, index = 0;
    std::vector<std::pair<std::string, uint32_t>> values;
    // EnumValue advances the index it is given and returns false past the last value, leaving the
    // index at the count (2).
    while (key.EnumValue(name, type, index))
        values.emplace_back(name, type);
    EXPECT_EQ(values, (std::vector<std::pair<std::string, uint32_t>>{{"first", REG_SZ},
                                                                     {"second", REG_DWORD}}));
    EXPECT_EQ(index, 2u);
    std::vector<std::string> keys;
    index = 0;
    while (key.EnumSubKey(name, index))
        keys.push_back(name);
    EXPECT_EQ(keys, (std::vector<std::string>{"Sub1", "Sub2"}));
    key.Close();
    index = 0;
    // A closed key enumerates nothing, even from index 0.
    EXPECT_EQ(key.EnumSubKey(name, index), 0);
}

TEST_F(RegistryKeyTest, OpenKeepsTheSameKeyOnlyForSameRootModeAndPath) {
    ASSERT_EQ(RegistrySetString("Software\\Open", "v", "1"), 0);
    CRegistryKey key;
    // The first argument asks for read-only access, which opens only a key that already exists.
    EXPECT_EQ(key.Open(true, "Nowhere"), 0); // read-only needs an existing key
    ASSERT_EQ(key.Open(true, "Software\\Open\\"), 1);
    // The key disappears: opening it again under the same name keeps the open key, so the
    // call succeeds without looking.
    ASSERT_EQ(RegistryDeleteKeyTree("Open", "Software"), 0);
    // Case and the trailing backslash are ignored when comparing with the open path, so this
    // counts as the same key.
    EXPECT_EQ(key.Open(true, "SOFTWARE\\open"), 1);
    EXPECT_TRUE(key.IsOpen());
    // Another root is another key: opened for real, which fails (no policy database here).
    EXPECT_EQ(key.Open(true, "Software\\Open", HKEY_LOCAL_MACHINE), 0);
    // A failed real open leaves the object closed rather than holding the previous key.
    EXPECT_FALSE(key.IsOpen());
    // Another access mode is opened for real too: for writing, the key is created.
    ASSERT_EQ(key.Open(true, "Software"), 1);
    ASSERT_EQ(key.Open(false, "Software"), 1);
    EXPECT_FALSE(key.IsReadOnly());
    ASSERT_EQ(key.Open(false, "Software\\Open"), 1);
    EXPECT_TRUE(RegistryKeyExists("Software\\Open"));
    // SetValue returns 1 on a writable key; on the read-only reopen below it returns 0 and the
    // stored value stays "x".
    EXPECT_EQ(key.SetValue("w", REG_SZ, B("x")), 1);
    ASSERT_EQ(key.Open(true, "Software\\Open"), 1);
    EXPECT_EQ(key.SetValue("w", REG_SZ, B("y")), 0); // read-only
    EXPECT_EQ(RegistryGetString("Software\\Open", "w"), "x");
}

// Writes the same value names under a policy path through the policy editor and under the user's
// path, then checks which one the key reports for each name.
TEST_F(RegistryKeyTest, PolicyValueWinsOverTheUsersValue) {
    const std::string user = "Software\\Velmar\\Krel\\Settings\\Plugins\\Certificate";
    const std::string policy = "SOFTWARE\\Policies\\Velmar\\Krel\\Settings\\Plugins\\Certificate";
    reg::PolicyEditor admin;
    ASSERT_EQ(admin.SetValue(policy, "Both", REG_SZ, B(std::string("policy\0", 7))), RegStatus::Ok);
    ASSERT_EQ(admin.SetValue(policy, "PolicyOnly", REG_DWORD, std::vector<uint8_t>{9, 0, 0, 0}),
              RegStatus::Ok);
    ASSERT_EQ(admin.SetValue(policy, "EmptyPolicy", REG_SZ, {}), RegStatus::Ok);
    ASSERT_EQ(RegistrySetString(user, "Both", "user"), 0);
    ASSERT_EQ(RegistrySetString(user, "UserOnly", "mine"), 0);
    ASSERT_EQ(RegistrySetInt(user, "PolicyOnly", 1), 0);
    ASSERT_EQ(RegistrySetString(user, "EmptyPolicy", "mine"), 0);

    // Passing the policy path as the fourth argument makes the key consult it before the user's
    // key.
    CRegistryKey key(true, true, user, policy);
    ASSERT_TRUE(key.IsOpen());
    ASSERT_TRUE(key.HasPolicyKey());
    struct Case {
        const char* name;
        std::string expected;
    };
    for (const Case& c : {Case{"Both", "policy"}, Case{"UserOnly", "mine"}, Case{"None", "dflt"},
                          // a policy value is taken as it is, even when empty
                          Case{"EmptyPolicy", "dflt"}})
        EXPECT_EQ(key.GetString(c.name, "dflt"), c.expected) << c.name;
    // The policy's 9 wins over the user's 1, and a name missing from both gives the default 5.
    EXPECT_EQ(key.GetInt("PolicyOnly", 5), 9);
    EXPECT_EQ(key.GetInt("None", 5), 5);
    // QueryValue returns the policy's raw bytes, including the terminating NUL.
    EXPECT_EQ(key.QueryValue("Both")->data, B(std::string("policy\0", 7)));

    // Enumeration covers the user's key only.
    std::string name;
    uint32_t type = 0, index = 0;
    std::vector<std::string> names;
    while (key.EnumValue(name, type, index))
        names.push_back(name);
    // All four names come from the user's key, in write order; names found only in the policy are
    // not listed.
    EXPECT_EQ(names, (std::vector<std::string>{"Both", "UserOnly", "PolicyOnly", "EmptyPolicy"}));

    // Without a policy key the user's value counts again.
    key.SetPolicyPath(std::nullopt);
    EXPECT_FALSE(key.HasPolicyKey());
    EXPECT_EQ(key.GetString("Both"), "user");

    // The administrator's policy holds even where the user has no key of their own.
    CRegistryKey fresh(true, true, "Software\\NeverWritten", policy);
    // The user's key was never written, so it is not open, yet policy values are still read
    // through it.
    EXPECT_FALSE(fresh.IsOpen());
    EXPECT_EQ(fresh.GetString("Both", "dflt"), "policy");
    EXPECT_EQ(fresh.GetString("UserOnly", "dflt"), "dflt");
}

} // namespace
} // namespace krel

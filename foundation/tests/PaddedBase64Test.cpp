#include "foundation/PaddedBase64.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

TEST(PaddedBase64, EncodesLikeTheStoredPasswords) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"", ""},
        {"a", "YQ=="},
        {"ab@", "YWJA"},
        {"ab", "YWI="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\x80", "/4A="},
        {std::string("ab\0cd", 5), "YWI="}, // stops at the first NUL
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Base64EncodeText(c.in), c.out) << c.in;
        if (c.in.find('\0') == std::string::npos) {
            EXPECT_EQ(Base64DecodeText(c.out), c.in) << c.out;
        }
    }
}

TEST(PaddedBase64, DecodesLeniently) {
    EXPECT_EQ(Base64DecodeText("YQ==Zm8="), "afo"); // continues after a padded group
    EXPECT_EQ(Base64DecodeText("Zm9vYg"), "foo");   // trailing incomplete group ignored
    EXPECT_EQ(Base64DecodeText("Y==="), "");        // one counted character gives nothing
    // A character outside the alphabet counts as 64.
    EXPECT_EQ(Base64DecodeText("A!AA"), std::string("\x04\x00\x00", 3));
}

TEST(PaddedBase64, RecognisesWellFormedTexts) {
    const struct {
        const char* text;
        bool wellFormed;
    } cases[] = {
        {"", true},      {"YQ==", true},    {"YWI=", true},   {"Zm9vYmFy", true},  {"+/+/", true},
        {"YQ=", false},  {"Zm9vYg", false}, {"Y===", false},  {"YQ==Zm8=", false}, {"YQ=a", false},
        {"A!AA", false}, {"YW I", false},   {"YWI\n", false}, {"====", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPaddedBase64(c.text), c.wellFormed) << c.text;
}

TEST(PaddedBase64, StoredPasswordValues) {
    // The Base64 text and one NUL; the empty password is the NUL alone.
    EXPECT_EQ(StoredPasswordBytes("pa:ss"),
              (std::vector<uint8_t>{'c', 'G', 'E', '6', 'c', '3', 'M', '=', 0}));
    EXPECT_EQ(StoredPasswordBytes(""), std::vector<uint8_t>{0});

    const std::vector<uint8_t> stored = StoredPasswordBytes("pa:ss");
    EXPECT_EQ(StoredPasswordText(stored), std::optional<std::string_view>("cGE6c3M="));
    EXPECT_EQ(StoredPasswordText(std::vector<uint8_t>{0}), std::optional<std::string_view>(""));
    // Without its final NUL, or empty, a value holds no password.
    EXPECT_EQ(StoredPasswordText(std::vector<uint8_t>{'Y', 'Q', '=', '='}), std::nullopt);
    EXPECT_EQ(StoredPasswordText(std::vector<uint8_t>{}), std::nullopt);
}

} // namespace
} // namespace krel

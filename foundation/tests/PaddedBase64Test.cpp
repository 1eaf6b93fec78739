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

} // namespace
} // namespace krel

#include "foundation/Texts.h"

#include <gtest/gtest.h>
#include <string>

namespace krel {
namespace {

TEST(TextsTest, BuiltInTextsById) {
    struct Case {
        unsigned id;
        const char* text;
    };
    for (const Case& c : {
             Case{153, "Warning! Empty password is NOT RECOMMENDED. Proceed anyway?"},
             Case{183, "Krel - Key deletion"},
             Case{331, ".kkf"},
             Case{330, "Krel Keys Files (*.kkf)|*.kkf|All Files (*.*)|*.*||"},
             Case{363, "special characters (punctuation...)"},
         })
        EXPECT_EQ(Text(c.id), c.text) << c.id;

    const std::string title = Text(110);
    EXPECT_EQ(title.rfind("KrelLite-MSN - ", 0), 0u) << title;
    const std::string refusal = Text(186);
    EXPECT_EQ(refusal.rfind("--[ ", 0), 0u);
    EXPECT_EQ(refusal.substr(refusal.size() - 4), " ]--");
    EXPECT_TRUE(Text(403).ends_with("support/client_config.php?PARAM=us&client="));

    std::string out = "stale";
    EXPECT_FALSE(LoadText(999999, out));
    EXPECT_EQ(out, "");
    EXPECT_EQ(BuiltinText(999999), nullptr);
    EXPECT_EQ(Text(999999), "");
}

TEST(TextsTest, FormatText) {
    EXPECT_EQ(FormatText(358, 8),
              "Your password is too short. It must be at least 8 characters long.");
    EXPECT_EQ(FormatText(211, "bob@example.com", "aa11", "bb22"),
              "User \"bob@example.com\" : key doesn't match. Would you like to replace current "
              "key?\r\n\r\nStored hash:\taa11\r\nReceived:\tbb22");
    EXPECT_EQ(FormatText(123, "hi"), "Unencrypted:\nhi\n(no Krel remotely)");
    EXPECT_EQ(FormatText(364, 3), "3 character(s)");
    EXPECT_EQ(FormatText(999999, 1), "");
}

} // namespace
} // namespace krel

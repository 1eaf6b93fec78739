// ASCII letter case: only the 52 letters change; the bytes beside them in the code table and
// every byte of 0x80 and above (UTF-8 sequences, Latin-1 letters) stay.

#include "platform/AsciiCase.h"

#include <gtest/gtest.h>
#include <string>

namespace krel {
namespace {

TEST(AsciiCase, OnlyTheLettersChange) {
    const struct {
        std::string text;
        std::string lowered;
        std::string uppered;
    } cases[] = {
        {"Software\\KrelLite", "software\\krellite", "SOFTWARE\\KRELLITE"},
        {"@AZ[`az{", "@az[`az{", "@AZ[`AZ{"},
        {"\xC3\x84rger \xC9t\xE9", "\xC3\x84rger \xC9t\xE9", "\xC3\x84RGER \xC9T\xE9"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AsciiLowered(c.text), c.lowered) << c.text;
        EXPECT_EQ(AsciiUppered(c.text), c.uppered) << c.text;
    }
}

} // namespace
} // namespace krel

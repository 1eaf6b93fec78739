#include "crypto/HashToHex.h"
#include "foundation/Base64.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

// FIPS 180 examples.
TEST(HashToHex, PublishedDigests) {
    EXPECT_EQ(HashStringToHex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(HashStringToHex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(HashStringToHex("abc", '\0', true),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    // The separator follows every second byte, the last pair included.
    EXPECT_EQ(HashStringToHex("abc", ':'), "a999:3e36:4706:816a:ba3e:2571:7850:c26c:9cd0:d89d:");
    const uint8_t bytes[] = {'a', 'b', 'c'};
    EXPECT_EQ(HashToHex(bytes, 3), HashStringToHex("abc"));
}

// RFC 4648 section 10, written without padding.
TEST(Base64Unpadded, Rfc4648Vectors) {
    const std::pair<const char*, const char*> vectors[] = {
        {"", ""},           {"f", "Zg"},          {"fo", "Zm8"},          {"foo", "Zm9v"},
        {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"},
    };
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(Base64Encode(std::string_view(plain)), encoded);
        EXPECT_EQ(Base64Decode(encoded), plain);
        // The padded form decodes the same: decoding stops at the first "=".
        std::string padded = encoded;
        while (padded.size() % 4 != 0)
            padded += '=';
        EXPECT_EQ(Base64Decode(padded), plain);
    }
}

} // namespace
} // namespace krel

#include "crypto/SipHash.h"

#include <cryptopp/siphash.h>
#include <gtest/gtest.h>
#include <string>

namespace krel {
namespace {

SipHashKey CountingKey(uint8_t first) {
    SipHashKey key{};
    for (size_t i = 0; i < key.size(); ++i)
        key[i] = static_cast<uint8_t>(first + i);
    return key;
}

// Every length up to several words (each tail length, the length byte's wrap past 255) and
// bytes above 0x7f, against Crypto++'s implementation.
TEST(SipHash, AgreesWithCryptoPlusPlusForEveryLength) {
    for (const uint8_t first : {uint8_t{0}, uint8_t{0xA7}}) {
        const SipHashKey key = CountingKey(first);
        CryptoPP::SipHash<1, 3, false> reference(key.data(), key.size());
        std::string message;
        for (size_t length = 0; length <= 300; ++length) {
            CryptoPP::byte digest[8];
            reference.CalculateDigest(
                digest, reinterpret_cast<const CryptoPP::byte*>(message.data()), message.size());
            uint64_t expected = 0;
            for (int i = 7; i >= 0; --i)
                expected = expected << 8 | digest[i];
            ASSERT_EQ(SipHash13(key, message), expected) << "length " << length;
            message.push_back(static_cast<char>(length * 37 + first));
        }
    }
}

} // namespace
} // namespace krel

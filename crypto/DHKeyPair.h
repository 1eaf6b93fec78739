#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace krel {

// One anonymous Diffie-Hellman key pair in the system's fixed 2048-bit group (generator 3).
// Public and agreed values are 256-byte big-endian texts. The private exponent is wiped when
// the pair is freed.
class CDHKeyPair {
public:
    static constexpr size_t kValueBytes = 256;
    // Bits of a freshly drawn private exponent.
    static constexpr unsigned kPrivateExponentBits = 320;

    // Draws a fresh private exponent from a newly seeded pool.
    CDHKeyPair();
    // A pair with a given private exponent (big-endian bytes); for reproducible tests only.
    explicit CDHKeyPair(std::string_view privateExponent);
    ~CDHKeyPair();
    CDHKeyPair(const CDHKeyPair&) = delete;
    CDHKeyPair& operator=(const CDHKeyPair&) = delete;

    // g^x mod p, 256 bytes.
    const std::string& PublicValue() const { return m_public; }

    // The shared value with a peer's public value. Refused (false, `agreed` untouched) when the
    // value is not exactly 256 bytes, lies outside 2 .. p-2, or is not in the subgroup that g
    // generates: such a value would pin the shared secret to a handful of known results.
    [[nodiscard]] bool Agree(std::string_view peerPublic, std::string& agreed) const;

    // Whether a peer's public value would be accepted by Agree.
    [[nodiscard]] static bool IsValidPublicValue(std::string_view value);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
    std::string m_public;
};

} // namespace krel

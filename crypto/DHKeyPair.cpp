#include "crypto/DHKeyPair.h"

#include "crypto/CryptoHelpers.h"
#include "crypto/FixedGroup.h"

#include <cryptopp/integer.h>
#include <cryptopp/nbtheory.h>
#include <cryptopp/randpool.h>

namespace krel {

using CryptoPP::Integer;

// Integer keeps its words in a secure block, which is wiped when freed.
struct CDHKeyPair::Impl {
    Integer exponent;
};

namespace {

std::string Encode(const Integer& value) {
    std::string out(CDHKeyPair::kValueBytes, '\0');
    value.Encode(reinterpret_cast<CryptoPP::byte*>(out.data()), out.size());
    return out;
}

Integer Decode(std::string_view bytes) {
    return Integer(reinterpret_cast<const CryptoPP::byte*>(bytes.data()), bytes.size());
}

// The values 2 .. p-2 of the subgroup of order q. As p = 2q + 1 is a safe prime, that subgroup
// is exactly the quadratic residues, so the Jacobi symbol decides membership without a full
// exponentiation.
bool InRangeAndSubgroup(const Integer& value) {
    const Integer& p = FixedGroupPrime();
    if (value < Integer::Two() || value > p - Integer::Two())
        return false;
    return CryptoPP::Jacobi(value, p) == 1;
}

} // namespace

CDHKeyPair::CDHKeyPair() : m_impl(std::make_unique<Impl>()) {
    const auto pool = CreateSeededPool();
    // An exponent in [2, 2^320): RFC 3526 gives 320 bits as the exponent size that matches
    // the strength of this 2048-bit group, and each exponentiation costs a sixth of one with
    // a full-size exponent. Public values and the wire stay as they are.
    m_impl->exponent = Integer(*pool, Integer::Two(), Integer::Power2(kPrivateExponentBits) - 1);
    m_public = Encode(a_exp_b_mod_c(FixedGroupGenerator(), m_impl->exponent, FixedGroupPrime()));
}

CDHKeyPair::CDHKeyPair(std::string_view privateExponent) : m_impl(std::make_unique<Impl>()) {
    m_impl->exponent = Decode(privateExponent) % FixedGroupSubgroupOrder();
    if (m_impl->exponent < Integer::Two())
        m_impl->exponent = Integer::Two();
    m_public = Encode(a_exp_b_mod_c(FixedGroupGenerator(), m_impl->exponent, FixedGroupPrime()));
}

CDHKeyPair::~CDHKeyPair() = default;

bool CDHKeyPair::IsValidPublicValue(std::string_view value) {
    return value.size() == kValueBytes && InRangeAndSubgroup(Decode(value));
}

bool CDHKeyPair::Agree(std::string_view peerPublic, std::string& agreed) const {
    if (peerPublic.size() != kValueBytes)
        return false;
    const Integer peer = Decode(peerPublic);
    if (!InRangeAndSubgroup(peer))
        return false;
    const Integer shared = a_exp_b_mod_c(peer, m_impl->exponent, FixedGroupPrime());
    // Cannot happen for a value of order q, but a result of 1 would be a known key.
    if (shared <= Integer::One())
        return false;
    agreed = Encode(shared);
    return true;
}

} // namespace krel

#pragma once

#include <string_view>

namespace CryptoPP {
class Integer;
}

namespace krel {

// The one fixed 2048-bit group of the system: the ElGamal keys it generates live in it, and
// the Diffie-Hellman negotiation agrees its session keys in it. It is the 2048-bit MODP
// group of RFC 3526 (group 14): a safe prime p with generator 3, which generates the
// subgroup of order q = (p - 1) / 2.
inline constexpr std::string_view kFixedGroupPrimeHex =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A0879"
    "8E3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B"
    "0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF0598DA4836"
    "1C55D39A69163FA8FD24CF5F83655D23DCA3AD961C62F356208552BB9ED529077096966D670C354E4ABC9804"
    "F1746C08CA18217C32905E462E36CE3BE39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF6"
    "955817183995497CEA956AE515D2261898FA051015728E5A8AACAA68FFFFFFFFFFFFFFFF";
inline constexpr unsigned kFixedGroupGenerator = 3;
inline constexpr unsigned kFixedGroupBits = 2048;

// The same values as Crypto++ integers.
CryptoPP::Integer FixedGroupPrime();
CryptoPP::Integer FixedGroupSubgroupOrder();
CryptoPP::Integer FixedGroupGenerator();

} // namespace krel

/*
 * Turns the fixed group's values into Crypto++ integers; p and q are parsed once into
 * function-local statics, and the generator is built on each call.
 */
#include "crypto/FixedGroup.h"

#include <cryptopp/integer.h>
#include <string>

namespace krel {

CryptoPP::Integer FixedGroupPrime() {
    // The trailing "h" makes Crypto++ read the text as hexadecimal.
    static const CryptoPP::Integer p((std::string(kFixedGroupPrimeHex) + "h").c_str());
    return p;
}

CryptoPP::Integer FixedGroupSubgroupOrder() {
    static const CryptoPP::Integer q = (FixedGroupPrime() - 1) >> 1;
    return q;
}

CryptoPP::Integer FixedGroupGenerator() {
    return CryptoPP::Integer(static_cast<long>(kFixedGroupGenerator));
}

} // namespace krel

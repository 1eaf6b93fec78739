// The wipes have a file of their own: everything that holds a secret links them, and with them
// in one file with the NTLM code every user would also link the hashes and the cipher that code
// needs (a plug-in would carry a copy of them).
#include "platform/SecureWipe.h"

#include <cryptopp/misc.h>

namespace krel {

void SecureWipeText(std::string& text) {
    if (!text.empty())
        CryptoPP::SecureWipeBuffer(reinterpret_cast<CryptoPP::byte*>(text.data()), text.size());
    text.clear();
}

void SecureWipeMemory(void* data, std::size_t size) {
    if (data != nullptr && size > 0)
        CryptoPP::SecureWipeBuffer(static_cast<CryptoPP::byte*>(data), size);
}

} // namespace krel

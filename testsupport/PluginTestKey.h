#pragma once
// The key that signs the build's test plug-ins (cmake/SigningKey.cmake). The test programs trust
// it besides the system's signing key; the program itself never does, so it runs none of them.

#include "crypto/Plugins.h"
#include "crypto/SystemSigningKey.h"

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace krel::testsupport {

inline std::shared_ptr<const CryptoPP::PK_Verifier> PluginTestKey() {
    static const std::shared_ptr<const CryptoPP::PK_Verifier> key = [] {
        std::ifstream in(KREL_TEST_SIGNING_PUBLIC_KEY, std::ios::binary);
        const std::string der((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        std::shared_ptr<const CryptoPP::PK_Verifier> verifier = CreateSignatureVerifier(der);
        if (!verifier)
            throw std::runtime_error("no test signing key in " KREL_TEST_SIGNING_PUBLIC_KEY);
        return verifier;
    }();
    return key;
}

// A plug-in host that trusts the test plug-ins' key too.
inline CPlugins::Options TestPluginHost(CPlugins::Log log = {},
                                        std::optional<uint32_t> user = std::nullopt) {
    return {std::move(log), user, {PluginTestKey()}};
}

} // namespace krel::testsupport

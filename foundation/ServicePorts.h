#pragma once

// The local ports of a service's listeners, as the settings store them: what the main program
// listens on and what SetupGuide tells the user of an unlisted client to use.

#include <cstdint>
#include <string_view>

namespace krel {

// The MSN service's listeners when no port is stored: the SOCKS 4 proxy and the direct listener
// (the client's server).
inline constexpr uint16_t kMSNSocksListenPort = 11863;
inline constexpr uint16_t kMSNDirectListenPort = 1863;

// A listener's kind as the service list numbers it: 0 direct, 1 SOCKS 4.
inline constexpr int kDirectListener = 0;
inline constexpr int kSocksListener = 1;

// The port that the service's settings give the listener of that kind ("DirectServiceListenPort",
// "Socks4ServiceListenPort"); the default when none is stored or the stored one is no port.
[[nodiscard]] uint16_t StoredListenPort(std::string_view service, int kind, uint16_t defaultPort);

// Which listeners an unlisted client of a service uses: the values "UseDirect" and "UseSOCKS" of
// its IM client section (both by default).
struct UnlistedClientListeners {
    bool direct = true;
    bool socks = true;
    // Neither would leave the client without a listener: both are used then.
    [[nodiscard]] UnlistedClientListeners InUse() const {
        return direct || socks ? *this : UnlistedClientListeners{};
    }
};
// As the section stores them.
[[nodiscard]] UnlistedClientListeners StoredUnlistedClientListeners(std::string_view section);

// The value names of that choice.
inline constexpr const char* kValueUseDirect = "UseDirect";
inline constexpr const char* kValueUseSOCKS = "UseSOCKS";

} // namespace krel

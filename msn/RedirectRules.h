#pragma once

#include <cstdint>
#include <vector>

namespace krel {

// The binary records of a client's redirection rules value (read by the companion redirector,
// one value per client). Each record starts with its type byte; bits 4-5 of the type give the
// record's length (1, 3, 5 or 7 bytes); types 64 and above do not exist. Ports and IPv4
// addresses are in network order.
namespace redirect_rules {

inline constexpr uint8_t kFlagClear = 0x00;
inline constexpr uint8_t kFlagSet = 0x02;
inline constexpr uint8_t kPort = 0x11;            // port
inline constexpr uint8_t kServerAddress = 0x30;   // IPv4 address, port
inline constexpr uint8_t kLoopbackAddress = 0x31; // IPv4 address, port
inline constexpr uint8_t kListenerAddress = 0x32; // IPv4 address, port: where to redirect to

void AppendFlag(std::vector<uint8_t>& out, bool set);
void AppendPort(std::vector<uint8_t>& out, uint16_t port);
// A 7-byte record of one of the address types; ip in host order.
void AppendAddress(std::vector<uint8_t>& out, uint8_t type, uint32_t ip, uint16_t port);

// The records that send a client's connections for the server (serverIp, serverPort) to the
// listener: [0x31 127.0.0.1 P] [0x30 S P] [0x11 P] [0x32 L LP], and with alsoPort443
// [0x11 443] [0x32 L LP] after them.
std::vector<uint8_t> RedirectRecords(uint32_t serverIp, uint16_t serverPort, uint32_t listenerIp,
                                     uint16_t listenerPort, bool alsoPort443);

} // namespace redirect_rules
} // namespace krel

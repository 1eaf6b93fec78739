/*
 * Builds a client's redirection rules value as a flat byte string, record after record. Each
 * record is a type byte followed by a big-endian port, or by a big-endian IPv4 address and port.
 * RedirectRecords writes a fixed sequence of these records that sends a server's address and port
 * to the listener.
 */
#include "msn/RedirectRules.h"

namespace krel::redirect_rules {
namespace {

constexpr uint32_t kLoopback = 0x7f000001u;

// High byte first: port 443 (0x01BB) is appended as 0x01, 0xBB.
void AppendPortBytes(std::vector<uint8_t>& out, uint16_t port) {
    out.push_back(static_cast<uint8_t>(port >> 8));
    out.push_back(static_cast<uint8_t>(port));
}

} // namespace

void AppendFlag(std::vector<uint8_t>& out, bool set) {
    out.push_back(set ? kFlagSet : kFlagClear);
}

void AppendPort(std::vector<uint8_t>& out, uint16_t port) {
    out.push_back(kPort);
    AppendPortBytes(out, port);
}

void AppendAddress(std::vector<uint8_t>& out, uint8_t type, uint32_t ip, uint16_t port) {
    out.push_back(type);
    // Shifts of 24, 16, 8 and 0 emit the address most significant byte first, turning a host-order
    // value into network order.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(ip >> shift));
    AppendPortBytes(out, port);
}

std::vector<uint8_t> RedirectRecords(uint32_t serverIp, uint16_t serverPort, uint32_t listenerIp,
                                     uint16_t listenerPort, bool alsoPort443) {
    std::vector<uint8_t> out;
    // The loopback record carries the server's port, not the listener's.
    AppendAddress(out, kLoopbackAddress, kLoopback, serverPort);
    AppendAddress(out, kServerAddress, serverIp, serverPort);
    AppendPort(out, serverPort);
    AppendAddress(out, kListenerAddress, listenerIp, listenerPort);
    // The extra pair sends port 443 to the same listener address and port.
    if (alsoPort443) {
        AppendPort(out, 443);
        AppendAddress(out, kListenerAddress, listenerIp, listenerPort);
    }
    return out;
}

} // namespace krel::redirect_rules

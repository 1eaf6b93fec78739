#pragma once

// The fields of an MSN invitation body ("text/x-msmsgsinvite"): header lines such as
// "Invitation-Command", "Invitation-Cookie", "Application-GUID", and for the address of a file
// transfer "IP-Address", "Port", "PortX" (the port XOR 0x3141), "IP-Address-Internal" and
// "PortX-Internal". Reading and rewriting them; no I/O.

#include <cstdint>
#include <optional>
#include <string>

namespace krel {

inline constexpr const char* kFileTransferGuid = "{5D3E02AB-6190-11d3-BBBB-00C04F795683}";
inline constexpr uint16_t kPortXMask = 0x3141;

struct MSNInvitation {
    std::string command; // "INVITE", "ACCEPT", "CANCEL" (as sent)
    uint32_t cookie = 0; // 0 when missing or not a decimal number
    std::string guid;
    std::string address; // "IP-Address"
    int port = -1;       // from "PortX", else "Port"; -1 when none
    std::string internalAddress;
    int internalPort = -1; // from "PortX-Internal"

    bool HasExternal() const { return !address.empty() && port > 0; }
    bool HasInternal() const { return !internalAddress.empty() && internalPort > 0; }
    bool IsFileTransfer() const;
};

MSNInvitation ParseInvitation(const std::string& body);

// Sets "IP-Address", "Port" and "PortX" (internal: "IP-Address-Internal" and "PortX-Internal")
// to the address and port, adding the lines that are missing.
void SetInvitationAddress(std::string& body, bool internal, const std::string& address,
                          uint16_t port);
// "Invitation-Command" becomes "CANCEL" and "Cancel-Code: <code>" is added.
void CancelInvitation(std::string& body, const std::string& code);

// A header of an invitation body, set or added.
void SetInvitationField(std::string& body, const std::string& name, const std::string& value);

// The reverse mode of a file transfer, for a side behind NAT: the inviting proxy announces the
// cookie, the invited proxy answers with the address it listens on for the transfer, and the
// inviting proxy connects there. The announcements are the system's own messages ("text/x-velmar"
// with "KrelFtp: Reverse"); the inviting side's acceptance carries kReverseAddress instead of
// an address and port.
inline constexpr const char* kReverseAddress = "-[ Reverse ]-";

struct ReverseAnnouncement {
    uint32_t cookie = 0;
    std::string address; // dotted IPv4; empty when none was announced
    uint16_t port = 0;
    bool HasAddress() const { return !address.empty(); }
};

// The header block of an announcement, and its body ("Cookie: <n>", then the address lines
// when an address is given).
std::string ReverseAnnouncementHeader();
std::string ReverseAnnouncementBody(uint32_t cookie, const std::string& address = {},
                                    uint16_t port = 0);
// An announcement received from the peer: "KrelFtp: Reverse" in the header block, a cookie of
// 1 to 4294967295 in the body, and either no address lines or a dotted IPv4 address (neither
// 0.0.0.0 nor 255.255.255.255) with a port of 1 to 65535. Nothing for anything else.
std::optional<ReverseAnnouncement> ParseReverseAnnouncement(const std::string& header,
                                                            const std::string& body);
// "IP-Address", "Port" and "PortX" (and the internal fields when asked) become kReverseAddress.
void SetReverseAddress(std::string& body, bool internal);

} // namespace krel

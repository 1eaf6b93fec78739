/*
 * Parses and rewrites the header lines of MSN invitation bodies and of the reverse-transfer
 * announcements, all through the shared header-line helpers. Numbers go through ParseDecimal and
 * then a range check, and ports read from "PortX" fields are XORed back with kPortXMask.
 * SetInvitationField is the one writer: the other setters go through it, so the body is closed
 * with a blank line first and an existing line is replaced rather than repeated.
 */
#include "msn/MSNInvitation.h"

#include "foundation/HeaderLines.h"
#include "foundation/Utilities.h"
#include "platform/Socket.h"

#include <string>

namespace krel {
namespace {

// A decimal number of at most ten digits; -1 for anything else.
long long ParseDecimal(const std::string& text) {
    // Ten digits stay below 10^10, so stoll can neither overflow nor throw; signs, spaces and
    // empty text all give -1.
    if (text.empty() || text.size() > 10 ||
        text.find_first_not_of("0123456789") != std::string::npos)
        return -1;
    return std::stoll(text);
}

int ParsePortField(const std::string& text, bool xored) {
    const long long value = ParseDecimal(text);
    if (value < 0 || value > 65535)
        return -1;
    // Example: "PortX: 13830" is 0x3606, and 0x3606 ^ 0x3141 = 0x747, so the port is 1863; a field
    // that XORs to 0 gives -1.
    const int port = xored ? static_cast<int>(value ^ kPortXMask) : static_cast<int>(value);
    return port >= 1 && port <= 65535 ? port : -1;
}

} // namespace

bool MSNInvitation::IsFileTransfer() const {
    // GUIDs compare without regard to letter case.
    return NamesEqual(guid, kFileTransferGuid);
}

MSNInvitation ParseInvitation(const std::string& body) {
    MSNInvitation inv;
    inv.command = GetHeaderValue(body, "Invitation-Command");
    const long long cookie = ParseDecimal(GetHeaderValue(body, "Invitation-Cookie"));
    // Zero and values above 32 bits both become 0, the same as a missing cookie.
    inv.cookie = cookie > 0 && cookie <= 0xffffffffLL ? static_cast<uint32_t>(cookie) : 0;
    inv.guid = GetHeaderValue(body, "Application-GUID");
    inv.address = GetHeaderValue(body, "IP-Address");
    // A present "PortX" wins even when it is invalid: the port is then -1, with no fallback to
    // "Port".
    if (FindHeaderValue(body, "PortX") >= 0)
        inv.port = ParsePortField(GetHeaderValue(body, "PortX"), true);
    else
        inv.port = ParsePortField(GetHeaderValue(body, "Port"), false);
    inv.internalAddress = GetHeaderValue(body, "IP-Address-Internal");
    // Only the XORed internal field is read, so internalPort stays -1 without "PortX-Internal".
    if (FindHeaderValue(body, "PortX-Internal") >= 0)
        inv.internalPort = ParsePortField(GetHeaderValue(body, "PortX-Internal"), true);
    return inv;
}

void SetInvitationField(std::string& body, const std::string& name, const std::string& value) {
    const std::string line = name + ": " + value;
    // An empty body becomes the single line followed by the blank line that closes the block.
    if (body.empty()) {
        body = line + "\r\n\r\n";
        return;
    }
    // Every header line ends in CR LF once the block is closed, so an existing header (even
    // the last, unterminated one) is replaced rather than shadowed by a second one.
    if (body.find("\r\n\r\n") == std::string::npos)
        body +=
            body.size() >= 2 && body.compare(body.size() - 2, 2, "\r\n") == 0 ? "\r\n" : "\r\n\r\n";
    // The line is added when the header is missing or when replacing it fails; the result of the
    // add is not checked.
    if (FindHeaderValue(body, name) >= 0 && SetHeaderValue(body, name, value))
        return;
    (void)AddHeaderLine(body, line);
}

void SetInvitationAddress(std::string& body, bool internal, const std::string& address,
                          uint16_t port) {
    const std::string portX = std::to_string(port ^ kPortXMask);
    if (internal) {
        SetInvitationField(body, "IP-Address-Internal", address);
        SetInvitationField(body, "PortX-Internal", portX);
        return;
    }
    SetInvitationField(body, "IP-Address", address);
    // The external address gets both the plain and the XORed port, while the internal one gets
    // only the XORed field, which is all ParseInvitation reads for it.
    SetInvitationField(body, "Port", std::to_string(port));
    SetInvitationField(body, "PortX", portX);
}

std::string ReverseAnnouncementHeader() {
    // The empty line after "KrelFtp: Reverse" ends the header block.
    return "MIME-Version: 1.0\r\nContent-Type: text/x-velmar\r\nKrelFtp: Reverse\r\n\r\n";
}

std::string ReverseAnnouncementBody(uint32_t cookie, const std::string& address, uint16_t port) {
    std::string body = "Cookie: " + std::to_string(cookie);
    // The port line goes with the address, so an address given without a port is written with port
    // 0.
    if (!address.empty())
        body += "\r\nIP-Address: " + address + "\r\nPort: " + std::to_string(port);
    return body;
}

std::optional<ReverseAnnouncement> ParseReverseAnnouncement(const std::string& header,
                                                            const std::string& body) {
    // The value must be exactly "Reverse"; this comparison is case-sensitive.
    if (GetHeaderValue(header, "KrelFtp") != "Reverse")
        return std::nullopt;
    const long long cookie = ParseDecimal(GetHeaderValue(body, "Cookie"));
    if (cookie <= 0 || cookie > 0xffffffffLL)
        return std::nullopt;
    ReverseAnnouncement announced;
    announced.cookie = static_cast<uint32_t>(cookie);
    const bool hasAddress = FindHeaderValue(body, "IP-Address") >= 0;
    const bool hasPort = FindHeaderValue(body, "Port") >= 0;
    // A body without either line is a valid cookie-only announcement; with only one of them, the
    // other is still read and must pass the checks below.
    if (!hasAddress && !hasPort)
        return announced;
    const std::string address = GetHeaderValue(body, "IP-Address");
    const int port = ParsePortField(GetHeaderValue(body, "Port"), false);
    // The parsed ip only serves the checks; the announcement keeps the address as text.
    uint32_t ip = 0;
    // "a.b.c.d" is at most 15 characters; the parser takes nothing but dotted decimal.
    if (address.size() > 15 || !ParseDottedIPv4(address, ip) || ip == 0 || ip == 0xffffffffU ||
        port < 0)
        return std::nullopt;
    announced.address = address;
    announced.port = static_cast<uint16_t>(port);
    return announced;
}

void SetReverseAddress(std::string& body, bool internal) {
    if (internal) {
        SetInvitationField(body, "IP-Address-Internal", kReverseAddress);
        // The port fields get the marker text too, so ParseInvitation reads such a port as -1.
        SetInvitationField(body, "PortX-Internal", kReverseAddress);
        return;
    }
    SetInvitationField(body, "IP-Address", kReverseAddress);
    SetInvitationField(body, "Port", kReverseAddress);
    SetInvitationField(body, "PortX", kReverseAddress);
}

void CancelInvitation(std::string& body, const std::string& code) {
    // Both fields are replaced when present, so a second cancel does not add a second
    // "Cancel-Code" line.
    SetInvitationField(body, "Invitation-Command", "CANCEL");
    SetInvitationField(body, "Cancel-Code", code);
}

} // namespace krel

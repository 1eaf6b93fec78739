#pragma once

// The pieces of MSN peer-to-peer traffic that the proxy reads and changes:
// - the body of an "application/x-msnmsgrp2p" message: a 48-byte binary header (little-endian
//   words; offset 0 the session id, 16 the total size, 24 the length of this message's data),
//   the data, a 4-byte footer;
// - the signalling text inside it that offers a direct connection ("transrespbody" and
//   "transdestaddrupdate"), whose addresses the proxy replaces by relays of its own;
// - the frames of a direct TCP connection (a 32-bit little-endian length, then the bytes) and
//   the datagrams of a UDP one.

#include "session/Message.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace krel {

inline constexpr size_t kP2PHeaderSize = 48;
inline constexpr size_t kP2PFooterSize = 4;

struct P2PParts {
    std::string header; // 48 bytes
    std::string data;
    std::string footer; // 4 bytes
    size_t originalDataLength = 0;

    uint32_t SessionId() const;
};

// Splits a body. It must hold at least header and footer, and its data length word must be
// exactly the body length minus 52 (compared in 64 bits). False otherwise: not a P2P body.
[[nodiscard]] bool GetP2PParts(std::string_view body, P2PParts& parts);
// The body again, with the data as it is now: the length word takes the data's length and the
// total size grows (or shrinks) by the difference.
std::string JoinP2PParts(const P2PParts& parts);

// ---- Direct-connection offers ----

// What the rewriting needs from the connection: relays of its own for the offered addresses.
class CP2PRelayHooks {
public:
    virtual ~CP2PRelayHooks() = default;
    // A TCP relay. clientListens: the own client offered to listen at clientTarget
    // ("address:port"), the relay listens for the peer; otherwise the peer listens at its
    // internal and external "addresses:port" texts, the relay listens for the own client.
    // Returns the relay's listening "address:port", empty on failure.
    virtual std::string OpenTcpRelay(bool clientListens, const std::string& clientTarget,
                                     const std::string& peerInternal,
                                     const std::string& peerExternal) = 0;
    // A UDP relay toward the far end at addresses (blank-separated) and port; fromClient: the
    // own client made the offer. Returns the relay's local "address:port", empty on failure.
    virtual std::string OpenUdpRelay(bool fromClient, bool external, const std::string& addresses,
                                     int port) = 0;
    // The relay's announced address of an earlier UDP relay ("" when none).
    virtual std::string UdpRelayAddress(bool external) = 0;
    virtual void SetUdpRelayAddress(bool external, const std::string& address) = 0;
    // An external mapping of a local port on the router; false when none could be made.
    virtual bool MapPort(int localPort, const std::string& protocol, std::string& address,
                         int& port) = 0;
    // The client's address as the server saw it (empty when unknown).
    virtual std::string ClientIP() = 0;
};

// Rewrites the direct-connection offer in one signalling text (the data of a P2P message with
// session id 0); true when it changed. Other texts, and offers with "Listening" not "true",
// stay as they are.
bool RewriteP2PTransport(std::string& data, bool fromClient, CP2PRelayHooks& hooks);

// ---- Frames ----

// One frame of a direct P2P connection: a 32-bit little-endian length (at most 32768) and the
// bytes. A frame of at least 48 bytes whose first word is non-zero carries data.
class CMSNP2PMessage : public CBinaryMessage {
public:
    static constexpr size_t kMaxFrame = 32768;

    int ReadFrom(CAbstractNetIO& transport, Side side) override;
    int WriteTo(CAbstractNetIO& transport, Side side) override;

    std::string& Frame() { return m_frame; }
    bool IsDataFrame() const;

private:
    std::string m_frame;
};

// One datagram of a UDP P2P relay.
class CMSNUDPP2PMessage : public CBinaryMessage {
public:
    // One datagram; a read that yields nothing (a dropped datagram) leaves it empty.
    int ReadFrom(CAbstractNetIO& transport, Side side) override;
    int WriteTo(CAbstractNetIO& transport, Side side) override;

    std::string& Datagram() { return m_datagram; }
    // At least 28 bytes whose bytes 24 to 27 are not all zero: the datagram carries data.
    bool IsDataDatagram() const;

private:
    std::string m_datagram;
};

} // namespace krel

#pragma once

// The two ends of one connection that a file transfer or a direct P2P link makes through the
// proxy, and what travels over it. Each end is either accepted on a listening socket the proxy
// announced (at most 30 seconds) or connected to an address a client announced (at most 30
// seconds; cancelled by the connection's stop). Between two proxies the units are encrypted with
// keys taken from the conversation when the link was set up.

#include "crypto/CryptoHelpers.h"
#include "msn/MSNMainConnection.h"
#include "msn/MSNMessage.h"
#include "platform/Socket.h"
#include "session/AbstractNetIO.h"
#include "session/NetClock.h"
#include "session/RelayVerdict.h"
#include "session/Session.h"

#include <functional>
#include <memory>
#include <string>

namespace krel {

class CMessage;

// A cipher pair for one link, cloned from the conversation's current key, with what the link
// needs to tell the user when it goes in clear all the same.
struct CMSNTransferKeys final : public CMSNTransferCiphers {
    BlockCipherPtr encryptor;
    BlockCipherPtr decryptor;
    std::string peer; // the conversation's contact
    // Where the conversation's notices go, and the conversation they tell about; null: to the
    // glue.
    std::shared_ptr<CSessionNotifier> notices;
    uint64_t sessionId = 0;
};

struct CMSNTransferSetup {
    MsnConnectionKind kind = MsnConnectionKind::FileTransfer;
    // The own client's end: accepted on the listener, else connected to the target.
    CSocket clientListener;
    std::string clientTarget;
    // The peer's end: accepted on the listener, else connected to the first of the targets
    // ("address list:port" each) that answers.
    CSocket peerListener;
    std::string peerTarget;
    std::string peerTarget2;
    std::unique_ptr<CMSNTransferKeys> keys; // null: the link stays in clear
    // P2P frames are encrypted (the conversation's P2P encryption was on).
    bool encryptFrames = false;
    // Whether the file-transfer markers are exchanged ("KrelFTP" setting).
    bool announce = true;
};

class CMSNTransferLink {
public:
    static constexpr int kEndWaitSeconds = 30;

    explicit CMSNTransferLink(std::unique_ptr<CMSNTransferSetup> setup);
    ~CMSNTransferLink();

    // Makes both ends: a transport whose local side is the own client and whose remote side
    // is the peer, or null when one end could not be made. status receives the log lines.
    std::unique_ptr<CAbstractNetIO> Connect(const CWakeEvent& cancel, const CNetClock& clock,
                                            const std::function<bool()>& stopRequested,
                                            const std::function<void(const std::string&)>& status,
                                            const std::string& service);

    // A file-transfer unit: the "VER" markers, then sealing toward the peer and opening from it.
    // A transfer with keys whose units go in clear after the "VER" lines (a marker was taken off
    // on the way, or the peer's proxy does not seal) tells the user, once.
    RelayVerdict FilterTransferUnit(CMessage& message, bool fromPeer);
    // A P2P frame or datagram toward or from the peer; fromPeer tells which way it goes.
    RelayVerdict FilterFrame(std::string& bytes, bool fromPeer);

    MsnConnectionKind Kind() const { return m_setup->kind; }
    // Read by the units while they are read: set once both ends encrypt.
    const bool* EncryptedFlag() const { return &m_encrypted; }
    bool Encrypted() const { return m_encrypted; }
    bool HasKeys() const { return m_setup->keys != nullptr; }
    // The markers of the "VER" line: the own client's line gets " KRELFTP" (or, once the peer's
    // proxy announced itself, " KRELFTPPRO"); the peer's line loses both. Exposed for tests.
    static std::string MarkClientVersion(const std::string& line, bool peerAnnounced);
    static std::string StripPeerVersion(const std::string& line, bool& announced, bool& pro);

private:
    CSocket MakeEnd(CSocket& listener, const std::string& target, const std::string& target2,
                    const CWakeEvent& cancel, const CNetClock& clock,
                    const std::function<bool()>& stopRequested,
                    const std::function<void(const std::string&)>& status,
                    const std::string& service);

    std::unique_ptr<CMSNTransferSetup> m_setup;
    // The random bytes of the sealed blocks (see BufferedRandomPool).
    std::unique_ptr<BufferedRandomPool> m_pool;
    bool m_encrypted = false;
    bool m_peerAnnounced = false;
    bool m_inClearReported = false;
};

} // namespace krel

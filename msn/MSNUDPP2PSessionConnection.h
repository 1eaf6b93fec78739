#pragma once

// The UDP relay of a direct P2P link: datagrams between the own client and the peer over a
// CUDPNetIO, encrypted toward the peer and decrypted from it when the conversation's P2P
// encryption was on. Which side of the transport faces the peer depends on who offered the
// link: the own client's offer puts the client on the transport's remote side.

#include "msn/MSNTransferLink.h"
#include "session/SessionConnection.h"
#include "session/UDPNetIO.h"

#include <atomic>
#include <memory>

namespace krel {

class CMSNUDPP2PSessionConnection : public CSessionConnection {
public:
    // peerIsLocal: the transport's local socket faces the peer (the relay of the own client's
    // offer); otherwise it faces the own client.
    CMSNUDPP2PSessionConnection(CMainConnection* listener, std::unique_ptr<CUDPNetIO> transport,
                                std::unique_ptr<CMSNTransferKeys> keys, bool encrypt,
                                bool peerIsLocal);
    ~CMSNUDPP2PSessionConnection() override;

    std::unique_ptr<CMessage> CreateMessage() override;
    RelayVerdict FilterMessage(CAbstractNetIO& transport, CMessage& message,
                               Side sideRead) override;
    void OnStopping() override;

    // Datagrams that carried data (at least 28 bytes, bytes 24 to 27 not all zero).
    int DataDatagrams() const { return m_dataDatagrams.load(); }

private:
    std::unique_ptr<CMSNTransferLink> m_link;
    bool m_peerIsLocal;
    std::atomic<int> m_dataDatagrams{0};
};

} // namespace krel

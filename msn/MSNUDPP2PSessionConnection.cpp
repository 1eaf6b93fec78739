/*
 * Relays the datagrams of a direct P2P link. The constructor hands the keys and the encryption
 * flag to a P2P transfer setup, which is owned by a transfer link. Each datagram read goes to that
 * link, along with whether it came from the peer. OnStopping drops the link with its cipher
 * objects, and the destructor stops the connection and waits for that stop.
 */
#include "msn/MSNUDPP2PSessionConnection.h"

#include "msn/MSNP2P.h"

namespace krel {

CMSNUDPP2PSessionConnection::CMSNUDPP2PSessionConnection(CMainConnection* listener,
                                                         std::unique_ptr<CUDPNetIO> transport,
                                                         std::unique_ptr<CMSNTransferKeys> keys,
                                                         bool encrypt, bool peerIsLocal)
    : CSessionConnection(listener, CSocket(), {}), m_peerIsLocal(peerIsLocal) {
    auto setup = std::make_unique<CMSNTransferSetup>();
    setup->kind = MsnConnectionKind::P2P;
    setup->keys = std::move(keys);
    setup->encryptFrames = encrypt;
    m_link = std::make_unique<CMSNTransferLink>(std::move(setup));
    m_quiet = true;
    m_noReassembly = true;
    SetMainTransport(std::move(transport));
}

CMSNUDPP2PSessionConnection::~CMSNUDPP2PSessionConnection() {
    Stop();
    WaitForStop();
}

std::unique_ptr<CMessage> CMSNUDPP2PSessionConnection::CreateMessage() {
    return std::make_unique<CMSNUDPP2PMessage>();
}

RelayVerdict CMSNUDPP2PSessionConnection::FilterMessage(CAbstractNetIO& /*transport*/,
                                                        CMessage& message, Side sideRead) {
    // Only datagrams of the type CreateMessage makes are filtered and counted; any other message
    // is forwarded unchanged.
    auto* datagram = dynamic_cast<CMSNUDPP2PMessage*>(&message);
    if (datagram == nullptr)
        return RelayVerdict::Forward;
    if (datagram->IsDataDatagram())
        ++m_dataDatagrams;
    // With peerIsLocal true, a datagram read on the local side is the peer's; with it false, one
    // read on the remote side is.
    const bool fromPeer = (sideRead == Side::Local) == m_peerIsLocal;
    return m_link->FilterFrame(datagram->Datagram(), fromPeer);
}

void CMSNUDPP2PSessionConnection::OnStopping() {
    m_link.reset(); // the cipher objects go with the relay
}

} // namespace krel

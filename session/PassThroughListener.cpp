#include "session/PassThroughListener.h"

#include "session/PassThroughConnection.h"

namespace krel {

CPassThroughListener::CPassThroughListener(uint16_t port, std::string serviceName,
                                           ListenerKind kind, std::string server)
    : CMainConnection(port, std::move(serviceName), 0, kind), m_server(std::move(server)) {}

CPassThroughListener::~CPassThroughListener() {
    Stop();
}

void CPassThroughListener::OnAccept(CSocket socket) {
    // A self-deleting worker: it ends on its own, or this listener's StopAll deletes it.
    auto* connection = new CPassThroughConnection(this, std::move(socket), m_server);
    if (!connection->Start())
        delete connection;
}

} // namespace krel

#pragma once

#include "session/MainConnection.h"

#include <cstdint>
#include <string>

namespace krel {

// A listener whose connections relay raw bytes (CPassThroughConnection) to a fixed server, or,
// as a SOCKS listener with no server, to whatever each client's SOCKS request names.
class CPassThroughListener : public CMainConnection {
public:
    CPassThroughListener(uint16_t port, std::string serviceName, ListenerKind kind,
                         std::string server);
    ~CPassThroughListener() override;

    void OnAccept(CSocket socket) override;

private:
    const std::string m_server;
};

} // namespace krel

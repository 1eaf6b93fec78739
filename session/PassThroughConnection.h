#pragma once

#include "session/SessionConnection.h"

#include <memory>
#include <string>

namespace krel {

// A session connection that relays any TCP protocol byte for byte: every message is a raw
// CGenericMessage, so no protocol hook ever sees one. Used for services without an adapter of
// their own, and to measure the relay itself.
class CPassThroughConnection : public CSessionConnection {
public:
    using CSessionConnection::CSessionConnection;
    ~CPassThroughConnection() override { Stop(); }

    std::unique_ptr<CMessage> CreateMessage() override {
        return std::make_unique<CGenericMessage>();
    }
};

} // namespace krel

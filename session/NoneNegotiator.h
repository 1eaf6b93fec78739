#pragma once

#include "session/AbstractAsymNegotiator.h"

namespace krel {

// The negotiator that agrees on no encryption: established at once with level 1; it only
// tells the peer, and learns from it, that the conversation is in clear text.
class CNoneNegotiator : public CAbstractAsymNegotiator {
public:
    CNoneNegotiator(std::string name, int level, const NegotiatorParams& params);

protected:
    void StartEstablished() override;
    void SendOpeningGroup() override;
    void SendOpening() override;
    void OnStateMessage(const std::string&) override {}
    void OnGroupMessage(const std::string&) override {}
    void OnPairMessage(const std::string&) override {}
    void OnEstablishedMessage(const std::string& headerBlock) override;

private:
    std::string StateBody(const char* messageType) const;
};

} // namespace krel

#pragma once

#include "session/AbstractAsymNegotiator.h"

#include <string>

namespace krel {

class CSession;

// Builds and sends the control messages of one conversation; also the channel through which
// its negotiators send. The protocol adapter derives from it and implements SendRaw.
class CControlSender : public CSendRequestListener {
public:
    CControlSender() = default;
    ~CControlSender() override = default;

    // Called by the session that owns this sender.
    void Attach(CSession& session) { m_session = &session; }

    // A negotiator's message: marks a control request as pending unless the negotiation is
    // finished, then sends with flag 0.
    int Send(const std::string& text) override;
    // Hands a text to the network; non-zero when every piece was written. The flag is passed
    // on to the adapter's message builder.
    virtual int SendRaw(const std::string& text, int flag) = 0;

    // The message builders return 0 on success and -1 when SendRaw failed.
    int SendCryptoRequest(const std::string& rcpt, bool group);
    int SendCryptoReply(const std::string& rcpt);
    int SendCipherNotAvailable();
    int SendCryptoDrop(bool accepted);

    // The texts those builders send.
    std::string BuildCryptoRequest(const std::string& rcpt, bool group) const;
    std::string BuildCryptoReply(const std::string& rcpt) const;
    std::string BuildCipherNotAvailable() const;
    std::string BuildCryptoDrop(bool accepted) const;

    // Whether the "Auth" token proves the current session key for "SessionEnd"; false while
    // there is no key (anybody could have written it then).
    bool CheckSessionEndAuth(const std::string& headerBlock) const;
    // As above for "CryptoDropAccepted" (accepted := true) or else "CryptoDropRefused"
    // (accepted := false).
    bool CheckCryptoDropAuth(const std::string& headerBlock, bool& accepted) const;

protected:
    CSession* Session() const { return m_session; }

private:
    std::string ChosenNames() const;
    std::string KeyProvidersLine(const std::string& rcpt) const;

    CSession* m_session = nullptr;
};

} // namespace krel

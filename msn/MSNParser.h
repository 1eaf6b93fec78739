#pragma once

#include "session/Parser.h"
#include "session/RelayVerdict.h"

#include <string>

namespace krel {

class CMSNMessage;

// What the conversation does with file-transfer invitations and P2P messages (the parser hands
// them over; see CMSNTransfers).
class CMSNTransferHooks {
public:
    virtual ~CMSNTransferHooks() = default;
    // An invitation, in clear: outgoing before it is encrypted, incoming after it was
    // decrypted. May rewrite it, or replace it by a notice for the own client.
    virtual void Invitation(CMSNMessage& message, bool outgoing) = 0;
    // A P2P message ("application/x-msnmsgrp2p").
    virtual void P2P(CMSNMessage& message, bool outgoing) = 0;
    // One of the system's own messages from the peer ("text/x-velmar"), decrypted; never
    // forwarded to the client.
    virtual void OwnMessage(const std::string& header, const std::string& body) = 0;
};

// The in-band protocol applied to MSN chat messages, chosen by their Content-Type: plain
// texts, invitations and the system's own messages are encrypted or decrypted; typing
// notices, datacasts and P2P data pass unchanged. Each call answers whether the relay forwards
// the message; the session's other flags say what else happened.
class CMSNParser : public CParser {
public:
    CMSNParser(CSession& session, CControlSender& sender)
        : CParser(session, sender), m_msnSession(session) {}

    // The conversation's transfer handling (not owned; none by default).
    void SetTransferHooks(CMSNTransferHooks* hooks) { m_transfers = hooks; }

    // Client to server.
    [[nodiscard]] RelayVerdict HandleOutgoing(CMSNMessage& message);
    // Server to client.
    [[nodiscard]] RelayVerdict HandleIncoming(CMSNMessage& message);

    // Colours a text for the client by its security state (MessageColor, ColorDH, ColorRSA,
    // ColorUncrypt), varied per contact (MessageMultiColor), in the font MSNMessageFont.
    static void ApplyMessageFormat(CMSNMessage& message, int securityState, int colorVariant);

    // Whether a message of that Content-Type goes through the in-band protocol at all.
    static bool IsProcessedContentType(const std::string& contentType);
    static bool IsInvitation(const std::string& contentType);

private:
    // The start shared by both directions: clears the session's flags, shows the held notices
    // once a text or control message passes, and tells whether the body is to be processed.
    bool BeginMessage(const std::string& contentType);

    CSession& m_msnSession;
    CMSNTransferHooks* m_transfers = nullptr;
};

} // namespace krel

#include "msn/MSNControlSender.h"

#include "msn/MSNMessage.h"
#include "session/MessageFragmenter.h"
#include "session/SessionConnection.h"

namespace krel {

int CMSNControlSender::SendRaw(const std::string& text, int /*flag*/) {
    CMessageFragmenter fragmenter;
    if (fragmenter.Split(text, kPieceLength) <= 0)
        return 0;
    for (const std::string& piece : fragmenter.Pieces()) {
        CMSNMessage message(kMSNOwnProtocol);
        message.BuildFromText(piece);
        if (m_writer.SendToServer(message) != 0)
            return 0;
    }
    // The peer may be waiting for this text: it does not wait for what this side does next.
    return m_writer.SendHeldToServer() != 0 ? 1 : 0;
}

} // namespace krel

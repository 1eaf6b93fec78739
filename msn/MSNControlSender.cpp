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
    return 1;
}

} // namespace krel

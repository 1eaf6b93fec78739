#pragma once

#include "session/ControlSender.h"

#include <string>

namespace krel {

class CSessionMessageWriter;

// Sends a conversation's control texts to the switchboard as chat messages of their own:
// each text is cut into pieces of at most 1400 characters, and every piece goes out as
// "MSG 0 N <length>" toward the server.
class CMSNControlSender : public CControlSender {
public:
    static constexpr size_t kPieceLength = 1400;

    explicit CMSNControlSender(CSessionMessageWriter& writer) : m_writer(writer) {}

    // 1 when every piece was written; a failed write stops the sending and gives 0.
    int SendRaw(const std::string& text, int flag) override;

private:
    CSessionMessageWriter& m_writer;
};

} // namespace krel

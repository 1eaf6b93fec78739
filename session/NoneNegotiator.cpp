/*
 * A negotiator that settles on no cipher. Its parameters lose their cipher id. When it starts, it
 * reports itself established at its own level. After that it only trades "StateRequest" and
 * "StateReply" messages that carry its name: the group opening asks and the pair opening answers.
 */
#include "session/NoneNegotiator.h"

#include "foundation/HeaderLines.h"

#include <strings.h>

namespace krel {

namespace {
// A cipher id of -1 makes the base class start out with no symmetric cipher chosen.
NegotiatorParams WithoutCipher(NegotiatorParams params) {
    params.cipherId = -1;
    return params;
}
} // namespace

CNoneNegotiator::CNoneNegotiator(std::string name, int level, const NegotiatorParams& params)
    : CAbstractAsymNegotiator(std::move(name), level, WithoutCipher(params)) {}

std::string CNoneNegotiator::StateBody(const char* messageType) const {
    // The body is two CRLF-separated header lines, for example "MessageType: StateReply\r\nState:
    // " followed by the name.
    return std::string("MessageType: ") + messageType + "\r\nState: " + m_name;
}

void CNoneNegotiator::StartEstablished() {
    m_result = NegotiationResult::Established;
    NotifyNegotiationEvent(kEventSessionLevel, static_cast<uint64_t>(m_level), {});
}

void CNoneNegotiator::SendOpeningGroup() {
    SendNegotiationMessage(StateBody("StateRequest"));
}

void CNoneNegotiator::SendOpening() {
    SendNegotiationMessage(StateBody("StateReply"));
}

void CNoneNegotiator::OnEstablishedMessage(const std::string& headerBlock) {
    const std::string type = GetHeaderValue(headerBlock, "MessageType");
    // The type is matched without regard to case, and any other type is ignored. Both known types
    // report this side's own m_level for the peer, not a level read from the message.
    if (strcasecmp(type.c_str(), "StateRequest") == 0) {
        SendNegotiationMessage(StateBody("StateReply"));
        NotifyNegotiationEvent(kEventPeerLevel, static_cast<uint64_t>(m_level), Peer());
    } else if (strcasecmp(type.c_str(), "StateReply") == 0) {
        NotifyNegotiationEvent(kEventPeerLevel, static_cast<uint64_t>(m_level), Peer());
    }
}

} // namespace krel

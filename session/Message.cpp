#include "session/Message.h"

#include <algorithm>
#include <cstring>

namespace krel {

void CMessage::ConvertNick(CNickConverter*, Side, const std::string&) {}

int CMessage::SetHeaderText(const std::string& text) {
    return SetMessage(text, std::string{});
}

void CMessage::SetRedirectAddress(const std::string&) {}

std::string CMessage::GetRedirectAddress() const {
    return {};
}

std::string CMessage::GetUserIdentity() const {
    return {};
}

int CGenericMessage::ReadFrom(CAbstractNetIO& transport, Side side) {
    // Overwrites what an earlier read of this cycle left. Bytes that a framed message received
    // but did not take (the connection switched to raw relaying) come first.
    const std::string_view held = transport.Input(side);
    if (!held.empty()) {
        m_length = std::min(held.size(), kCapacity);
        std::memcpy(m_buffer.data(), held.data(), m_length);
        transport.ConsumeInput(side, m_length);
        return kReadComplete;
    }
    size_t count = 0;
    const int ok = side == Side::Remote ? transport.ReadRemote(m_buffer.data(), kCapacity, &count)
                                        : transport.ReadLocal(m_buffer.data(), kCapacity, &count);
    m_length = ok ? count : 0;
    return ok ? 1 : 0;
}

int CGenericMessage::WriteTo(CAbstractNetIO& transport, Side side) {
    if (m_length == 0)
        return 1;
    return transport.WriteRelayedPiece(side, m_buffer.data(), m_length, m_length == kCapacity) ? 1
                                                                                               : 0;
}

} // namespace krel

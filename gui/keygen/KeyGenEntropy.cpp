/*
 * Turns each mouse move or key press into two 16-bit words, stored least significant byte first in
 * a fixed buffer. Each pair mixes the milliseconds since the previous event, the position, and the
 * squared distance from the previous position. The previous time and position carry over between
 * calls. A key press goes through exactly the same path as a move.
 */
#include "gui/keygen/KeyGenEntropy.h"

#include <cstring>

namespace krel {

CKeyGenEntropy::CKeyGenEntropy(uint32_t millisField) : m_previousMillis(millisField) {}

CKeyGenEntropy::~CKeyGenEntropy() {
    ::explicit_bzero(m_buffer.data(), m_buffer.size());
}

bool CKeyGenEntropy::OnMouseMove(int x, int y, uint32_t millisField) {
    if (IsFull())
        return false;
    // All arithmetic in 32 bits; the words keep the low 16 bits.
    const auto ux = static_cast<uint32_t>(x);
    const auto uy = static_cast<uint32_t>(y);
    // Unsigned subtraction wraps, so a millisecond field that rolls back (995 then 5) still yields
    // a difference, whose low 16 bits are kept.
    uint32_t w0 = millisField - m_previousMillis;
    const uint32_t d = uy + (ux >> 8) + (ux >> 24) + (uy >> 16);
    const uint32_t e = (uy >> 24) + ux + (ux >> 16) + (uy >> 8);
    w0 = w0 ^ d ^ ((d ^ (e << 8)) & 0x0F0Fu);
    uint32_t w1 = e ^ ((e ^ d) & 0x0F0Fu);
    // Each delta is truncated to a signed 16-bit value before squaring, so the sum fits in 32
    // bits; a move from (0, 0) to (3, 4) gives 9 + 16 = 25.
    const auto dx = static_cast<int16_t>(m_previousX - ux);
    const auto dy = static_cast<int16_t>(m_previousY - uy);
    const auto distance = static_cast<uint32_t>(int32_t{dx} * dx + int32_t{dy} * dy);
    w1 ^= distance * 4;
    for (const uint32_t word : {w0, w1}) {
        // m_count advances once per word, so word k occupies bytes 2k and 2k+1.
        m_buffer[static_cast<size_t>(m_count) * 2] = static_cast<uint8_t>(word & 0xFF);
        m_buffer[static_cast<size_t>(m_count) * 2 + 1] = static_cast<uint8_t>((word >> 8) & 0xFF);
        ++m_count;
    }
    m_previousMillis = millisField;
    m_previousX = ux;
    m_previousY = uy;
    return true;
}

bool CKeyGenEntropy::OnKeyPress(int key, int scanCode, uint32_t millisField) {
    return OnMouseMove(key, scanCode, millisField);
}

uint16_t CKeyGenEntropy::Word(int index) const {
    if (index < 0 || index >= kWordCount)
        return 0;
    const auto at = static_cast<size_t>(index) * 2;
    return static_cast<uint16_t>(m_buffer[at] | (m_buffer[at + 1] << 8));
}

std::string_view CKeyGenEntropy::Bytes() const {
    return {reinterpret_cast<const char*>(m_buffer.data()), m_buffer.size()};
}

} // namespace krel

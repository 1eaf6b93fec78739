#pragma once

// The randomness that the key-generation wizard gathers from mouse movements and key presses:
// 512 bytes seen as 256 16-bit words, two words for each event on the page until the buffer is
// full (128 events). Each event mixes the time since the previous one (the local time's
// millisecond field), its position and the distance from the previous position; a key press
// stands at a place of its own on the keyboard (its key code and scan code), so that a user
// without a mouse fills the buffer too. The buffer only adds to the seed of the operating
// system's generator (KeyPairGeneration.h). It is wiped when the object goes.

#include <array>
#include <cstdint>
#include <string_view>

namespace krel {

class CKeyGenEntropy {
public:
    static constexpr int kWordCount = 256;

    // millisField: the local time's millisecond field when the page was made.
    explicit CKeyGenEntropy(uint32_t millisField);
    ~CKeyGenEntropy();
    CKeyGenEntropy(const CKeyGenEntropy&) = delete;
    CKeyGenEntropy& operator=(const CKeyGenEntropy&) = delete;

    // One move to (x, y) in the page's coordinates at the given millisecond field; true when it
    // stored two words, false once the buffer is full.
    bool OnMouseMove(int x, int y, uint32_t millisField);
    // One key press, at the place (key, scanCode), as a move there.
    bool OnKeyPress(int key, int scanCode, uint32_t millisField);

    [[nodiscard]] int WordCount() const { return m_count; }
    [[nodiscard]] bool IsFull() const { return m_count >= kWordCount; }
    [[nodiscard]] uint16_t Word(int index) const;
    // The 512 bytes, each word least significant byte first.
    [[nodiscard]] std::string_view Bytes() const;

private:
    std::array<uint8_t, kWordCount * 2> m_buffer{};
    int m_count = 0;
    uint32_t m_previousMillis;
    uint32_t m_previousX = 0;
    uint32_t m_previousY = 0;
};

} // namespace krel

#pragma once

#include <cstdint>
#include <string>

namespace krel {

// One entry of an accelerator table: modifier flags, a key and the command it runs. The flag
// values are those of the tables' stored form.
enum AcceleratorFlag : uint8_t {
    kAccelVirtualKey = 0x01, // key is a virtual-key code, else a character
    kAccelShift = 0x04,
    kAccelControl = 0x08,
    kAccelAlt = 0x10,
};

struct Accelerator {
    uint8_t flags = 0;
    uint16_t key = 0;
    int command = 0;
};

// Virtual-key codes that accelerator tables use.
enum VirtualKey : uint16_t {
    kVkBack = 0x08,
    kVkTab = 0x09,
    kVkReturn = 0x0D,
    kVkPause = 0x13,
    kVkEscape = 0x1B,
    kVkSpace = 0x20,
    kVkPageUp = 0x21,
    kVkPageDown = 0x22,
    kVkEnd = 0x23,
    kVkHome = 0x24,
    kVkLeft = 0x25,
    kVkUp = 0x26,
    kVkRight = 0x27,
    kVkDown = 0x28,
    kVkInsert = 0x2D,
    kVkDelete = 0x2E,
    kVkApps = 0x5D,
    kVkNumpad0 = 0x60,
    kVkMultiply = 0x6A,
    kVkAdd = 0x6B,
    kVkSubtract = 0x6D,
    kVkDecimal = 0x6E,
    kVkDivide = 0x6F,
    kVkF1 = 0x70,
    kVkF24 = 0x87,
};

// The name shown for a virtual key ("F5", "Delete", "Num 3", "Q"); empty for a key without a
// name. At most 64 characters.
[[nodiscard]] std::string VirtualKeyName(uint16_t key);

// The text of an accelerator as menus show it after the caption: "Ctrl+", "Shift+", "Alt+" for
// the flags that are set, in this order, then the key's name for a virtual key or the
// character itself, except the Escape character (27), which adds nothing.
class CBCGKeyHelper {
public:
    explicit CBCGKeyHelper(const Accelerator& accelerator) : m_accelerator(accelerator) {}
    [[nodiscard]] std::string Format() const;

private:
    Accelerator m_accelerator;
};

} // namespace krel

/*
 * Turns accelerator table entries into the text menus show. VirtualKeyName names a virtual-key
 * code, and CBCGKeyHelper::Format puts the modifier names in front of that name or of the UTF-8
 * form of a character key.
 */
#include "uikit/BCGKeyHelper.h"

namespace krel {

std::string VirtualKeyName(uint16_t key) {
    // Virtual-key codes of digits and letters equal their ASCII characters, so the code itself is
    // the name: 0x51 gives "Q".
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z'))
        return std::string(1, static_cast<char>(key));
    // F keys are consecutive from 0x70, so 0x74 gives "F5" and 0x87 gives "F24".
    if (key >= kVkF1 && key <= kVkF24)
        return "F" + std::to_string(key - kVkF1 + 1);
    // Numpad digits run from 0x60 to 0x69, so 0x63 gives "Num 3"; the numpad operators are named
    // in the switch below.
    if (key >= kVkNumpad0 && key <= kVkNumpad0 + 9)
        return "Num " + std::to_string(key - kVkNumpad0);
    switch (key) {
    case kVkBack:
        return "Backspace";
    case kVkTab:
        return "Tab";
    case kVkReturn:
        return "Enter";
    case kVkPause:
        return "Pause";
    case kVkEscape:
        return "Esc";
    case kVkSpace:
        return "Space";
    case kVkPageUp:
        return "Page Up";
    case kVkPageDown:
        return "Page Down";
    case kVkEnd:
        return "End";
    case kVkHome:
        return "Home";
    case kVkLeft:
        return "Left";
    case kVkUp:
        return "Up";
    case kVkRight:
        return "Right";
    case kVkDown:
        return "Down";
    case kVkInsert:
        return "Insert";
    case kVkDelete:
        return "Delete";
    case kVkApps:
        return "Application";
    case kVkMultiply:
        return "Num *";
    case kVkAdd:
        return "Num +";
    case kVkSubtract:
        return "Num -";
    case kVkDecimal:
        return "Num Del";
    case kVkDivide:
        return "Num /";
    default:
        return {};
    }
}

std::string CBCGKeyHelper::Format() const {
    std::string text;
    if (m_accelerator.flags & kAccelControl)
        text += "Ctrl+";
    if (m_accelerator.flags & kAccelShift)
        text += "Shift+";
    if (m_accelerator.flags & kAccelAlt)
        text += "Alt+";
    if (m_accelerator.flags & kAccelVirtualKey) {
        // A key with no name adds nothing after the modifiers.
        text += VirtualKeyName(m_accelerator.key).substr(0, 64);
    } else if (m_accelerator.key != 27 && m_accelerator.key != 0 &&
               (m_accelerator.key < 0xD800 || m_accelerator.key > 0xDFFF)) {
        // A character accelerator: the character itself, as UTF-8.
        const uint32_t c = m_accelerator.key;
        // A 16-bit key needs at most three UTF-8 bytes. 0 and 27 add nothing, and UTF-16 surrogate
        // halves, which cannot be encoded alone, are skipped. Example: 0xE9 gives C3 A9, and
        // 0x20AC gives E2 82 AC.
        if (c < 0x80) {
            text += static_cast<char>(c);
        } else if (c < 0x800) {
            text += static_cast<char>(0xC0 | (c >> 6));
            text += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            text += static_cast<char>(0xE0 | (c >> 12));
            text += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            text += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return text;
}

} // namespace krel

/*
 * Decides what is painted under a toolbar button and which buttons the chevron's drop-down offers.
 * Both are pure functions over plain structs: the style and the toolbar pass values in and act on
 * the result.
 */
#include "uikit/ToolBarLook.h"

namespace krel {

ToolButtonPaint ToolButtonBackground(const ToolBarColors& colors, bool hot, bool checked,
                                     bool pressed, bool alternatePressed) {
    // Pressed wins over checked and hot. The alternate look swaps both frame and fill, while every
    // other state uses colors.frame.
    if (pressed)
        return alternatePressed ? ToolButtonPaint{true, colors.alternatePressedFrame,
                                                  colors.alternatePressedFill}
                                : ToolButtonPaint{true, colors.frame, colors.pressedFill};
    if (checked)
        return {true, colors.frame, colors.checkedFill};
    if (hot)
        return {true, colors.frame, colors.hotFill};
    return {};
}

std::vector<ChevronEntry> ChevronEntries(const std::vector<ChevronButton>& buttons,
                                         int visibleRight, bool isMenuBar) {
    std::vector<ChevronEntry> out;
    bool separatorPending = false;
    for (size_t i = 0; i < buttons.size(); ++i) {
        const ChevronButton& b = buttons[i];
        if (b.id == 0) {
            // A separator is only pending once an entry has been offered, so separators before the
            // first offered button give nothing and a run of separators gives one. A separator
            // before visible buttons stays pending until the next hidden one. For example, [A
            // hidden, sep, sep, B hidden] gives A, Separator, B.
            separatorPending = !out.empty();
            continue;
        }
        if (b.rect.right <= visibleRight)
            continue; // wholly visible
        if (separatorPending)
            out.push_back({ChevronEntry::Kind::Separator, -1});
        separatorPending = false;
        ChevronEntry::Kind kind = isMenuBar        ? ChevronEntry::Kind::SubMenu
                                  : b.text.empty() ? ChevronEntry::Kind::ImageButton
                                                   : ChevronEntry::Kind::Text;
        out.push_back({kind, static_cast<int>(i)});
    }
    return out;
}

} // namespace krel

#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace krel {

// The mnemonic of a caption: the character after its first single "&" ("&&" is a literal
// ampersand), upper-cased for ASCII letters; 0 when the caption has none. UTF-8 captions give
// the code point.
[[nodiscard]] char32_t MnemonicOf(std::string_view caption);
// Upper case for comparing mnemonics (ASCII letters; other characters unchanged).
[[nodiscard]] char32_t MnemonicKey(char32_t c);

// What pressing a character does in an open menu.
struct MnemonicChoice {
    enum class Action { None, Execute, Select };
    Action action = Action::None;
    int index = -1;
};

// Among the entries whose caption has the character as mnemonic (only those marked eligible:
// the toolkit's own items): none -> nothing (the caller beeps); exactly one -> execute it;
// several -> select the first of them after the highlighted entry, wrapping to the first.
[[nodiscard]] MnemonicChoice ChooseByMnemonic(const std::vector<std::string>& captions,
                                              const std::vector<bool>& eligible, int highlighted,
                                              char32_t character);

// The first caption whose mnemonic matches, or -1 (the menu bar's top-level items).
[[nodiscard]] int FindByMnemonic(const std::vector<std::string>& captions, char32_t character);

// An item index stepped past either end comes back at the other: below 0 is the last item,
// past the last is 0. -1 when there are no items.
[[nodiscard]] int WrapIndex(int index, int count);

} // namespace krel

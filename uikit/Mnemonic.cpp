/*
 * Finds the key character that a lone ampersand marks in menu captions, and decides what a typed
 * character does in a list of such captions. MnemonicOf scans for the first lone '&', decodes the
 * character after it with DecodeAt, and folds it through MnemonicKey. ChooseByMnemonic and
 * FindByMnemonic compare each caption's result against the folded typed character. WrapIndex is a
 * separate helper for stepping a highlight around a list.
 */
#include "uikit/Mnemonic.h"

namespace krel {
namespace {

// Decodes the UTF-8 sequence at text[at]; malformed bytes give themselves.
char32_t DecodeAt(std::string_view text, size_t at) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char first = b(at);
    if (first < 0x80)
        return first;
    int length = (first & 0xE0) == 0xC0   ? 2
                 : (first & 0xF0) == 0xE0 ? 3
                 : (first & 0xF8) == 0xF0 ? 4
                                          : 0;
    // A lead byte with no known length, or a sequence cut off by the end of the text, comes back
    // as the raw byte.
    if (length == 0 || at + length > text.size())
        return first;
    // Keeps the lead byte's payload bits. For the pair 0xC3 0xA9: 0x7F >> 2 keeps 0x03, then 0x03
    // << 6 | 0x29 gives 0xE9.
    char32_t c = first & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        if ((b(at + i) & 0xC0) != 0x80)
            return first;
        c = c << 6 | (b(at + i) & 0x3F);
    }
    return c;
}

} // namespace

char32_t MnemonicKey(char32_t c) {
    return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c;
}

char32_t MnemonicOf(std::string_view caption) {
    // Stops one short of the end, so a trailing '&' gives no mnemonic and caption[i + 1] stays in
    // range. "a&&b&c" skips the pair and yields 'C'.
    for (size_t i = 0; i + 1 < caption.size(); ++i) {
        if (caption[i] != '&')
            continue;
        if (caption[i + 1] == '&') {
            ++i; // a literal ampersand
            continue;
        }
        return MnemonicKey(DecodeAt(caption, i + 1));
    }
    return 0;
}

MnemonicChoice ChooseByMnemonic(const std::vector<std::string>& captions,
                                const std::vector<bool>& eligible, int highlighted,
                                char32_t character) {
    const char32_t key = MnemonicKey(character);
    std::vector<int> matches;
    for (size_t i = 0; i < captions.size(); ++i)
        if ((i >= eligible.size() || eligible[i]) && key != 0 && MnemonicOf(captions[i]) == key)
            matches.push_back(static_cast<int>(i));
    if (matches.empty())
        return {};
    if (matches.size() == 1)
        return {MnemonicChoice::Action::Execute, matches.front()};
    // With matches {1, 4, 6}, highlighted 4 selects 6 and highlighted 6 wraps to 1. A highlighted
    // of -1 selects 1.
    for (const int m : matches)
        if (m > highlighted)
            return {MnemonicChoice::Action::Select, m};
    return {MnemonicChoice::Action::Select, matches.front()};
}

int FindByMnemonic(const std::vector<std::string>& captions, char32_t character) {
    const char32_t key = MnemonicKey(character);
    for (size_t i = 0; i < captions.size(); ++i)
        if (key != 0 && MnemonicOf(captions[i]) == key)
            return static_cast<int>(i);
    return -1;
}

// Only clamps one step past either end: with count 5, both -1 and -3 give 4, and 5 gives 0.
int WrapIndex(int index, int count) {
    if (count <= 0)
        return -1;
    if (index < 0)
        return count - 1;
    if (index >= count)
        return 0;
    return index;
}

} // namespace krel

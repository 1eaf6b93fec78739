/*
 * Splits a command's text into prompt and tool tip, and fetches that text for a command id while
 * its owning module's strings are current. Also looks accelerators up in a table, either by
 * command or by key.
 */
#include "uikit/CommandTable.h"

#include "foundation/ResourceSwitch.h"
#include "foundation/Texts.h"
#include "uikit/CommandIdMap.h"

namespace krel {

CommandPrompt SplitCommandText(const std::string& text) {
    CommandPrompt out;
    const size_t lineFeed = text.find('\n');
    out.prompt = text.substr(0, lineFeed);
    if (lineFeed != std::string::npos) {
        std::string tip = text.substr(lineFeed + 1);
        // Only the second line is kept. With no further line feed, find returns npos and substr
        // keeps the whole rest.
        tip = tip.substr(0, tip.find('\n'));
        // Cut to 80 characters without splitting a UTF-8 sequence.
        size_t cut = 0, characters = 0;
        while (cut < tip.size() && characters < 80) {
            ++cut;
            // Continuation bytes (10xxxxxx) are skipped so that each count covers a whole UTF-8
            // sequence; for example, "é" is two bytes but one character.
            while (cut < tip.size() && (static_cast<unsigned char>(tip[cut]) & 0xC0) == 0x80)
                ++cut;
            ++characters;
        }
        out.toolTip = tip.substr(0, cut);
    }
    return out;
}

CommandPrompt CommandPromptFor(int id) {
    if (id <= 0)
        return {};
    ResourceModule module = kProgramModule;
    const int sourceId = UnmapPluginCommandId(id, module);
    const CResourceSwitch texts(module);
    return SplitCommandText(Text(static_cast<unsigned>(sourceId)));
}

const Accelerator* CCommandTable::AcceleratorFor(int command) const {
    for (const auto& a : m_accelerators)
        if (a.command == command)
            return &a;
    return nullptr;
}

int CCommandTable::CommandForKey(uint8_t flags, uint16_t key) const {
    // Only the virtual-key and modifier bits are compared; any other flag bits on either side are
    // ignored.
    constexpr uint8_t kRelevant = kAccelVirtualKey | kAccelShift | kAccelControl | kAccelAlt;
    for (const auto& a : m_accelerators)
        if ((a.flags & kRelevant) == (flags & kRelevant) && a.key == key)
            return a.command;
    return 0;
}

} // namespace krel

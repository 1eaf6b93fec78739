// Command ids of plug-ins, accelerator texts, command prompts and mnemonics.

#include "uikit/BCGKeyHelper.h"
#include "uikit/CommandIdMap.h"
#include "uikit/CommandTable.h"
#include "uikit/Mnemonic.h"

#include <gtest/gtest.h>

namespace krel {
namespace {

const int kModuleA = 0, kModuleB = 0;
const ResourceModule A = &kModuleA, B = &kModuleB;

TEST(CommandIdMap, PluginIdsGetTheirOwnRangeFrom31000AndMapBack) {
    CCommandIdMap map;
    EXPECT_EQ(map.Map(100, kProgramModule), 100); // the program's own ids stay
    EXPECT_EQ(map.Map(100, A), 31000);
    EXPECT_EQ(map.Map(101, A), 31001);
    EXPECT_EQ(map.Map(100, A), 31000); // the same pair, the same id
    EXPECT_EQ(map.Map(100, B), 31002); // the same id from another module: a new one

    EXPECT_EQ(map.Unmap(31002), std::make_pair(100, B));
    EXPECT_EQ(map.Unmap(31001), std::make_pair(101, A));
    EXPECT_EQ(map.Unmap(31005), std::make_pair(31005, kProgramModule)); // never handed out
    EXPECT_EQ(map.Unmap(100), std::make_pair(100, kProgramModule));
}

TEST(CommandIdMap, RefusesToReachTheProgramsOwnIds) {
    CCommandIdMap map;
    int last = 0;
    for (int id = 1; id <= kLastPluginCommandId - kFirstPluginCommandId + 1; ++id)
        last = map.Map(id, A);
    EXPECT_EQ(last, 32767);
    EXPECT_EQ(map.Map(50000, A), 0); // nothing left: refused, not 32768
    EXPECT_EQ(map.Map(7, A), 31006); // pairs already mapped still answer
    EXPECT_EQ(map.Unmap(32768), std::make_pair(32768, kProgramModule));

    // The process-wide functions share one map.
    ResourceModule module = kProgramModule;
    const int id = MapPluginCommandId(9, B);
    EXPECT_GE(id, kFirstPluginCommandId);
    EXPECT_EQ(UnmapPluginCommandId(id, module), 9);
    EXPECT_EQ(module, B);
}

TEST(BCGKeyHelper, AcceleratorTexts) {
    struct Case {
        uint8_t flags;
        uint16_t key;
        const char* text;
    };
    const uint8_t V = kAccelVirtualKey;
    for (const Case& c : {
             Case{V | kAccelControl | kAccelShift, kVkF1 + 4, "Ctrl+Shift+F5"},
             Case{V | kAccelControl, 'Q', "Ctrl+Q"},
             Case{V | kAccelAlt | kAccelShift | kAccelControl, kVkDelete, "Ctrl+Shift+Alt+Delete"},
             Case{V, kVkApps, "Application"}, Case{V, kVkNumpad0 + 3, "Num 3"},
             Case{V, kVkEscape, "Esc"},                  // a virtual Escape has its key name
             Case{V | kAccelControl, 0xFF, "Ctrl+"},     // a key without a name
             Case{0, 'x', "x"},                          // a character accelerator
             Case{kAccelControl, 27, "Ctrl+"},           // the Escape character adds nothing
             Case{0, 27, ""}, Case{0, 0xE9, "\xC3\xA9"}, // é as UTF-8
         })
        EXPECT_EQ(CBCGKeyHelper({c.flags, c.key, 1}).Format(), c.text) << c.text;
}

TEST(CommandTable, FindsAcceleratorsAndPrompts) {
    const CCommandTable table({{kAccelVirtualKey | kAccelControl, 'Q', 57665},
                               {kAccelVirtualKey, kVkDelete, 32815},
                               {kAccelVirtualKey | kAccelControl, 'Q', 1}});
    ASSERT_NE(table.AcceleratorFor(57665), nullptr);
    EXPECT_EQ(table.AcceleratorFor(57665)->key, 'Q');
    EXPECT_EQ(table.AcceleratorFor(4), nullptr);
    EXPECT_EQ(table.CommandForKey(kAccelVirtualKey | kAccelControl, 'Q'), 57665); // first wins
    EXPECT_EQ(table.CommandForKey(kAccelVirtualKey, 'Q'), 0);
    EXPECT_EQ(table.CommandForKey(kAccelVirtualKey, kVkDelete), 32815);

    EXPECT_EQ(SplitCommandText("Import keys\nImport").prompt, "Import keys");
    EXPECT_EQ(SplitCommandText("Import keys\nImport").toolTip, "Import");
    EXPECT_EQ(SplitCommandText("Login").toolTip, "");
    const std::string longTip = "p\n" + std::string(79, 'a') + "\xC3\xA9" + "zzz";
    EXPECT_EQ(SplitCommandText(longTip).toolTip, std::string(79, 'a') + "\xC3\xA9");
    EXPECT_EQ(SplitCommandText("a\nb\nc").toolTip, "b");
}

TEST(Mnemonic, FindsTheCharacterAfterASingleAmpersand) {
    EXPECT_EQ(MnemonicOf("&File"), U'F');
    EXPECT_EQ(MnemonicOf("E&xit"), U'X');
    EXPECT_EQ(MnemonicOf("Save && &quit"), U'Q');
    EXPECT_EQ(MnemonicOf("Salt && pepper"), 0u);
    EXPECT_EQ(MnemonicOf("trailing&"), 0u);
    EXPECT_EQ(MnemonicOf("&\xC3\xA9t\xC3\xA9"), U'\u00E9');
}

TEST(Mnemonic, ThreeItemsWithOneLetterSelectInTurn) {
    const std::vector<std::string> captions{"&Save", "&Send", "&Open", "&Settings", "E&xit"};
    const std::vector<bool> all(captions.size(), true);
    using A = MnemonicChoice::Action;
    struct Case {
        int highlighted;
        char32_t key;
        A action;
        int index;
    };
    for (const Case& c : {
             Case{1, U's', A::Select, 3},  // second highlighted: the third of them
             Case{3, U'S', A::Select, 0},  // third highlighted: wraps to the first
             Case{-1, U'S', A::Select, 0}, // nothing highlighted: the first
             Case{0, U'x', A::Execute, 4}, // a single match runs at once
             Case{0, U'q', A::None, -1},   // none: the caller beeps
         }) {
        const MnemonicChoice choice = ChooseByMnemonic(captions, all, c.highlighted, c.key);
        EXPECT_EQ(choice.action, c.action) << c.highlighted;
        EXPECT_EQ(choice.index, c.index) << c.highlighted;
    }
    // Entries that are not the toolkit's own items are not considered.
    std::vector<bool> some(captions.size(), true);
    some[0] = some[1] = false;
    EXPECT_EQ(ChooseByMnemonic(captions, some, 0, U's').action, A::Execute);

    EXPECT_EQ(FindByMnemonic({"&File", "&Keys", "&View", "&Help"}, U'v'), 2);
    EXPECT_EQ(FindByMnemonic({"&File"}, U'z'), -1);
    EXPECT_EQ(WrapIndex(-1, 4), 3);
    EXPECT_EQ(WrapIndex(4, 4), 0);
    EXPECT_EQ(WrapIndex(2, 4), 2);
    EXPECT_EQ(WrapIndex(0, 0), -1);
}

} // namespace
} // namespace krel

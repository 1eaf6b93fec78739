#pragma once

// The columns of the key list: the fixed table (header text, toggle command, whether the View
// menu offers it), the list positions of the shown columns, and the plan of the columns and
// menu items at start-up from the setting ColumnVisibility (one bit per column).

#include <array>
#include <cstdint>
#include <vector>

namespace krel {

enum KeyColumn : int {
    kColumnName = 0,
    kColumnService = 1,
    kColumnUsage = 2,
    kColumnDate = 3,
    kColumnState = 4,
    kColumnCipher = 5,
    kColumnSize = 6,
    kColumnTrust = 7,
    kColumnSha1 = 8,
    kColumnKeyId = 9,
    kColumnSha512 = 10,
    kKeyColumnCount = 11,
};

struct KeyColumnInfo {
    unsigned headerText; // text id of the header
    int command;         // the command that shows and hides it; 0: none (always shown)
    bool menuItem;       // whether the View menu's "Columns" popup offers it
};
[[nodiscard]] const KeyColumnInfo& KeyColumnTable(int column);

// The column that a toggle command (32797 to 32806) shows and hides; -1 for other commands.
[[nodiscard]] int ColumnOfCommand(int command);

// All but Usage and SHA-512 Hash.
inline constexpr int32_t kDefaultColumnVisibility = 1019;

[[nodiscard]] inline bool ColumnBitSet(int32_t visibility, int column) {
    return ((static_cast<uint32_t>(visibility) >> column) & 1U) != 0;
}
[[nodiscard]] inline int32_t FlipColumnBit(int32_t visibility, int column) {
    return static_cast<int32_t>(static_cast<uint32_t>(visibility) ^ (1U << column));
}

// Where each column stands in the list (-1 while hidden) and the rank that decides where a
// column is inserted (its column index).
class CKeyListColumns {
public:
    CKeyListColumns();

    [[nodiscard]] int Position(int column) const;
    [[nodiscard]] bool IsShown(int column) const { return Position(column) >= 0; }
    [[nodiscard]] int ShownCount() const;
    // The column shown at a list position, or -1.
    [[nodiscard]] int ColumnAt(int position) const;

    // Inserts the column at the position equal to the number of shown columns of a lower
    // rank; the columns behind it move up by one. Returns the position, or -1 when it was
    // already shown or is no column.
    int Show(int column);
    // Removes the column; the columns behind it move down by one. Returns the position it had,
    // or -1 when it was hidden.
    int Hide(int column);

private:
    std::array<int, kKeyColumnCount> m_position;
    std::array<int, kKeyColumnCount> m_rank;
};

// What the first key list of the program does at start-up: the columns to show, in order, and
// the toggle commands to append to the View menu's "Columns" popup. A column whose bit is clear
// gets no menu item when GrayGPOSetOptions is on and ColumnVisibility is fixed by policy.
struct InitialColumns {
    std::vector<int> shown;
    std::vector<int> menuCommands;
};
[[nodiscard]] InitialColumns PlanInitialColumns(int32_t visibility, bool grayPolicyOptions,
                                                bool visibilityFixedByPolicy);

} // namespace krel

/*
 * Holds the fixed table of the key list's columns and tracks which columns are shown at which list
 * position. CKeyListColumns keeps a position per column (-1 while hidden) and a rank that fixes
 * the left-to-right order, so Show and Hide keep the shown positions dense from 0 and sorted by
 * rank. PlanInitialColumns turns the visibility bits into the start-up column order and the View
 * menu's toggle commands.
 */
#include "gui/keylist/KeyListColumns.h"

#include "gui/shared/GuiIds.h"

#include <cstddef>

namespace krel {

namespace {

// Indexed by KeyColumn, so the entries must stay in the enum's order; Name has command 0 and so no
// toggle.
const std::array<KeyColumnInfo, kKeyColumnCount> kColumns = {{
    {kTextColumnName, 0, false},
    {kTextColumnService, kCmdColumnService, false},
    {kTextColumnUsage, kCmdColumnUsage, false},
    {kTextColumnDate, kCmdColumnDate, true},
    {kTextColumnState, kCmdColumnState, true},
    {kTextColumnCipher, kCmdColumnCipher, true},
    {kTextColumnSize, kCmdColumnSize, true},
    {kTextColumnTrust, kCmdColumnTrust, false},
    {kTextColumnSha1, kCmdColumnSha1, true},
    {kTextColumnKeyId, kCmdColumnKeyId, true},
    {kTextColumnSha512, kCmdColumnSha512, true},
}};

bool IsColumn(int column) {
    return column >= 0 && column < kKeyColumnCount;
}

} // namespace

const KeyColumnInfo& KeyColumnTable(int column) {
    // at() throws std::out_of_range for an index outside the table instead of reading past it.
    return kColumns.at(static_cast<std::size_t>(column));
}

int ColumnOfCommand(int command) {
    // Starts at 1 so that a command of 0 never matches Name's empty command.
    for (int column = 1; column < kKeyColumnCount; ++column)
        if (kColumns[static_cast<std::size_t>(column)].command == command)
            return column;
    return -1;
}

CKeyListColumns::CKeyListColumns() {
    // Every column starts hidden, ranked by its own index.
    m_position.fill(-1);
    for (int column = 0; column < kKeyColumnCount; ++column)
        m_rank[static_cast<std::size_t>(column)] = column;
}

int CKeyListColumns::Position(int column) const {
    return IsColumn(column) ? m_position[static_cast<std::size_t>(column)] : -1;
}

int CKeyListColumns::ShownCount() const {
    int count = 0;
    for (const int position : m_position)
        count += position >= 0 ? 1 : 0;
    return count;
}

int CKeyListColumns::ColumnAt(int position) const {
    for (int column = 0; column < kKeyColumnCount; ++column)
        if (position >= 0 && m_position[static_cast<std::size_t>(column)] == position)
            return column;
    return -1;
}

int CKeyListColumns::Show(int column) {
    if (!IsColumn(column) || IsShown(column))
        return -1;
    const int rank = m_rank[static_cast<std::size_t>(column)];
    // Example: Name at 0, Date at 1 and Cipher at 2 are shown; showing State (rank 4) counts Name
    // and Date, so at = 2, Cipher moves to 3 and State takes 2.
    int at = 0;
    for (int other = 0; other < kKeyColumnCount; ++other)
        if (IsShown(other) && m_rank[static_cast<std::size_t>(other)] < rank)
            ++at;
    // The column itself still holds -1 here, so it is not shifted.
    for (int& position : m_position)
        if (position >= at)
            ++position;
    m_position[static_cast<std::size_t>(column)] = at;
    return at;
}

int CKeyListColumns::Hide(int column) {
    if (!IsColumn(column) || !IsShown(column))
        return -1;
    const int at = m_position[static_cast<std::size_t>(column)];
    m_position[static_cast<std::size_t>(column)] = -1;
    // Closes the gap, so positions stay 0 to ShownCount() - 1.
    for (int& position : m_position)
        if (position > at)
            --position;
    return at;
}

InitialColumns PlanInitialColumns(int32_t visibility, bool grayPolicyOptions,
                                  bool visibilityFixedByPolicy) {
    InitialColumns plan;
    plan.shown.push_back(kColumnName);
    // Only these seven columns come from the bits, so Service, Usage and Trust are never in the
    // start-up plan; the loop follows rank order, so shown is already in list order.
    for (const int column : {kColumnDate, kColumnState, kColumnCipher, kColumnSize, kColumnSha1,
                             kColumnKeyId, kColumnSha512}) {
        const bool set = ColumnBitSet(visibility, column);
        if (set)
            plan.shown.push_back(column);
        // A set bit always gets a menu item; a clear bit loses it only when both policy flags are
        // on.
        if (set || !(grayPolicyOptions && visibilityFixedByPolicy))
            plan.menuCommands.push_back(KeyColumnTable(column).command);
    }
    return plan;
}

} // namespace krel

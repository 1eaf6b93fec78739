#pragma once

#include "foundation/HLSColor.h"

#include <string>
#include <vector>

namespace krel {

// One row of a check-box list.
struct ListCheckItem {
    std::string text;
    int value = 0; // the caller's value; also the sort key
    bool checked = false;
    ColorRef color = 0; // 0: no colour mark
    bool disabled = false;
};

// The rows of a check-box list and what the user does to them: ticking in the check column,
// moving rows up and down (by buttons or by dragging), with a modified flag that records any
// change made by the user.
class CListCheckModel {
public:
    static constexpr int kCheckColumnWidth = 20;
    static constexpr int kMaxItems = 32767;

    // The new row's index, or -1 when the list is full.
    int AddItem(std::string text, int value, bool checked, ColorRef color = 0,
                bool disabled = false);
    void Clear() { m_items.clear(); }
    [[nodiscard]] int Count() const { return static_cast<int>(m_items.size()); }
    [[nodiscard]] const ListCheckItem* Item(int index) const;

    // A bad index gives false or 0, or is ignored.
    [[nodiscard]] bool GetCheck(int index) const;
    void SetCheck(int index, bool checked);
    [[nodiscard]] int GetItemValue(int index) const;
    [[nodiscard]] ColorRef GetItemColor(int index) const;
    void SetItemColor(int index, ColorRef color);
    void SetItemDisabled(int index, bool disabled);

    // Swap with the neighbour; false (and nothing changed) at the end of the list or for a bad
    // index. A move sets the modified flag.
    bool MoveUp(int index);
    bool MoveDown(int index);

    // A click at x (pixels from the row's left) on a row: in the check column of an enabled row
    // it toggles the tick and sets the modified flag. True when it toggled.
    bool ClickAt(int index, int x);

    // One step of a drag: the dragged row moves one place towards the row under the mouse.
    // Returns the dragged row's new index (unchanged when reordering is off or nothing moves).
    int DragStep(int dragged, int target);

    // Rows in ascending order of value (rows with equal values keep their order).
    void SortItems();

    [[nodiscard]] bool IsModified() const { return m_modified; }
    void ResetModified() { m_modified = false; }
    void DisableReordering() { m_reorderingOff = true; }
    [[nodiscard]] bool IsReorderingDisabled() const { return m_reorderingOff; }

private:
    [[nodiscard]] bool Valid(int index) const { return index >= 0 && index < Count(); }

    std::vector<ListCheckItem> m_items;
    bool m_modified = false;
    bool m_reorderingOff = false;
};

} // namespace krel

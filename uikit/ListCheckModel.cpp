/*
 * Holds the rows of a tick-box list and applies the user's actions to them. Each index-taking
 * method first checks Valid, so a bad index is ignored or gives a neutral result. Ticking by
 * click, moving and dragging set m_modified; setters called from code do not.
 */
#include "uikit/ListCheckModel.h"

#include <algorithm>
#include <utility>

namespace krel {

int CListCheckModel::AddItem(std::string text, int value, bool checked, ColorRef color,
                             bool disabled) {
    // Adding is capped at kMaxItems (32767) rows; past that the call returns -1 and nothing is
    // added.
    if (Count() >= kMaxItems)
        return -1;
    m_items.push_back({std::move(text), value, checked, color, disabled});
    return Count() - 1;
}

const ListCheckItem* CListCheckModel::Item(int index) const {
    return Valid(index) ? &m_items[static_cast<size_t>(index)] : nullptr;
}

bool CListCheckModel::GetCheck(int index) const {
    return Valid(index) && m_items[static_cast<size_t>(index)].checked;
}

void CListCheckModel::SetCheck(int index, bool checked) {
    if (Valid(index))
        m_items[static_cast<size_t>(index)].checked = checked;
}

int CListCheckModel::GetItemValue(int index) const {
    return Valid(index) ? m_items[static_cast<size_t>(index)].value : 0;
}

ColorRef CListCheckModel::GetItemColor(int index) const {
    return Valid(index) ? m_items[static_cast<size_t>(index)].color : 0;
}

void CListCheckModel::SetItemColor(int index, ColorRef color) {
    if (Valid(index))
        m_items[static_cast<size_t>(index)].color = color;
}

void CListCheckModel::SetItemDisabled(int index, bool disabled) {
    if (Valid(index))
        m_items[static_cast<size_t>(index)].disabled = disabled;
}

bool CListCheckModel::MoveUp(int index) {
    // The first row has no upper neighbour, so index 0 fails like a bad index.
    if (!Valid(index) || index == 0)
        return false;
    std::swap(m_items[static_cast<size_t>(index)], m_items[static_cast<size_t>(index) - 1]);
    m_modified = true;
    return true;
}

bool CListCheckModel::MoveDown(int index) {
    if (!Valid(index) || index == Count() - 1)
        return false;
    std::swap(m_items[static_cast<size_t>(index)], m_items[static_cast<size_t>(index) + 1]);
    m_modified = true;
    return true;
}

bool CListCheckModel::ClickAt(int index, int x) {
    // Only x from 0 to 19 is in the check column; a click at x 20 or more, or on a disabled row,
    // changes nothing.
    if (!Valid(index) || x < 0 || x >= kCheckColumnWidth)
        return false;
    ListCheckItem& item = m_items[static_cast<size_t>(index)];
    if (item.disabled)
        return false;
    item.checked = !item.checked;
    m_modified = true;
    return true;
}

// Of the row-moving methods only this one reads m_reorderingOff; MoveUp and MoveDown still move
// rows while it is set. Example: dragged 5 with target 2 calls MoveUp(5) and returns 4, and the
// next step from 4 returns 3.
int CListCheckModel::DragStep(int dragged, int target) {
    if (m_reorderingOff || !Valid(dragged) || !Valid(target) || target == dragged)
        return dragged;
    if (target < dragged)
        return MoveUp(dragged) ? dragged - 1 : dragged;
    return MoveDown(dragged) ? dragged + 1 : dragged;
}

void CListCheckModel::SortItems() {
    // The sort is stable, so rows with equal values keep their order. It does not set the modified
    // flag.
    std::stable_sort(
        m_items.begin(), m_items.end(),
        [](const ListCheckItem& a, const ListCheckItem& b) { return a.value < b.value; });
}

} // namespace krel

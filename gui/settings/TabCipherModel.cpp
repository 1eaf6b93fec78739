/*
 * Holds the symmetric ciphers and the negotiators, each as the core's PreferenceListState plus a
 * CListCheckModel of rows. A stored order lists entry indexes: an index for a ticked entry and its
 * complement (~index) for an unticked one. The constructor decodes each order into rows, and
 * OrderOf encodes the rows back the same way for Apply. SetChecked, Move and Defaults change only
 * the rows and the page's modified flag.
 */
#include "gui/settings/TabCipherModel.h"

#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "gui/shared/MessageBoxes.h"

#include <algorithm>
#include <numeric>

namespace krel {
namespace {

ColorRef LevelColor(int level) {
    switch (level) {
    case 2:
        return CTabCipherModel::kUnauthenticatedColor;
    case 3:
        return CTabCipherModel::kAuthenticatedColor;
    default:
        return CTabCipherModel::kOtherColor;
    }
}

} // namespace

CTabCipherModel::CTabCipherModel(CSettingsCore& core, CMessageBoxes& boxes)
    : m_core(core), m_boxes(boxes) {
    for (const PreferenceListKind kind :
         {PreferenceListKind::SymmetricCiphers, PreferenceListKind::Negotiators}) {
        List& list = Of(kind);
        list.state = m_core.GetPreferenceList(kind);
        const size_t count = list.state.entries.size();
        // Each entry at its place in the order; an entry the order does not name (a plug-in's
        // added since the order was stored) goes last, unticked, so it is kept and the user
        // decides.
        std::vector<size_t> place(count, SIZE_MAX);
        std::vector<bool> ticked(count, false);
        const auto& order = list.state.order;
        for (size_t pos = 0; pos < order.size(); ++pos) {
            const int v = order[pos];
            // A negative value is an unticked entry: ~(-1) is index 0, ~(-3) is index 2.
            const int index = v >= 0 ? v : ~v;
            // Out-of-range indexes are dropped, and a repeated index keeps its first place and
            // tick.
            if (index < 0 || static_cast<size_t>(index) >= count ||
                place[static_cast<size_t>(index)] != SIZE_MAX)
                continue;
            place[static_cast<size_t>(index)] = pos;
            ticked[static_cast<size_t>(index)] = v >= 0;
        }
        std::vector<int> rowOrder(count);
        std::iota(rowOrder.begin(), rowOrder.end(), 0);
        // With three entries and order {2, ~0}, place is {1, SIZE_MAX, 0} and ticked is {false,
        // false, true}, so the rows run 2, 0, 1. stable_sort keeps several unnamed entries in
        // index order at the end.
        std::stable_sort(rowOrder.begin(), rowOrder.end(),
                         [&](int a, int b) { return place[a] < place[b]; });
        Fill(list, rowOrder, ticked, kind == PreferenceListKind::Negotiators);
    }
}

void CTabCipherModel::Fill(List& list, const std::vector<int>& rowOrder,
                           const std::vector<bool>& ticked, bool colored) {
    list.rows.Clear();
    for (const int index : rowOrder) {
        const PreferenceEntry& entry = list.state.entries[static_cast<size_t>(index)];
        (void)list.rows.AddItem(entry.name, index, ticked[static_cast<size_t>(index)],
                                colored ? LevelColor(entry.level) : 0, !entry.available);
    }
}

const CListCheckModel& CTabCipherModel::Rows(PreferenceListKind kind) const {
    return kind == PreferenceListKind::SymmetricCiphers ? m_ciphers.rows : m_negotiators.rows;
}

void CTabCipherModel::SetChecked(PreferenceListKind kind, int row, bool checked) {
    CListCheckModel& rows = Of(kind).rows;
    if (row < 0 || row >= rows.Count() || rows.GetCheck(row) == checked)
        return;
    rows.SetCheck(row, checked);
    SetModified();
}

int CTabCipherModel::Move(PreferenceListKind kind, int row, int step) {
    CListCheckModel& rows = Of(kind).rows;
    // Each unit moves one place until MoveDown or MoveUp returns false. An oversized step
    // therefore stops there, and the returned row is where the entry actually ended.
    for (; step > 0 && rows.MoveDown(row); --step)
        ++row;
    for (; step < 0 && rows.MoveUp(row); ++step)
        --row;
    // The row model's own modified flag is moved into the page's flag and then reset. The page is
    // marked only when the rows report a change.
    if (rows.IsModified()) {
        rows.ResetModified();
        SetModified();
    }
    return row;
}

void CTabCipherModel::Defaults() {
    for (List* list : {&m_ciphers, &m_negotiators}) {
        const size_t count = list->state.entries.size();
        std::vector<int> rowOrder(count);
        std::iota(rowOrder.begin(), rowOrder.end(), 0);
        // The highest id comes first, and entries with equal ids keep their index order.
        std::stable_sort(rowOrder.begin(), rowOrder.end(), [&](int a, int b) {
            return list->state.entries[static_cast<size_t>(a)].id >
                   list->state.entries[static_cast<size_t>(b)].id;
        });
        Fill(*list, rowOrder, std::vector<bool>(count, true), list == &m_negotiators);
    }
    SetModified();
}

std::vector<int> CTabCipherModel::OrderOf(const List& list) {
    std::vector<int> order;
    for (int row = 0; row < list.rows.Count(); ++row) {
        const int index = list.rows.GetItemValue(row);
        // An unticked index 0 becomes ~0, that is -1, which the constructor reads back as index 0
        // unticked.
        order.push_back(list.rows.GetCheck(row) ? index : ~index);
    }
    return order;
}

ControlState CTabCipherModel::State(int control) const {
    switch (control) {
    case kCtlCiphers:
    case kCtlNegotiators:
    case kCtlCipherSpin:
    case kCtlNegotiatorSpin:
    case kCtlDefaults:
        return {true, true};
    default:
        return {false, false};
    }
}

bool CTabCipherModel::Apply() {
    // On failure the error box shows and the page stays modified, so Apply can be tried again with
    // the same edits.
    if (!m_core.SetPreferenceOrders(OrderOf(m_ciphers), OrderOf(m_negotiators))) {
        m_boxes.ShowError(Text(kTextWriteError), Text(kTextAppTitle));
        return false;
    }
    SetModified(false);
    return true;
}

} // namespace krel

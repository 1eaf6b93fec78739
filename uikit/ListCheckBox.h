#pragma once

#include "uikit/ListCheckModel.h"

#include <QListView>

namespace krel {

// A list of rows with a tick box in a left column of 20 pixels, an optional colour mark per row
// (a line along its bottom and a strip at its right edge), greyed rows that cannot be ticked,
// and rows that can be moved by dragging or by MoveUp / MoveDown. The rows and the rules are
// CListCheckModel's.
class CListCheckBox : public QListView {
    Q_OBJECT
public:
    explicit CListCheckBox(QWidget* parent = nullptr);
    ~CListCheckBox() override;

    // The new row's index, or -1.
    int AddItem(const std::string& text, int value, bool checked, ColorRef color = 0,
                bool disabled = false);
    void Clear();
    [[nodiscard]] int Count() const { return m_rows.Count(); }
    [[nodiscard]] bool GetCheck(int index) const { return m_rows.GetCheck(index); }
    void SetCheck(int index, bool checked);
    [[nodiscard]] int GetItemValue(int index) const { return m_rows.GetItemValue(index); }
    [[nodiscard]] ColorRef GetItemColor(int index) const { return m_rows.GetItemColor(index); }
    void SetItemColor(int index, ColorRef color);
    // index -1: the selected row. The selection follows the moved row.
    bool MoveUp(int index = -1);
    bool MoveDown(int index = -1);
    [[nodiscard]] bool IsModified() const { return m_rows.IsModified(); }
    void ResetModified() { m_rows.ResetModified(); }
    void DisableReordering() { m_rows.DisableReordering(); }
    void SortItems();
    [[nodiscard]] int SelectedRow() const;
    [[nodiscard]] const CListCheckModel& Rows() const { return m_rows; }

signals:
    // The user ticked or unticked a row.
    void checkChanged(int index, bool checked);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    class ItemModel;
    class Delegate;
    void Refresh();

    CListCheckModel m_rows;
    ItemModel* m_model;
    bool m_buttonDown = false;
    int m_dragItem = -1;
};

} // namespace krel

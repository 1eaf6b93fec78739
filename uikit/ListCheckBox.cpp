/*
 * Shows a CListCheckModel in a list view. ItemModel exposes the rows to Qt, and Delegate paints
 * each row itself: the tick box, the colour mark, the separator and the text. Every change goes to
 * m_rows first; the view then either wraps it in an append or a reset of ItemModel, or just
 * repaints the viewport. Mouse presses toggle ticks through CListCheckModel::ClickAt. While the
 * left button is held, each move steps the pressed row one place towards the row under the cursor,
 * and the current index follows it.
 */
#include "uikit/ListCheckBox.h"

#include "uikit/QtUi.h"

#include <QAbstractListModel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

namespace krel {

// A thin Qt view of the rows. It holds a reference, not a copy, so callers must signal every
// change with Reset or BeginAppend/EndAppend before the view reads the rows again.
class CListCheckBox::ItemModel : public QAbstractListModel {
public:
    ItemModel(const CListCheckModel& rows, QObject* parent)
        : QAbstractListModel(parent), m_rows(rows) {}
    int rowCount(const QModelIndex& parent) const override {
        // A list model has only top-level rows, so a valid parent has no children.
        return parent.isValid() ? 0 : m_rows.Count();
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // Item returns null for an out-of-range row, and the model then reports no data instead of
        // failing.
        const ListCheckItem* item = m_rows.Item(index.row());
        if (!item)
            return {};
        if (role == Qt::DisplayRole)
            return ToQString(item->text);
        if (role == Qt::CheckStateRole)
            return item->checked ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        const ListCheckItem* item = m_rows.Item(index.row());
        return item && !item->disabled ? Qt::ItemIsEnabled | Qt::ItemIsSelectable
                                       : Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    }
    // An empty reset tells the view that everything may have changed. It is used after moves,
    // sorts and clearing, all of which can reorder or drop rows.
    void Reset() {
        beginResetModel();
        endResetModel();
    }
    // The append is always one row at the end, so the first and last inserted rows are both the
    // new row's index.
    void BeginAppend(int row) { beginInsertRows({}, row, row); }
    void EndAppend() { endInsertRows(); }

private:
    const CListCheckModel& m_rows;
};

// Paints rows from the model's items directly, not from the roles that ItemModel reports, so the
// colour mark and the disabled grey come straight from ListCheckItem.
class CListCheckBox::Delegate : public QStyledItemDelegate {
public:
    Delegate(const CListCheckModel& rows, const QPalette& palette, QObject* parent)
        : QStyledItemDelegate(parent), m_rows(rows),
          // The system colours are taken once, when the list is made.
          m_window(palette.color(QPalette::Base)), m_highlight(palette.color(QPalette::Highlight)),
          m_highlightText(palette.color(QPalette::HighlightedText)),
          m_text(palette.color(QPalette::Text)),
          m_grey(palette.color(QPalette::Disabled, QPalette::Text)) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        // Rows are at least 18 pixels tall, and taller when the font needs it: a 16-pixel font
        // gives 20.
        return {100, std::max(option.fontMetrics.height() + 4, 18)};
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const ListCheckItem* item = m_rows.Item(index.row());
        if (!item)
            return;
        const QRect r = option.rect;
        const bool selected = option.state & QStyle::State_Selected;
        const QColor background = selected ? m_highlight : m_window;
        p->save();
        p->fillRect(r, background);
        // A colour of 0 means no mark. Otherwise a 2-pixel line along the bottom fades from the
        // base colour to the row colour, and a 6-pixel strip at the right edge fades from the
        // background into it. With r.right() = 199 that strip covers x 194 to 199.
        if (item->color != 0) {
            QLinearGradient bottom(r.left(), 0, r.right(), 0);
            bottom.setColorAt(0, m_window);
            bottom.setColorAt(1, ToQColor(item->color));
            p->fillRect(QRect(r.left(), r.bottom() - 1, r.width(), 2), bottom);
            QLinearGradient strip(r.right() - 6, 0, r.right(), 0);
            strip.setColorAt(0, background);
            strip.setColorAt(1, ToQColor(item->color));
            p->fillRect(QRect(r.right() - 5, r.top(), 6, r.height()), strip);
        }
        // The check box in the left 20 pixels, then a separator line.
        const int column = CListCheckModel::kCheckColumnWidth;
        // The box is inset 4 pixels on each side and 2 at top and bottom, and the square sits
        // centred in it. In an 18-pixel row at x 0 the box is 12 by 14, so side is 12 and the
        // square starts at (4, 3).
        const QRect box = QRect(r.left(), r.top(), column, r.height()).adjusted(4, 2, -4, -2);
        const int side = std::min(box.width(), box.height());
        const QRect square(box.left() + (box.width() - side) / 2,
                           box.top() + (box.height() - side) / 2, side, side);
        p->fillRect(square, Qt::white);
        p->setPen(ToQColor(0xCCCCCC));
        p->drawRect(square.adjusted(0, 0, -1, -1));
        p->setPen(ToQColor(0xAAAAAA));
        p->drawRect(square.adjusted(1, 1, -2, -2));
        if (item->checked) {
            QPainterPath tick;
            // The tick points are fractions of the side, so the mark scales with the row height.
            tick.moveTo(square.left() + side * 0.22, square.top() + side * 0.52);
            tick.lineTo(square.left() + side * 0.42, square.top() + side * 0.72);
            tick.lineTo(square.left() + side * 0.78, square.top() + side * 0.28);
            p->setRenderHint(QPainter::Antialiasing);
            p->setPen(QPen(item->disabled ? m_grey : Qt::black, 2));
            p->drawPath(tick);
            p->setRenderHint(QPainter::Antialiasing, false);
        }
        p->setPen(ToQColor(0xCCCCCC));
        p->drawLine(r.left() + column, r.top(), r.left() + column, r.bottom());
        // Disabled rows are grey even when selected; otherwise selection switches the text to the
        // highlighted-text colour.
        p->setPen(item->disabled ? m_grey : selected ? m_highlightText : m_text);
        p->setFont(option.font);
        // The text starts 4 pixels past the separator line and stops 8 pixels short of the right
        // edge, which leaves the colour strip uncovered.
        p->drawText(r.adjusted(column + 4, 0, -8, 0),
                    Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, ToQString(item->text));
        p->restore();
    }

private:
    const CListCheckModel& m_rows;
    QColor m_window, m_highlight, m_highlightText, m_text, m_grey;
};

// m_rows is declared before m_model, so the rows exist before the model that refers to them is
// made. Both the model and the delegate are children of the view and are deleted with it.
CListCheckBox::CListCheckBox(QWidget* parent)
    : QListView(parent), m_model(new ItemModel(m_rows, this)) {
    setModel(m_model);
    setItemDelegate(new Delegate(m_rows, palette(), this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Every row has the same height (the delegate's size hint ignores the index), so uniform sizes
    // let the view skip measuring each row.
    setUniformItemSizes(true);
    setDragEnabled(false);
}

CListCheckBox::~CListCheckBox() = default;

void CListCheckBox::Refresh() {
    // A reset drops the selection, so the selected row is remembered and restored when it is still
    // in range after the change.
    const int selected = SelectedRow();
    m_model->Reset();
    if (selected >= 0 && selected < Count())
        setCurrentIndex(m_model->index(selected));
}

int CListCheckBox::AddItem(const std::string& text, int value, bool checked, ColorRef color,
                           bool disabled) {
    const int row = m_rows.Count();
    // The size limit is checked before BeginAppend, because the view must never be told about a
    // row that the model refuses.
    if (row >= CListCheckModel::kMaxItems)
        return -1;
    m_model->BeginAppend(row);
    const int index = m_rows.AddItem(text, value, checked, color, disabled);
    m_model->EndAppend();
    return index;
}

void CListCheckBox::Clear() {
    m_rows.Clear();
    m_model->Reset();
}

// Setting ticks from code only repaints the viewport. It does not set the modified flag and does
// not emit checkChanged.
void CListCheckBox::SetCheck(int index, bool checked) {
    m_rows.SetCheck(index, checked);
    viewport()->update();
}

void CListCheckBox::SetItemColor(int index, ColorRef color) {
    m_rows.SetItemColor(index, color);
    viewport()->update();
}

int CListCheckBox::SelectedRow() const {
    const QModelIndex current = currentIndex();
    // A current index that is not also selected counts as no selection, giving -1.
    return current.isValid() && selectionModel()->isSelected(current) ? current.row() : -1;
}

bool CListCheckBox::MoveUp(int index) {
    // With no selection, row is -1; m_rows.MoveUp rejects that, so nothing moves. After a move the
    // current index goes to the row's new place, row - 1.
    const int row = index < 0 ? SelectedRow() : index;
    if (!m_rows.MoveUp(row))
        return false;
    m_model->Reset();
    setCurrentIndex(m_model->index(row - 1));
    return true;
}

bool CListCheckBox::MoveDown(int index) {
    const int row = index < 0 ? SelectedRow() : index;
    if (!m_rows.MoveDown(row))
        return false;
    m_model->Reset();
    setCurrentIndex(m_model->index(row + 1));
    return true;
}

void CListCheckBox::SortItems() {
    m_rows.SortItems();
    Refresh();
}

void CListCheckBox::mousePressEvent(QMouseEvent* event) {
    // The base handler runs first so that the click selects the row. Then an x measured from the
    // row's left edge decides whether the tick toggles: a click at x 12 is inside the 20-pixel
    // check column, while one at x 25 is not.
    QListView::mousePressEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!index.isValid())
        return;
    const int x = event->position().toPoint().x() - visualRect(index).left();
    if (m_rows.ClickAt(index.row(), x)) {
        viewport()->update(visualRect(index));
        emit checkChanged(index.row(), m_rows.GetCheck(index.row()));
    }
    // Every left press on a row starts a possible drag, including one that toggled the tick.
    m_buttonDown = true;
    m_dragItem = index.row();
}

void CListCheckBox::mouseMoveEvent(QMouseEvent* event) {
    // Outside a left-button drag the base class handles the move. During a drag it is skipped, so
    // the view's own drag selection does not compete with the row moves.
    if (!m_buttonDown || !(event->buttons() & Qt::LeftButton) || m_dragItem < 0) {
        QListView::mouseMoveEvent(event);
        return;
    }
    const QModelIndex under = indexAt(event->position().toPoint());
    if (!under.isValid())
        return;
    // DragStep moves the row at most one place per event. A cursor that jumps three rows ahead
    // therefore takes three further moves to be caught up with.
    const int moved = m_rows.DragStep(m_dragItem, under.row());
    if (moved != m_dragItem) {
        m_dragItem = moved;
        m_model->Reset();
        setCurrentIndex(m_model->index(moved));
    }
}

void CListCheckBox::mouseReleaseEvent(QMouseEvent* event) {
    QListView::mouseReleaseEvent(event);
    // The current index is set again on release so that it ends on the dragged row, wherever the
    // base class left it.
    if (m_buttonDown && m_dragItem >= 0)
        setCurrentIndex(m_model->index(m_dragItem));
    m_buttonDown = false;
    m_dragItem = -1;
}

} // namespace krel

/*
 * Shows a keyring's keys in a Qt tree view over CKrelViewModel, which holds the rows, the shown
 * columns, the selection and the command logic. CKrelViewItems adapts the model's rows and shown
 * columns to QAbstractTableModel, KeyCellDelegate paints each cell from custom roles, and QtUi
 * answers the model's questions with Qt dialogs. The model reports changes through observer calls,
 * which reset the Qt model and then copy the model's selection back; m_resetting keeps those Qt
 * selection changes from flowing back into the model. Wake-ups from elsewhere make the view apply
 * pending updates later on its own event loop.
 */
#include "gui/keylist/KrelView.h"

#include "foundation/GuiGlue.h"
#include "foundation/ProgramVersion.h"
#include "foundation/TextIds.h"
#include "foundation/Texts.h"
#include "gui/keylist/ChangePassword.h"
#include "gui/keylist/KeyProperty.h"
#include "gui/shared/GuiIds.h"
#include "gui/shared/GuiResources.h"
#include "gui/shared/Password.h"
#include "uikit/MenuXP.h"
#include "uikit/QtUi.h"

#include <QAbstractTableModel>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <algorithm>

namespace krel {

namespace {

// Selected rows: the light blue-grey with the text in its normal colour (white would hardly
// show on it), a dimmed key's in a grey dark enough to read there.
constexpr ColorRef kSelection = 0xD2BDB6;
constexpr ColorRef kOddColumn = 0xF8F8F8;
constexpr ColorRef kDimmedText = 0x949494;
constexpr ColorRef kDimmedSelectedText = 0x484848;
constexpr ColorRef kExpiredText = 0x0000C8;
constexpr ColorRef kTrustGreen = 0x77DD33;
constexpr ColorRef kTrustRed = 0x8888FF;
constexpr ColorRef kUsageBar = 0xFF8888;
// Width in pixels of one image in the key image strip; row.image picks the slice, so image 8
// starts at x = 160.
constexpr int kKeyImageWidth = 20;

// Private roles above Qt::UserRole, read by KeyCellDelegate, so they never clash with Qt's own
// roles.
enum Role : int {
    kDimmedRole = Qt::UserRole + 1,
    kExpiredRole,
    kColumnRole, // the key list column shown at that position
    kTrustRole,
    kShareRole,
};

} // namespace

// The rows and shown columns of the model, as Qt's item model.
class CKrelViewItems : public QAbstractTableModel {
public:
    CKrelViewItems(const CKrelViewModel& model, QObject* parent)
        : QAbstractTableModel(parent), m_model(model) {
        RegisterGuiResources();
        // Loaded once; when the bitmap is missing the pixmap stays null and no icon is given.
        m_images = ResourceBitmap(kProgramModule, kBitmapKeyImages);
    }
    // A full reset: rows, columns and headers are all asked again, and Qt drops the view's
    // selection.
    void Reset() {
        beginResetModel();
        endResetModel();
    }
    int rowCount(const QModelIndex& parent) const override {
        // A flat table: only the invisible root has children.
        return parent.isValid() ? 0 : static_cast<int>(m_model.RowCount());
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : m_model.Columns().ShownCount();
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
            return {};
        // Sections are list positions; ColumnAt maps them to key columns.
        const int column = m_model.Columns().ColumnAt(section);
        return column < 0 ? QVariant()
                          : QVariant(ToQString(Text(KeyColumnTable(column).headerText)));
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || static_cast<size_t>(index.row()) >= m_model.RowCount())
            return {};
        const CKrelViewModel::Row& row = m_model.RowAt(static_cast<size_t>(index.row()));
        const int column = m_model.Columns().ColumnAt(index.column());
        if (column < 0)
            return {};
        switch (role) {
        case Qt::DisplayRole:
            // The row's cells are indexed by key column, not by the section on screen.
            return ToQString(row.cells[static_cast<size_t>(column)]);
        case Qt::DecorationRole:
            if (column == kColumnName && !m_images.isNull())
                return QIcon(m_images.copy(row.image * kKeyImageWidth, 0, kKeyImageWidth,
                                           m_images.height()));
            return {};
        case Qt::FontRole:
            if (column == kColumnName && row.boldName) {
                QFont bold;
                bold.setWeight(QFont::DemiBold);
                return bold;
            }
            return {};
        case kDimmedRole:
            return row.dimmed;
        case kExpiredRole:
            return row.expired;
        case kColumnRole:
            return column;
        case kTrustRole:
            // Trust and usage share come straight from the key rather than from the row's texts,
            // for the bars.
            return static_cast<int>(row.key->GetTrust());
        case kShareRole:
            return static_cast<double>(row.key->GetUsageShare());
        default:
            return {};
        }
    }

private:
    // The model is a member of the view; these items only read it.
    const CKrelViewModel& m_model;
    QPixmap m_images;
};

namespace {

// The cells: alternating column colours, the selection colours, dimmed and expired keys, and
// the trust and usage bars.
class KeyCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* p, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        const bool selected = (option.state & QStyle::State_Selected) != 0;
        const bool dimmed = index.data(kDimmedRole).toBool();
        const int column = index.data(kColumnRole).toInt();
        // Stripes follow the section on screen, not the key column, so hiding a column keeps them
        // alternating.
        const QColor background =
            (index.column() % 2) == 1 ? ToQColor(kOddColumn) : option.palette.color(QPalette::Base);
        p->save();
        // The selection colour replaces the stripe across the whole cell.
        p->fillRect(option.rect, selected ? ToQColor(kSelection) : background);
        if (column == kColumnTrust) {
            PaintTrust(*p, option.rect, index.data(kTrustRole).toInt(), dimmed,
                       selected ? ToQColor(kSelection) : background);
        } else if (column == kColumnUsage) {
            PaintUsage(*p, option, index, dimmed, background);
        } else {
            QStyleOptionViewItem plain = option;
            initStyleOption(&plain, index);
            // Selection, focus and background are stripped so the style draws only the text and
            // icon over the fill made above.
            plain.state &= ~QStyle::State_Selected;
            plain.state &= ~QStyle::State_HasFocus;
            plain.backgroundBrush = Qt::NoBrush;
            QColor text = option.palette.color(QPalette::Text);
            // Selected rows keep the normal text colour, or a darker grey for dimmed keys;
            // unselected dimmed keys use the dimmed grey, which wins over the expired colour.
            if (selected)
                text =
                    dimmed ? ToQColor(kDimmedSelectedText) : option.palette.color(QPalette::Text);
            else if (dimmed)
                text = ToQColor(kDimmedText);
            else if (index.data(kExpiredRole).toBool())
                text = ToQColor(kExpiredText);
            plain.palette.setColor(QPalette::Text, text);
            QStyledItemDelegate::paint(p, plain, index);
        }
        // Undoes the pen and other painter changes made for this cell.
        p->restore();
    }

private:
    // Grey top and left edges with white bottom and right edges give the bar a sunken frame.
    static void Sunken(QPainter& p, const QRect& r) {
        p.setPen(QColor(0xA0, 0xA0, 0xA0));
        p.drawLine(r.topLeft(), r.topRight());
        p.drawLine(r.topLeft(), r.bottomLeft());
        p.setPen(Qt::white);
        p.drawLine(r.bottomLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomRight());
    }

    static void PaintTrust(QPainter& p, const QRect& cell, int trust, bool dimmed,
                           const QColor& background) {
        // The bar is inset 2 pixels sideways and 3 vertically inside the cell.
        const QRect r = cell.adjusted(2, 3, -2, -3);
        const QColor green = dimmed ? ToQColor(kDimmedText) : ToQColor(kTrustGreen);
        const QColor red = dimmed ? ToQColor(kDimmedText) : ToQColor(kTrustRed);
        QLinearGradient fill(r.topLeft(), r.topRight());
        // Trust 1 runs green to the background at the middle to red; 2 runs from the background to
        // green; any other value from the background to red. Dimmed keys use the dimmed grey for
        // both colours.
        if (trust == 1) {
            fill.setColorAt(0, green);
            fill.setColorAt(0.5, background);
            fill.setColorAt(1, red);
        } else {
            fill.setColorAt(0, background);
            fill.setColorAt(1, trust == 2 ? green : red);
        }
        p.fillRect(r, fill);
        Sunken(p, r);
    }

    void PaintUsage(QPainter& p, const QStyleOptionViewItem& option, const QModelIndex& index,
                    bool dimmed, const QColor& background) const {
        const QRect r = option.rect.adjusted(2, 3, -2, -3);
        // Clamped to 0 to 1; for example, a share of 0.25 in an 80-pixel bar fills 20 pixels.
        const double share = std::clamp(index.data(kShareRole).toDouble(), 0.0, 1.0);
        const int width = static_cast<int>(share * r.width());
        // The gradient ends at least one pixel from its start, so an empty bar still has a
        // gradient with a length.
        QLinearGradient bar(r.topLeft(), QPoint(r.left() + std::max(width, 1), r.top()));
        bar.setColorAt(0, background);
        bar.setColorAt(1, dimmed ? ToQColor(kDimmedText) : ToQColor(kUsageBar));
        p.fillRect(r, background);
        p.fillRect(QRect(r.left(), r.top(), width, r.height()), bar);
        Sunken(p, r);
        p.setPen(option.palette.color(QPalette::Text));
        // The cell's usage text is drawn centred over the bar.
        p.drawText(r, Qt::AlignCenter, index.data(Qt::DisplayRole).toString());
    }
};

} // namespace

// The view's own answers to the commands' questions: Qt dialogs and boxes over the view.
class CKrelView::QtUi : public CKrelViewUi {
public:
    // Message boxes are parented to the view.
    explicit QtUi(CKrelView& view) : m_view(view), m_boxes(&view) {}
    CMessageBoxes& Boxes() override { return m_boxes; }
    void ModalUi(bool open) override {
        // Opening and closing of modal UI is reported only when a counter is set.
        if (m_view.m_modalCounter)
            m_view.m_modalCounter(open);
    }
    bool ChangePassword(CAbstractAsymKey& key) override {
        CChangePassword dialog(&m_view);
        dialog.SetKey(&key);
        return dialog.exec() == QDialog::Accepted;
    }
    std::optional<std::string> AskPassword(const CAbstractAsymKey& key) override {
        CPassword prompt(&m_view);
        // A fresh prompt for this one key, headed with the short version text; any result but Ok
        // gives no password.
        prompt.Model().ClearForMenu();
        prompt.Model().SetHeading(kShortVersionText);
        prompt.Model().AddKey(key);
        if (prompt.Run() != CPasswordModel::Result::Ok)
            return std::nullopt;
        return prompt.Model().TakePassword();
    }
    std::optional<std::string> AskExportPath(const std::string& proposedName) override {
        QFileDialog dialog(&m_view);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilter(ToQString(QtFileFilter(Text(kTextKeyFileFilter))));
        // The default suffix is the key file extension text without its first character, and the
        // proposed name is preselected.
        dialog.setDefaultSuffix(ToQString(Text(kTextKeyFileExtension)).mid(1));
        dialog.selectFile(ToQString(proposedName));
        // A cancelled dialog, or one with no file, gives no path.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return std::nullopt;
        return ToStdString(dialog.selectedFiles().front());
    }
    bool EditProperties(CAbstractAsymKey& key, bool showTrust) override {
        CKeyProperty dialog(&m_view);
        dialog.SetKey(&key);
        dialog.SetShowTrust(showTrust);
        dialog.SetServiceNames(m_view.m_serviceNames);
        // True only when OK changed the key; an OK without edits counts as nothing.
        return dialog.exec() == QDialog::Accepted && dialog.Changed();
    }
    void KeyAddressChanged(const std::string& email) override {
        // Forwarded only when the core commands exist.
        if (CCoreCommands* core = GetCoreCommands())
            core->KeyAddressChanged(email);
    }
    void FocusView() override { m_view.setFocus(); }

private:
    CKrelView& m_view;
    CQtMessageBoxes m_boxes;
};

// With no ui given the view makes its own QtUi for the model; a given ui is used as is and m_ownUi
// stays empty.
CKrelView::CKrelView(CKrelDoc& keyring, QWidget* parent, CKrelViewUi* ui)
    : QTreeView(parent), m_ownUi(ui == nullptr ? std::make_unique<QtUi>(*this) : nullptr),
      m_model(keyring, ui != nullptr ? *ui : *m_ownUi),
      m_items(std::make_unique<CKrelViewItems>(m_model, this)) {
    RegisterGuiResources();
    setModel(m_items.get());
    setItemDelegate(new KeyCellDelegate(this));
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    // One row at a time, matching the model's single selected row.
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(kKeyImageWidth, 16));
    header()->setSectionsClickable(true);
    // Sections cannot be dragged, so section order always equals the model's positions.
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(false);
    // Sorting belongs to the model; Qt's own sort indicator is not used.
    header()->setSortIndicatorShown(false);
    connect(header(), &QHeaderView::sectionClicked, this,
            [this](int section) { m_model.SortBy(m_model.Columns().ColumnAt(section)); });
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { OnSelectionChanged(); });
    m_model.SetObserver(this);
    m_model.SetWakeUp([this] {
        // The queued call runs ApplyPending later on the view's event loop, not inside whoever
        // called the wake-up.
        QMetaObject::invokeMethod(
            this, [this] { m_model.ApplyPending(); }, Qt::QueuedConnection);
    });
}

CKrelView::~CKrelView() {
    // No update may arrive once the view starts going.
    m_model.Detach();
    // Cleared after Detach so no new wake-up or observer call reaches a view that is being
    // destroyed.
    m_model.SetWakeUp({});
    m_model.SetObserver(nullptr);
}

std::vector<int> CKrelView::InitialUpdate(bool grayPolicyOptions, bool visibilityFixedByPolicy) {
    return m_model.InitialUpdate(grayPolicyOptions, visibilityFixedByPolicy);
}

void CKrelView::SelectRow(int row) {
    // The model first, then Qt's selection is made to match it.
    m_model.Select(row);
    RestoreSelection();
}

void CKrelView::OnSelectionChanged() {
    // Selection changes made by resets and by RestoreSelection come from Qt, not the user, and
    // must not overwrite the model's selection.
    if (m_resetting)
        return;
    const QModelIndexList rows = selectionModel()->selectedRows();
    // An empty selection tells the model -1.
    m_model.Select(rows.isEmpty() ? -1 : rows.front().row());
}

void CKrelView::RestoreSelection() {
    const int row = m_model.SelectedRow();
    // Saved and restored rather than cleared, so a call made inside a reset leaves the flag as the
    // caller set it.
    const bool wasResetting = m_resetting;
    m_resetting = true;
    if (row < 0) {
        selectionModel()->clearSelection();
    } else {
        const QModelIndex index = m_items->index(row, 0);
        // Column 0 with the Rows flag selects the whole row and moves the current index there.
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                     QItemSelectionModel::Rows);
    }
    m_resetting = wasResetting;
}

void CKrelView::OnRowsChanged() {
    // The reset clears Qt's selection; the flag keeps that from clearing the model's.
    m_resetting = true;
    m_items->Reset();
    m_resetting = false;
    RestoreSelection();
}

void CKrelView::OnColumnShown(int, int) {
    // The column count changes, so the whole model is reset.
    OnRowsChanged();
}

void CKrelView::OnColumnHidden(int, int) {
    OnRowsChanged();
}

void CKrelView::OnAutoSizeColumns() {
    for (int section = 0; section < m_items->columnCount({}); ++section) {
        resizeColumnToContents(section);
        const int column = m_model.Columns().ColumnAt(section);
        // The bars want some room, and the header its text.
        int width = std::max(columnWidth(section), header()->sectionSizeHint(section));
        if (column == kColumnTrust || column == kColumnUsage)
            width = std::max(width, 60);
        setColumnWidth(section, width + 8);
    }
}

void CKrelView::ShowContextMenu(const QPoint& at) {
    const CKrelViewModel::ContextMenuPlan plan = m_model.PlanContextMenu();
    // A default command of 0 means the plan offers no menu.
    if (plan.defaultCommand == 0)
        return;
    CMenuXP menu(this);
    // A menu that fails to load shows nothing.
    if (!menu.LoadMenu(kMenuKeyContext, kToolbarMain, kToolbarKeyContext))
        return;
    for (const int command : plan.removed)
        menu.RemoveCommand(command);
    menu.SetDefaultItem(plan.defaultCommand);
    // Chosen commands go to the model to handle.
    menu.SetCommandTarget(&m_model);
    menu.exec(viewport()->mapToGlobal(at));
}

void CKrelView::ShowSelectionContextMenu() {
    const int row = m_model.SelectedRow();
    if (row >= 0)
        ShowContextMenu(visualRect(m_items->index(row, 0))
                            .united(visualRect(m_items->index(row, m_items->columnCount({}) - 1)))
                            .intersected(viewport()->rect())
                            .center());
}

void CKrelView::contextMenuEvent(QContextMenuEvent* event) {
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // The keyboard's menu key opens the menu at the selected row.
        ShowSelectionContextMenu();
        return;
    }
    const QModelIndex index = indexAt(event->pos());
    // Clicks outside the rows open no menu.
    if (!index.isValid())
        return;
    // The clicked row is selected first so the menu's commands act on it.
    SelectRow(index.row());
    ShowContextMenu(event->pos());
}

void CKrelView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Delete && event->modifiers() == Qt::NoModifier) {
        (void)m_model.OnCommand(kCmdDeleteKey);
        return;
    }
    QTreeView::keyPressEvent(event);
}

void CKrelView::mouseDoubleClickEvent(QMouseEvent* event) {
    // QTreeView's own double-click handling is not called; only double-clicks on a row reach the
    // model.
    const QModelIndex index = indexAt(event->pos());
    if (index.isValid())
        m_model.OnDoubleClick(index.row());
}

// Splits "description|pattern|…" at '|' and joins the descriptions with ";;". Example: "Keys
// (*.k)|*.k|All (*.*)|*.*|" gives the parts Keys, *.k, All, *.*, "" and the result "Keys
// (*.k);;All (*.*)"; the lone trailing part has no pair and is dropped.
std::string QtFileFilter(const std::string& filters) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start < filters.size()) {
        // find gives npos when no '|' is left, and min turns it into the end of the text.
        const size_t end = std::min(filters.find('|', start), filters.size());
        parts.push_back(filters.substr(start, end - start));
        start = end + 1;
    }
    std::string out;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        // An empty description ends the list.
        if (parts[i].empty())
            break;
        if (!out.empty())
            out += ";;";
        out += parts[i];
    }
    return out;
}

} // namespace krel

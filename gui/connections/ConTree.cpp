/*
 * Shows CConTreeModel as a Qt tree. The model calls back through OnInserted, OnRemoved and
 * OnExpanded, and m_items maps each node id to its QTreeWidgetItem; the id is also stored on the
 * item under kNodeRole, so lookups work both ways. Session snapshots and removals go straight to
 * the model, which then drives the item changes. SetUp loads the image strip, rebuilds the items
 * from the model's roots and picks the logo by screen colour depth. Painting puts the logo under
 * the items, and scrolling repaints the whole viewport.
 */
#include "gui/connections/ConTree.h"

#include "foundation/ConfigManager.h"
#include "foundation/GuiGlue.h"
#include "gui/shared/GuiIds.h"
#include "gui/shared/GuiResources.h"
#include "uikit/MenuXP.h"
#include "uikit/QtUi.h"

#include <QContextMenuEvent>
#include <QHeaderView>
#include <QPainter>

namespace krel {

namespace {

// The selected item: its text in the normal colour on this light blue-grey (white would hardly
// show on it), whether the tree has the focus or not.
constexpr ColorRef kSelection = 0xD2BDB6;
// The image bitmap is a horizontal strip of this many icons of equal width.
constexpr int kImageCount = 10;
// Item data role that holds the model node id.
constexpr int kNodeRole = Qt::UserRole + 1;

} // namespace

CConTree::CConTree(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setRootIsDecorated(true);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setFrameShape(QFrame::StyledPanel);
    QPalette colours = palette();
    colours.setColor(QPalette::Highlight, ToQColor(kSelection));
    colours.setColor(QPalette::HighlightedText, colours.color(QPalette::Text));
    setPalette(colours);
    // Default close receiver; without core commands it does nothing.
    m_close = [](uint64_t sessionId) {
        if (CCoreCommands* core = GetCoreCommands())
            core->CloseSession(sessionId);
    };
    // Cleared again in the destructor, so the model never calls back into a destroyed tree.
    m_model.SetObserver(this);
}

CConTree::~CConTree() {
    m_model.SetObserver(nullptr);
}

void CConTree::SetUp() {
    RegisterGuiResources();
    m_depth = GetScreenColorDepth();
    // A negative depth counts as rich, so only a known depth of 8 or less gets the 8-bit strip.
    const bool rich = m_depth > 8 || m_depth < 0;
    m_images =
        ResourceBitmap(kProgramModule, rich ? kBitmapConnectionImages : kBitmapConnectionImages8);
    // clear() deletes every item, so the map must be emptied too or it would keep dangling
    // pointers.
    clear();
    m_items.clear();
    for (const int root : m_model.Roots())
        OnInserted(*m_model.Find(root));
    m_logo = QPixmap();
    if (m_depth > 15) {
        const std::string location = GetStringSetting(LogoConnectionWindow);
        // The resource logo is used when the setting is empty or the file fails to load.
        if (location.empty() || !LoadBitmapFromLocation(m_logo, location))
            m_logo = ResourceBitmap(kProgramModule, kBitmapConnectionLogo);
    }
    viewport()->update();
}

QIcon CConTree::Image(int index) const {
    if (m_images.isNull() || index < 0 || index >= kImageCount)
        return {};
    // For example, a strip 160 pixels wide gives 16-pixel icons, so index 3 is copied from x = 48.
    const int width = m_images.width() / kImageCount;
    return QIcon(m_images.copy(index * width, 0, width, m_images.height()));
}

QTreeWidgetItem* CConTree::ItemOf(int nodeId) const {
    const auto it = m_items.find(nodeId);
    return it != m_items.end() ? it->second : nullptr;
}

int CConTree::NodeOf(const QTreeWidgetItem* item) const {
    // A null item, or an item without the role, yields 0.
    return item != nullptr ? item->data(0, kNodeRole).toInt() : 0;
}

void CConTree::OnInserted(const CConTreeModel::Node& node) {
    auto* item = new QTreeWidgetItem({ToQString(node.text)});
    item->setIcon(0, Image(node.image));
    item->setData(0, kNodeRole, node.id);
    // A parent that is not mapped yet puts the item at top level, so parents must be inserted
    // before their children.
    if (QTreeWidgetItem* parent = ItemOf(node.parent))
        parent->addChild(item);
    else
        addTopLevelItem(item);
    m_items[node.id] = item;
}

void CConTree::OnRemoved(int id) {
    QTreeWidgetItem* item = ItemOf(id);
    if (item == nullptr)
        return;
    // The item's descendants go with it: forget them all.
    std::vector<QTreeWidgetItem*> doomed{item};
    // Breadth-first walk over all descendants. The loop uses an index because push_back can move
    // the vector's storage.
    for (size_t i = 0; i < doomed.size(); ++i)
        for (int c = 0; c < doomed[i]->childCount(); ++c)
            doomed.push_back(doomed[i]->child(c));
    for (QTreeWidgetItem* gone : doomed)
        m_items.erase(NodeOf(gone));
    // Deleting the item also deletes its descendants and takes it out of the tree.
    delete item;
}

void CConTree::OnExpanded(int id) {
    if (QTreeWidgetItem* item = ItemOf(id))
        item->setExpanded(true);
}

void CConTree::UpdateSession(const SessionSnapshot& session) {
    m_model.UpdateSession(session);
}

void CConTree::RemoveSession(uint64_t sessionId) {
    m_model.RemoveSession(sessionId);
}

void CConTree::CloseSelectedSession() {
    const QList<QTreeWidgetItem*> selected = selectedItems();
    if (selected.isEmpty())
        return;
    // Nodes without a session, such as the roots, do nothing.
    if (const auto session = m_model.SessionOf(NodeOf(selected.front())); session && m_close)
        m_close(*session);
}

void CConTree::contextMenuEvent(QContextMenuEvent* event) {
    // From the keyboard the menu opens at the selected item.
    QPoint at = event->pos();
    // For a keyboard request, the mouse position would not point at the item.
    if (event->reason() == QContextMenuEvent::Keyboard && currentItem() != nullptr)
        at = visualItemRect(currentItem()).center();
    QTreeWidgetItem* item = itemAt(at);
    if (item == nullptr)
        return;
    // Making the item current selects it, so CloseSelectedSession acts on the item that was
    // right-clicked.
    setCurrentItem(item);
    if (!m_model.OffersContextMenu(NodeOf(item)))
        return;
    CMenuXP menu(this);
    if (!menu.LoadMenu(kMenuConnectionContext, kToolbarConnectionContext))
        return;
    // The menu lives on the stack and exec blocks, so the connection goes away with the menu.
    connect(&menu, &CMenuXP::commandTriggered, this, [this](int id) {
        if (id == kCmdCloseSession)
            CloseSelectedSession();
    });
    menu.exec(viewport()->mapToGlobal(at));
}

void CConTree::paintEvent(QPaintEvent* event) {
    // The logo goes onto the background first, in the bottom-right corner of the visible area
    // (clipped to it); the items are drawn over it.
    if (!m_logo.isNull() && m_depth > 15) {
        QPainter painter(viewport());
        const QRect area = viewport()->rect();
        // For example, a 200x100 logo in a 150x300 viewport gives 150x100. It is drawn at the
        // bottom right, taken from source x = 50, so the logo's left part is cut off.
        const QSize size = m_logo.size().boundedTo(area.size());
        const QRect target(area.right() - size.width() + 1, area.bottom() - size.height() + 1,
                           size.width(), size.height());
        painter.drawPixmap(target, m_logo,
                           QRect(m_logo.width() - size.width(), m_logo.height() - size.height(),
                                 size.width(), size.height()));
    }
    // The base drawing comes second so the items cover the logo.
    QTreeWidget::paintEvent(event);
}

void CConTree::scrollContentsBy(int dx, int dy) {
    QTreeWidget::scrollContentsBy(dx, dy);
    // The logo stays in its corner: everything is painted again.
    viewport()->update();
}

} // namespace krel

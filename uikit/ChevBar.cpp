/*
 * Lays out child bars in rows like a rebar. Each band's widget sits inside a clip widget that cuts
 * it at the band's width; a gripper may stand at the band's left, and a chevron button appears at
 * its right when the bar does not fit. Relayout does all placement. It runs after AddBand and
 * ShowBand, on resize, and on layout requests from the bar itself or, through the event filter,
 * from any band's child. sizeHint sums the same rows, so the parent gives enough height. A chevron
 * click builds a menu of the cut-off toolbar buttons or menu bar items and runs it below the
 * chevron.
 */
#include "uikit/ChevBar.h"

#include "uikit/MenuBarXP.h"
#include "uikit/QtUi.h"
#include "uikit/ToolBarXP.h"

#include <QEvent>
#include <QPainter>
#include <QToolButton>

namespace krel {

namespace {
constexpr int kGripperWidth = 8;
constexpr int kChevronWidth = 14;
constexpr int kRowGap = 2;
} // namespace

struct CChevBar::Band {
    QWidget* child = nullptr;
    QWidget* clip = nullptr; // cuts the bar at the band's width
    QToolButton* chevron = nullptr;
    BandOptions options;
    bool visible = true;
    QRect rect;
};

CChevBar::CChevBar(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

CChevBar::~CChevBar() = default;

void CChevBar::AddBand(QWidget* child, const BandOptions& options) {
    auto band = std::make_unique<Band>();
    band->child = child;
    band->options = options;
    // The clip is a child of this widget and the bar a child of the clip, so whatever lies past
    // the clip's width is cut off.
    band->clip = new QWidget(this);
    child->setParent(band->clip);
    // The filter lets a band's own LayoutRequest trigger Relayout here.
    child->installEventFilter(this);
    child->show();
    band->clip->show();
    if (options.chevron) {
        band->chevron = new QToolButton(this);
        band->chevron->setAutoRaise(true);
        band->chevron->setText(QStringLiteral("\u00BB"));
        // The chevron stays hidden until Relayout finds the bar wider than its room.
        band->chevron->hide();
        // Bands live in unique_ptrs, so this pointer stays valid as m_bands grows.
        Band* raw = band.get();
        connect(band->chevron, &QToolButton::clicked, this, [this, raw] { DropDown(*raw); });
    }
    m_bands.push_back(std::move(band));
    Relayout();
    // updateGeometry tells the parent that sizeHint has changed.
    updateGeometry();
}

CChevBar::Band* CChevBar::Find(const QWidget* child) const {
    for (const auto& band : m_bands)
        if (band->child == child)
            return band.get();
    return nullptr;
}

void CChevBar::ShowBand(QWidget* child, bool show) {
    // An unknown child is ignored.
    if (Band* band = Find(child)) {
        band->visible = show;
        Relayout();
        updateGeometry();
    }
}

bool CChevBar::IsBandVisible(const QWidget* child) const {
    const Band* band = Find(child);
    return band && band->visible;
}

bool CChevBar::IsChevronShown(const QWidget* child) const {
    const Band* band = Find(child);
    return band && band->chevron && band->chevron->isVisible();
}

bool CChevBar::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest)
        Relayout();
    return QWidget::event(event);
}

bool CChevBar::eventFilter(QObject* watched, QEvent* event) {
    // A band's bar changed its size: lay the rows out again.
    if (event->type() == QEvent::LayoutRequest) {
        Relayout();
        updateGeometry();
    }
    return QWidget::eventFilter(watched, event);
}

void CChevBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    Relayout();
}

QSize CChevBar::sizeHint() const {
    int height = 0, width = 0, rowWidth = 0, rowHeight = 0;
    bool first = true;
    for (const auto& band : m_bands) {
        if (!band->visible)
            continue;
        const QSize hint = band->child->sizeHint();
        const int want = hint.width() + (band->options.gripper ? kGripperWidth : 0);
        // newLine is ignored on the first visible band; this matches Relayout, which starts the
        // first row anyway.
        if (!first && band->options.newLine) {
            height += rowHeight + kRowGap;
            width = std::max(width, rowWidth);
            rowWidth = rowHeight = 0;
        }
        first = false;
        rowWidth += want;
        // A row is as tall as its tallest bar or its largest minHeight. Example: rows of 22 and 24
        // give a height of 22 + 2 + 24 = 48.
        rowHeight = std::max({rowHeight, hint.height(), band->options.minHeight});
    }
    return {std::max(width, rowWidth), height + rowHeight};
}

QSize CChevBar::minimumSizeHint() const {
    // A minimum width of 0 lets the bar shrink to any width; bands then give up width and show
    // their chevrons.
    return {0, sizeHint().height()};
}

void CChevBar::Relayout() {
    // Setting geometries below can post new layout requests; this flag keeps a nested call from
    // starting a second pass.
    if (m_inLayout)
        return;
    m_inLayout = true;
    // Rows of visible bands.
    std::vector<std::vector<Band*>> rows;
    for (const auto& band : m_bands) {
        band->clip->setVisible(band->visible);
        // Every chevron is hidden first, and the placement pass shows only those whose bar no
        // longer fits.
        if (band->chevron)
            band->chevron->hide();
        if (!band->visible)
            continue;
        if (rows.empty() || band->options.newLine)
            rows.emplace_back();
        rows.back().push_back(band.get());
    }
    int y = 0;
    for (const auto& row : rows) {
        int rowHeight = 0;
        std::vector<int> widths;
        int total = 0;
        for (Band* band : row) {
            const QSize hint = band->child->sizeHint();
            rowHeight = std::max({rowHeight, hint.height(), band->options.minHeight});
            const int want = hint.width() + (band->options.gripper ? kGripperWidth : 0);
            widths.push_back(want);
            total += want;
        }
        // Too wide: the flexible bands give up width from the last one backwards; too narrow:
        // the last flexible band takes what is left.
        int excess = total - width();
        // Each flexible band keeps at least gripper + 14 + 8 pixels: 30 with a gripper, 22
        // without. Example: width 300 with bands of 200 and 150 (the second with a gripper) gives
        // an excess of 50, all taken from the second band, which drops to 100.
        for (size_t i = row.size(); i-- > 0 && excess > 0;) {
            if (row[i]->options.fixedSize)
                continue;
            const int minimum = (row[i]->options.gripper ? kGripperWidth : 0) + kChevronWidth + 8;
            const int give = std::min(excess, std::max(0, widths[i] - minimum));
            widths[i] -= give;
            excess -= give;
        }
        // Example: width 400 with the same bands gives an excess of -50, so the last flexible band
        // grows to 200. A row of only fixed bands stays short.
        if (excess < 0) {
            for (size_t i = row.size(); i-- > 0;)
                if (!row[i]->options.fixedSize) {
                    widths[i] -= excess;
                    break;
                }
        }
        int x = 0;
        for (size_t i = 0; i < row.size(); ++i) {
            Band* band = row[i];
            band->rect = QRect(x, y, widths[i], rowHeight);
            const int left = x + (band->options.gripper ? kGripperWidth : 0);
            const QSize hint = band->child->sizeHint();
            // The clip starts after the gripper and ends at the band's right edge.
            int clipWidth = band->rect.right() + 1 - left;
            // The chevron takes the band's last 14 pixels and the clip shrinks by that much; raise
            // keeps the button above the clip widgets.
            if (band->chevron && hint.width() > clipWidth) {
                clipWidth = std::max(0, clipWidth - kChevronWidth);
                band->chevron->setGeometry(left + clipWidth, y, kChevronWidth, rowHeight);
                band->chevron->show();
                band->chevron->raise();
            }
            band->clip->setGeometry(left, y, clipWidth, rowHeight);
            // The bar sits at the clip's left edge, centred vertically. A flexible bar stretches
            // to the clip's width but never below its hint, while a fixed bar keeps its hint.
            band->child->setGeometry(
                0, (rowHeight - hint.height()) / 2,
                std::max(hint.width(), band->options.fixedSize ? 0 : clipWidth), hint.height());
            x += widths[i];
        }
        // Rows stand kRowGap (2) pixels apart, and paintEvent draws the row line in that gap.
        y += rowHeight + kRowGap;
    }
    m_inLayout = false;
    update();
}

void CChevBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const QColor dark = palette().color(QPalette::Mid);
    const QColor light = palette().color(QPalette::Light);
    for (const auto& band : m_bands) {
        if (!band->visible)
            continue;
        const QRect& r = band->rect;
        // A line between rows, and the gripper's two dotted columns.
        if (r.top() > 0) {
            p.setPen(dark);
            p.drawLine(0, r.top() - 2, width(), r.top() - 2);
            p.setPen(light);
            p.drawLine(0, r.top() - 1, width(), r.top() - 1);
        }
        if (band->options.gripper)
            for (int gy = r.top() + 4; gy < r.bottom() - 3; gy += 3) {
                p.fillRect(r.left() + 2, gy, 2, 2, light);
                p.fillRect(r.left() + 2, gy, 1, 1, dark);
                p.fillRect(r.left() + 5, gy, 2, 2, light);
                p.fillRect(r.left() + 5, gy, 1, 1, dark);
            }
    }
}

std::unique_ptr<CMenuXP> CChevBar::BuildChevronMenu(const QWidget* child) const {
    const Band* band = Find(child);
    // There is no menu unless the chevron is showing.
    if (!band || !band->chevron || !band->chevron->isVisible())
        return nullptr;
    // The clip's width is handed to ChevronEntries as the visible right edge.
    const int visibleRight = band->clip->width();
    auto menu = std::make_unique<CMenuXP>();
    MenuLook& look = menu->Model().Look();
    look.background = 0xF7F8F9;
    look.selectedBackground = 0xD2BDB6;
    look.style = 2;
    look.margin = 0;
    CMenuXPModel& model = menu->Model();
    if (const auto* bar = qobject_cast<const CToolBarXP*>(child)) {
        const std::vector<ChevronButton> buttons = bar->ChevronButtons();
        for (const ChevronEntry& e : ChevronEntries(buttons, visibleRight, false)) {
            if (e.kind == ChevronEntry::Kind::Separator) {
                model.AppendSeparator();
                continue;
            }
            const ChevronButton& b = buttons[static_cast<size_t>(e.button)];
            const std::optional<IconRef> icon = bar->IconFor(b.id);
            // An entry becomes a text item when ChevronEntries asks for text or the button has no
            // icon; otherwise it becomes an icon button.
            if (e.kind == ChevronEntry::Kind::Text || !icon)
                model.AppendItem(std::make_unique<CMenuXPText>(b.id, b.text, icon));
            else
                model.AppendItem(std::make_unique<CMenuXPButton>(b.id, *icon));
        }
        // A chosen id triggers the toolbar's action for that id, if there is one.
        connect(menu.get(), &CMenuXP::commandTriggered, bar, [bar](int id) {
            if (QAction* action = bar->ActionFor(id))
                action->trigger();
        });
    } else if (const auto* menuBar = qobject_cast<const CMenuBarXP*>(child)) {
        const std::vector<ChevronButton> items = menuBar->ChevronButtons();
        for (const ChevronEntry& e : ChevronEntries(items, visibleRight, true)) {
            const ChevronButton& item = items[static_cast<size_t>(e.button)];
            // Each menu bar item becomes a submenu that holds a copy of its menu, captioned with
            // the item's text; items without a copy are skipped.
            if (auto copy = menuBar->CopyOfSubMenu(e.button))
                model.InsertSubMenu(-1, std::move(copy),
                                    std::make_unique<CMenuXPText>(-1, item.text));
        }
        connect(menu.get(), &CMenuXP::commandTriggered, menuBar,
                [menuBar](int id) { const_cast<CMenuBarXP*>(menuBar)->RunCommand(id); });
    }
    // An empty menu is never shown.
    if (model.Entries().empty())
        return nullptr;
    menu->Rebuild();
    return menu;
}

void CChevBar::DropDown(Band& band) {
    std::unique_ptr<CMenuXP> menu = BuildChevronMenu(band.child);
    if (!menu)
        return;
    // The chevron stays pressed while the menu runs; the menu opens at the chevron's bottom-left
    // corner.
    band.chevron->setDown(true);
    menu->exec(band.chevron->mapToGlobal(QPoint(0, band.chevron->height())));
    band.chevron->setDown(false);
}

} // namespace krel

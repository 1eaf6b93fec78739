/*
 * Turns a CMenuXP's top-level entries into menu bar items and paints them as flat buttons. SetMenu
 * takes ownership of the menu and adds its sub-menus and plain actions to the bar. Triggered
 * actions come back through CommandOf to RunCommand, which signals and then forwards the command
 * to the command target. Before a sub-menu opens, the whole menu tree's command states are
 * refreshed from the target.
 */
#include "uikit/MenuBarXP.h"

#include "uikit/Mnemonic.h"
#include "uikit/QtUi.h"
#include "uikit/XPStyle.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyleOptionMenuItem>

namespace krel {

namespace {
constexpr int kIconSize = 16;
} // namespace

CMenuBarXP::CMenuBarXP(QWidget* parent) : QMenuBar(parent) {
    // The shared XP style is applied, and native menu bars are turned off so that this widget does
    // its own painting.
    setStyle(CXPStyle::Instance());
    setNativeMenuBar(false);
    connect(this, &QMenuBar::triggered, this,
            [this](QAction* action) { RunCommand(CMenuXP::CommandOf(action)); });
}

void CMenuBarXP::RunCommand(int id) {
    if (id == 0)
        return;
    // The signal goes out before the target's OnCommand.
    emit commandTriggered(id);
    if (m_target)
        m_target->OnCommand(id);
}

std::vector<ChevronButton> CMenuBarXP::ChevronButtons() const {
    std::vector<ChevronButton> out;
    const QList<QAction*> list = actions();
    out.reserve(static_cast<size_t>(list.size()));
    for (int i = 0; i < list.size(); ++i)
        out.push_back({i + 1, ToUiRect(actionGeometry(list[i])), ToStdString(list[i]->text()),
                       !list[i]->icon().isNull()});
    return out;
}

std::unique_ptr<CMenuXPModel> CMenuBarXP::CopyOfSubMenu(int index) const {
    const QList<QAction*> list = actions();
    // Without a menu set, this returns null even when the bar shows actions.
    if (!m_menu || index < 0 || index >= list.size() || !list[index]->menu())
        return nullptr;
    const auto* sub = qobject_cast<const CMenuXP*>(list[index]->menu());
    return sub ? sub->Model().Clone() : nullptr;
}

CMenuBarXP::~CMenuBarXP() {
    clear(); // the actions belong to the menu, which goes next
}

void CMenuBarXP::SetMenu(std::unique_ptr<CMenuXP> menu) {
    // The bar's actions belong to the current menu, so they are removed before that menu is
    // replaced and deleted.
    clear();
    m_menu = std::move(menu);
    if (!m_menu)
        return;
    const auto& entries = m_menu->Model().Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        const CMenuXPItem& item = *entries[i].item;
        // Separators and side bars have no place on a menu bar.
        if (item.m_separator || item.m_sideBar)
            continue;
        if (CMenuXP* sub = m_menu->SubMenuAt(static_cast<int>(i))) {
            QAction* action = addMenu(sub);
            action->setText(ToQString(item.m_text));
            if (item.m_icon)
                action->setIcon(QIcon(ResourceImage(*item.m_icon)));
            // Refreshes the states of the whole tree, starting from the root menu, just before any
            // of its sub-menus opens.
            connect(sub, &QMenu::aboutToShow, this, [this] {
                if (m_target)
                    m_menu->UpdateCmdUI(*m_target);
            });
        } else if (QAction* action = m_menu->ActionAt(static_cast<int>(i))) {
            addAction(action);
        }
    }
    update();
}

void CMenuBarXP::SetCommandTarget(CommandTarget* target) {
    m_target = target;
}

bool CMenuBarXP::OpenMenuByMnemonic(QChar character) {
    // The captions are collected in action order, so the index found addresses the same action
    // list that OpenItem reads.
    std::vector<std::string> captions;
    for (const QAction* action : actions())
        captions.push_back(ToStdString(action->text()));
    const int index = FindByMnemonic(captions, character.unicode());
    if (index < 0)
        return false;
    // Queued, so the menu opens only after the current key event has been handled.
    QMetaObject::invokeMethod(
        this, [this, index] { OpenItem(index); }, Qt::QueuedConnection);
    return true;
}

void CMenuBarXP::OpenItem(int index) {
    const QList<QAction*> list = actions();
    const int i = WrapIndex(index, static_cast<int>(list.size()));
    // A negative result from WrapIndex leaves the bar unchanged.
    if (i < 0)
        return;
    setActiveAction(list[i]);
}

QSize CMenuBarXP::ItemSize(const QStyleOptionMenuItem& option) const {
    const QFontMetrics metrics(option.font);
    // The width is the caption without its '&' plus 14 pixels of padding, plus 20 more with an
    // icon. For a 20-pixel caption and a 13-pixel font, that gives 34 by 24 without an icon and 54
    // by 24 with one.
    int width = metrics.horizontalAdvance(QString(option.text).remove(QLatin1Char('&'))) + 14;
    if (!option.icon.isNull())
        width += kIconSize + 4;
    return {width, std::max(kIconSize, metrics.height()) + 8};
}

void CMenuBarXP::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    p.fillRect(event->rect(), palette().window());
    for (QAction* action : actions()) {
        const QRect r = actionGeometry(action);
        if (r.isEmpty() || !event->rect().intersects(r))
            continue;
        // A button is hot while its action is active or while its menu is shown, and is drawn
        // pressed only while the menu is open.
        const bool open = action->menu() && action->menu()->isVisible();
        const bool hot = action == activeAction();
        const ToolButtonPaint back =
            ToolButtonBackground(m_colors, hot || open, false, open, false);
        if (back.paint) {
            p.setPen(ToQColor(back.frame));
            p.setBrush(ToQColor(back.fill));
            p.drawRect(r.adjusted(0, 1, -1, -2));
        }
        // The text starts 7 pixels in, half the padding that ItemSize adds, and moves past the
        // icon when there is one.
        int x = r.left() + 7;
        if (!action->icon().isNull()) {
            action->icon().paint(
                &p, QRect(x, r.top() + (r.height() - kIconSize) / 2, kIconSize, kIconSize));
            x += kIconSize + 4;
        }
        p.setPen(palette().color(action->isEnabled() ? QPalette::Active : QPalette::Disabled,
                                 QPalette::WindowText));
        p.drawText(QRect(x, r.top(), r.right() - x, r.height()),
                   Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic, action->text());
    }
}

} // namespace krel

/*
 * A popup menu drawn in a flat style from a CMenuXPModel, which is the single source of its
 * entries, look and command states. Each change to the model is followed by Rebuild, which
 * recreates all the QActions and child menus and stores the entry index in each action's data;
 * EntryOf and CommandOf use that index to find the model entry again. The root menu owns its model
 * and reports commands; sub-menus borrow their part of the model and inherit the status-prompt
 * lookup. UpdateCmdUI asks the command target for states, and SyncStates copies them onto the
 * actions.
 */
#include "uikit/MenuXP.h"

#include "uikit/Gradient.h"
#include "uikit/Mnemonic.h"
#include "uikit/QtUi.h"
#include "uikit/XPStyle.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionMenuItem>

namespace krel {

namespace {

constexpr int kIconSize = 16;

// An entry's text is "caption\taccelerator"; the caption is everything before the first tab.
QString CaptionPart(const QString& text) {
    return text.section(QLatin1Char('\t'), 0, 0);
}

QString AcceleratorPart(const QString& text) {
    const qsizetype tab = text.indexOf(QLatin1Char('\t'));
    // Without a tab there is no accelerator, so the result is empty.
    return tab < 0 ? QString() : text.mid(tab + 1);
}

} // namespace

// The default look is taken from this widget's palette once it exists.
CMenuXP::CMenuXP(QWidget* parent) : CMenuXP(std::make_unique<CMenuXPModel>(), parent) {
    m_model->Look() = MenuLook::Default(SystemColorsFrom(palette()));
}

CMenuXP::CMenuXP(std::unique_ptr<CMenuXPModel> model, QWidget* parent)
    : QMenu(parent), m_owned(model ? std::move(model) : std::make_unique<CMenuXPModel>()),
      m_model(m_owned.get()) {
    Init();
    Rebuild();
}

// A sub-menu borrows a model owned by its parent's model and is never a root, so it does not
// itself report triggered commands.
CMenuXP::CMenuXP(CMenuXPModel* borrowed, CMenuXP* parentMenu)
    : QMenu(parentMenu), m_model(borrowed), m_isRoot(false) {
    m_promptLookup = parentMenu->m_promptLookup;
    Init();
    Rebuild();
}

CMenuXP::~CMenuXP() = default;

void CMenuXP::Init() {
    setStyle(CXPStyle::Instance());
    setFont(ToolkitFont(QApplication::font().family(), QApplication::font().pointSizeF()));
    if (!m_promptLookup)
        m_promptLookup = [](int id) { return CommandPromptFor(id).prompt; };
    connect(this, &QMenu::hovered, this, [this](QAction* action) {
        // Hovering a sub-menu's own action or a separator yields id 0, which is not reported.
        if (const int id = CommandOf(action))
            emit commandHighlighted(id);
    });
    if (!m_isRoot)
        return;
    // The root hears the commands of the whole tree: Qt passes a sub-menu's triggered action
    // up to every menu that opened it.
    connect(this, &QMenu::triggered, this, [this](QAction* action) {
        const int id = CommandOf(action);
        if (id == 0)
            return;
        emit commandTriggered(id);
        if (m_target)
            m_target->OnCommand(id);
    });
    connect(this, &QMenu::aboutToShow, this, [this] {
        if (m_target)
            UpdateCmdUI(*m_target);
    });
}

bool CMenuXP::LoadMenu(int menuId, int toolbar1, int toolbar2, ResourceModule module,
                       std::optional<ColorRef> mask, const CCommandTable* commands) {
    // On failure the actions built earlier are left as they were.
    if (!krel::LoadMenu(*m_model, menuId, toolbar1, toolbar2, module, mask,
                        SystemColorsFrom(palette()), commands))
        return false;
    Rebuild();
    return true;
}

void CMenuXP::AppendItem(std::unique_ptr<CMenuXPItem> item, const Accelerator* accelerator) {
    m_model->AppendItem(std::move(item), accelerator);
    Rebuild();
}

void CMenuXP::AppendSeparator() {
    m_model->AppendSeparator();
    Rebuild();
}

void CMenuXP::InsertSubMenu(int position, std::unique_ptr<CMenuXPModel> subMenu,
                            std::unique_ptr<CMenuXPItem> item) {
    m_model->InsertSubMenu(position, std::move(subMenu), std::move(item));
    Rebuild();
}

void CMenuXP::AddSideBar(std::unique_ptr<CMenuXPSideBar> sideBar) {
    m_model->AddSideBar(std::move(sideBar));
    Rebuild();
}

bool CMenuXP::RemoveItem(const CMenuXPItem* item) {
    // Rebuild only happens when something was actually removed.
    const bool removed = m_model->RemoveItem(item);
    if (removed)
        Rebuild();
    return removed;
}

bool CMenuXP::RemoveCommand(int id) {
    const bool removed = m_model->RemoveCommand(id);
    if (removed)
        Rebuild();
    return removed;
}

void CMenuXP::SetDefaultItem(int id) {
    m_model->SetDefaultItem(id);
    Rebuild();
}

void CMenuXP::RestoreDefaultLook() {
    m_model->RestoreDefaultLook(SystemColorsFrom(palette()));
    Rebuild();
}

void CMenuXP::SetCommandTarget(CommandTarget* target) {
    m_target = target;
}

void CMenuXP::SetPromptLookup(std::function<std::string(int id)> lookup) {
    m_promptLookup = std::move(lookup);
    Rebuild();
}

int CMenuXP::SideBarWidth() const {
    const CMenuXPSideBar* bar = m_model->SideBar();
    // A side bar's m_iconSize gives its width in pixels; without a side bar the width is 0.
    return bar ? bar->m_iconSize : 0;
}

void CMenuXP::Rebuild() {
    // The child menus are deleted along with the actions, because each Rebuild creates new ones
    // for the current model.
    clear();
    for (CMenuXP* sub : m_subMenus)
        delete sub;
    m_subMenus.clear();
    // The left contents margin keeps the items clear of the side bar.
    setContentsMargins(SideBarWidth(), 0, 0, 0);
    const auto& entries = m_model->Entries();
    for (size_t i = 0; i < entries.size(); ++i) {
        const CMenuXPModel::Entry& entry = entries[i];
        const CMenuXPItem& item = *entry.item;
        if (item.m_sideBar)
            continue;
        QAction* action = nullptr;
        if (item.m_separator) {
            action = addSeparator();
        } else if (entry.subMenu) {
            // The child borrows entry.subMenu, which stays owned by the model; only the widget is
            // tracked in m_subMenus.
            auto* sub = new CMenuXP(entry.subMenu.get(), this);
            m_subMenus.push_back(sub);
            action = addMenu(sub);
            action->setText(ToQString(item.m_text));
        } else {
            action = addAction(ToQString(item.m_text));
            // Only commands with a positive id get a status tip.
            if (item.m_id > 0 && m_promptLookup)
                action->setStatusTip(ToQString(m_promptLookup(item.m_id)));
        }
        if (item.m_icon) {
            const QPixmap image = ResourceImage(*item.m_icon);
            if (!image.isNull())
                action->setIcon(QIcon(image));
        }
        // The entry index, not the command id, is stored. It is what EntryOf, SubMenuAt and
        // ActionAt look up, and it stays valid until the next Rebuild.
        action->setData(static_cast<int>(i));
    }
    // Every rebuild ends by applying the stored states, so new actions never show stale enabled,
    // checked or text values.
    SyncStates();
}

void CMenuXP::UpdateCmdUI(CommandTarget& target) {
    UpdateMenuCmdUI(*m_model, target);
    SyncStates();
}

void CMenuXP::SyncStates() {
    const int defaultId = m_model->GetDefaultItem();
    for (QAction* action : actions()) {
        const CMenuXPModel::Entry* entry = EntryOf(action);
        // Separators and sub-menu entries keep their default state; the sub-menus' own items are
        // handled by the recursion below.
        if (!entry || entry->item->m_separator)
            continue;
        if (entry->subMenu)
            continue;
        const CommandState& state = entry->state;
        action->setEnabled(state.enabled);
        // An item becomes checkable only while checked, so unchecked items show no check box.
        action->setCheckable(state.checked);
        action->setChecked(state.checked);
        // A text override in the state replaces the item's own caption.
        action->setText(ToQString(state.text ? *state.text : entry->item->m_text));
        QFont font = action->font();
        // Requiring defaultId > 0 keeps items with id 0 from turning bold when there is no default
        // item.
        font.setBold(entry->item->m_id == defaultId && defaultId > 0);
        action->setFont(font);
    }
    for (CMenuXP* sub : m_subMenus)
        sub->SyncStates();
    update();
}

int CMenuXP::CommandOf(const QAction* action) {
    if (!action || action->menu())
        return 0; // a popup's own action belongs to the sub-menu object
    // The action's parent must be a CMenuXP, since the entry index in its data is only meaningful
    // against the model of the menu that made it.
    const auto* owner = qobject_cast<const CMenuXP*>(action->parent());
    const CMenuXPModel::Entry* entry = owner ? owner->EntryOf(action) : nullptr;
    if (!entry || entry->subMenu || entry->item->m_separator || entry->item->m_sideBar)
        return 0;
    // A negative id counts as 0, meaning no command.
    return std::max(entry->item->m_id, 0);
}

const CMenuXPModel::Entry* CMenuXP::EntryOf(const QAction* action) const {
    if (!action)
        return nullptr;
    bool ok = false;
    // An action without integer data, or with an index past the end, maps to no entry.
    const int index = action->data().toInt(&ok);
    const auto& entries = m_model->Entries();
    if (!ok || index < 0 || static_cast<size_t>(index) >= entries.size())
        return nullptr;
    return &entries[static_cast<size_t>(index)];
}

CMenuXP* CMenuXP::SubMenuAt(int entryIndex) const {
    for (QAction* action : actions())
        if (action->data().toInt() == entryIndex && action->menu())
            return qobject_cast<CMenuXP*>(action->menu());
    return nullptr;
}

QAction* CMenuXP::ActionAt(int entryIndex) const {
    for (QAction* action : actions())
        if (action->data().isValid() && action->data().toInt() == entryIndex)
            return action;
    return nullptr;
}

QAction* CMenuXP::ActionForCommand(int id) const {
    for (QAction* action : actions()) {
        const CMenuXPModel::Entry* entry = EntryOf(action);
        if (entry && !entry->subMenu && !entry->item->m_separator && entry->item->m_id == id)
            return action;
    }
    // Searches depth first: this menu's own actions, then each sub-menu in order.
    for (CMenuXP* sub : m_subMenus)
        if (QAction* found = sub->ActionForCommand(id))
            return found;
    return nullptr;
}

QSize CMenuXP::EntrySize(const QStyleOptionMenuItem& option) const {
    const MenuLook& look = m_model->Look();
    if (option.menuItemType == QStyleOptionMenuItem::Separator) {
        // A separator's height is half the style's check-indicator height, with a minimum of 3
        // pixels.
        const int checkMark = QApplication::style()->pixelMetric(QStyle::PM_IndicatorHeight);
        return {MenuMetrics::CaptionLeft(look, kIconSize), std::max(checkMark / 2, 3)};
    }
    QFont font = option.font;
    // The default item is measured in bold, because it is painted that way.
    font.setBold(option.menuItemType == QStyleOptionMenuItem::DefaultItem);
    const QFontMetrics metrics(font);
    const QString caption = CaptionPart(option.text);
    const QString keys = AcceleratorPart(option.text);
    // The width is the caption's left offset, plus the caption, plus 16 pixels on the right. An
    // accelerator adds a 24-pixel gap and its own width, and a sub-menu adds 10 for the arrow; the
    // height is 8 more than the larger of 16 and the font height.
    int width = MenuMetrics::CaptionLeft(look, kIconSize) +
                metrics.horizontalAdvance(caption.isEmpty() ? QString() : caption) + kIconSize;
    if (!keys.isEmpty())
        width += 24 + metrics.horizontalAdvance(keys);
    if (option.menuItemType == QStyleOptionMenuItem::SubMenu)
        width += 10;
    const int height = std::max(kIconSize, metrics.height()) + 8;
    return {width, height};
}

void CMenuXP::paintEvent(QPaintEvent* event) {
    QPainter p(this);
    const MenuLook& look = m_model->Look();
    p.fillRect(rect(), ToQColor(look.background));
    const int left = 1 + SideBarWidth();
    // The icon column is painted under the whole height first, so gaps between entries keep its
    // colour.
    p.fillRect(QRect(left, 1, MenuMetrics::IconAreaWidth(look, kIconSize), height() - 2),
               ToQColor(look.iconArea));
    if (const CMenuXPSideBar* bar = m_model->SideBar())
        PaintSideBar(p, *bar);
    for (QAction* action : actions()) {
        if (!action->isVisible())
            continue;
        const QRect r = actionGeometry(action);
        // Only entries that meet the exposed rectangle are painted.
        if (!event->rect().intersects(r))
            continue;
        if (const CMenuXPModel::Entry* entry = EntryOf(action))
            PaintEntry(p, *entry, action, r);
    }
    // A one-pixel border is drawn last, over everything else.
    p.setPen(ToQColor(0x868686));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void CMenuXP::PaintSideBar(QPainter& p, const CMenuXPSideBar& bar) const {
    const MenuLook& look = m_model->Look();
    const QRect area(1, 1, bar.m_iconSize, height() - 2);
    CGradient gradient;
    gradient.SetColors(look.gradientColors);
    gradient.SetDirection(look.gradientDirection);
    // A gradient with no colours falls back to a solid fill in the side-bar colour.
    if (gradient.Colors().empty())
        p.fillRect(area, ToQColor(look.sideBar));
    else
        DrawGradient(p, gradient, area);
    if (bar.m_text.empty())
        return;
    // The caption runs upwards from the bottom.
    p.save();
    QFont font = this->font();
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    // The origin moves to the bar's bottom-left and the axes turn by -90 degrees, so x runs up the
    // bar. The text box is the bar's height less 8 long, starting 4 pixels above the bottom, and
    // as tall as the bar is wide.
    p.translate(area.left(), area.bottom() + 1);
    p.rotate(-90);
    p.drawText(QRect(4, 0, area.height() - 8, area.width()), Qt::AlignLeft | Qt::AlignVCenter,
               ToQString(bar.m_text));
    p.restore();
}

void CMenuXP::PaintEntry(QPainter& p, const CMenuXPModel::Entry& entry, const QAction* action,
                         const QRect& r) const {
    const MenuLook& look = m_model->Look();
    const CMenuXPItem& item = *entry.item;
    const int iconArea = MenuMetrics::IconAreaWidth(look, kIconSize);
    const int captionLeft = MenuMetrics::CaptionLeft(look, kIconSize);
    p.fillRect(r, ToQColor(look.background));
    p.fillRect(QRect(r.left(), r.top(), iconArea, r.height()), ToQColor(look.iconArea));

    if (item.m_separator) {
        // A separator is a dark line with a white line just below it, from the caption column to 2
        // pixels short of the right edge.
        const int y = r.top() + r.height() / 2;
        p.setPen(ToQColor(0xC5C2B8));
        p.drawLine(r.left() + captionLeft, y, r.right() - 2, y);
        p.setPen(Qt::white);
        p.drawLine(r.left() + captionLeft, y + 1, r.right() - 2, y + 1);
        return;
    }

    const bool enabled = action->isEnabled();
    const bool selected = action == activeAction();
    if (selected) {
        const QRect band = r.adjusted(1, 0, -2, -1);
        // A disabled item that is highlighted gets only the frame and no fill.
        if (enabled)
            p.fillRect(band, ToQColor(look.selectedBackground));
        p.setPen(ToQColor(look.selectionFrame));
        p.setBrush(Qt::NoBrush);
        p.drawRect(band);
    }

    const MenuMetrics::Square square = MenuMetrics::IconSquare(look, item);
    const QRect iconRect(r.left() + square.x, r.top() + (r.height() - square.size) / 2, square.size,
                         square.size);
    const bool checked = action->isChecked();
    if (checked || (item.m_buttonStyle && selected)) {
        // The frame reaches 3 pixels past the icon square but is clipped to the row. It is filled
        // with an even mix of the selection colour and white.
        const QRect frame = iconRect.adjusted(-3, -3, 3, 3).intersected(r);
        p.fillRect(frame, ToQColor(BlendColor(look.selectedBackground, 0xFFFFFF, 0.5)));
        p.setPen(ToQColor(look.selectionFrame));
        p.drawRect(frame.adjusted(0, 0, -1, -1));
    }
    if (!action->icon().isNull()) {
        action->icon().paint(&p, iconRect, Qt::AlignCenter,
                             enabled ? QIcon::Normal : QIcon::Disabled);
    } else if (checked) {
        QPainterPath tick;
        // The tick is laid out for the 16-pixel icon square; it is drawn only when the item has no
        // icon.
        tick.moveTo(iconRect.left() + 3.5, iconRect.top() + 8.5);
        tick.lineTo(iconRect.left() + 6.5, iconRect.top() + 11.5);
        tick.lineTo(iconRect.left() + 12.5, iconRect.top() + 4.5);
        p.save();
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(ToQColor(enabled ? look.text : look.grayText), 2));
        p.drawPath(tick);
        p.restore();
    }
    // Button-style items show only their icon; no text or arrow is painted.
    if (item.m_buttonStyle)
        return;

    // Style 2 selects with a light fill, on which the normal text colour reads best.
    const ColorRef textColor = !enabled                      ? look.grayText
                               : selected && look.style != 2 ? look.selectedText
                                                             : look.text;
    QFont font = action->font();
    p.setFont(font);
    p.setPen(ToQColor(textColor));
    // The text area stops 16 pixels short of the right edge, which keeps the right-aligned
    // accelerator clear of the sub-menu arrow drawn at right - 8.
    const QRect textRect(r.left() + captionLeft, r.top(), r.width() - captionLeft - kIconSize,
                         r.height());
    const QString text = action->text();
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextShowMnemonic,
               CaptionPart(text));
    const QString keys = AcceleratorPart(text);
    if (!keys.isEmpty())
        p.drawText(textRect, Qt::AlignRight | Qt::AlignVCenter, keys);
    if (entry.subMenu) {
        const int cx = r.right() - 8, cy = r.center().y();
        QPolygon arrow;
        arrow << QPoint(cx - 2, cy - 4) << QPoint(cx + 2, cy) << QPoint(cx - 2, cy + 4);
        p.setBrush(ToQColor(textColor));
        p.setPen(Qt::NoPen);
        p.drawPolygon(arrow);
    }
}

void CMenuXP::keyPressEvent(QKeyEvent* event) {
    const QString text = event->text();
    // Shift and Alt are allowed, so a mnemonic can be typed in either case; Ctrl and Meta
    // combinations go to QMenu.
    const bool plain = !(event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier));
    if (plain && text.size() == 1 && text.at(0).isPrint() && !text.at(0).isSpace()) {
        const QList<QAction*> list = actions();
        std::vector<std::string> captions;
        std::vector<bool> eligible;
        int highlighted = -1;
        for (int i = 0; i < list.size(); ++i) {
            const CMenuXPModel::Entry* entry = EntryOf(list[i]);
            captions.push_back(ToStdString(list[i]->text()));
            // Captions are gathered for every action so that indices match the action list, but
            // only visible, enabled, non-separator entries can be chosen.
            eligible.push_back(entry && !entry->item->m_separator && list[i]->isVisible() &&
                               list[i]->isEnabled());
            if (list[i] == activeAction())
                highlighted = i;
        }
        const MnemonicChoice choice =
            ChooseByMnemonic(captions, eligible, highlighted, text.at(0).unicode());
        switch (choice.action) {
        case MnemonicChoice::Action::None:
            QApplication::beep();
            break;
        case MnemonicChoice::Action::Select:
            setActiveAction(list[choice.index]);
            break;
        case MnemonicChoice::Action::Execute: {
            // Activate it the way Enter does, so the whole menu tree closes and reports it.
            setActiveAction(list[choice.index]);
            QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
            QMenu::keyPressEvent(&enter);
            break;
        }
        }
        // The key is consumed even after a beep, so QMenu's own letter search never runs on it.
        event->accept();
        return;
    }
    // Non-printable keys, spaces and modified keys keep QMenu's normal handling, such as the
    // arrows, Enter and Escape.
    QMenu::keyPressEvent(event);
}

} // namespace krel

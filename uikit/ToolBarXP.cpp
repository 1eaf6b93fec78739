/*
 * Builds a flat toolbar from a toolbar resource and tags each QAction with its command id in a
 * dynamic property. Click dispatch, state updates, the chevron list and ActionFor all read that
 * property back. A click is first emitted as commandTriggered and then passed to the command
 * target, if one is set. Icons cut from the resource are kept by command id for the chevron. Sizes
 * reach buttons that already exist through SetSizes, and buttons added later through actionEvent.
 */
#include "uikit/ToolBarXP.h"

#include "uikit/CommandIdMap.h"
#include "uikit/QtUi.h"
#include "uikit/Resources.h"
#include "uikit/XPStyle.h"

#include <QActionEvent>
#include <QToolButton>

namespace krel {

namespace {
constexpr char kCommandProperty[] = "krelCommand";
} // namespace

CToolBarXP::CToolBarXP(QWidget* parent) : QToolBar(parent) {
    setStyle(CXPStyle::Instance());
    setMovable(false);
    setFloatable(false);
    setToolButtonStyle(Qt::ToolButtonIconOnly);
    // Actions without the property, such as separators, give id 0 and are ignored.
    connect(this, &QToolBar::actionTriggered, this, [this](QAction* action) {
        const int id = CommandOf(action);
        if (id == 0)
            return;
        emit commandTriggered(id);
        if (m_target)
            m_target->OnCommand(id);
    });
}

bool CToolBarXP::LoadToolBar(int resourceId, ResourceModule module) {
    const CResourceSwitch scope(module);
    const auto resource = FindToolbarResource(module, resourceId);
    if (!resource || resource->imageWidth <= 0 || resource->imageHeight <= 0)
        return false;
    const QPixmap strip = ResourceBitmap(module, resourceId);
    // Only non-separator ids need an image, placed side by side in the strip. For example, 10 ids
    // with 2 separators and 16-pixel images need a strip at least 128 pixels wide.
    int images = 0;
    for (const int id : resource->ids)
        images += id != 0;
    if (strip.isNull() || strip.width() < images * resource->imageWidth ||
        strip.height() < resource->imageHeight)
        return false;

    // All checks come before this point, so a failed load leaves the current buttons untouched.
    clear();
    m_icons.clear();
    m_module = module;
    const QSize image(resource->imageWidth, resource->imageHeight);
    SetSizes(image + QSize(kToolButtonPadding, kToolButtonPadding), image);
    int index = 0;
    for (const int sourceId : resource->ids) {
        if (sourceId == 0) {
            addSeparator();
            continue;
        }
        const int id = MapPluginCommandId(sourceId, module);
        // The image index advances even for a button whose id cannot be mapped, so each later
        // button still takes its own image from the strip.
        const IconRef iconRef{module, resourceId, index++, image.width(), image.height(), kMagenta};
        if (id == 0)
            continue; // no command id left for it
        const QPixmap icon = ResourceImage(iconRef);
        m_icons[id] = iconRef;
        QAction* action = addAction(QIcon(icon), QString());
        action->setProperty(kCommandProperty, id);
        const CommandPrompt prompt = CommandPromptFor(id);
        action->setToolTip(ToQString(prompt.toolTip));
        action->setStatusTip(ToQString(prompt.prompt));
    }
    return true;
}

void CToolBarXP::SetSizes(QSize button, QSize image) {
    m_buttonSize = button;
    setIconSize(image);
    // This only reaches buttons that already exist; actionEvent gives the size to ones added
    // later.
    for (QAction* action : actions())
        if (auto* b = qobject_cast<QToolButton*>(widgetForAction(action)))
            b->setFixedSize(button);
}

void CToolBarXP::actionEvent(QActionEvent* event) {
    // The base handler runs first so that widgetForAction already has the action's tool button.
    QToolBar::actionEvent(event);
    if (event->type() != QEvent::ActionAdded)
        return;
    if (auto* button = qobject_cast<QToolButton*>(widgetForAction(event->action()))) {
        button->setStyle(CXPStyle::Instance());
        button->setAutoRaise(m_flat);
        if (m_buttonSize.isValid())
            button->setFixedSize(m_buttonSize);
    }
}

void CToolBarXP::SetCheckStyle(int id, bool checkStyle) {
    if (QAction* action = ActionFor(id))
        action->setCheckable(checkStyle);
}

void CToolBarXP::UpdateCmdUI(CommandTarget& target) {
    for (QAction* action : actions()) {
        const int id = CommandOf(action);
        if (id == 0)
            continue;
        CommandState state;
        state.id = id;
        target.OnUpdateCommand(state);
        action->setEnabled(state.enabled);
        // Only checkable buttons take state.checked.
        if (action->isCheckable())
            action->setChecked(state.checked);
    }
}

void CToolBarXP::SetCommandTarget(CommandTarget* target) {
    m_target = target;
}

QAction* CToolBarXP::ActionFor(int id) const {
    for (QAction* action : actions())
        if (CommandOf(action) == id)
            return action;
    return nullptr;
}

std::optional<IconRef> CToolBarXP::IconFor(int id) const {
    const auto found = m_icons.find(id);
    if (found == m_icons.end())
        return std::nullopt;
    return found->second;
}

int CToolBarXP::CommandOf(const QAction* action) const {
    // A missing property converts to 0, which marks the action as not a command.
    return action ? action->property(kCommandProperty).toInt() : 0;
}

std::vector<ChevronButton> CToolBarXP::ChevronButtons() const {
    std::vector<ChevronButton> out;
    for (QAction* action : actions()) {
        if (!action->isVisible())
            continue;
        const QWidget* w = widgetForAction(action);
        ChevronButton b;
        b.id = action->isSeparator() ? 0 : CommandOf(action);
        // Only visible separators and tagged actions are listed. An action without a widget gets
        // an empty rectangle.
        if (action->isSeparator() || b.id != 0) {
            b.rect = w ? ToUiRect(w->geometry()) : UiRect{};
            b.text = ToStdString(action->text());
            b.hasImage = !action->icon().isNull();
            out.push_back(b);
        }
    }
    return out;
}

} // namespace krel

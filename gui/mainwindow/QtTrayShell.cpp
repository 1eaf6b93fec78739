/*
 * Draws the tray's icons as Qt system tray icons, keyed by id in a map that owns each one. Adding,
 * changing and deleting all go through that map, and each icon's activation is re-emitted as
 * activated with that icon's id, so one slot serves the main icon and every transfer icon.
 */
#include "gui/mainwindow/QtTrayShell.h"

#include "gui/mainwindow/MainFrameResources.h"
#include "uikit/QtUi.h"

namespace krel {

CQtTrayShell::CQtTrayShell(QObject* parent) : QObject(parent) {}

CQtTrayShell::~CQtTrayShell() = default;

bool CQtTrayShell::AddIcon(uint32_t id, int iconResource, const std::string& tip) {
    // An id that is already present is refused, and its icon is left untouched.
    if (m_icons.contains(id))
        return false;
    auto icon = std::make_unique<QSystemTrayIcon>(TrayIconImage(iconResource));
    icon->setToolTip(ToQString(tip));
    connect(icon.get(), &QSystemTrayIcon::activated, this,
            [this, id](QSystemTrayIcon::ActivationReason reason) { emit activated(id, reason); });
    icon->show();
    m_icons.emplace(id, std::move(icon));
    return true;
}

bool CQtTrayShell::ModifyIcon(uint32_t id, int iconResource, const std::string* tip) {
    const auto it = m_icons.find(id);
    if (it == m_icons.end())
        return false;
    it->second->setIcon(TrayIconImage(iconResource));
    // A null tip keeps the current tool tip; CTray passes null for the main icon.
    if (tip != nullptr)
        it->second->setToolTip(ToQString(*tip));
    return true;
}

bool CQtTrayShell::DeleteIcon(uint32_t id) {
    // Erasing destroys the owned icon; the result is false when the id was unknown.
    return m_icons.erase(id) == 1;
}

QSystemTrayIcon* CQtTrayShell::Icon(uint32_t id) const {
    const auto it = m_icons.find(id);
    return it == m_icons.end() ? nullptr : it->second.get();
}

} // namespace krel

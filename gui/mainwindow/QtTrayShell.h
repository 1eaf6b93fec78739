#pragma once

// The notification area on Qt: one QSystemTrayIcon per icon id (the main icon and one per file
// transfer). A mouse event on an icon is reported with the icon's id.

#include "gui/mainwindow/Tray.h"

#include <QObject>
#include <QSystemTrayIcon>
#include <map>
#include <memory>

namespace krel {

class CQtTrayShell : public QObject, public CTrayShell {
    Q_OBJECT
public:
    explicit CQtTrayShell(QObject* parent = nullptr);
    ~CQtTrayShell() override;

    bool AddIcon(uint32_t id, int iconResource, const std::string& tip) override;
    bool ModifyIcon(uint32_t id, int iconResource, const std::string* tip) override;
    bool DeleteIcon(uint32_t id) override;

    [[nodiscard]] QSystemTrayIcon* Icon(uint32_t id) const;

signals:
    void activated(uint32_t id, QSystemTrayIcon::ActivationReason reason);

private:
    std::map<uint32_t, std::unique_ptr<QSystemTrayIcon>> m_icons;
};

} // namespace krel

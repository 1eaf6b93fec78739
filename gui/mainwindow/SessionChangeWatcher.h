#pragma once

// Changes of the user's desktop session, from systemd-logind on the system bus: the session
// becoming inactive (another user's session took the console) and active again. Where logind
// does not run the program sees no session changes and says so once.

#include "gui/mainwindow/MainFrameModel.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace krel {

class CSessionChangeWatcher : public QObject {
    Q_OBJECT
public:
    explicit CSessionChangeWatcher(QObject* parent = nullptr);
    // Starts watching; false (and one line on standard error) when logind cannot be reached.
    bool Start();

signals:
    void sessionChanged(SessionChange change);

private slots:
    void OnPropertiesChanged(const QString& interfaceName, const QVariantMap& changed,
                             const QStringList& invalidated);

private:
    QString m_sessionPath;
};

} // namespace krel
